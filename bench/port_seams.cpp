// ReadInputs through the ppdev and direct backends, with OS calls that answer
// at once: the cost of the backends' own code and of the seam, without a port.
#include <benchmark/benchmark.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>

#include <memory>
#include <string>

#include "bench/port_seams.h"
#include "platform/fake/fake_platform.h"
#include "platform/linux/port/backends.h"
#include "tolvane/tolvane.h"

namespace bench {
namespace {

using platform::linux_os::OsCalls;

// One port, parport0 at 0x378, that grants everything.
class InstantOs : public OsCalls {
 public:
  int Open(const std::string&, int) override { return 3; }
  int Close(int) override { return 0; }
  int Ioctl(int, unsigned long request, void* arg) override {
    if (request == PPRSTATUS || request == PPRCONTROL || request == PPRDATA) {
      *static_cast<unsigned char*>(arg) = request == PPRSTATUS ? 0x78 : 0x04;
    }
    return 0;
  }
  int Fcntl(int, int, struct flock*) override { return 0; }
  int Ioperm(unsigned long, unsigned long, int) override { return 0; }
  uint8_t Inb(uint16_t address) override { return address == 0x379 ? 0x78 : 0x04; }
  void Outb(uint8_t value, uint16_t) override { benchmark::DoNotOptimize(value); }
  std::optional<std::string> ReadFile(const std::string& path) override {
    if (path == "/proc/sys/dev/parport/parport0/base-addr") return "888\t1912\n";
    return std::nullopt;
  }
  std::vector<std::string> ListDir(const std::string& path) override {
    if (path == "/proc/sys/dev/parport") return {"parport0"};
    return {};
  }
};

void Seam(benchmark::State& state, const char* backend) {
  InstantOs os;
  platform::linux_os::Settings settings;
  settings.backend = backend;
  settings.sound = "none";
  std::unique_ptr<platform::Port> port = platform::linux_os::MakePortWith(
      settings, [](const std::string&) {}, os);
  platform::fake::FakePlatform fake;
  platform::Platform p{*port,        fake.clock,  fake.console,  fake.keyboard,
                       fake.speaker, fake.system, fake.launcher, fake.files};
  Tolvane tolvane(p, 0x378);
  tolvane.InitPort();
  for (auto _ : state) {
    tolvane.ReadInputs();
    benchmark::DoNotOptimize(tolvane.InputBits());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_Ppdev(benchmark::State& state) {
  Seam(state, "ppdev");
}
void BM_Direct(benchmark::State& state) {
  Seam(state, "direct");
}

}  // namespace

void RegisterSeamBenchmarks() {
  benchmark::RegisterBenchmark("ReadInputs, ppdev backend through its OS seam", BM_Ppdev)
      ->Unit(benchmark::kNanosecond);
  benchmark::RegisterBenchmark("ReadInputs, direct backend through its OS seam", BM_Direct)
      ->Unit(benchmark::kNanosecond);
}

}  // namespace bench
