// The backends with an OS seam are not in this tree yet.
#include "bench/bench_util.h"
#include "bench/port_seams.h"

namespace bench {

void RegisterSeamBenchmarks(const std::string& section) {
  EmitMissing(section, "ReadInputs, ppdev backend through its OS seam",
              "n/a (not built: ppdev backend)");
  EmitMissing(section, "ReadInputs, direct backend through its OS seam",
              "n/a (not built: direct backend)");
}

}  // namespace bench
