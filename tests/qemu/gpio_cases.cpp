// The cases run inside the guest against the kernel's GPIO simulator: one chip
// labelled kit-port with 16 lines, D0-D7 (offsets 0-7) for the outputs and
// S0-S7 (offsets 8-15) for the inputs. An input line is grounded by writing
// "pull-down" to its sim_gpioN/pull, and an output's level read from its
// sim_gpioN/value. The real programs run as their users; the register tables
// run the backend in this process. The table at the end shows what ran.
//
//   gpio_cases KIT_DIR        (KIT_DIR holds hello, mirror, tolvane and tolvane-keeper)
//   gpio_cases KIT_DIR keep   the line keeper's cases (Lumivex too)
#include <fcntl.h>
#include <linux/gpio.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/fake/fake_platform.h"
#include "platform/linux/linux_parts.h"
#include "platform/linux/port/gpio_keeper.h"
#include "platform/linux/port/gpio_seam.h"
#include "platform/runtime.h"
#include "tests/qemu/guest_process.h"
#include "tolvane/tolvane.h"

namespace {

using guest::kPlain;
using guest::kRoot;
using guest::Program;
using guest::Who;

// The address handed to Tolvane and to Attach. GpioSettings puts the gpio setting in the lpt2
// field, so this constant and that field have to name the same port.
constexpr uint16_t kLpt2 = 0x278;
// A generous limit on one program's start. It bounds a wait and is not a pause: Within and the
// program waits go on as soon as their condition holds.
constexpr int kStartMs = 20000;
// The simulator's configuration directory for the chip. main reads the chip and device names below
// it, and the last keep case writes 0 to its live file to remove the chip.
constexpr const char* kConfig = "/sys/kernel/config/gpio-sim/kit";

std::string g_kit_dir = "/kit";
// Set by main before the first case runs and not changed afterwards. It holds the bare name, so
// device paths are built as "/dev/" + g_chip.
std::string g_chip;   // gpiochipN
std::string g_lines;  // /sys/devices/platform/gpio-sim.N/gpiochipN

// A file that does not open gives the same empty string as an empty file; main relies on this to
// notice a missing chip. Trailing newlines and spaces go, so that a caller can compare the text
// with "1" directly.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::string text(std::istreambuf_iterator<char>(in), {});
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The stream buffers the text, so a refusal by the kernel may first show when close flushes it.
// That is why the state is tested after close and not after the output operator.
bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text << "\n";
  out.close();
  return !out.fail();
}

std::string Bits(unsigned value) {
  std::string text;
  for (int n = 7; n >= 0; --n) text += ((value >> n) & 1) ? '1' : '0';
  return text;
}

std::string Hex2(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value & 0xFF);
  return text;
}

// Puts a program's output on one line of the table: "a\nb\n" becomes "a|b", the bars at the end
// being dropped.
std::string Lines(const std::string& text) {
  std::string shown;
  for (char ch : text) shown += ch == '\n' ? '|' : ch;
  while (!shown.empty() && shown.back() == '|') shown.pop_back();
  return shown;
}

// What an output line drives (sim_gpioN/value), and a switch on an input line.
int Level(unsigned offset) {
  // Three results: 1, 0, or -1 when the file cannot be read or holds something else.
  const std::string text = ReadAll(g_lines + "/sim_gpio" + std::to_string(offset) + "/value");
  return text == "1" ? 1 : text == "0" ? 0 : -1;
}
uint8_t OutputLevels() {
  unsigned bits = 0;
  for (unsigned n = 0; n < 8; ++n) bits |= (Level(n) == 1 ? 1u : 0u) << n;
  return static_cast<uint8_t>(bits);
}
// Serves both halves of the chip. On an input line it plays the switch; on an output line it sets
// the level to be seen while nobody drives that line.
bool Pull(unsigned offset, bool ground) {
  return WriteText(g_lines + "/sim_gpio" + std::to_string(offset) + "/pull",
                   ground ? "pull-down" : "pull-up");
}
// Grounds the input lines of the bits set in `grounded`, opens the others.
void Inputs(uint8_t grounded) {
  for (unsigned n = 0; n < 8; ++n) Pull(8 + n, (grounded >> n) & 1);
}

// Waits up to `ms` for `done`.
bool Within(int ms, const std::function<bool()>& done) {
  // The condition is tried before the clock, so it runs at least once even with a limit of 0, and
  // once more after the last sleep. Times taken around this call are therefore coarse by the 2 ms
  // poll.
  const uint64_t end = guest::NowUs() + static_cast<uint64_t>(ms) * 1000u;
  while (!done()) {
    if (guest::NowUs() > end) return false;
    usleep(2000);
  }
  return true;
}

// Who holds a line of the chip, by the kernel's account ("" when free).
std::string Holder(unsigned offset) {
  // The chip is opened and closed on each call, so this process keeps no descriptor between
  // checks. A failure gives "?" and not "", so AllFree does not mistake a chip it cannot ask for a
  // free line.
  platform::linux_os::GpioCalls& gpio = platform::linux_os::RealGpio();
  const int chip = gpio.OpenChip("/dev/" + g_chip);
  if (chip < 0) return "?";
  const auto line = gpio.LineInfoAt(chip, offset);
  gpio.CloseChip(chip);
  if (!line) return "?";
  return line->used ? (line->consumer.empty() ? "(unnamed)" : line->consumer) : "";
}
// Lets go of what the root's keeper holds, as the shell's release does.
void LetGo() {
  std::vector<platform::linux_os::KeptLines> busy;
  platform::linux_os::ReleaseKept("/tmp/rt-0", g_chip, busy);
  Within(2000, [] { return Holder(0).empty(); });
}

bool AllFree() {
  for (unsigned n = 0; n < 16; ++n) {
    if (!Holder(n).empty()) return false;
  }
  return true;
}

// One line of the final table with its details. A row starts as passed and a single failed Expect
// turns it for good; seconds stays 0 in cases that measure nothing.
struct Row {
  std::string name;
  const char* who = "";
  bool passed = true;
  double seconds = 0;
  std::vector<std::string> failures, notes;

  // Hands the condition back, so that a case can record a failure and leave in one statement when
  // the following steps would make no sense without it.
  bool Expect(bool ok, const std::string& what) {
    if (!ok) {
      passed = false;
      failures.push_back(what);
    }
    return ok;
  }
  void Note(const std::string& text) { notes.push_back(text); }
};
std::deque<Row> g_rows;  // a deque: a case holds its rows while it adds more

// The flags of the sixteen lines as the kernel reports them right after a
// request, before any pull is written (a pull written later hides the bias
// asked for): outputs driven, inputs active low with pull-up bias.
void CheckFlags(Row& r) {
  // Reads the flags through the same GpioCalls that the other checks here use. A line without info
  // ends the loop but not the function, so the chip is still closed and the biases seen so far are
  // noted.
  platform::linux_os::GpioCalls& gpio = platform::linux_os::RealGpio();
  const int chip = gpio.OpenChip("/dev/" + g_chip);
  if (!r.Expect(chip >= 0, "/dev/" + g_chip + " does not open")) return;
  std::string out, in;
  for (unsigned n = 0; n < 16; ++n) {
    const auto line = gpio.LineInfoAt(chip, n);
    if (!r.Expect(line.has_value(), "no line info for line " + std::to_string(n))) break;
    const std::string bias = *line->bias ? line->bias : "as-is";
    if (n < 8) {
      // The outputs must not be active low, because the tables compare the byte written with the
      // raw levels: with inversion a written 0xA5 would show as 0x5A.
      r.Expect(line->output && !line->active_low,
               "line " + std::to_string(n) + " is not an output driven high for a 1");
      out += " " + bias;
    } else {
      // Active low turns a grounded line into a 1, which is why the read table expects InputBits
      // to equal the mask of grounded lines. The pull-up holds an open line at 0 in that sense.
      r.Expect(!line->output && line->active_low && bias == "pull-up",
               "line " + std::to_string(n) + " is not an active-low input with pull-up bias (" +
                   bias + ")");
      in += " " + bias;
    }
  }
  gpio.CloseChip(chip);
  r.Note("bias as the kernel reports it: outputs" + out + "; inputs" + in);
}

// Rows are printed in the order they are made here, so a case that asks for two rows at its start
// gets them next to each other. The user's name is kept as a pointer and has to outlive the table.
Row& NewRow(const std::string& name, const Who& who) {
  Row& row = g_rows.emplace_back();
  row.name = name;
  row.who = who.name;
  return row;
}

// The runtime directory carries the user's number, so root's programs share /tmp/rt-0. LetGo and
// GpioSettings name that same directory; a different one here would leave LetGo looking in the
// wrong place for what the programs left held.
std::vector<std::string> ProgramEnv(const Who& who, const std::string& setting) {
  return {"PATH=" + g_kit_dir + ":/bin", "HOME=/tmp", "TOLVANE_SOUND=none",
          "TOLVANE_RUNTIME_DIR=/tmp/rt-" + std::to_string(who.uid), "TOLVANE_LPT2=" + setting};
}

// This and the next two settings pick the same sixteen lines in different spellings: chip by
// label, by gpiochipN or by path, and lines by name or by offset. The cases spread them so that
// each spelling is used at least once.
std::string ByLabel() {
  return "gpio:kit-port:D0,D1,D2,D3,D4,D5,D6,D7:8,9,10,11,12,13,14,15";
}
std::string ByName() {
  return "gpio:" + g_chip + ":0,1,2,3,4,5,6,7:S0,S1,S2,S3,S4,S5,S6,S7";
}
std::string ByPath() {
  return "gpio:/dev/" + g_chip + ":0,1,2,3,4,5,6,7:8,9,10,11,12,13,14,15";
}

// hello with `setting`, as `who`: it ends with `code` within `limit_ms`, its
// error stream holding every word of `says`.
void Hello(Row& r, const Who& who, const std::string& setting, int code,
           const std::vector<std::string>& says, int limit_ms = kStartMs) {
  // The time is stored before the checks, so a refused or failed run shows its duration too. A run
  // that does not end returns early, since its exit code and error text would mean nothing yet.
  Program hello(g_kit_dir + "/hello", ProgramEnv(who, setting), who);
  const bool ended = hello.Wait(limit_ms);
  r.seconds = hello.Seconds();
  if (!r.Expect(ended, "hello did not end within " + std::to_string(limit_ms) + " ms")) return;
  r.Expect(hello.exit_code == code,
           "hello ended with " + std::to_string(hello.exit_code) + ", not " + std::to_string(code));
  for (const std::string& word : says) {
    r.Expect(hello.err.find(word) != std::string::npos, "stderr does not hold \"" + word + "\"");
  }
  r.Note("stderr: " + Lines(hello.err));
}

// Uses root's runtime directory, so a backend made in this process meets the same kept lines as
// the programs started as root.
platform::linux_os::Settings GpioSettings(const std::string& setting) {
  platform::linux_os::Settings s;
  s.backend = "auto";
  s.sound = "none";
  s.lpt2 = setting;
  s.runtime_dir = "/tmp/rt-0";
  return s;
}

// Tolvane on the gpio backend in this process; the clock is the fake
// platform's, so that start-up does not wait.
struct Kit {
  // The notice callback captures this object's address, so a Kit has to stay where it was built.
  // InitPort runs inside the constructor and a refusal leaves it as a ProgramEnd, so a Kit is
  // built within a try block.
  explicit Kit(const std::string& setting) {
    backend = platform::linux_os::MakePort(
        GpioSettings(setting), [this](const std::string& line) { notices.push_back(line); });
    p = std::make_unique<platform::Platform>(
        platform::Platform{*backend, fake.clock, fake.console, fake.keyboard, fake.speaker,
                           fake.system, fake.launcher, fake.files});
    tolvane = std::make_unique<Tolvane>(*p, kLpt2);
    tolvane->InitPort();
  }
  // The order of the members matters. They are destroyed from the last to the first, so tolvane
  // and p go before the backend and the fake parts they were built on, and notices outlives the
  // backend whose callback writes to it.
  std::vector<std::string> notices;
  platform::fake::FakePlatform fake;
  std::unique_ptr<platform::Port> backend;
  std::unique_ptr<platform::Platform> p;
  std::unique_ptr<Tolvane> tolvane;
};

// ---- the cases ----

void TheChip() {
  Row& r = NewRow("the chip: kit-port, 16 named lines", kRoot);
  platform::linux_os::GpioCalls& gpio = platform::linux_os::RealGpio();
  const int chip = gpio.OpenChip("/dev/" + g_chip);
  if (!r.Expect(chip >= 0, "/dev/" + g_chip + " does not open")) return;
  const platform::linux_os::GpioCalls::ChipInfo info = gpio.Info(chip);
  r.Expect(info.label == "kit-port" && info.lines == 16,
           "label " + info.label + ", " + std::to_string(info.lines) + " lines");
  // Inputs start at offset 8, so S5 is 8 + 5 = 13.
  const auto s5 = gpio.LineInfoAt(chip, 13);
  r.Expect(s5 && s5->name == "S5", "line 13 is not named S5");
  gpio.CloseChip(chip);
  r.Note(g_chip + " [" + info.label + "], " + std::to_string(info.lines) + " lines at " + g_lines);
}

void HelloOnTheLines() {
  Row& r = NewRow("hello, TOLVANE_LPT2=gpio:kit-port:...", kRoot);
  Hello(r, kRoot, ByLabel(), 0, {});
  r.Expect(r.notes.back().find("will not keep") == std::string::npos, "the keeper did not run");
  r.Expect(Holder(0) == "tolvane" && Holder(15) == "tolvane",
           "the keeper holds no line after hello");
  LetGo();
  r.Expect(AllFree(), "lines still held after they were let go");
}

void MirrorAndASecondProgram() {
  Row& r = NewRow("mirror: input 5 grounded drives output 1", kRoot);
  // With all inputs open mirror has nothing to show, so output 1 starts low and the later rise can
  // be put down to input 5.
  Inputs(0x00);
  Program mirror(g_kit_dir + "/mirror", ProgramEnv(kRoot, ByName()), kRoot);
  if (!r.Expect(mirror.WaitForOutput("Hello World.", kStartMs),
                "mirror did not start: " + Lines(mirror.err))) {
    return;
  }
  r.Expect(Holder(1) == "tolvane" && Holder(13) == "tolvane",
           "output 1 held by \"" + Holder(1) + "\", input 5 by \"" + Holder(13) + "\"");
  CheckFlags(r);
  // The lines are requested now: the simulated pulls stand for the switch from here on.
  Inputs(0x00);
  r.Expect(Within(3000, [] { return Level(1) == 0; }), "output 1 is high with input 5 open");
  uint64_t t = guest::NowUs();
  Pull(13, true);
  r.Expect(Within(3000, [] { return Level(1) == 1; }), "output 1 did not go high");
  r.Note("output 1 high " + std::to_string((guest::NowUs() - t) / 1000u) +
         " ms after input 5 was grounded");
  t = guest::NowUs();
  Pull(13, false);
  r.Expect(Within(3000, [] { return Level(1) == 0; }), "output 1 stayed high after the release");
  r.Note("and low " + std::to_string((guest::NowUs() - t) / 1000u) + " ms after the release");
  r.Expect(OutputLevels() == 0x00, "outputs read " + Hex2(OutputLevels()));

  // hello's own start-up in this guest (the ASan build under TCG) takes one to
  // three seconds with the host's load: a wait for the lines shows as hello not
  // ending while mirror holds them; the backend's own time to refuse is taken
  // in this process below.
  Row& base = NewRow("hello refused at once, for the time it needs", kRoot);
  // A chip that does not exist is refused without any line being asked for. The seconds of this
  // row are the yardstick for the next one, where the lines exist but are held.
  Hello(base, kRoot, "gpio:gpiochip9:0,1,2,3,4,5,6,7:8,9,10,11,12,13,14,15", 2,
        {"names no gpiochip"}, 8000);
  Row& second = NewRow("a second program on the same lines", kRoot);
  Hello(second, kRoot, ByName(), 2, {"in use by tolvane"}, 8000);
  // The refused program must not disturb the holder, so mirror has to be alive still before the
  // key is sent that ends it.
  second.Expect(mirror.Running(), "mirror ended meanwhile");
  mirror.PressKey();
  r.Expect(mirror.Wait(10000), "mirror did not end on a key");
  r.Expect(mirror.exit_code == 0, "mirror ended with " + std::to_string(mirror.exit_code));
  r.seconds = mirror.Seconds();
  LetGo();
  r.Expect(AllFree(), "lines still held after mirror ended and they were let go");
}

void WriteAndReadTables() {
  Row& w = NewRow("WriteOutputs through the backend (table below)", kRoot);
  Row& rd = NewRow("input lines grounded one at a time (table below)", kRoot);
  // Unrequested lines follow their pull: high, so that "start at 0" shows.
  for (unsigned n = 0; n < 8; ++n) Pull(n, false);
  if (!w.Expect(OutputLevels() == 0xFF, "the output lines do not read high before the request"))
    return;
  // The backend ends a program by throwing ProgramEnd. Caught below, it fails one row and lets the
  // remaining cases run. The block also limits the Kit's life: it is gone before LetGo and the
  // check for free lines.
  try {
    Kit kit(ByPath());
    w.Expect(OutputLevels() == 0x00, "outputs read " + Hex2(OutputLevels()) + " once requested");
    w.Expect(kit.notices.empty(), "notices: " + std::to_string(kit.notices.size()));
    CheckFlags(w);
    // 0xA5 and 0x5A are complements, so between them each line is seen at both levels beside a
    // neighbour at the other. 0x01 and 0x80 would expose a reversed order of the lines.
    for (const unsigned value : {0x00u, 0xFFu, 0xA5u, 0x5Au, 0x01u, 0x80u}) {
      kit.tolvane->WriteOutputs(static_cast<uint8_t>(value));
      const uint8_t levels = OutputLevels();
      w.Expect(levels == value, "WriteOutputs " + Hex2(value) + ": lines read " + Hex2(levels));
      w.Note("WriteOutputs " + Hex2(value) + " -> lines 7..0 " + Bits(levels));
    }
    // A pattern of both levels is left on the outputs while the inputs are read, so that the check
    // after the loop can notice a read that disturbs them.
    kit.tolvane->WriteOutputs(0x3C);
    struct Pulls {
      const char* what;
      uint8_t grounded;
    };
    std::vector<Pulls> table = {{"none", 0x00}};
    static const char* const kPins[8] = {"10", "11", "12", "13", "14", "15", "16", "17"};
    for (int n = 0; n < 8; ++n) table.push_back({kPins[n], static_cast<uint8_t>(1u << n)});
    table.push_back({"all", 0xFF});
    for (const Pulls& p : table) {
      Inputs(p.grounded);
      kit.tolvane->ReadInputs();
      const uint8_t bits = kit.tolvane->InputBits();
      rd.Expect(bits == p.grounded, std::string("grounded ") + p.what + ": ReadInputs " +
                                        Hex2(bits) + ", not " + Hex2(p.grounded));
      // The line number comes from the lowest set bit: 0x20 has five zeros below it, so 8 + 5 =
      // 13. The count of trailing zeros is undefined for 0, so "none" has to take the other
      // branch, as does "all", which has no single line.
      rd.Note(std::string("grounded ") + (p.grounded && p.grounded != 0xFF ? "pin " : "") + p.what +
              " (line " +
              (p.grounded && p.grounded != 0xFF ? std::to_string(8 + __builtin_ctz(p.grounded))
                                                : std::string(p.grounded ? "8-15" : "-")) +
              ") -> ReadInputs " + Bits(bits));
    }
    rd.Expect(OutputLevels() == 0x3C,
              "reading the inputs changed the outputs to " + Hex2(OutputLevels()));
    Inputs(0x00);

    Row& inside = NewRow("a second request of held lines, in this process", kRoot);
    std::vector<std::string> said;
    // A second port beside the Kit's, which still holds the lines. It has its own list of notices,
    // so the count checked below covers this refusal alone.
    std::unique_ptr<platform::Port> port = platform::linux_os::MakePort(
        GpioSettings(ByPath()), [&said](const std::string& line) { said.push_back(line); });
    const uint64_t asked = guest::NowUs();
    try {
      port->Attach(kLpt2);
      // Reached only when Attach returns, which would mean that both ports were given the lines.
      inside.Expect(false, "the lines were granted twice");
    } catch (const platform::ProgramEnd& end) {
      inside.Expect(end.code == 2, "ended with " + std::to_string(end.code));
    }
    inside.seconds = static_cast<double>(guest::NowUs() - asked) / 1e6;
    inside.Expect(inside.seconds < 1.0,
                  "the refusal took " + std::to_string(inside.seconds) + " s");
    // Exactly one notice is wanted: none would leave a user without a reason, and several would
    // bury it.
    inside.Expect(said.size() == 1 && said[0].find("in use by tolvane") != std::string::npos,
                  "not one line saying \"in use by tolvane\"");
    inside.Note("refused after " + std::to_string(guest::NowUs() - asked) +
                " us: " + (said.empty() ? std::string("nothing said") : said[0]));

    Row& cost = NewRow("per-access cost in the guest", kRoot);
    constexpr int kRounds = 2000;
    uint64_t t = guest::NowUs();
    // The clock is read around the whole loop, so its own cost is spread over the rounds: 40000 us
    // for 2000 rounds would be noted as 20.0 us each.
    for (int i = 0; i < kRounds; ++i) kit.tolvane->ReadInputs();
    const double read_us = static_cast<double>(guest::NowUs() - t) / kRounds;
    t = guest::NowUs();
    // The cast keeps the low byte, so the values run from 0 to 255 and start again, and each write
    // differs from the one before it.
    for (int i = 0; i < kRounds; ++i) kit.tolvane->WriteOutputs(static_cast<uint8_t>(i));
    const double write_us = static_cast<double>(guest::NowUs() - t) / kRounds;
    char text[200];
    std::snprintf(
        text, sizeof text,
        "ReadInputs %.1f us (two reads of the 16 lines, %.1f us each); WriteOutputs %.1f us "
        "(one write of 8 lines); %d rounds each",
        read_us, read_us / 2, write_us, kRounds);
    cost.Note(text);
  } catch (const platform::ProgramEnd& end) {
    w.Expect(false, "the backend ended the program with status " + std::to_string(end.code));
  }
  LetGo();
  w.Expect(AllFree(), "lines still held after the backend went and they were let go");
}

// tolvane with `args`, as root on the lines of LPT2; its stdout when it ended with 0.
std::optional<std::string> Tolvane(Row& r, const std::vector<std::string>& args) {
  // Both ways to fail are recorded in the row before nullopt is returned. Callers can therefore go
  // on with an empty string, and their own search of the text then fails as well.
  Program run(g_kit_dir + "/tolvane", ProgramEnv(kRoot, ByName()), kRoot, args);
  std::string shown;
  for (const std::string& a : args) shown += " " + a;
  if (!r.Expect(run.Wait(10000), "tolvane" + shown + " did not end")) return std::nullopt;
  if (!r.Expect(run.exit_code == 0, "tolvane" + shown + " ended with " +
                                        std::to_string(run.exit_code) + ": " + Lines(run.err))) {
    return std::nullopt;
  }
  return run.out;
}

// tolvane release: what the keeper held is let go, and every line is free.
void TolvaneRelease(Row& r) {
  // The command's word is not taken alone: the kernel is asked about all sixteen lines, with up to
  // 2 s for them to come free.
  const std::string said = Tolvane(r, {"release"}).value_or("");
  r.Expect(said.find("let go: " + g_chip) != std::string::npos, "release said: " + Lines(said));
  r.Expect(Within(2000, [] { return AllFree(); }), "lines still held after tolvane release");
}

// tolvane watch on the lines: a JSON line for each pull of input 5 (line S5,
// pin 15), found as the programs read it, until its count.
void TolvaneWatchesThePulls() {
  Row& r = NewRow("tolvane watch sees input 5 pulled and let go", kRoot);
  Inputs(0x00);
  // The count of 2 matches the two pulls below, one change for grounding and one for opening, so
  // the program ends by itself when it has seen both.
  Program watch(g_kit_dir + "/tolvane", ProgramEnv(kRoot, ByName()), kRoot,
                {"LPT2", "watch", "-n", "2", "--json", "15"});
  // The lines are open once the keeper has them from the watch (its start,
  // the ASan build under TCG, takes seconds); its first look follows at once.
  const int pid = watch.Pid();
  // The keeper's record is matched by process number, so lines kept for an earlier program do not
  // pass for the watch's own.
  const auto open = [pid] {
    for (const auto& k : platform::linux_os::KeptLinesOf("/tmp/rt-0", g_chip)) {
      if (k.pid == pid) return true;
    }
    return false;
  };
  if (!r.Expect(Within(kStartMs, open), "tolvane watch did not open the lines")) return;
  // Time for the first look with the input still open. Grounded earlier, the input would belong to
  // the starting state and give no change.
  usleep(300000);
  Pull(13, true);
  // The grounded state has to last long enough to be read; opened at once, it could fall between
  // two reads and neither change would be reported.
  usleep(100000);
  Pull(13, false);
  r.Expect(watch.Wait(10000), "tolvane watch did not end after two changes");
  r.seconds = watch.Seconds();
  r.Expect(watch.exit_code == 0,
           "tolvane watch ended with " + std::to_string(watch.exit_code) + ": " + Lines(watch.err));
  // Input 5 is bit 5, so grounding it alone gives 1 << 5 = 32, and opening it gives 0 with the pin
  // still listed as changed.
  const bool both =
      watch.out.find("\"inputs\":32,\"grounded\":[15],\"changed\":[15]") != std::string::npos &&
      watch.out.find("\"inputs\":0,\"grounded\":[],\"changed\":[15]") != std::string::npos;
  r.Expect(both, "its lines: " + Lines(watch.out));
  r.Note("watch: " + Lines(watch.out));
  TolvaneRelease(r);
}

// set's levels stay on the lines after it ends (the keeper holds them), the
// next tolvane takes them over unchanged, info names what is kept, and
// release lets them go back to the chip's defaults.
void TolvaneSetStays() {
  Row& r = NewRow("tolvane set stays after it ends; release", kRoot);
  for (unsigned n = 0; n < 8; ++n) Pull(n, false);  // unrequested, the lines read high
  if (!r.Expect(Tolvane(r, {"LPT2", "set", "0xA5"}).has_value(), "set 0xA5 failed")) return;
  r.Expect(OutputLevels() == 0xA5, "after set 0xA5 ended the lines read " + Hex2(OutputLevels()));
  Tolvane(r, {"LPT2", "set", "3=0", "9=0"});
  // 0xA5 is 10100101 and 0x25 is 00100101, so output 7 alone falls. The other levels were set by a
  // process that has ended and must come through the second one unchanged.
  r.Expect(OutputLevels() == 0x25, "after set 3=0 9=0 the lines read " + Hex2(OutputLevels()));
  const std::string json = Tolvane(r, {"LPT2", "get", "--json"}).value_or("");
  // 37 is 0x25 in decimal. The brace in the searched text closes the number, so that 370 would not
  // match.
  r.Expect(json.find("\"outputs\":37}") != std::string::npos, "get reads the latch as: " + json);
  const std::string info = Tolvane(r, {"info"}).value_or("");
  r.Expect(info.find("kept: " + g_chip) != std::string::npos,
           "info does not name the kept lines: " + Lines(info));
  r.Note("info: " + Lines(info));
  TolvaneRelease(r);
  // Nobody drives the outputs now, so they follow the pull-ups set at the start of this case. The
  // kept 0x25 would show here if the release had not reached the lines.
  r.Expect(OutputLevels() == 0xFF,
           "after release the lines read " + Hex2(OutputLevels()) + ", not their pulls' 0xFF");
}

void WithoutAccess() {
  Row& r = NewRow("a user outside group gpio", kPlain);
  Hello(r, kPlain, ByLabel(), 2, {"permission denied on /dev/gpiochip", "group gpio"});
}

void Refusals() {
  Row& chip = NewRow("no such chip", kRoot);
  // Each refusal breaks one part of an otherwise good setting and expects status 2. The message
  // must also name kit-port, a chip that is there.
  Hello(chip, kRoot, "gpio:gpiochip9:0,1,2,3,4,5,6,7:8,9,10,11,12,13,14,15", 2,
        {"names no gpiochip \"gpiochip9\"", "kit-port"});
  Row& line = NewRow("no such line", kRoot);
  Hello(line, kRoot, "gpio:kit-port:D0,D1,D2,D3,D4,D5,D6,X7:8,9,10,11,12,13,14,15", 2,
        {"has no line named \"X7\""});
  Row& twice = NewRow("one line under its offset and its name", kRoot);
  // S0 is the name of offset 8, which already stands first among the inputs. The repeat can be
  // found only after names have been turned into offsets.
  Hello(twice, kRoot, "gpio:kit-port:D0,D1,D2,D3,D4,D5,D6,D7:8,9,10,11,12,13,14,S0", 2, {"twice"});
}

// ---- the line keeper's cases (gpio_cases KIT_DIR keep) ----

std::string KitSetting() {
  return "gpio:kit-port:D0,D1,D2,D3,D4,D5,D6,D7:S0,S1,S2,S3,S4,S5,S6,S7";
}

// Lumivex takes LPT1, the other programs LPT2: both name the kit's lines.
std::vector<std::string> KeepEnv() {
  std::vector<std::string> env = ProgramEnv(kRoot, KitSetting());
  env.push_back("TOLVANE_LPT1=" + KitSetting());
  env.push_back("TERM=xterm");
  return env;
}

// The outputs' levels every millisecond (sim_gpioN/value), in a thread of
// its own, from its start until Stop.
class Sampler {
 public:
  // The files are opened once and before the thread starts, so Loop finds all eight ready and
  // spends its millisecond on reading alone.
  Sampler() {
    for (unsigned n = 0; n < 8; ++n) {
      fds_[n] = ::open((g_lines + "/sim_gpio" + std::to_string(n) + "/value").c_str(),
                       O_RDONLY | O_CLOEXEC);
    }
    thread_ = std::thread([this] { Loop(); });
  }
  ~Sampler() {
    // The thread has to be finished before the descriptors are closed, or it would read from
    // closed ones.
    Stop();
    for (int fd : fds_) ::close(fd);
  }
  void Stop() {
    // Makes Stop harmless when repeated: All calls it, and the destructor calls it again.
    if (!thread_.joinable()) return;
    stop_ = true;
    thread_.join();
  }
  // Every sample `level`: else what the first other one read and when.
  bool All(uint8_t level, Row& r, const std::string& what) {
    // The samples have no lock. Joining the thread first is what makes it right to read them here,
    // so a Sampler gives no further samples once All was called.
    Stop();
    size_t other = 0;
    for (const auto& [us, bits] : samples_) {
      if (bits == level) continue;
      if (other++ == 0) {
        r.Expect(false, what + ": a sample read " + Hex2(bits) + " at " +
                            std::to_string((us - samples_.front().first) / 1000u) + " ms");
      }
    }
    const uint64_t span = samples_.empty() ? 0 : samples_.back().first - samples_.front().first;
    r.Note(what + ": " + std::to_string(samples_.size()) + " samples over " +
           std::to_string(span / 1000u) + " ms, " + std::to_string(other) + " not " + Hex2(level));
    // Guards against a pass that rests on too little: there must be more than one sample for each
    // 5 ms, so a span of 5000 ms needs over 1000. No sample at all fails too, as 0 is not greater
    // than 0.
    return r.Expect(samples_.size() > span / 5000u, what + ": too few samples") && other == 0;
  }

 private:
  void Loop() {
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    while (!stop_) {
      uint8_t bits = 0;
      for (unsigned n = 0; n < 8; ++n) {
        char c = 0;
        // Reading from position 0 each time gets the present level without opening the file again.
        // A failed read leaves the bit at 0, the same as a low line.
        if (::pread(fds_[n], &c, 1, 0) == 1 && c == '1') bits |= static_cast<uint8_t>(1u << n);
      }
      samples_.emplace_back(guest::NowUs(), bits);
      // The next moment is counted from the last planned one and not from now, so the time spent
      // reading does not add up. After a delay the sleep returns at once until the loop has caught
      // up.
      next.tv_nsec += 1000000;
      // The nanoseconds have to stay below one second or the sleep is refused: 999500000 + 1000000
      // becomes 500000 with one second carried.
      if (next.tv_nsec >= 1000000000) {
        next.tv_nsec -= 1000000000;
        ++next.tv_sec;
      }
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
  }

  int fds_[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  std::vector<std::pair<uint64_t, uint8_t>> samples_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void Sleep(int ms) {
  usleep(static_cast<useconds_t>(ms) * 1000u);
}

bool ScreenUp(Row& r, Program& p) {
  return r.Expect(p.WaitForOutput("O U T P U T", kStartMs),
                  "Lumivex's screen did not come up: " + Lines(p.err));
}

void KeptAfterLumivex() {
  Row& r = NewRow("Lumivex: S, ESC; the outputs stay high for 5 s", kRoot);
  // Pulled down, an output reads high only while something drives it, so 0xFF after the program's
  // end proves that the lines are still held.
  for (unsigned n = 0; n < 8; ++n) Pull(n, true);  // let go, an output reads low
  Inputs(0x00);
  LetGo();
  Program lumivex(g_kit_dir + "/Lumivex", KeepEnv(), kRoot);
  if (!ScreenUp(r, lumivex)) return;
  lumivex.Type("S");
  r.Expect(Within(3000, [] { return OutputLevels() == 0xFF; }), "S did not drive the outputs");
  lumivex.Type("\x1b");
  r.Expect(lumivex.Wait(10000) && lumivex.exit_code == 0,
           "Lumivex did not end with 0 on ESC: " + Lines(lumivex.err));
  r.seconds = lumivex.Seconds();
  // Started after the program has ended, so the samples show the keeper alone. The lines are left
  // held at 0xFF, where the next case begins.
  Sampler after;
  Sleep(5000);
  after.All(0xFF, r, "5 s after ESC");
  r.Expect(Holder(0) == "tolvane", "the lines are not held by the keeper");
}

void TakenOverThenKilled() {
  Row& r = NewRow("Lumivex again: taken over, then kill -9", kRoot);
  // Its start: InitPort takes the lines and pauses 2 s; then Lumivex clears them.
  Sampler start;
  Program lumivex(g_kit_dir + "/Lumivex", KeepEnv(), kRoot);
  if (!r.Expect(lumivex.WaitForOutput("Tolvane Initialized", kStartMs), "Lumivex did not start")) {
    return;
  }
  // Stays within the 2 s pause. A longer wait would take in the clearing of the outputs, and those
  // samples would count as a fault of the take-over.
  Sleep(1500);
  start.All(0xFF, r, "from its launch through the lines' take-over");
  if (!ScreenUp(r, lumivex)) return;
  r.Expect(lumivex.err.find("will not keep") == std::string::npos, Lines(lumivex.err));
  lumivex.Type("R");
  r.Expect(Within(3000, [] { return OutputLevels() == 0x00; }), "R did not reset the outputs");
  lumivex.Type("\x1b[18~");  // F7: bit 1
  // Only bit 1 is set, because R cleared the rest first. This 0x02 is the level that the refused
  // start, the kill and the next case are all measured against.
  r.Expect(Within(3000, [] { return OutputLevels() == 0x02; }), "F7 did not set output 1");

  Row& second = NewRow("a second program while Lumivex runs", kRoot);
  Sampler refused;
  Hello(second, kRoot, KitSetting(), 2, {"in use by tolvane (process"});
  refused.All(0x02, second, "through the refused start");

  // This signal cannot be caught, so the program gets no chance to hand anything over on its way
  // out. The status expected is 128 + 9 = 137.
  lumivex.Signal(SIGKILL);
  r.Expect(lumivex.Wait(5000) && lumivex.exit_code == 128 + SIGKILL, "Lumivex was not killed");
  Sampler after;
  Sleep(2000);
  after.All(0x02, r, "2 s after kill -9");
}

void MirrorKeepsThemThroughItsStart() {
  Row& r = NewRow("mirror next: no level changes through its start", kRoot);
  // The kept outputs are at 0x02, which is also what mirror writes with input 5 grounded. With the
  // input open, mirror would rightly lower output 1 and the samples could not tell that from a
  // glitch.
  Pull(13, true);  // input 5 grounded: mirror keeps output 1 high
  Sampler sampler;
  Program mirror(g_kit_dir + "/mirror", ProgramEnv(kRoot, KitSetting()), kRoot);
  const bool started = mirror.WaitForOutput("Hello World.", kStartMs);
  r.Expect(started, "mirror did not start: " + Lines(mirror.err));
  Sleep(500);
  sampler.All(0x02, r, "from its launch to 0.5 s after its start");
  mirror.PressKey();
  r.Expect(mirror.Wait(10000) && mirror.exit_code == 0, "mirror did not end on a key");
  r.seconds = mirror.Seconds();
  Pull(13, false);
}

void LetGoByTheCommand() {
  Row& r = NewRow("tolvane-keeper release: back to their pulls", kRoot);
  Program release(g_kit_dir + "/tolvane-keeper", ProgramEnv(kRoot, KitSetting()), kRoot,
                  {"release"});
  r.Expect(release.Wait(10000) && release.exit_code == 0,
           "release ended with " + std::to_string(release.exit_code) + ": " + Lines(release.err));
  r.Note("stdout: " + Lines(release.out));
  r.Expect(
      release.out.find("let go: " + g_chip + " lines 0,1,2,3,4,5,6,7 out") != std::string::npos,
      "it did not say what it let go");
  // The pulls on the outputs are still those set down by the first keep case, so released lines
  // read 0x00. Output 1, kept high until now, is the one that shows the change.
  r.Expect(Within(2000, [] { return OutputLevels() == 0x00; }),
           "the outputs did not return to their pulls: " + Hex2(OutputLevels()));
  r.Expect(AllFree(), "lines still held");
  r.Expect(Within(2000, [] { return ::access("/tmp/rt-0/gpio/gpiochip0.sock", F_OK) != 0; }),
           "the keeper did not end");
  r.seconds = release.Seconds();
}

// One line held by another program, as gpiomon would hold it.
int HoldLine(unsigned offset, const char* consumer) {
  // Talks to the kernel directly and not through the backend, so the holder can carry any name and
  // the keeper knows nothing of it.
  const int chip = ::open(("/dev/" + g_chip).c_str(), O_RDWR | O_CLOEXEC);
  if (chip < 0) return -1;
  gpio_v2_line_request request{};
  request.offsets[0] = offset;
  request.num_lines = 1;
  std::snprintf(request.consumer, sizeof request.consumer, "%s", consumer);
  request.config.flags = GPIO_V2_LINE_FLAG_INPUT;
  // The request has a descriptor of its own that holds the line, so the chip can be closed next.
  // The caller owns the result and frees the line by closing it; -1 means that nothing is held.
  const int held = ::ioctl(chip, GPIO_V2_GET_LINE_IOCTL, &request) == 0 ? request.fd : -1;
  ::close(chip);
  return held;
}

void RefusedStartDrivesNoOutput() {
  Row& r = NewRow("refused (input busy): no output sample reads low", kRoot);
  for (unsigned n = 0; n < 8; ++n) Pull(n, false);  // a relay board's pull-ups
  r.Expect(Within(1000, [] { return OutputLevels() == 0xFF; }), "the outputs are not pulled up");
  const int held = HoldLine(12, "gpiomon");
  if (!r.Expect(held >= 0, "line 12 could not be held")) return;
  Sampler sampler;
  Hello(r, kRoot, KitSetting(), 2, {"line 12 (S4) of " + g_chip + " in use by gpiomon"});
  // A few more samples after the program has ended, for a level that changes late.
  Sleep(20);
  sampler.All(0xFF, r, "through the refused start");
  ::close(held);
  r.Expect(Within(1000, [] { return Holder(12).empty(); }), "line 12 still held");
}

void AHogIsTheKernels() {
  Row& r = NewRow("a line the kernel hogs", kRoot);
  // The setting names another chip, kit-hogs, whose line is taken by the kernel itself. No program
  // could let go of it, so the message has to say so and not name a process.
  Hello(r, kRoot, "gpio:kit-hogs:0,1,2,3,4,5,6,7:8,9,10,11,12,13,14,15", 2,
        {"is held by the kernel (hog kit-hog)"});
}

// The start-up of the backend in this process on free lines (the keeper
// started for them) and on kept lines (taken over), ten of each; the median
// of each goes to the benchmarks' table.
void HandOverTimes() {
  Row& r = NewRow("start on free lines vs on kept lines, 10 each", kRoot);
  // The port lives inside this function and is gone when it returns; the time is worked out before
  // that, so it covers Attach alone. A refusal fails the row but still gives a time, so the lists
  // keep their ten entries.
  auto attach = [&r]() -> double {
    std::vector<std::string> said;
    std::unique_ptr<platform::Port> port = platform::linux_os::MakePort(
        GpioSettings(KitSetting()), [&said](const std::string& line) { said.push_back(line); });
    const uint64_t t = guest::NowUs();
    try {
      port->Attach(kLpt2);
    } catch (const platform::ProgramEnd& end) {
      r.Expect(false, "refused: " + (said.empty() ? std::string("?") : said[0]));
    }
    return static_cast<double>(guest::NowUs() - t) / 1000.0;
  };
  std::vector<double> free, kept;
  for (int i = 0; i < 10; ++i) {
    LetGo();
    Within(2000, [] { return ::access("/tmp/rt-0/gpio/gpiochip0.sock", F_OK) != 0; });
    // The two calls depend on their order: the first finds the lines free after LetGo, and what it
    // leaves kept is what the second takes over.
    free.push_back(attach());
    kept.push_back(attach());
  }
  LetGo();
  std::sort(free.begin(), free.end());
  std::sort(kept.begin(), kept.end());
  char text[200];
  std::snprintf(text, sizeof text,
                "free lines %.2f ms, kept lines %.2f ms (medians; ranges %.2f-%.2f, %.2f-%.2f)",
                (free[4] + free[5]) / 2, (kept[4] + kept[5]) / 2, free.front(), free.back(),
                kept.front(), kept.back());
  r.Note(text);
  std::printf("GPIO-FIGURES start_free_ms=%.3f start_kept_ms=%.3f\n", (free[4] + free[5]) / 2,
              (kept[4] + kept[5]) / 2);
}

void AChipThatGoesAwayMidRun() {
  Row& r = NewRow("the chip goes away under Lumivex", kRoot);
  Program lumivex(g_kit_dir + "/Lumivex", KeepEnv(), kRoot, {}, true);
  if (!ScreenUp(r, lumivex)) return;
  Sleep(300);
  // Takes the chip away while the program holds its lines. The lines cannot be used after this, so
  // this case has to stay the last of its list.
  r.Expect(WriteText(std::string(kConfig) + "/live", "0"), "the chip could not be removed");
  r.Expect(lumivex.Wait(10000) && lumivex.exit_code == 2,
           "Lumivex ended with " + std::to_string(lumivex.exit_code));
  const std::string line =
      "gpio: reading the input lines of " + g_chip + " [kit-port] failed: No such device";
  const size_t at = lumivex.out.rfind(line);
  if (!r.Expect(at != std::string::npos, "no line \"" + line + "\"")) return;
  // The sequence that shows the cursor again marks the point where the full screen was left. Its
  // last occurrence must lie before the message, or the message would be lost with the screen.
  const size_t left = lumivex.out.rfind("\x1b[?25h");
  r.Expect(left != std::string::npos && left < at, "the line came before the screen was left");
  r.Expect(at > 0 && lumivex.out[at - 1] == '\n', "the line does not start a line of its own");
  // Any escape character after the message would mean that drawing went on over it.
  r.Expect(lumivex.out.find('\x1b', at) == std::string::npos, "the screen was drawn after it");
  r.Note("the end of its output: " +
         Lines(lumivex.out.substr(left == std::string::npos ? at : left)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) g_kit_dir = argv[1];
  // Each line goes out as it is finished, so the lines already printed are not lost if this
  // process is stopped midway.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  // Writing to a program that has already ended then fails with an error in place of ending this
  // process and losing the table.
  signal(SIGPIPE, SIG_IGN);
  g_chip = ReadAll(std::string(kConfig) + "/gpio-bank0/chip_name");
  const std::string dev = ReadAll(std::string(kConfig) + "/dev_name");
  g_lines = "/sys/devices/platform/" + dev + "/" + g_chip;
  if (g_chip.empty() || dev.empty()) {
    std::printf("gpio_cases: no gpio-sim chip under %s\n", kConfig);
    return 1;
  }
  if (argc > 2 && std::string(argv[2]) == "keep") {
    // The order is part of the test. The first case leaves 0xFF held, the second takes that over
    // and leaves 0x02, mirror starts on 0x02, and the release then frees the lines for the cases
    // after it.
    for (const auto& run :
         {KeptAfterLumivex, TakenOverThenKilled, MirrorKeepsThemThroughItsStart, LetGoByTheCommand,
          RefusedStartDrivesNoOutput, AHogIsTheKernels, HandOverTimes, AChipThatGoesAwayMidRun}) {
      run();
    }
  } else {
    for (const auto& run : {TheChip, HelloOnTheLines, MirrorAndASecondProgram, WriteAndReadTables,
                            TolvaneWatchesThePulls, TolvaneSetStays, WithoutAccess, Refusals}) {
      run();
    }
  }
  int failed = 0;
  std::printf("\n %-3s %-50s %-6s %-7s %s\n", "#", "case", "as", "result", "seconds");
  for (size_t i = 0; i < g_rows.size(); ++i) {
    const Row& r = g_rows[i];
    std::printf(" %-3zu %-50s %-6s %-7s %5.2f\n", i + 1, r.name.c_str(), r.who,
                r.passed ? "passed" : "FAILED", r.seconds);
    for (const std::string& f : r.failures) std::printf("       ! %s\n", f.c_str());
    for (const std::string& n : r.notes) std::printf("       . %s\n", n.c_str());
    if (!r.passed) ++failed;
  }
  std::printf("\ngpio cases passed: %zu of %zu\n", g_rows.size() - failed, g_rows.size());
  // The exit status tells the caller the outcome without reading the table: 0 only when no row
  // failed.
  return failed == 0 ? 0 : 1;
}
