// The kit's programs inside a real GNU screen, attached to a pseudo terminal
// that the test plays: keys are written to the terminal's side of the pty as
// a terminal emulator sends them, so they pass through screen's own reading
// of its terminal (which holds a lone ESC back while a mouse mode is on).
// Screen's sockets, its settings and the programs' runtime directory are in a
// private directory, removed at the end with the session.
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
  static bool Available() { return Shell("command -v screen >/dev/null").status == 0; }

  // The terminal outside screen: 80 by 25 (PtyProgram's), of type `term`.
  explicit ScreenSession(std::string term = "xterm-256color") : term_(std::move(term)) {
    std::string pattern = (std::filesystem::temp_directory_path() / "kit-screen-XXXXXX").string();
    if (::mkdtemp(pattern.data())) dir_ = pattern;
    ::mkdir(Path("sockets").c_str(), 0700);
    std::ofstream(Path("screenrc")) << "startup_message off\nhardstatus off\n";
  }
  ~ScreenSession() {
    stop_ = true;
    if (drain_.joinable()) drain_.join();
    if (screen_) Shell(ScreenCommand() + " -X quit 2>/dev/null");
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

  // Starts screen on the pty with `command` (a sh command line, run with
  // Env()) as its one window's job, run as run.sh runs it (WriteRunScript).
  bool Start(const std::string& command) {
    WriteRunScript(dir_, command);
    screen_ = std::make_unique<PtyProgram>(
        std::vector<std::string>{
            "/bin/sh", "-c",
            "exec " + Env() + "TERM=" + term_ + " SCREENDIR=" + Quoted(Path("sockets")) +
                " screen -c " + Quoted(Path("screenrc")) + " -S kit sh " + Quoted(Path("run.sh"))},
        std::vector<std::string>{"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + dir_});
    if (!screen_->started()) return false;
    // Screen must always be able to write to its terminal, or it stops reading keys.
    drain_ = std::thread([this] {
      while (!stop_) screen_->Drain(std::chrono::milliseconds(50));
    });
    return WaitUntil(
        [&] { return Shell(ScreenCommand() + " -ls").out.find(".kit") != std::string::npos; });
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

  std::string term_;
  std::string dir_;
  std::unique_ptr<PtyProgram> screen_;
  std::thread drain_;
  std::atomic<bool> stop_{false};
};

}  // namespace kit_test
