// Lumivex's ESC in the terminals users run it in, each the real one: GNU
// screen attached to a pty (keys written to the pty as an emulator sends
// them), tmux (send-keys), and a bare pty. The monitor asks for mouse reports
// where that is safe; under screen any mouse mode would make screen hold a
// lone ESC back until the next key, and ESC then F1 would arrive together
// (ESC ESC O P, which is also urxvt's Alt-F1 through screen).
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
};

class ScreenHost : public Host {
 public:
  bool Start(const std::string& program) override { return screen_.Start(program); }
  void Type(const std::string& bytes) override { screen_.Type(bytes); }
  int ExitStatus(int timeout_ms) override { return screen_.ExitStatus(timeout_ms); }
  std::string Env() const override { return screen_.Env(); }

 private:
  kit_test::ScreenSession screen_;
};

class TmuxHost : public Host {
 public:
  bool Start(const std::string& program) override { return tmux_.Start(program); }
  void Type(const std::string& bytes) override { tmux_.Literal(bytes); }
  int ExitStatus(int timeout_ms) override { return tmux_.ExitStatus(timeout_ms); }
  std::string Env() const override { return tmux_.Env(); }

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
    run_->WaitFor("\x01", std::chrono::milliseconds(0));  // reads what it wrote so far
    run_->Type(bytes);
  }
  int ExitStatus(int timeout_ms) override {
    if (status_ < 0) status_ = run_->Wait(std::chrono::milliseconds(timeout_ms));
    return status_;
  }
  std::string Env() const override { return dir_.Env(); }

 private:
  kit_test::TmuxSession dir_;
  std::unique_ptr<kit_test::PtyProgram> run_;
  int status_ = -1;
};

struct Terminal {
  const char* name;
  bool (*available)();
  std::function<std::unique_ptr<Host>()> make;
};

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

  long Port(const std::string& field) {
    const std::string value =
        kit_test::JsonField(Shell(host_->Env() + Bin("pinboard") + " show --json").out, field);
    return value == "(missing)" ? -1 : std::strtol(value.c_str(), nullptr, 10);
  }
  // Whether the monitor's loop runs: it reads the port on every pass, and
  // asked for the mouse before its first.
  bool Running() {
    const long reads = Port("status_reads");
    return kit_test::WaitUntil([&] { return Port("status_reads") > reads + 20; });
  }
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

INSTANTIATE_TEST_SUITE_P(
    Terminals, LumivexEsc,
    ::testing::Values(Terminal{"GnuScreen", kit_test::ScreenSession::Available,
                               [] { return std::unique_ptr<Host>(new ScreenHost); }},
                      Terminal{"Tmux", kit_test::TmuxSession::Available,
                               [] { return std::unique_ptr<Host>(new TmuxHost); }},
                      Terminal{"BarePty", [] { return true; },
                               [] { return std::unique_ptr<Host>(new PtyHost); }}),
    [](const ::testing::TestParamInfo<Terminal>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace lumivex_test
