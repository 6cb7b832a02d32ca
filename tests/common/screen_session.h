// The kit's programs inside a real GNU screen, attached to a pseudo terminal
// that the test plays: keys are written to the terminal's side of the pty as
// a terminal emulator sends them, so they pass through screen's own reading
// of its terminal (which holds a lone ESC back while a mouse mode is on).
// Screen's sockets, its settings and the programs' runtime directory are in a
// private directory, removed at the end with the session.
//
// Screen may also run inside a real tmux (the tmux client on the pty, screen
// in its pane, which inherits TMUX), or a tmux inside screen (in screen's
// window, which inherits STY). Either way the tmux pane's own flags show the
// mouse modes asked for: screen passes its window's on to its terminal.
//
//   kit_test::ScreenSession screen;
//   ASSERT_TRUE(screen.Start(kit_test::Bin("Lumivex")));
//   screen.Type("\x1b");
//   EXPECT_EQ(screen.ExitStatus(), 0);
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/pty_program.h"
#include "tests/common/tmux_session.h"

namespace kit_test {

class ScreenSession {
 public:
  enum class Nesting {
    kAlone,       // screen alone on the pty
    kInsideTmux,  // screen in a tmux pane; the tmux client on the pty
    kAroundTmux,  // a tmux client in screen's window, the program in its pane
  };

  static bool Available() { return Shell("command -v screen >/dev/null").status == 0; }

  // The terminal outside screen: 80 by 25 (PtyProgram's), of type `term`.
  explicit ScreenSession(Nesting nesting = Nesting::kAlone, std::string term = "xterm-256color")
      : nesting_(nesting), term_(std::move(term)) {
    std::string pattern = (std::filesystem::temp_directory_path() / "kit-screen-XXXXXX").string();
    if (::mkdtemp(pattern.data())) dir_ = pattern;
    ::mkdir(Path("sockets").c_str(), 0700);
    std::ofstream(Path("screenrc")) << "startup_message off\nhardstatus off\n";
    std::ofstream(Path("tmux.conf")) << "set -g status off\n";
  }
  ~ScreenSession() {
    stop_ = true;
    if (drain_.joinable()) drain_.join();
    if (screen_) Shell(ScreenCommand() + " -X quit 2>/dev/null");
    if (screen_ && nesting_ != Nesting::kAlone) Shell(Tmux() + " kill-server 2>/dev/null");
    screen_.reset();  // killed, if still there
    if (!dir_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(dir_, ignored);
    }
  }
  ScreenSession(const ScreenSession&) = delete;
  ScreenSession& operator=(const ScreenSession&) = delete;

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string File(const std::string& name) const { return Slurp(Path(name)); }
  // The environment of the programs: as in a tmux session (KitEnv).
  std::string Env(const std::string& extra = "TOLVANE_BACKEND=sim") const {
    return KitEnv(dir_, extra);
  }

  // Starts screen on the pty (or tmux, as nested) with `command` (a sh command
  // line, run with Env()) as the job of the innermost one's window, run as
  // run.sh runs it (WriteRunScript).
  bool Start(const std::string& command) {
    WriteRunScript(dir_, command);
    std::string job = "sh " + Quoted(Path("run.sh"));
    if (nesting_ == Nesting::kAroundTmux) job = TmuxNewSession(job);
    std::string outer = "SCREENDIR=" + Quoted(Path("sockets")) + " screen -c " +
                        Quoted(Path("screenrc")) + " -S kit " + job;
    if (nesting_ == Nesting::kInsideTmux) outer = TmuxNewSession(outer);
    screen_ = std::make_unique<PtyProgram>(
        std::vector<std::string>{"/bin/sh", "-c", "exec " + Env() + "TERM=" + term_ + " " + outer},
        std::vector<std::string>{"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + dir_});
    if (!screen_->started()) return false;
    // Screen must always be able to write to its terminal, or it stops reading keys.
    drain_ = std::thread([this] {
      while (!stop_) screen_->Drain(std::chrono::milliseconds(50));
    });
    return WaitUntil([&] {
      return Shell(ScreenCommand() + " -ls").out.find(".kit") != std::string::npos &&
             (nesting_ == Nesting::kAlone || Shell(Tmux() + " has-session").status == 0);
    });
  }

  // Whether the tmux pane asks for mouse reports of any kind (nested only).
  bool TmuxPaneMouse() const {
    return Shell(Tmux() + " display -p '#{mouse_any_flag}'").out.find('1') != std::string::npos;
  }

  // Bytes as the terminal sends them for keys.
  void Type(const std::string& bytes) { screen_->Type(bytes); }

  // The status of Start's command once it has ended, -1 while it runs.
  int ExitStatus(int timeout_ms = 10000) {
    int status = -1, run_ms = -1;
    return WaitUntil([&] { return ReadRunStatus(dir_, status, run_ms); }, timeout_ms) ? status : -1;
  }

 private:
  std::string ScreenCommand() const {
    return "SCREENDIR=" + Quoted(Path("sockets")) + " screen -S kit";
  }
  std::string Tmux() const { return "tmux -S " + Quoted(Path("tmux.sock")); }
  // An attached tmux client running `command` in its one pane.
  std::string TmuxNewSession(const std::string& command) const {
    return Tmux() + " -f " + Quoted(Path("tmux.conf")) + " new-session " + Quoted(command);
  }

  Nesting nesting_;
  std::string term_;
  std::string dir_;
  std::unique_ptr<PtyProgram> screen_;
  std::thread drain_;
  std::atomic<bool> stop_{false};
};

}  // namespace kit_test
