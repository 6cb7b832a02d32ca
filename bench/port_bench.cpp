// Port access with Google Benchmark: ReadInputs (one control write, two
// reads) through Tolvane on the simulated port, on a port that does nothing
// (the unit's own cost), and through the ppdev and direct backends' OS seams
// with a fake OS that answers at once. Beside each: the ISA bus, about 1 µs
// per register access, so 3 µs per ReadInputs.
//
//   bench_port BINDIR
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/port_seams.h"
#include "platform/fake/fake_platform.h"
#include "platform/linux/linux_parts.h"
#include "tolvane/tolvane.h"

namespace {

const char* const kSection = "5 port access";
constexpr double kIsaNsPerReadInputs = 3000;
const char* const kSimName = "ReadInputs, simulated port";

class NullPort : public platform::Port {
 public:
  void Attach(uint16_t) override {}
  void PortOut(uint16_t, uint8_t value) override { benchmark::DoNotOptimize(value); }
  uint8_t PortIn(uint16_t) override { return 0x78; }
};

// Tolvane on `port`, with the fake platform's console and clock, so that
// InitPort's announcement and pause cost nothing.
class Bench {
 public:
  explicit Bench(platform::Port& port)
      : p_{port,          fake_.clock,  fake_.console,  fake_.keyboard,
           fake_.speaker, fake_.system, fake_.launcher, fake_.files},
        tolvane_(p_, 0x378) {
    tolvane_.InitPort();
  }
  Tolvane& tolvane() { return tolvane_; }

 private:
  platform::fake::FakePlatform fake_;
  platform::Platform p_;
  Tolvane tolvane_;
};

void Loop(benchmark::State& state, platform::Port& port) {
  Bench b(port);
  for (auto _ : state) {
    b.tolvane().ReadInputs();
    benchmark::DoNotOptimize(b.tolvane().InputBits());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

std::unique_ptr<bench::TempDir> g_sim_dir;

void BM_ReadInputs_Sim(benchmark::State& state) {
  platform::linux_os::Settings settings;
  settings.backend = "sim";
  settings.sound = "none";
  settings.runtime_dir = g_sim_dir->path();
  std::unique_ptr<platform::Port> port =
      platform::linux_os::MakePort(settings, [](const std::string&) {});
  Loop(state, *port);
}

void BM_ReadInputs_NullPort(benchmark::State& state) {
  NullPort port;
  Loop(state, port);
}

// Keeps the runs for the table.
class Collector : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      bench::Record r;
      r.section = kSection;
      const std::string name = run.benchmark_name();
      r.measure = name;
      r.unit = "ns/call";
      r.reference = "ISA bus, 3 x 1 µs (constant)";
      r.ref_value = kIsaNsPerReadInputs;
      if (run.error_occurred) {
        r.note = "n/a (" + run.error_message + ")";
        bench::Emit(r);
        continue;
      }
      r.value = run.GetAdjustedRealTime();
      char calls[96];
      std::snprintf(calls, sizeof calls, "%.3g calls/s", 1e9 / r.value);
      r.note = calls;
      bench::Emit(r);
      if (name == kSimName) {
        bench::Record per_second = r;
        per_second.measure = "ReadInputs calls per second, simulated port";
        per_second.unit = "calls/s";
        per_second.value = 1e9 / r.value;
        per_second.reference = "ISA bus, 3 x 1 µs (constant)";
        per_second.ref_value = 1e9 / kIsaNsPerReadInputs;
        per_second.note = "";
        bench::Emit(per_second);
      }
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  g_sim_dir = std::make_unique<bench::TempDir>();
  benchmark::RegisterBenchmark(kSimName, BM_ReadInputs_Sim)->Unit(benchmark::kNanosecond);
  benchmark::RegisterBenchmark("ReadInputs, a port that does nothing", BM_ReadInputs_NullPort)
      ->Unit(benchmark::kNanosecond);
  bench::RegisterSeamBenchmarks();

  int bench_argc = 1;
  char name[] = "bench_port";
  char* bench_argv[] = {name, nullptr};
  benchmark::Initialize(&bench_argc, bench_argv);
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();
  g_sim_dir.reset();
  return 0;
}
