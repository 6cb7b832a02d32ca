// The fake platform for tests: a virtual clock that PauseMs advances, fake
// port registers that log every access with its virtual time, scripted keys
// that arrive at given virtual times, the console's screen model with the
// line-form text recorded, recorded tones, launches and files.
//
//   FakePlatform f;
//   f.Env("TOLVANE", "lpt2").Args({"LPTM"}).Key(2500, "\x1b");
//   int code = f.Run(LumivexMain);
//   EXPECT_EQ(f.screen().At(1, 1).ch, 'B');
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/key_buffer.h"
#include "platform/pause_chain.h"
#include "platform/platform.h"
#include "platform/port_model.h"
#include "platform/runtime.h"

namespace platform::fake {

inline constexpr uint64_t kMs = 1000;  // microseconds

// Thrown when a test's program runs past its virtual time limit or waits for a
// key that never comes: a failing test, never a hanging one.
struct FakeTimeout : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Pauses end at deadlines as on Linux (see PauseChain): work done between
// pauses (Advance, the port's and the keyboard's costs) comes out of the next
// pause, a blocking call (the keyboard's waits, a launch) restarts the chain
// where it returns, and `oversleep` makes a pause wake late, as a loaded
// scheduler does.
class FakeClock : public Clock {
 public:
  void PauseMs(uint16_t ms) override;
  uint64_t NowUs() const override { return now_us_; }
  // Advances virtual time without a pause being recorded (time spent working or waiting).
  void Advance(uint64_t us);
  // A blocking call returned now: the next pause counts from here.
  void RestartChain() { chain_.Restart(static_cast<int64_t>(now_us_)); }

  struct Pause {
    uint64_t at_us;
    uint16_t ms;
    uint64_t ends_us = 0;
  };
  std::vector<Pause> pauses;
  uint64_t limit_us = 3600 * 1000 * kMs;  // one virtual hour
  std::function<void()> before_wait;      // the console's Present
  // Microseconds a pause of `ms` wakes past its deadline (none when empty).
  std::function<uint64_t(uint16_t ms)> oversleep;

 private:
  uint64_t now_us_ = 0;
  PauseChain chain_;
};

struct PortAccess {
  enum Kind { kOut, kIn };
  uint64_t at_us;
  Kind kind;
  uint16_t address;
  uint8_t value;
  friend bool operator==(const PortAccess&, const PortAccess&) = default;
};

// Registers of one port at its attached base. By default reads come from the
// pin model (PinState: grounded pins, float); SetRegisters fixes the bytes
// that PortIn returns instead.
class FakePort : public Port {
 public:
  explicit FakePort(FakeClock& clock) : clock_(clock) {}
  void Attach(uint16_t base) override { attached = base; }
  void PortOut(uint16_t address, uint8_t value) override;
  uint8_t PortIn(uint16_t address) override;

  // Grounds exactly the pins of `grounded` (bit n = pin 10 + n) from virtual time `at_us` on.
  void GroundAt(uint64_t at_us, uint8_t grounded);
  // PortIn gives these bytes for status and control from now on.
  void SetRegisters(uint8_t status, uint8_t control);

  // The data register's writes, in order.
  std::vector<uint8_t> DataWrites() const;
  // The data register's writes with their virtual times.
  std::vector<std::pair<uint64_t, uint8_t>> DataTimeline() const;

  std::vector<PortAccess> log;
  int attached = -1;
  uint8_t data = 0;
  uint8_t control_written = 0;
  PinState pins;
  uint64_t access_cost_us = 0;  // virtual time one access takes

 private:
  void ApplyScheduledPins();

  FakeClock& clock_;
  std::map<uint64_t, uint8_t> schedule_;
  bool fixed_ = false;
  uint8_t fixed_status_ = 0;
  uint8_t fixed_control_ = 0;
};

class FakeKeyboard : public Keyboard {
 public:
  explicit FakeKeyboard(FakeClock& clock) : clock_(clock) {}
  bool KeyWaiting() override;
  uint8_t NextKey() override;
  void WaitForKey() override;

  // Characters that arrive at virtual time `at_us` (0 and a scan code as one
  // key); once arrived they wait in the keyboard buffer, whose rules apply
  // when the program next looks (KeyBuffer).
  void Add(uint64_t at_us, std::string_view chars);
  // Characters still waiting (or still to come) when the program ended.
  std::string Unread() const;

  // A left click at virtual time `at_us`; it reaches the program only if
  // clicks are reported then, as a terminal reports them.
  void AddClick(uint64_t at_us, Click click);
  void ReportClicks(bool on) override;
  std::optional<Click> TakeClick() override;
  // Whether clicks are reported, and each change with its virtual time.
  bool reporting = false;
  std::vector<std::pair<uint64_t, bool>> reporting_changes;

  uint64_t poll_cost_us = 0;  // virtual time one KeyWaiting takes
  int polls = 0;

 private:
  struct Pending {
    uint64_t at_us;
    uint8_t ch;
  };
  // Moves the keys that have arrived by now into the buffer.
  void Arrive();

  std::vector<Pending> keys_;
  size_t next_ = 0;  // the first key of keys_ not arrived yet
  KeyBuffer buffer_;
  std::vector<std::pair<uint64_t, Click>> clicks_;  // by time
  FakeClock& clock_;
};

class FakeSpeaker : public Speaker {
 public:
  explicit FakeSpeaker(FakeClock& clock) : clock_(clock) {}
  void ToneOn(uint16_t hz) override { tones.push_back({clock_.NowUs(), hz}); }
  void ToneOff() override { tones.push_back({clock_.NowUs(), 0}); }

  struct Tone {
    uint64_t at_us;
    uint16_t hz;  // 0: off
    friend bool operator==(const Tone&, const Tone&) = default;
  };
  std::vector<Tone> tones;

 private:
  FakeClock& clock_;
};

class FakeSystem : public System {
 public:
  std::string EnvValue(std::string_view name) override;
  int ArgCount() override { return static_cast<int>(args.size()); }
  std::string ArgText(int index) override;
  void ErrorLine(std::string_view text) override { error_lines.emplace_back(text); }

  std::map<std::string, std::string> env;  // names in upper case
  std::vector<std::string> args;
  std::vector<std::string> error_lines;
};

// A launch as the program asked for it.
struct Launch {
  uint64_t at_us;
  std::string path;
  std::string tail;        // as the child gets it: at most 126 characters
  std::string tail_given;  // as RunProgram was handed it
};

class FakeLauncher : public Launcher {
 public:
  explicit FakeLauncher(FakeClock& clock) : clock_(clock) {}
  std::string FindOnPath(std::string_view name, std::string_view list) override;
  void RunProgram(std::string_view path, std::string_view tail) override;
  int LaunchError() override { return launch_error_; }
  uint16_t ExitCodeOf() override { return exit_code_; }

  // What a launch does: gives the launch error and the exit status, and may
  // look at the files (as the speech program reads its line file).
  struct Outcome {
    int launch_error = 0;
    uint16_t exit_code = 0;
    uint64_t runs_us = 0;  // virtual time the child runs
  };
  std::function<Outcome(const Launch&)> on_run = [](const Launch&) { return Outcome{}; };
  // Names found from the current directory, and per directory of the list.
  std::vector<std::string> current_dir;
  std::map<std::string, std::vector<std::string>> dirs;
  std::vector<Launch> launches;

 private:
  FakeClock& clock_;
  int launch_error_ = 0;
  uint16_t exit_code_ = 0;
};

// In-memory text files by DOS name, with failures to inject.
class FakeFiles : public Files {
 public:
  explicit FakeFiles(FakeClock& clock) : clock_(clock) {}
  std::unique_ptr<TextFile> Assign(std::string_view dos_name) override;

  struct Event {
    uint64_t at_us;
    std::string what;  // "rewrite", "write", "close"
    std::string name;
  };
  std::map<std::string, std::string> contents;  // by DOS name as given
  std::map<std::string, bool> open;
  std::vector<Event> events;
  // Rewrite of a name in this map fails with that error number.
  std::map<std::string, int> rewrite_error;
  // Write of a name in this map fails with that error number.
  std::map<std::string, int> write_error;

 private:
  friend class FakeTextFile;
  FakeClock& clock_;
};

// Records the console's line-form text and how often it was brought up to date.
class FakeConsoleSink : public ConsoleSink {
 public:
  void Stream(std::string_view cp437) override { text += cp437; }
  void Flush() override { ++flushes; }
  void Present(const Screen&) override { ++presents; }
  void Restore() override { ++restores; }
  void Close(int rows) override {
    ++closes;
    closed_below = rows;
  }

  std::string text;
  int flushes = 0;
  int presents = 0;
  int restores = 0;
  int closes = 0;
  int closed_below = -1;  // the rows Close was given
};

class FakePlatform {
 public:
  FakePlatform();
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  FakePlatform& Env(const std::string& name, const std::string& value);
  FakePlatform& Args(std::vector<std::string> args);
  // Keys typed at virtual millisecond `at_ms`.
  FakePlatform& Key(uint64_t at_ms, std::string_view chars);
  // A left click on a cell at virtual millisecond `at_ms`.
  FakePlatform& Click(uint64_t at_ms, int column, int row);
  // Exactly these input pins grounded from virtual millisecond `at_ms` on.
  FakePlatform& Ground(uint64_t at_ms, uint8_t grounded);

  int Run(const MainBlock& main_block) { return RunMain(platform_, main_block); }

  Platform& platform() { return platform_; }
  const Screen& screen() const { return console.screen(); }
  uint64_t NowMs() const { return clock.NowUs() / kMs; }
  // The line-form text as lines, without line ends.
  std::vector<std::string> Lines() const;

  FakeClock clock;
  FakePort port{clock};
  FakeConsoleSink sink;
  Console console{sink};
  FakeKeyboard keyboard{clock};
  FakeSpeaker speaker{clock};
  FakeSystem system;
  FakeLauncher launcher{clock};
  FakeFiles files{clock};

 private:
  Platform platform_;
};

// "row 22 reads ...": `length` characters of a row from a 1-based column.
std::string RowText(const Screen& screen, int row, int column = 1, int length = kColumns);

}  // namespace platform::fake
