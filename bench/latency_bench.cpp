// Pin to screen: Lumivex on a pseudo-terminal, input pin 10 grounded and
// opened in the simulated port, and the time until the terminal carries the
// panel's new colour (light red, SGR 91, when the pin is grounded; dark grey,
// SGR 90, when it is opened).
//
//   bench_latency BINDIR
#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "platform/linux/port/sim_port.h"

namespace {

const char* const kSection = "3 latency pin to screen";
constexpr int kFlips = 300;

}  // namespace

int main(int argc, char** argv) {
  const std::string lumivex = bench::BinDir(argc, argv) + "/Lumivex";
  const std::string measure = "Lumivex: pin 10 flipped until its panel's colour arrives";
  if (!bench::Executable(lumivex)) {
    bench::EmitMissing(kSection, measure, "n/a (not built: Lumivex)");
    return 0;
  }
  bench::TempDir dir;
  bench::PtyChild child(lumivex, {}, bench::KitEnv(dir.path()));
  // The announcement's two seconds, then the first screen.
  child.Read(2600);
  child.ReadUntilQuiet(300, 3000);

  std::unique_ptr<platform::linux_os::SimPort> port;
  try {
    port = platform::linux_os::SimPort::Open(dir.path(), 0x378);
  } catch (const std::exception& e) {
    bench::EmitMissing(kSection, measure, std::string("n/a (") + e.what() + ")");
    return 0;
  }

  std::mt19937 random(42);
  std::uniform_real_distribution<double> gap_ms(2, 6);
  std::vector<double> us;
  int missed = 0;
  for (int i = 0; i < kFlips; ++i) {
    const bool ground = i % 2 == 0;
    child.ReadUntilQuiet(2, 200);
    const size_t from = child.output().size();
    const uint64_t t0 = bench::NowNs();
    port->SetGrounded(ground ? 0x01 : 0x00);
    const int colour = ground ? 91 : 90;
    const bool seen = child.ReadUntil(
        [&](const std::string& out) { return bench::HasSgr(out, from, colour); }, 1000);
    const uint64_t t1 = bench::NowNs();
    if (seen) {
      us.push_back(static_cast<double>(t1 - t0) / 1e3);
    } else {
      ++missed;
      // A terminal that shows no colours at all: nothing to wait for.
      if (us.empty() && missed >= 5) break;
    }
    bench::SleepMs(gap_ms(random));
  }
  child.Send("\x1b");
  if (!child.WaitExit(2000)) child.Finish();

  bench::Record r;
  r.section = kSection;
  r.unit = "us";
  r.reference = "its 1 ms pause (constant)";
  r.ref_value = 1000;
  const std::string counted = std::to_string(us.size()) + " flips" +
                              (missed ? ", " + std::to_string(missed) + " never seen" : "");
  if (us.empty()) {
    bench::EmitMissing(kSection, measure, "n/a (no panel colour ever seen: " + counted + ")");
    return 0;
  }
  r.measure = "pin to screen, median";
  r.value = bench::Median(us);
  r.note = counted;
  bench::Emit(r);
  r.measure = "pin to screen, p99";
  r.value = bench::Quantile(us, 0.99);
  r.goal = "< 5 ms";
  bench::Emit(r);
  r.measure = "pin to screen, worst";
  r.value = bench::MaxOf(us);
  r.goal = "";
  bench::Emit(r);
  return 0;
}
