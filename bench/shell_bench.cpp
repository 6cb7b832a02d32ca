// The port from the shell: tolvane beside pinboard on the simulated port.
//
//   set:   from the command's start (exec) until its write is in the port's
//          state: `tolvane set BYTE`'s latch, beside `pinboard inputs BYTE`'s pins;
//   watch: from a pin's change in the port until the watcher has shown it:
//          `tolvane watch`'s line, beside `pinboard watch`'s first redraw.
//
//   bench_shell BINDIR
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "platform/linux/port/sim_port.h"

namespace {

const char* const kSection = "9 the port from the shell";
constexpr int kStarts = 40;
constexpr int kFlips = 200;

using platform::linux_os::SimPort;

// Microseconds from each start of `path args` until `landed` holds (polled
// without pause), for values 1, 2, ... of `args`' last word.
std::vector<double> StartToWrite(const std::string& path, std::vector<std::string> args,
                                 SimPort& port, bool (*landed)(SimPort&, uint8_t),
                                 const std::vector<std::string>& env) {
  std::vector<double> us;
  args.push_back("");
  for (int i = 0; i < kStarts; ++i) {
    const uint8_t value = static_cast<uint8_t>(1 + i % 254);
    args.back() = std::to_string(value);
    bench::PtyChild child(path, args, env);
    if (!child.started()) break;
    bool seen = false;
    while (!(seen = landed(port, value)) && bench::NowNs() - child.started_ns() < 2000000000u) {
    }
    const uint64_t at = bench::NowNs();
    if (seen) us.push_back(static_cast<double>(at - child.started_ns()) / 1e3);
    child.WaitExit(2000);
    child.Finish();
  }
  return us;
}

// Microseconds from each flip of pin 10 until `shown` holds of what the
// watcher wrote since.
std::vector<double> ChangeToLine(bench::PtyChild& child, SimPort& port,
                                 bool (*shown)(const std::string&, size_t)) {
  std::mt19937 random(42);
  std::uniform_real_distribution<double> gap_ms(2, 6);
  std::vector<double> us;
  for (int i = 0; i < kFlips; ++i) {
    child.ReadUntilQuiet(2, 200);
    const size_t from = child.output().size();
    const uint64_t t0 = bench::NowNs();
    port.SetGrounded(i % 2 == 0 ? 0x01 : 0x00);
    const bool seen =
        child.ReadUntil([&](const std::string& out) { return shown(out, from); }, 1000);
    if (seen) us.push_back(static_cast<double>(bench::NowNs() - t0) / 1e3);
    bench::SleepMs(gap_ms(random));
  }
  return us;
}

void Rows(const std::string& measure, const std::vector<double>& figure,
          const std::string& reference, const std::vector<double>& ref, const std::string& what) {
  if (figure.empty() || ref.empty()) {
    bench::EmitMissing(kSection, measure, "n/a (" + what + " never seen)");
    return;
  }
  bench::Record r;
  r.section = kSection;
  r.unit = "us";
  r.reference = reference;
  r.note = std::to_string(figure.size()) + " and " + std::to_string(ref.size()) + " " + what;
  r.measure = measure + ", median";
  r.value = bench::Median(figure);
  r.ref_value = bench::Median(ref);
  bench::Emit(r);
  r.measure = measure + ", p99";
  r.value = bench::Quantile(figure, 0.99);
  r.ref_value = bench::Quantile(ref, 0.99);
  bench::Emit(r);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string bin = bench::BinDir(argc, argv);
  const std::string tolvane = bin + "/tolvane", pinboard = bin + "/pinboard";
  for (const std::string& needed : {tolvane, pinboard}) {
    if (!bench::Executable(needed)) {
      bench::EmitMissing(kSection, "(all rows)", "n/a (not built: " + needed + ")");
      return 0;
    }
  }
  bench::TempDir dir;
  const std::vector<std::string> env = bench::KitEnv(dir.path());
  std::unique_ptr<SimPort> port;
  try {
    port = SimPort::Open(dir.path(), 0x378);
  } catch (const std::exception& e) {
    bench::EmitMissing(kSection, "(all rows)", std::string("n/a (") + e.what() + ")");
    return 0;
  }

  const std::vector<double> set = StartToWrite(
      tolvane, {"set"}, *port, [](SimPort& p, uint8_t v) { return p.Data() == v; }, env);
  const std::vector<double> inputs = StartToWrite(
      pinboard, {"inputs"}, *port, [](SimPort& p, uint8_t v) { return p.Pins().grounded == v; },
      env);
  Rows("tolvane set: start to write", set, "pinboard inputs: start to write", inputs, "starts");

  port->SetGrounded(0);
  std::vector<double> lines, redraws;
  {
    bench::PtyChild watch(tolvane, {"watch"}, env);
    // Started once its first look wrote the control register.
    while (watch.started() && port->Count().control_writes == 0 &&
           bench::NowNs() - watch.started_ns() < 5000000000u) {
      bench::SleepMs(1);
    }
    lines = ChangeToLine(watch, *port, [](const std::string& out, size_t from) {
      return out.find("changed:", from) != std::string::npos &&
             out.find('\n', out.find("changed:", from)) != std::string::npos;
    });
    watch.Finish();
  }
  {
    bench::PtyChild board(pinboard, {"watch"}, env);
    board.Read(500);
    board.ReadUntilQuiet(100, 2000);
    redraws = ChangeToLine(board, *port,
                           [](const std::string& out, size_t from) { return out.size() > from; });
    board.Send("q");
    if (!board.WaitExit(2000)) board.Finish();
  }
  Rows("tolvane watch: change to line", lines, "pinboard watch: change to redraw", redraws,
       "flips");
  return 0;
}
