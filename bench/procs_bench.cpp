// The kit's programs as a user runs them, on a pseudo-terminal and the
// simulated port: idle processor time, blink and walk timing from the trace,
// start-up time and peak memory, and speech into a WAV file.
//
//   bench_procs BINDIR [idle|timing|startup|speech]...
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.h"
#include "bench/vcd.h"

namespace {

using bench::EmitMissing;
using bench::PtyChild;
using bench::Record;
using bench::TempDir;

// Three of them, each one walk of Tepso's (eight 500 ms steps and 1.5 s):
// every window holds one of its lines, where a 4 s window held one or none.
constexpr double kIdleWindowS = 5.5;
constexpr int kIdleWindows = 3;
// A single wake-up costs a few µs, and one process's wake-ups cost up to a
// third more or less than another's (where it lands, on which core): the loop
// and the monitor run ten times each, so that neither median rests on a few.
constexpr int kIdleCopies = 10;
// pinboard watch and its 2 ms loop wake 500 times a second: five copies each.
constexpr int kFewCopies = 5;
// Vornix, Tepso and their 100 and 500 ms loops wake 1.5 to 10 times a
// second: a window holds few wake-ups, and five copies' medians move by a
// third from run to run. They cost next to nothing: fifteen copies each.
constexpr int kSlowCopies = 15;
const char* const kIdle = "2 idle processor time";
const char* const kTiming = "4 timing from the trace";
const char* const kStart = "6 start-up and memory";
const char* const kSpeech = "7 speech";

std::string g_bin;

std::string Program(const std::string& name) {
  return g_bin + "/" + name;
}

bool Built(const std::string& section, const std::string& measure, const std::string& name) {
  if (bench::Executable(Program(name))) return true;
  EmitMissing(section, measure, "n/a (not built: " + name + ")");
  return false;
}

// Runs pinboard on the runtime directory; false when it is missing or fails.
bool Pinboard(const std::string& runtime_dir, const std::vector<std::string>& args) {
  uint64_t wall = 0;
  rusage usage{};
  return bench::RunToEnd(Program("pinboard"), args, bench::KitEnv(runtime_dir), 5000, &wall, &usage,
                         nullptr);
}

// Reads from all children for `ms`, so that none blocks on a full terminal.
void Drain(std::vector<PtyChild*> children, double ms) {
  const uint64_t end = bench::NowNs() + static_cast<uint64_t>(ms * 1e6);
  while (bench::NowNs() < end) {
    for (PtyChild* c : children) c->Read(0);
    bench::SleepMs(std::min(20.0, static_cast<double>(end - bench::NowNs()) / 1e6 + 0.01));
  }
}

// The moment (ns) the first line end arrives, 0 when none came within `ms`.
uint64_t WaitFirstLine(PtyChild& c, double ms) {
  const uint64_t end = bench::NowNs() + static_cast<uint64_t>(ms * 1e6);
  while (bench::NowNs() < end) {
    if (c.output().find('\n') != std::string::npos) return bench::NowNs();
    const uint64_t at = c.WaitFirstByte(static_cast<double>(end - bench::NowNs()) / 1e6);
    if (at == 0) return 0;
    if (c.output().find('\n') != std::string::npos) return at;
  }
  return 0;
}

// ---------------------------------------------------------------- idle

struct IdleCase {
  std::string measure;
  std::string program;
  std::vector<std::string> args;
  std::vector<std::string> pinboard;  // set-up of the wiring before the start
  std::string keys;                   // sent once the program is up
  std::string goal;
  std::string against;  // the measure of the plain loop it is set against; empty: one core
  int copies = 1;       // run side by side; the figure is the median of all their windows
};

// One child's processor time in each window.
struct Windows {
  std::vector<double> percent;  // of one core
  std::vector<double> wake_us;  // processor time per wake-up
  std::vector<double> wakes_per_s;
};

void Idle() {
  const std::string loop = "bench_bare_loop";
  const std::string with_line = "plain loop: 500 ms pauses, a line a walk";
  // Each program beside the plain loop of its own period: Lumivex's 1 ms,
  // pinboard watch's 2 ms, Vornix's 100 ms (inputs 1 and 2 grounded, no
  // alarm), Tepso's 500 ms steps; beside Tepso's, the same loop writing a
  // line as long as Tepso's once a walk (every eleventh wake-up).
  const std::vector<IdleCase> cases = {
      {"plain loop: 1 ms pauses", loop, {"1"}, {}, "", "", "", kIdleCopies},
      {"Lumivex, nothing changing",
       "Lumivex",
       {},
       {},
       "",
       "ratio <= 1.1",
       "plain loop: 1 ms pauses",
       kIdleCopies},
      {"Lumivex, help screen", "Lumivex", {}, {}, "?", "about 0", "", 1},
      {"plain loop: 2 ms pauses", loop, {"2"}, {}, "", "", "", kFewCopies},
      {"pinboard watch",
       "pinboard",
       {"watch"},
       {},
       "",
       "ratio <= 1.2",
       "plain loop: 2 ms pauses",
       kFewCopies},
      {"plain loop: 100 ms pauses", loop, {"100"}, {}, "", "", "", kSlowCopies},
      // The same loop again: how far two sets of one program part in this run.
      {"plain loop: 100 ms pauses, a second set",
       loop,
       {"100"},
       {},
       "",
       "",
       "plain loop: 100 ms pauses",
       kSlowCopies},
      {"Vornix, inputs 1 and 2 grounded",
       "Vornix",
       {},
       {"LPT2", "ground", "11", "12"},
       "",
       "ratio <= 1.2",
       "plain loop: 100 ms pauses",
       kSlowCopies},
      {"plain loop: 500 ms pauses", loop, {"500"}, {}, "", "", "", kSlowCopies},
      {"plain loop: 500 ms pauses, a second set",
       loop,
       {"500"},
       {},
       "",
       "",
       "plain loop: 500 ms pauses",
       kSlowCopies},
      // Tepso's line once a walk, on the same loop: what the line alone costs.
      {with_line, loop, {"500", "11"}, {}, "", "", "plain loop: 500 ms pauses", kSlowCopies},
      {"Tepso, walking",
       "Tepso",
       {},
       {},
       "",
       "ratio <= 1.2",
       "plain loop: 500 ms pauses",
       kSlowCopies},
      {"mirror (polls without a pause)", "mirror", {}, {}, "", "", "", 1},
  };
  struct Running {
    const IdleCase* c;
    std::unique_ptr<TempDir> dir;
    std::unique_ptr<PtyChild> child;
    Windows w;
    bool readable = true;
  };
  std::vector<Running> running;
  // Started in turns (a loop, a monitor, ..., then the second copies), so that
  // each case's copies land on a mix of cores rather than on the cores free
  // at its turn.
  std::vector<const IdleCase*> starting;
  int most_copies = 0;
  for (const IdleCase& c : cases) {
    if (!Built(kIdle, c.measure, c.program)) continue;
    starting.push_back(&c);
    most_copies = std::max(most_copies, c.copies);
  }
  for (int copy = 0; copy < most_copies; ++copy) {
    for (const IdleCase*& c : starting) {
      if (c == nullptr || copy >= c->copies) continue;
      auto dir = std::make_unique<TempDir>();
      if (!c->pinboard.empty() && !Pinboard(dir->path(), c->pinboard)) {
        EmitMissing(kIdle, c->measure,
                    "n/a (pinboard missing or failed: cannot ground the inputs)");
        c = nullptr;
        continue;
      }
      auto child =
          std::make_unique<PtyChild>(Program(c->program), c->args, bench::KitEnv(dir->path()));
      running.push_back({c, std::move(dir), std::move(child), {}});
    }
  }
  if (running.empty()) return;
  std::vector<PtyChild*> all;
  for (Running& r : running) all.push_back(r.child.get());
  // The two-second announcement, the first screen (Vornix: its 1 s pause after drawing).
  Drain(all, 4000);
  for (Running& r : running) {
    if (!r.c->keys.empty()) r.child->Send(r.c->keys);
  }
  Drain(all, 1000);

  // All at once, three windows one after the other; each figure is the median.
  std::vector<int64_t> cpu(running.size()), slices(running.size());
  for (size_t i = 0; i < running.size(); ++i) {
    running[i].readable = running[i].child->Schedstat(&cpu[i], &slices[i]);
  }
  uint64_t t0 = bench::NowNs();
  for (int w = 0; w < kIdleWindows; ++w) {
    Drain(all, kIdleWindowS * 1000);
    const uint64_t t1 = bench::NowNs();
    const double wall_s = static_cast<double>(t1 - t0) / 1e9;
    for (size_t i = 0; i < running.size(); ++i) {
      Running& r = running[i];
      int64_t cpu1 = 0, slices1 = 0;
      if (!r.readable || !r.child->Schedstat(&cpu1, &slices1)) {
        r.readable = false;
        continue;
      }
      const double used_us = static_cast<double>(cpu1 - cpu[i]) / 1e3;
      const double wakes = static_cast<double>(slices1 - slices[i]);
      r.w.percent.push_back(used_us / 1e6 / wall_s * 100);
      r.w.wake_us.push_back(wakes > 0 ? used_us / wakes : 0);
      r.w.wakes_per_s.push_back(wakes / wall_s);
      cpu[i] = cpu1;
      slices[i] = slices1;
    }
    t0 = t1;
  }
  // Each case's copies together: every window of every copy.
  struct Together {
    Windows w;
    bool alive = true, readable = true;
    bool measured() const { return alive && readable && !w.percent.empty(); }
  };
  std::map<std::string, Together> together;  // by measure
  for (Running& r : running) {
    Together& t = together[r.c->measure];
    t.alive = t.alive && !r.child->WaitExit(0);
    r.child->Finish();
    t.readable = t.readable && r.readable;
    for (size_t i = 0; i < r.w.percent.size(); ++i) {
      t.w.percent.push_back(r.w.percent[i]);
      t.w.wake_us.push_back(r.w.wake_us[i]);
      t.w.wakes_per_s.push_back(r.w.wakes_per_s[i]);
    }
  }
  for (const IdleCase& c : cases) {
    auto found = together.find(c.measure);
    if (found == together.end()) continue;
    const Together& t = found->second;
    const Together* ref = nullptr;
    if (!c.against.empty()) {
      auto r = together.find(c.against);
      if (r != together.end() && r->second.measured()) ref = &r->second;
    }
    char window[128];
    if (c.copies > 1) {
      std::snprintf(window, sizeof window, "median of %d copies x %d windows of %.1f s", c.copies,
                    kIdleWindows, kIdleWindowS);
    } else {
      std::snprintf(window, sizeof window, "median of %d windows of %.1f s", kIdleWindows,
                    kIdleWindowS);
    }
    Record rec;
    rec.section = kIdle;
    rec.measure = c.measure;
    rec.unit = "% core";
    rec.reference = "one core (constant)";
    rec.ref_value = 100;
    rec.goal = c.goal;
    if (!c.against.empty()) {
      rec.reference = c.against;
      rec.ref_value = ref ? bench::Median(ref->w.percent) : -1;
    }
    if (!t.alive) {
      rec.note = "n/a (the program ended before the windows)";
    } else if (!t.measured()) {
      rec.note = "n/a (no /proc/PID/schedstat)";
    } else {
      rec.value = bench::Median(t.w.percent);
      rec.note = window;
    }
    bench::Emit(rec);
    // Tepso also beside the loop that writes its line: the rest is the kit's.
    if (c.program == "Tepso") {
      auto also = together.find(with_line);
      Record beside = rec;
      beside.reference = with_line;
      beside.ref_value = also != together.end() && also->second.measured()
                             ? bench::Median(also->second.w.percent)
                             : -1;
      beside.goal = "";
      beside.note = "the same line's write in both";
      bench::Emit(beside);
    }
    // The processor time of one wake-up: the loop's, and a pass of the program.
    if (c.program != loop && c.against.empty()) continue;
    Record pass = rec;
    pass.measure = c.program == loop ? c.measure + ": one wake-up" : c.measure + ": one pass";
    pass.unit = "us";
    pass.reference = c.against.empty() ? "" : c.against + ": one wake-up";
    pass.ref_value = ref ? bench::Median(ref->w.wake_us) : -1;
    if (t.measured()) {
      pass.value = bench::Median(t.w.wake_us);
      char note[96];
      std::snprintf(note, sizeof note, "%.1f wake-ups/s", bench::Median(t.w.wakes_per_s));
      pass.note = note;
    }
    bench::Emit(pass);
  }
}

// ---------------------------------------------------------------- timing

// The overshoot (µs) of many relative 1 ms sleeps on this machine.
std::vector<double> SleepOvershoots(int count) {
  std::vector<double> over;
  for (int i = 0; i < count; ++i) {
    timespec ts{0, 1000000};
    const uint64_t a = bench::NowNs();
    clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, nullptr);
    over.push_back((static_cast<double>(bench::NowNs() - a) - 1e6) / 1e3);
  }
  return over;
}

struct EdgeErrors {
  double mean_us = -1, worst_us = -1, first_us = -1, last_us = -1;
  size_t intervals = 0;
};

// Each edge against its ideal place: the first edge plus the nominal lengths
// of the intervals before it, in absolute value. The first edge's error is
// that of the edge after the first; the last's, the drift of the whole run.
EdgeErrors Errors(const std::vector<uint64_t>& times, const std::vector<double>& nominal_us) {
  EdgeErrors e;
  std::vector<double> abs_err;
  double ideal = 0;
  for (size_t i = 1; i < times.size(); ++i) {
    ideal += nominal_us[i - 1];
    const double error = static_cast<double>(times[i] - times.front()) - ideal;
    if (i == 1) e.first_us = std::fabs(error);
    e.last_us = std::fabs(error);
    abs_err.push_back(std::fabs(error));
  }
  if (abs_err.empty()) return e;
  e.mean_us = bench::Mean(abs_err);
  e.worst_us = bench::MaxOf(abs_err);
  e.intervals = abs_err.size();
  return e;
}

// The worst edge beside the sleep's overshoot; the last edge's error beside
// the first's. Every edge is to be `within` its place.
void EmitWorstAndDrift(const std::string& worst, const std::string& drift, const EdgeErrors& e,
                       double worst_beside, const std::string& within = "1 ms") {
  Record r;
  r.section = kTiming;
  r.unit = "us";
  r.measure = worst;
  r.value = e.worst_us;
  r.reference = "1 ms sleeper beside them: worst";
  r.ref_value = worst_beside;
  r.goal = "<= " + within;
  r.note = std::to_string(e.intervals + 1) + " edges";
  bench::Emit(r);
  r.measure = drift + " " + std::to_string(e.intervals + 1);
  r.value = e.last_us;
  r.reference = "error of edge 2";
  r.ref_value = e.first_us;
  r.goal = "<= " + within + ", no growth";
  r.note = "";
  bench::Emit(r);
}

void EmitEdges(const std::string& what, const EdgeErrors& e, double median_over,
               double worst_beside, const std::string& within = "1 ms") {
  Record r;
  r.section = kTiming;
  r.unit = "us";
  r.measure = what + ": mean edge error";
  r.value = e.mean_us;
  r.reference = "1 ms sleep overshoot, median";
  r.ref_value = median_over;
  r.goal = "";
  bench::Emit(r);
  EmitWorstAndDrift(what + ": worst edge error", what + ": error of edge", e, worst_beside, within);
}

// The moments the data byte changed, from every bit's changes.
std::vector<uint64_t> DataChanges(const bench::Vcd& vcd) {
  std::vector<uint64_t> changes;
  for (int bit = 0; bit < 8; ++bit) {
    for (uint64_t t : vcd.Changes("data" + std::to_string(bit))) changes.push_back(t);
  }
  std::sort(changes.begin(), changes.end());
  changes.erase(std::unique(changes.begin(), changes.end()), changes.end());
  return changes;
}

// A program run with a trace beside the others, for its edges.
struct Traced {
  std::string what;
  std::string program;
  std::vector<std::string> pinboard;
  std::unique_ptr<TempDir> dir;
  std::string vcd;
  std::unique_ptr<PtyChild> child;
};

// The edges of the caterpillar (eight 100 ms steps, then 200 ms more), the
// counter (500 ms) and Vornix's alarm (eight tones of 50 ms, then its 100 ms
// pause), after each program's start-up.
void OthersEdges(const std::vector<Traced>& others, double median_over, double worst_beside) {
  for (const Traced& t : others) {
    if (!t.child) continue;
    bench::Vcd vcd;
    std::string why;
    if (!bench::ReadVcd(t.vcd, &vcd, &why)) {
      EmitMissing(kTiming, t.what, "n/a (" + why + ")");
      continue;
    }
    std::vector<uint64_t> edges;
    std::vector<double> nominal;
    if (t.program == "Vornix") {
      // From the first cue after the first screen's 1 s pause, whole cues
      // only (eight tones and the silence): the ending's own silence, at
      // SIGTERM, is no edge of the rhythm.
      std::vector<uint64_t> all;
      std::vector<double> value;
      const auto& hz = vcd.reals["speaker_hz"];
      for (size_t i = 1; i < hz.size(); ++i) {
        if (hz[i].second == hz[i - 1].second) continue;
        all.push_back(hz[i].first);
        value.push_back(hz[i].second);
      }
      size_t from = 1;
      while (from < all.size() && all[from] - all[from - 1] < 1000000) ++from;
      size_t tones = 0;
      for (size_t i = from; i < all.size(); ++i) {
        if (value[i] != 0) {
          ++tones;
          continue;
        }
        if (tones != 8) break;
        for (size_t k = i - 8; k <= i; ++k) {
          edges.push_back(all[k]);
          nominal.push_back(value[k] == 0 ? 100000 : 50000);
        }
        tones = 0;
      }
    } else {
      // The data byte's changes from the first one on.
      edges = DataChanges(vcd);
      const double step = t.program == "counter" ? 500000 : 100000;
      for (size_t i = 1; i < edges.size(); ++i) {
        nominal.push_back(edges[i] - edges[i - 1] > 200000 && t.program == "caterpillar" ? 300000
                                                                                         : step);
      }
    }
    if (edges.size() < 10) {
      EmitMissing(kTiming, t.what,
                  "n/a (" + std::to_string(edges.size()) + " edges in the trace, 10 needed)");
      continue;
    }
    nominal.resize(edges.size() - 1);
    EmitEdges(t.what, Errors(edges, nominal), median_over, worst_beside);
  }
}

// A thread that sleeps 1 ms at a time to deadlines, as the kit's pauses do,
// beside the programs: how late the machine wakes a sleeper in the same
// window (the programs' worst edge can be no better).
class Sleeper {
 public:
  Sleeper()
      : thread_([this] {
          prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
          int64_t deadline = static_cast<int64_t>(bench::NowNs());
          while (!stop_) {
            deadline += 1000000;
            const int64_t now = static_cast<int64_t>(bench::NowNs());
            if (now - deadline > 1000000) deadline = now + 1000000;  // a stall: no burst
            const timespec ts = bench::ToTimespec(static_cast<uint64_t>(deadline));
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
            late_us_.push_back(
                static_cast<double>(static_cast<int64_t>(bench::NowNs()) - deadline) / 1e3);
          }
        }) {}
  // Stops it; the lateness of every sleep, in µs.
  std::vector<double> Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return late_us_;
  }
  ~Sleeper() { Stop(); }

 private:
  std::atomic<bool> stop_{false};
  std::vector<double> late_us_;
  std::thread thread_;
};

void Timing() {
  const std::vector<double> over = SleepOvershoots(1000);
  const double median_over = bench::Median(over);
  const double p99_over = bench::Quantile(over, 0.99);
  {
    Record r;
    r.section = kTiming;
    r.unit = "us";
    r.reference = "1000 µs asked for (constant)";
    r.ref_value = 1000;
    r.note = "1000 sleeps; the reference of this section";
    r.measure = "1 ms clock_nanosleep: overshoot, median";
    r.value = median_over;
    bench::Emit(r);
    r.measure = "1 ms clock_nanosleep: overshoot, p99";
    r.value = p99_over;
    bench::Emit(r);
  }

  const bool have_lumivex = Built(kTiming, "Lumivex blinks", "Lumivex");
  const bool have_tepso = Built(kTiming, "Tepso cycle", "Tepso");
  if (!have_lumivex && !have_tepso) return;
  TempDir dir;
  const std::string lum_vcd = dir.path() + "/lumivex.vcd";
  const std::string tepso_vcd = dir.path() + "/tepso.vcd";
  std::unique_ptr<PtyChild> lum, tepso;
  if (have_lumivex) {
    std::vector<std::string> env = bench::KitEnv(dir.path());
    env.push_back("TOLVANE_TRACE=" + lum_vcd);
    lum = std::make_unique<PtyChild>(Program("Lumivex"), std::vector<std::string>{}, env);
  }
  if (have_tepso) {
    std::vector<std::string> env = bench::KitEnv(dir.path());
    env.push_back("TOLVANE_TRACE=" + tepso_vcd);
    tepso = std::make_unique<PtyChild>(Program("Tepso"), std::vector<std::string>{}, env);
  }
  // Beside them, for the whole run: the caterpillar, the counter, and Vornix
  // sounding its alarm (input 1 open, input 2 grounded) on every pass.
  std::vector<Traced> others;
  others.push_back({"caterpillar", "caterpillar", {}, nullptr, "", nullptr});
  others.push_back({"counter", "counter", {}, nullptr, "", nullptr});
  others.push_back({"Vornix alarm cue", "Vornix", {"LPT2", "ground", "12"}, nullptr, "", nullptr});
  for (Traced& t : others) {
    if (!Built(kTiming, t.what, t.program)) continue;
    t.dir = std::make_unique<TempDir>();
    if (!t.pinboard.empty() && !Pinboard(t.dir->path(), t.pinboard)) {
      EmitMissing(kTiming, t.what, "n/a (pinboard missing or failed: cannot ground the inputs)");
      continue;
    }
    t.vcd = t.dir->path() + "/trace.vcd";
    std::vector<std::string> env = bench::KitEnv(t.dir->path());
    env.push_back("TOLVANE_TRACE=" + t.vcd);
    t.child = std::make_unique<PtyChild>(Program(t.program), std::vector<std::string>{}, env);
  }
  std::vector<PtyChild*> all;
  if (lum) all.push_back(lum.get());
  if (tepso) all.push_back(tepso.get());
  for (Traced& t : others) {
    if (t.child) all.push_back(t.child.get());
  }
  Sleeper sleeper;
  Drain(all, 3000);
  if (lum) lum->Send("\x1b[1;2P");  // Shift-F1: fast blink of bit 7, 4 s
  Drain(all, 4500);
  if (lum) lum->Send("\x1b[1;5P");  // Ctrl-F1: slow blink of bit 7, 5 s
  Drain(all, 5600);
  if (lum) {
    lum->Send("\x1b");
    if (!lum->WaitExit(2000)) lum->Finish();
  }
  if (tepso) {
    // Three cycle starts (at about 2, 7.5 and 13 s) give two whole cycles.
    std::vector<PtyChild*> rest = {tepso.get()};
    for (Traced& t : others) {
      if (t.child) rest.push_back(t.child.get());
    }
    Drain(rest,
          std::max(0.0, 13800 - static_cast<double>(bench::NowNs() - tepso->started_ns()) / 1e6));
    tepso->Finish();
  }
  for (Traced& t : others) {
    if (t.child) t.child->Finish();
  }
  const std::vector<double> late = sleeper.Stop();
  const double worst_beside = late.empty() ? -1 : bench::MaxOf(late);
  {
    Record r;
    r.section = kTiming;
    r.unit = "us";
    r.reference = "1 ms clock_nanosleep: overshoot, p99";
    r.ref_value = p99_over;
    r.note = std::to_string(late.size()) + " sleeps beside the programs";
    r.measure = "1 ms sleeper beside them: lateness, p99";
    r.value = late.empty() ? -1 : bench::Quantile(late, 0.99);
    bench::Emit(r);
    r.measure = "1 ms sleeper beside them: worst";
    r.value = worst_beside;
    bench::Emit(r);
  }
  OthersEdges(others, median_over, worst_beside);

  if (lum) {
    bench::Vcd vcd;
    std::string why;
    if (!bench::ReadVcd(lum_vcd, &vcd, &why)) {
      EmitMissing(kTiming, "Lumivex blinks", "n/a (" + why + ")");
    } else {
      const std::vector<uint64_t> edges = vcd.Changes("data7");
      if (edges.size() < 50) {
        EmitMissing(kTiming, "Lumivex blinks",
                    "n/a (" + std::to_string(edges.size()) +
                        " edges of data7 in the trace, 50 expected: keys not decoded?)");
      } else {
        std::vector<uint64_t> fast(edges.begin(), edges.begin() + 40);
        std::vector<uint64_t> slow(edges.begin() + 40, edges.begin() + 50);
        // A blink's first edge is written as its key is read, before any pause.
        EmitEdges("fast blink (Shift-F1)", Errors(fast, std::vector<double>(39, 100000)),
                  median_over, worst_beside, "0.05 ms");
        EmitEdges("slow blink (Ctrl-F1)", Errors(slow, std::vector<double>(9, 500000)), median_over,
                  worst_beside, "0.05 ms");
      }
    }
  }
  if (tepso) {
    bench::Vcd vcd;
    std::string why;
    if (!bench::ReadVcd(tepso_vcd, &vcd, &why)) {
      EmitMissing(kTiming, "Tepso cycle", "n/a (" + why + ")");
      return;
    }
    // Every moment the data byte changed, from its first walk on.
    std::vector<uint64_t> rises;
    const auto d0 = vcd.Values("data0");
    for (const auto& [t, v] : d0) {
      if (v == '1') rises.push_back(t);
    }
    const std::vector<uint64_t> changes = DataChanges(vcd);
    if (rises.size() < 3) {
      EmitMissing(kTiming, "Tepso cycle",
                  "n/a (" + std::to_string(rises.size()) + " walk starts in the trace, 3 needed)");
      return;
    }
    std::vector<uint64_t> steps;
    for (uint64_t t : changes) {
      if (t >= rises.front() && t <= rises.back()) steps.push_back(t);
    }
    std::vector<double> nominal;
    for (size_t i = 1; i < steps.size(); ++i) {
      nominal.push_back(steps[i] - steps[i - 1] > 1000000 ? 1500000 : 500000);
    }
    const EdgeErrors step = Errors(steps, nominal);
    const EdgeErrors cycle = Errors(rises, std::vector<double>(rises.size() - 1, 5500000));
    Record r;
    r.section = kTiming;
    r.unit = "us";
    // A walk holds nine pauses: after each of the eight patterns and after clearing.
    r.measure = "Tepso cycle (5.5 s): mean error";
    r.value = cycle.mean_us;
    r.reference = "9 x median overshoot";
    r.ref_value = 9 * median_over;
    bench::Emit(r);
    EmitWorstAndDrift("Tepso steps: worst error", "Tepso steps: error of step", step, worst_beside);
  }
}

// ---------------------------------------------------------------- start-up

// This process and the children it starts, on the one core it is on now, as
// long as this lives; then on the cores it had before.
class OnOneCore {
 public:
  OnOneCore() {
    if (sched_getaffinity(0, sizeof before_, &before_) != 0) return;
    const int core = sched_getcpu();
    if (core < 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(core, &one);
    pinned_ = sched_setaffinity(0, sizeof one, &one) == 0;
  }
  ~OnOneCore() {
    if (pinned_) sched_setaffinity(0, sizeof before_, &before_);
  }
  OnOneCore(const OnOneCore&) = delete;
  OnOneCore& operator=(const OnOneCore&) = delete;

 private:
  cpu_set_t before_{};
  bool pinned_ = false;
};

void StartUp() {
  const std::vector<std::string> programs = {"Lumivex", "Vornix",     "hello",
                                             "mirror",  "Tepso",      "caterpillar",
                                             "counter", "switchfind", "orange"};
  // Single starts on a busy machine vary by half: 61 for a steadier median.
  constexpr int kRuns = 61;
  TempDir dir;
  const std::vector<std::string> env = bench::KitEnv(dir.path());
  const std::string hello_ref = "bench_hello_ref", terminal_ref = "bench_terminal_ref";

  // One start to its first line, or to its exit with a setting that cannot
  // be had (the settings read, the line that says why, the end); 0 where it
  // gave none within 5 s.
  auto first_line_ms = [&](const std::string& path) {
    PtyChild c(path, {}, env);
    const uint64_t at = WaitFirstLine(c, 5000);
    c.Finish();
    return at ? static_cast<double>(at - c.started_ns()) / 1e6 : 0;
  };
  std::vector<std::string> bad_env = env;
  for (std::string& setting : bad_env) {
    if (setting.rfind("TOLVANE_BACKEND=", 0) == 0) setting = "TOLVANE_BACKEND=no-such-backend";
  }
  auto exit_ms = [&](const std::string& path) {
    uint64_t wall = 0;
    rusage usage{};
    int status = 0;
    bench::RunToEnd(path, {}, bad_env, 5000, &wall, &usage, &status);
    return static_cast<double>(wall) / 1e6;
  };
  // A program's starts and the reference's in turns, so that both meet the
  // machine as it is at that moment: its load moves a start by a fifth
  // within seconds, and a reference measured once before all the programs
  // set each against another moment.
  struct Paired {
    std::vector<double> ms, ref;
  };
  auto in_turns = [&](auto start, const std::string& path, bool with_ref) {
    Paired out;
    for (int i = 0; i < kRuns; ++i) {
      if (with_ref) {
        const double ref = start(Program(hello_ref));
        if (ref > 0) out.ref.push_back(ref);
      }
      const double ms = start(path);
      if (ms > 0) out.ms.push_back(ms);
    }
    return out;
  };
  const bool have_hello = bench::Executable(Program(hello_ref));
  auto median_or_missing = [](const std::vector<double>& v) {
    return v.empty() ? -1 : bench::Median(v);
  };

  // Every start runs on the core this process is on. A child the kernel
  // moves to another core wakes it first, and an idle core of a virtual
  // machine takes a millisecond or more to wake and warm: unpinned, a start
  // here took 2.7 ms at the median (2.0 to 3.6) where pinned it took 1.2 ms
  // (1.1 to 2.1), for the reference and the programs alike. That time is the
  // machine's, and it would set both a start's figure and its ratio by where
  // each child landed.
  {
    const OnOneCore pinned;
    for (const std::string& p : programs) {
      if (!Built(kStart, p + ": exec to first line", p)) continue;
      const Paired first = in_turns(first_line_ms, Program(p), have_hello);
      Record r;
      r.section = kStart;
      r.measure = p + ": exec to first line";
      r.unit = "ms";
      r.reference = "C++ hello: exec to its line";
      r.ref_value = median_or_missing(first.ref);
      r.goal = "ratio <= 1.2";
      r.note = "median of " + std::to_string(first.ms.size()) + ", in turns with the reference's";
      if (first.ms.empty()) r.note = "n/a (no line within 5 s)";
      r.value = bench::Median(first.ms);
      bench::Emit(r);
      const Paired bad = in_turns(exit_ms, Program(p), have_hello);
      r.measure = p + ": bad setting, exec to exit";
      r.reference = "C++ hello: exec to exit";
      r.ref_value = median_or_missing(bad.ref);
      r.value = median_or_missing(bad.ms);
      r.note = "TOLVANE_BACKEND=no-such-backend, median of " + std::to_string(bad.ms.size()) +
               ", in turns with the reference's";
      bench::Emit(r);
    }
  }
  // Peak memory, once the start-up times are taken: every program runs 3 s
  // (past the announcement, onto its screen) beside the program that links
  // only what the terminal needs; then SIGTERM. They start 50 ms apart, each
  // once its predecessor's start is over: a page fault maps the cached pages
  // around it, but passes over those another process's fault holds locked at
  // that moment, so programs started together each found fewer pages, by a
  // different amount every run (up to 150 KiB). Median of kMemoryRuns.
  constexpr int kMemoryRuns = 3;
  constexpr double kApartMs = 50;
  std::vector<std::string> measured = programs;
  measured.push_back(terminal_ref);
  std::map<std::string, std::vector<double>> peaks;
  for (int run = 0; run < kMemoryRuns; ++run) {
    std::map<std::string, std::unique_ptr<PtyChild>> long_runs;
    std::map<std::string, std::unique_ptr<TempDir>> dirs;
    std::vector<PtyChild*> all;
    for (const std::string& p : measured) {
      if (!bench::Executable(Program(p))) continue;
      dirs[p] = std::make_unique<TempDir>();
      long_runs[p] = std::make_unique<PtyChild>(Program(p), std::vector<std::string>{},
                                                bench::KitEnv(dirs[p]->path()));
      all.push_back(long_runs[p].get());
      Drain(all, kApartMs);
    }
    if (!all.empty()) {
      const double waited = static_cast<double>(bench::NowNs() - all.back()->started_ns()) / 1e6;
      Drain(all, std::max(0.0, 3000 - waited));
    }
    for (auto& [p, c] : long_runs) peaks[p].push_back(static_cast<double>(c->Finish().ru_maxrss));
  }
  const double terminal_rss = peaks.count(terminal_ref) ? bench::Median(peaks[terminal_ref]) : -1;
  for (const std::string& p : programs) {
    auto it = peaks.find(p);
    if (it == peaks.end()) continue;
    Record r;
    r.section = kStart;
    r.measure = p + ": peak resident memory";
    r.unit = "KiB";
    r.reference = "C++ terminal program (C++ runtime only)";
    r.ref_value = terminal_rss;
    r.goal = "ratio <= 1.2";
    r.value = bench::Median(it->second);
    r.note = "ru_maxrss after 3 s, started apart, median of " + std::to_string(it->second.size());
    bench::Emit(r);
  }
}

// ---------------------------------------------------------------- speech

void Speech() {
  const std::string measure = "speak.exe: \"The Orange is on.\" into a WAV";
  const std::string espeak = "/usr/bin/espeak-ng";
  if (!Built(kSpeech, measure, "speak.exe")) return;
  TempDir dir;
  {
    std::ofstream line(dir.path() + "/oneline.txt", std::ios::binary);
    line << "The Orange is on. . \r\n";
  }
  constexpr int kRuns = 5;
  std::vector<double> ours, theirs;
  double our_rss = -1, their_rss = -1;
  int status = 0;
  for (int i = 0; i < kRuns; ++i) {
    std::vector<std::string> env = bench::KitEnv(dir.path());
    env.push_back("SPEAK_WAV=" + dir.path() + "/kit.wav");
    uint64_t wall = 0;
    rusage u{};
    if (bench::RunToEnd(Program("speak.exe"), {"d:\\oneline.txt", "-s", "-q"}, env, 20000, &wall,
                        &u, &status)) {
      ours.push_back(static_cast<double>(wall) / 1e6);
      our_rss = std::max(our_rss, static_cast<double>(u.ru_maxrss));
    }
    if (bench::Executable(espeak) &&
        bench::RunToEnd(espeak, {"-w", dir.path() + "/ref.wav", "The Orange is on."}, {}, 20000,
                        &wall, &u, nullptr)) {
      theirs.push_back(static_cast<double>(wall) / 1e6);
      their_rss = std::max(their_rss, static_cast<double>(u.ru_maxrss));
    }
  }
  Record r;
  r.section = kSpeech;
  r.measure = measure;
  r.unit = "ms";
  r.reference = "espeak-ng -w";
  r.ref_value = bench::Median(theirs);
  r.value = bench::Median(ours);
  r.goal = "about 1";
  r.note = "median of " + std::to_string(ours.size());
  if (ours.empty()) r.note = "n/a (speak.exe failed, status " + std::to_string(status) + ")";
  if (theirs.empty()) r.note += "; espeak-ng not found";
  bench::Emit(r);
  r.measure = "speak.exe: peak resident memory";
  r.unit = "KiB";
  r.value = ours.empty() ? -1 : our_rss;
  r.ref_value = their_rss;
  r.goal = "";
  r.note = "ru_maxrss";
  bench::Emit(r);
}

// ---------------------------------------------------------------- trace size

// mirror on an unchanging port, traced: the file's size 10 s after its first
// line, against 1 MB a minute. Its polls repeat every access, which the trace
// only counts.
void TraceSize() {
  const std::string measure = "mirror, nothing changing: trace after 10 s";
  if (!Built(kTiming, measure, "mirror")) return;
  TempDir dir;
  const std::string trace = dir.path() + "/mirror.vcd";
  std::vector<std::string> env = bench::KitEnv(dir.path());
  env.push_back("TOLVANE_TRACE=" + trace);
  PtyChild mirror(Program("mirror"), {}, env);
  Record r;
  r.section = kTiming;
  r.measure = measure;
  r.unit = "bytes";
  r.reference = "1 MB a minute: 10 s of it (constant)";
  r.ref_value = 1048576.0 / 6;
  r.goal = "ratio <= 1";
  if (WaitFirstLine(mirror, 5000) == 0) {
    r.note = "n/a (mirror wrote no line)";
  } else {
    Drain({&mirror}, 10000);
    std::ifstream file(trace, std::ios::binary | std::ios::ate);
    if (file) {
      r.value = static_cast<double>(file.tellg());
      r.note = "header included";
    } else {
      r.note = "n/a (no trace written)";
    }
  }
  mirror.Finish();
  bench::Emit(r);
}

}  // namespace

int main(int argc, char** argv) {
  g_bin = bench::BinDir(argc, argv);
  std::vector<std::string> parts;
  for (int i = 2; i < argc; ++i) parts.emplace_back(argv[i]);
  if (parts.empty()) parts = {"idle", "timing", "startup", "speech"};
  for (const std::string& p : parts) {
    if (p == "idle") Idle();
    if (p == "timing") {
      Timing();
      TraceSize();
    }
    if (p == "startup") StartUp();
    if (p == "speech") Speech();
  }
  return 0;
}
