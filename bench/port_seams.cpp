// ReadInputs through the ppdev, direct and gpio backends, with OS calls that
// answer at once: the cost of the backends' own code and of the seam, without
// a port or a gpiochip.
#include <benchmark/benchmark.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <memory>
#include <string>

#include "bench/port_seams.h"
#include "platform/fake/fake_platform.h"
#include "platform/linux/port/backends.h"
#include "tolvane/tolvane.h"

namespace bench {
namespace {

using platform::linux_os::GpioCalls;
using platform::linux_os::OsCalls;

// One port, parport0 at 0x378, that grants everything.
class InstantOs : public OsCalls {
 public:
  int Open(const std::string&, int) override { return 3; }
  int Close(int) override { return 0; }
  // The three register reads store their byte through `arg`; other requests succeed and leave it
  // untouched.
  int Ioctl(int, unsigned long request, void* arg) override {
    if (request == PPRSTATUS || request == PPRCONTROL || request == PPRDATA) {
      *static_cast<unsigned char*>(arg) = request == PPRSTATUS ? 0x78 : 0x04;
    }
    return 0;
  }
  int Fcntl(int, int, struct flock*) override { return 0; }
  int Ioperm(unsigned long, unsigned long, int) override { return 0; }
  // 0x379 is the status register, one above the base 0x378. The values match those of Ioctl, so
  // the ppdev and direct backends see the same port.
  uint8_t Inb(uint16_t address) override { return address == 0x379 ? 0x78 : 0x04; }
  // DoNotOptimize makes the compiler produce the value, so the work that leads to the write stays
  // in the measured time.
  void Outb(uint8_t value, uint16_t) override { benchmark::DoNotOptimize(value); }
  std::optional<std::string> ReadFile(const std::string& path) override {
    // The base address in decimal, as the kernel prints it: 888 is 0x378, and 1912 is 0x778.
    if (path == "/proc/sys/dev/parport/parport0/base-addr") return "888\t1912\n";
    return std::nullopt;
  }
  std::vector<std::string> ListDir(const std::string& path) override {
    if (path == "/proc/sys/dev/parport") return {"parport0"};
    return {};
  }
};

// One 16-line chip, gpiochip0, whose inputs read 0x5A.
class InstantGpio : public GpioCalls {
 public:
  std::vector<std::string> ChipPaths() override { return {"/dev/gpiochip0"}; }
  int OpenChip(const std::string&) override { return 1; }
  void CloseChip(int) override {}
  ChipInfo Info(int) override { return {"gpiochip0", "bench", 16}; }
  std::optional<LineInfo> LineInfoAt(int, unsigned) override { return LineInfo{}; }
  bool IsHog(int, unsigned) override { return false; }
  int Request(int, const LineRequest&, const std::string&) override { return 1; }
  // 0x5A sits in bits 8 to 15; the low eight bits are 0.
  int Get(int) override { return 0x5A00; }
  int Set(int, uint8_t values) override {
    benchmark::DoNotOptimize(values);
    return 0;
  }
  void Release(int) override {}
  Handover TakeOver(int, const std::string&, const platform::linux_os::PortLines&) override {
    return {};
  }
  int Keep(int, const std::string&, int, const platform::linux_os::PortLines&) override {
    return 0;
  }
};

void Seam(benchmark::State& state, const char* backend) {
  // Declared before the port, so they are destroyed after it: calls the port makes while it is
  // being destroyed still find them alive.
  InstantOs os;
  InstantGpio gpio;
  platform::linux_os::Settings settings;
  settings.backend = backend;
  settings.sound = "none";
  // Only the gpio backend is given lines: 0 to 7 and 8 to 15, together the 16 that
  // InstantGpio::Info reports for its chip.
  settings.lpt1 =
      std::string(backend) == "gpio" ? "gpio:gpiochip0:0,1,2,3,4,5,6,7:8,9,10,11,12,13,14,15" : "";
  std::unique_ptr<platform::Port> port = platform::linux_os::MakePortWith(
      settings, [](const std::string&) {}, os, gpio);
  // Everything but the port comes from the fake platform, so the backends differ in nothing else.
  platform::fake::FakePlatform fake;
  platform::Platform p{*port,        fake.clock,  fake.console,  fake.keyboard,
                       fake.speaker, fake.system, fake.launcher, fake.files};
  Tolvane tolvane(p, 0x378);
  // Called once before the loop, since only the loop below is timed.
  tolvane.InitPort();
  for (auto _ : state) {
    tolvane.ReadInputs();
    // Uses the result of each pass, so the compiler cannot drop the reads as unused.
    benchmark::DoNotOptimize(tolvane.InputBits());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// RegisterBenchmark calls its function with the State alone, so each backend's name is bound in a
// small wrapper.
void BM_Ppdev(benchmark::State& state) {
  Seam(state, "ppdev");
}
void BM_Direct(benchmark::State& state) {
  Seam(state, "direct");
}
void BM_Gpio(benchmark::State& state) {
  Seam(state, "gpio");
}

}  // namespace

// This only registers the three; they run in RunSpecifiedBenchmarks, so it must be called before
// that. The names given here become the measures in the table.
void RegisterSeamBenchmarks() {
  benchmark::RegisterBenchmark("ReadInputs, ppdev backend through its OS seam", BM_Ppdev)
      ->Unit(benchmark::kNanosecond);
  benchmark::RegisterBenchmark("ReadInputs, direct backend through its OS seam", BM_Direct)
      ->Unit(benchmark::kNanosecond);
  benchmark::RegisterBenchmark("ReadInputs, gpio backend through its OS seam", BM_Gpio)
      ->Unit(benchmark::kNanosecond);
}

}  // namespace bench
