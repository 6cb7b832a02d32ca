// The ppdev, direct and gpio backends' ReadInputs through their OS seam, with a
// fake OS that answers at once.
#pragma once

namespace bench {

// Registers the seam benchmarks with Google Benchmark.
void RegisterSeamBenchmarks();

}  // namespace bench
