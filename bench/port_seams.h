// The ppdev and direct backends' ReadInputs through their OS seams, with a
// fake OS that answers at once. Built from the backends when they exist;
// otherwise their rows say that they are not built.
#pragma once

#include <string>

namespace bench {

// Registers the seam benchmarks with Google Benchmark, or prints their rows
// as missing.
void RegisterSeamBenchmarks(const std::string& section);

}  // namespace bench
