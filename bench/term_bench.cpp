// Terminal output: the monitor's screens, as the program presents them on
// the fake platform, given to the kit's renderer and to three references: a
// writer that repaints everything, ncurses, and a greedy model of the least a
// terminal needs.
//
//   bench_term
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_util.h"
#include "bench/renderer_adapter.h"
#include "bench/term_writers.h"
#include "platform/fake/fake_platform.h"
#include "programs/Lumivex/lumivex.h"

namespace {

using platform::Screen;

const char* const kSection = "1 terminal bytes";

bool SameScreen(const Screen& a, const Screen& b) {
  if (a.CursorColumn() != b.CursorColumn() || a.CursorRow() != b.CursorRow()) return false;
  for (int row = 1; row <= platform::kRows; ++row) {
    for (int column = 1; column <= platform::kColumns; ++column) {
      if (!(a.At(column, row) == b.At(column, row))) return false;
    }
  }
  return true;
}

struct Step {
  std::string name;
  uint64_t from_ms;  // the frames presented from here to the next step's start
  std::string goal_least;
};

}  // namespace

int main() {
  // The monitor's life: its first screen, input pin 10 grounded (the bit 0
  // panel turns on), F1 (message, then bit 7's panel), P (pin labels and
  // notes), a space (a redraw that changes nothing), ? (the help screen), a
  // space (back to the monitor), ESC.
  const std::vector<Step> steps = {
      {"first monitor frame", 0, "<= 1.1"},      {"one input panel turning on", 3000, "<= 1.1"},
      {"F1: message and panel", 4000, "<= 1.1"}, {"P: pins shown", 5000, "<= 1.1"},
      {"redraw with no change", 6000, "0"},      {"help screen opened", 7000, "<= 1.1"},
      {"help screen left", 8000, "<= 1.1"},
  };
  constexpr uint64_t kEndMs = 9000;
  platform::fake::FakePlatform f;
  f.Ground(3000, 0x01).Key(4000, std::string("\0;", 2)).Key(5000, "p").Key(6000, " ");
  f.Key(7000, "?").Key(8000, " ").Key(kEndMs, "\x1b");

  std::vector<std::pair<uint64_t, Screen>> frames;
  const auto present = f.clock.before_wait;
  f.clock.before_wait = [&] {
    present();
    if (!f.console.FullScreen()) return;
    if (frames.empty() || !SameScreen(frames.back().second, f.screen())) {
      frames.emplace_back(f.NowMs(), f.screen());
    }
  };
  f.Run(LumivexMain);

  // Every step under xterm-256color; the first frame and the help screen's
  // under the other terminals too, each with the erase its terminfo entry
  // has (every step is drawn under each, only these rows shown).
  struct Term {
    std::string name;
    bool all_steps;
    bool help;
  };
  const std::vector<Term> terms = {{"xterm-256color", true, true},
                                   {"tmux-256color", false, true},
                                   {"linux", false, true},
                                   {"screen", false, false}};
  for (const Term& term : terms) {
    const bool bce = bench::RendererAdapter::TermBce(term.name);
    bench::RendererAdapter renderer(bce);
    bench::NaiveWriter naive;
    bench::LeastWriter least(bce);
    bench::NcursesWriter curses(term.name);
    size_t next = 0;
    const Screen* last = nullptr;
    for (size_t s = 0; s < steps.size(); ++s) {
      const uint64_t until = s + 1 < steps.size() ? steps[s + 1].from_ms : kEndMs;
      std::vector<const Screen*> shown;
      while (next < frames.size() && frames[next].first < until) {
        shown.push_back(&frames[next].second);
        ++next;
      }
      // A redraw that changes nothing is presented once more.
      if (shown.empty() && last) shown.push_back(last);
      const bool help = steps[s].name.rfind("help", 0) == 0;
      const bool row = term.all_steps || s == 0 || (help && term.help);
      const std::string measure =
          s == 0 || (help && !term.all_steps) ? steps[s].name + ", " + term.name : steps[s].name;
      if (!row) {
        for (const Screen* screen : shown) {
          renderer.Frame(*screen);
          naive.Frame(*screen);
          least.Frame(*screen);
          curses.Frame(*screen);
        }
        if (!shown.empty()) last = shown.back();
        continue;
      }
      if (shown.empty()) {
        bench::EmitMissing(kSection, measure, "n/a (no frame presented)");
        continue;
      }
      size_t ours = 0, full = 0, min = 0, nc = 0;
      for (const Screen* screen : shown) {
        ours += renderer.Frame(*screen).size();
        full += naive.Frame(*screen);
        min += least.Frame(*screen);
        nc += curses.Frame(*screen);
      }
      last = shown.back();
      const std::string frames_note = std::to_string(shown.size()) + " present(s)";
      bench::Record r;
      r.section = kSection;
      r.measure = measure;
      r.unit = "bytes";
      r.value = static_cast<double>(ours);
      r.reference = "full repaint";
      r.ref_value = static_cast<double>(full);
      r.note = frames_note + (bce ? ", bce" : ", no bce");
      bench::Emit(r);
      r.reference = "ncurses, " + term.name;
      r.ref_value = curses.ok() ? static_cast<double>(nc) : -1;
      r.goal = "<= 1";
      r.note = curses.ok() ? "" : "n/a (ncurses could not start on a pty)";
      bench::Emit(r);
      r.reference = "greedy model of the least";
      r.ref_value = static_cast<double>(min);
      r.goal = steps[s].goal_least;
      // The model knows only some of the moves and erases a renderer may use
      // (no backspace, ECH or REP); a figure under it means one it lacks.
      r.note = ours < min ? "under the model: a move or erase it lacks"
               : help     ? "best of erase and draw or the cell diff"
                          : "";
      bench::Emit(r);
    }
  }
  return 0;
}
