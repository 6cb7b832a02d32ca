// Lumivex in the terminals users run it in, each the real one: GNU screen
// attached to a pty (keys written to the pty as an emulator sends them),
// alone, inside tmux and around a tmux, tmux (send-keys), and a bare pty.
// The monitor asks for mouse reports where that is safe; with any mouse mode
// on, screen holds a lone ESC back until the next key, and ESC then F1
// arrive together (ESC ESC O P, which is also urxvt's Alt-F1 through
// screen). And as a job of a real bash on a pty, where every byte the
// monitor writes is seen.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "tests/common/pinboard_json.h"
#include "tests/common/pty_program.h"
#include "tests/common/screen_session.h"
#include "tests/common/tmux_session.h"

namespace lumivex_test {
namespace {

using kit_test::Bin;
using kit_test::Shell;

// A number from `pinboard show --json`, run with the session's environment `env`.
long PortField(const std::string& env, const std::string& field) {
  const std::string value =
      kit_test::JsonField(Shell(env + Bin("pinboard") + " show --json").out, field);
  return value == "(missing)" ? -1 : std::strtol(value.c_str(), nullptr, 10);
}

// Waits until the monitor's loop has run more than `passes` passes: it reads
// the port on every pass.
bool Passes(const std::string& env, long passes) {
  const long reads = PortField(env, "status_reads");
  return kit_test::WaitUntil([&] { return PortField(env, "status_reads") > reads + passes; });
}

// What the test needs of a terminal that runs Lumivex.
class Host {
 public:
  virtual ~Host() = default;
  virtual bool Start(const std::string& program) = 0;
  // Bytes as the terminal sends them for keys.
  virtual void Type(const std::string& bytes) = 0;
  // The program's status once it ended within `timeout_ms`, else -1.
  virtual int ExitStatus(int timeout_ms) = 0;
  // The environment prefix of the tools that look at the simulated port.
  virtual std::string Env() const = 0;
  // Whether the program asked for mouse reports, where the terminal shows it.
  virtual bool MouseOn() const { return false; }
};

using Nesting = kit_test::ScreenSession::Nesting;

// `prefix` goes before the program's command line (TERM=xterm: screen is
// then known from STY alone).
class ScreenHost : public Host {
 public:
  explicit ScreenHost(std::string prefix = "", Nesting nesting = Nesting::kAlone)
      : prefix_(std::move(prefix)), screen_(nesting) {}
  bool Start(const std::string& program) override { return screen_.Start(prefix_ + program); }
  void Type(const std::string& bytes) override { screen_.Type(bytes); }
  int ExitStatus(int timeout_ms) override { return screen_.ExitStatus(timeout_ms); }
  std::string Env() const override { return screen_.Env(); }
  bool MouseOn() const override { return screen_.TmuxPaneMouse(); }

 private:
  std::string prefix_;
  kit_test::ScreenSession screen_;
};

class TmuxHost : public Host {
 public:
  bool Start(const std::string& program) override { return tmux_.Start(program); }
  void Type(const std::string& bytes) override { tmux_.Literal(bytes); }
  int ExitStatus(int timeout_ms) override { return tmux_.ExitStatus(timeout_ms); }
  std::string Env() const override { return tmux_.Env(); }
  bool MouseOn() const override {
    return tmux_.Command("display -p '#{mouse_any_flag}'").find('1') != std::string::npos;
  }

 private:
  kit_test::TmuxSession tmux_;
};

// The program alone on a pty; its runtime directory is that of a tmux
// session never started, which only lends its private directory.
class PtyHost : public Host {
 public:
  bool Start(const std::string& program) override {
    run_ = std::make_unique<kit_test::PtyProgram>(
        std::vector<std::string>{program},
        std::vector<std::string>{"TERM=xterm-256color", "LC_ALL=C.UTF-8", "TOLVANE_BACKEND=sim",
                                 "TOLVANE_RUNTIME_DIR=" + dir_.dir()});
    return run_->started();
  }
  void Type(const std::string& bytes) override {
    run_->Drain(std::chrono::milliseconds(20));  // so that its writes never block
    run_->Type(bytes);
  }
  int ExitStatus(int timeout_ms) override {
    if (status_ < 0) status_ = run_->Wait(std::chrono::milliseconds(timeout_ms));
    return status_;
  }
  std::string Env() const override { return dir_.Env(); }
  bool MouseOn() const override {
    run_->Drain(std::chrono::milliseconds(20));
    return run_->output().find("\x1b[?1000h") != std::string::npos;
  }

 private:
  kit_test::TmuxSession dir_;
  std::unique_ptr<kit_test::PtyProgram> run_;
  int status_ = -1;
};

struct Terminal {
  const char* name;
  bool (*available)();
  std::function<std::unique_ptr<Host>()> make;
  bool mouse = false;  // whether the monitor should ask for the mouse there
};

bool ScreenAndTmux() {
  return kit_test::ScreenSession::Available() && kit_test::TmuxSession::Available();
}

void PrintTo(const Terminal& t, std::ostream* os) {
  *os << t.name;
}

class LumivexEsc : public ::testing::TestWithParam<Terminal> {
 protected:
  void SetUp() override {
    if (!GetParam().available()) GTEST_SKIP() << GetParam().name << " is not installed";
    for (const char* tool : {"Lumivex", "pinboard"}) {
      if (!kit_test::Executable(Bin(tool))) GTEST_SKIP() << Bin(tool) << " is not built";
    }
    host_ = GetParam().make();
  }

  long Port(const std::string& field) { return PortField(host_->Env(), field); }
  // Whether the monitor's loop runs (it asked for the mouse before its first pass).
  bool Running() { return Passes(host_->Env(), 20); }
  bool DataBecomes(long value) {
    return kit_test::WaitUntil([&] { return Port("data") == value; });
  }

  std::unique_ptr<Host> host_;
};

constexpr char kEsc[] = "\x1b";
constexpr char kF1[] = "\x1bOP";  // as xterm sends it, and screen and tmux pass it on

// ESC alone ends the monitor, however long no key follows; the F1 typed after
// it is no Alt-F1 (which would turn bit 7 off).
TEST_P(LumivexEsc, EscAloneQuitsAndTheF1AfterItIsNoAltF1) {
  ASSERT_TRUE(host_->Start(Bin("Lumivex")));
  ASSERT_TRUE(Running()) << "the monitor never ran";
  host_->Type("S");
  ASSERT_TRUE(DataBecomes(0xFF)) << "S set no outputs";
  host_->Type(kEsc);
  EXPECT_EQ(host_->ExitStatus(3000), 0) << "ESC, with no key after it, did not end the monitor";
  host_->Type(kF1);
  EXPECT_EQ(host_->ExitStatus(5000), 0);
  EXPECT_EQ(Port("data"), 0xFF) << "ESC and F1 were read as Alt-F1";
}

// F1 with the mouse on is F1, and ESC then quits.
TEST_P(LumivexEsc, F1SetsBit7AndEscQuits) {
  ASSERT_TRUE(host_->Start(Bin("Lumivex")));
  ASSERT_TRUE(Running()) << "the monitor never ran";
  host_->Type(kF1);
  EXPECT_TRUE(DataBecomes(0x80)) << "F1 did not set bit 7";
  host_->Type(kEsc);
  EXPECT_EQ(host_->ExitStatus(3000), 0);
  EXPECT_EQ(Port("data"), 0x80);
}

const Terminal kScreen{"GnuScreen", kit_test::ScreenSession::Available,
                       [] { return std::unique_ptr<Host>(new ScreenHost); }};
const Terminal kScreenTermXterm{"GnuScreenWithTermXterm", kit_test::ScreenSession::Available, [] {
                                  return std::unique_ptr<Host>(new ScreenHost("TERM=xterm "));
                                }};
// TMUX inherited from the tmux around it; that tmux shows the modes screen passes on.
const Terminal kScreenInsideTmux{
    "GnuScreenInsideTmux", ScreenAndTmux,
    [] { return std::unique_ptr<Host>(new ScreenHost("", Nesting::kInsideTmux)); }};
// STY inherited from the screen around it.
const Terminal kTmuxInsideScreen{
    "TmuxInsideGnuScreen", ScreenAndTmux,
    [] { return std::unique_ptr<Host>(new ScreenHost("", Nesting::kAroundTmux)); }};
const Terminal kTmux{"Tmux", kit_test::TmuxSession::Available,
                     [] { return std::unique_ptr<Host>(new TmuxHost); }, true};
const Terminal kBarePty{"BarePty", [] { return true; },
                        [] { return std::unique_ptr<Host>(new PtyHost); }, true};

std::string RowName(const ::testing::TestParamInfo<Terminal>& row) {
  return row.param.name;
}

INSTANTIATE_TEST_SUITE_P(Terminals, LumivexEsc,
                         ::testing::Values(kScreen, kScreenTermXterm, kScreenInsideTmux,
                                           kTmuxInsideScreen, kTmux, kBarePty),
                         RowName);

// The mouse is asked for in tmux and on a bare terminal, and never where a
// screen is around: not of a screen inside tmux, nor of a tmux inside
// screen, which would pass the mode on to screen (ESC then stays behind
// there too). Only terminals that show the modes asked of them are here.
class LumivexMouse : public LumivexEsc {};

TEST_P(LumivexMouse, AskedForOnlyWhereNoScreenIsAround) {
  ASSERT_TRUE(host_->Start(Bin("Lumivex")));
  ASSERT_TRUE(Running()) << "the monitor never ran";
  EXPECT_EQ(host_->MouseOn(), GetParam().mouse);
  host_->Type(kEsc);
  EXPECT_EQ(host_->ExitStatus(3000), 0);
}

INSTANTIATE_TEST_SUITE_P(Terminals, LumivexMouse,
                         ::testing::Values(kScreenInsideTmux, kTmuxInsideScreen, kTmux, kBarePty),
                         RowName);

// An interactive bash on a pty of its own (line editing off, so that bash
// itself writes no escape sequence), as job control needs it: every byte that
// reaches the terminal is kept, so a stretch of it can be checked for what
// the monitor wrote there.
class BashOnPty {
 public:
  explicit BashOnPty(const std::string& runtime_dir)
      : bash_({"/bin/bash", "--norc", "--noprofile", "--noediting", "-i"},
              {"PS1=$ ", "HISTFILE=", "TERM=xterm-256color", "LC_ALL=C.UTF-8",
               "PATH=/usr/local/bin:/usr/bin:/bin", "TOLVANE_BACKEND=sim",
               "TOLVANE_RUNTIME_DIR=" + runtime_dir}) {}

  void Type(const std::string& bytes) { bash_.Type(bytes); }
  // Runs `echo` of a number the shell computes, and waits for the number: the
  // shell read the line, so everything the terminal got before it is in.
  // Gives where the answer ends in the output.
  size_t Mark(int n) {
    const std::string answer = "mark" + std::to_string(n) + "\r\n";
    bash_.Type("echo mark$((" + std::to_string(n) + "))\n");
    if (!bash_.WaitFor(answer, std::chrono::seconds(10))) return std::string::npos;
    return bash_.output().find(answer) + answer.size();
  }
  // Whether `text` comes in the output after `from`, within ten seconds.
  bool WaitFor(const std::string& text, size_t from) {
    return kit_test::WaitUntil([&] {
      bash_.Drain(std::chrono::milliseconds(50));
      return bash_.output().find(text, from) != std::string::npos;
    });
  }
  const std::string& output() const { return bash_.output(); }

 private:
  kit_test::PtyProgram bash_;
};

// How the monitor comes to run in the background.
struct ToBackground {
  const char* name;
  bool stopped_first;  // run in the foreground, stopped with Ctrl-Z, then bg; else started with &
};

void PrintTo(const ToBackground& t, std::ostream* os) {
  *os << t.name;
}

class LumivexInTheBackground : public ::testing::TestWithParam<ToBackground> {
 protected:
  void SetUp() override {
    for (const char* tool : {"Lumivex", "pinboard"}) {
      if (!kit_test::Executable(Bin(tool))) GTEST_SKIP() << Bin(tool) << " is not built";
    }
  }
  long Port(const std::string& field) { return PortField(dir_.Env(), field); }
  bool Passes(long passes) { return lumivex_test::Passes(dir_.Env(), passes); }

  kit_test::TmuxSession dir_;  // lends its private directory and environment only
};

// In the background the monitor writes no byte to the terminal, not even
// when an input pin changes (which redraws its screen); `fg` repaints it and
// its keys work again.
TEST_P(LumivexInTheBackground, WritesNothingUntilFgRepaints) {
  BashOnPty bash(dir_.dir());
  ASSERT_NE(bash.Mark(0), std::string::npos) << "no shell: " << bash.output();
  if (GetParam().stopped_first) {
    bash.Type(Bin("Lumivex") + "\n");
    ASSERT_TRUE(bash.WaitFor("Brindlecove Gearlab", 0)) << bash.output();
    bash.Type("\x1bOP");  // F1
    ASSERT_TRUE(kit_test::WaitUntil([&] { return Port("data") == 0x80; }));
    const size_t stop = bash.output().size();
    bash.Type("\x1a");  // Ctrl-Z
    ASSERT_TRUE(bash.WaitFor("Stopped", stop)) << bash.output().substr(stop);
    bash.Type("bg\n");
  } else {
    bash.Type(Bin("Lumivex") + " &\n");
  }
  ASSERT_TRUE(Passes(50)) << "the monitor does not run in the background";
  const size_t from = bash.Mark(1);
  ASSERT_NE(from, std::string::npos);
  Shell(dir_.Env() + Bin("pinboard") + " ground 17");
  ASSERT_TRUE(Passes(200));
  const size_t to = bash.Mark(2);
  ASSERT_NE(to, std::string::npos);
  const std::string between = bash.output().substr(from, to - from);
  EXPECT_EQ(between.find('\x1b'), std::string::npos)
      << "the monitor wrote to the terminal from the background: "
      << ::testing::PrintToString(between);
  // The prompt, the echo of the line typed and its answer; the prompt may
  // come before or after the echo.
  EXPECT_TRUE(between == "$ echo mark$((2))\r\nmark2\r\n" ||
              between == "echo mark$((2))\r\n$ mark2\r\n")
      << "only the shell wrote: " << ::testing::PrintToString(between);

  bash.Type("fg\n");
  EXPECT_TRUE(bash.WaitFor("Brindlecove Gearlab", to)) << "fg did not repaint";
  bash.Type("S");
  EXPECT_TRUE(kit_test::WaitUntil([&] { return Port("data") == 0xFF; }))
      << "keys not read after fg";
  const size_t end = bash.output().size();
  bash.Type("\x1b");
  EXPECT_TRUE(bash.WaitFor("$ ", end)) << "no prompt after ESC";
  bash.Type("echo status=$?\n");
  EXPECT_TRUE(bash.WaitFor("status=0", end)) << bash.output().substr(end);
}

INSTANTIATE_TEST_SUITE_P(Jobs, LumivexInTheBackground,
                         ::testing::Values(ToBackground{"StartedWithAmpersand", false},
                                           ToBackground{"StoppedThenBg", true}),
                         [](const ::testing::TestParamInfo<ToBackground>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace
}  // namespace lumivex_test
