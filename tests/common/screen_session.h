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

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/pty_program.h"
#include "tests/common/tmux_session.h"

namespace kit_test {

class ScreenSession {
 public:
  static bool Available() { return Shell("command -v screen >/dev/null").status == 0; }

  // The terminal outside screen: `columns` by `rows`, of type `term`.
  explicit ScreenSession(int columns = 80, int rows = 25, std::string term = "xterm-256color")
      : columns_(columns), rows_(rows), term_(std::move(term)) {
    std::string pattern = (std::filesystem::temp_directory_path() / "kit-screen-XXXXXX").string();
    if (::mkdtemp(pattern.data())) dir_ = pattern;
    ::mkdir(Path("sockets").c_str(), 0700);
    std::ofstream(Path("screenrc")) << "startup_message off\nhardstatus off\n";
  }
  ~ScreenSession() {
    if (pid_ > 0) {
      Shell(ScreenCommand() + " -X quit 2>/dev/null");
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    stop_ = true;
    if (drain_.joinable()) drain_.join();
    if (master_ >= 0) ::close(master_);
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
    std::vector<std::string> argv = {
        "/bin/sh", "-c",
        "exec " + Env() + "TERM=" + term_ + " SCREENDIR=" + Quoted(Path("sockets")) +
            " screen -c " + Quoted(Path("screenrc")) + " -S kit sh " + Quoted(Path("run.sh"))};
    std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + dir_};
    winsize size{static_cast<unsigned short>(rows_), static_cast<unsigned short>(columns_), 0, 0};
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      std::vector<char*> args = Pointers(argv);
      std::vector<char*> envp = Pointers(env);
      execve(args[0], args.data(), envp.data());
      _exit(127);
    }
    if (pid_ < 0) return false;
    // Screen must always be able to write to its terminal, or it stops reading keys.
    drain_ = std::thread([this] { Drain(); });
    return WaitUntil(
        [&] { return Shell(ScreenCommand() + " -ls").out.find(".kit") != std::string::npos; });
  }

  // Bytes as the terminal sends them for keys.
  void Type(const std::string& bytes) { (void)!::write(master_, bytes.data(), bytes.size()); }

  // The window's text, one line a row.
  std::string Text() {
    ::unlink(Path("hardcopy").c_str());
    Shell(ScreenCommand() + " -p 0 -X hardcopy " + Quoted(Path("hardcopy")));
    WaitUntil([&] { return !File("hardcopy").empty(); }, 2000);
    return File("hardcopy");
  }
  bool WaitForText(const std::string& text, int timeout_ms = 10000) {
    return WaitUntil([&] { return Text().find(text) != std::string::npos; }, timeout_ms);
  }

  // Everything screen wrote to its terminal so far.
  std::string Output() {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_;
  }

  // The status of Start's command once it has ended, -1 while it runs.
  int ExitStatus(int timeout_ms = 10000) {
    int status = -1, run_ms = -1;
    return WaitUntil([&] { return ReadRunStatus(dir_, status, run_ms); }, timeout_ms) ? status : -1;
  }

 private:
  std::string ScreenCommand() const {
    return "SCREENDIR=" + Quoted(Path("sockets")) + " screen -S kit";
  }
  void Drain() {
    char buf[4096];
    while (!stop_) {
      pollfd pfd{master_, POLLIN, 0};
      if (::poll(&pfd, 1, 50) <= 0) continue;
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) return;
      std::lock_guard<std::mutex> lock(mutex_);
      output_.append(buf, static_cast<size_t>(n));
    }
  }

  int columns_;
  int rows_;
  std::string term_;
  std::string dir_;
  pid_t pid_ = -1;
  int master_ = -1;
  std::thread drain_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string output_;
};

}  // namespace kit_test
