// A program as built on the slave side of a pseudo terminal of its own (80
// by 25), for tests where the terminal is the program's only company: keys
// typed into the master side, everything the program writes read from it and
// kept. The program is killed if it is still running at the end.
//
//   kit_test::PtyProgram run({kit_test::Bin("Vornix")}, {"TERM=xterm", ...});
//   ASSERT_TRUE(run.WaitFor("Initialized", std::chrono::seconds(10)));
//   run.Type("k");
//   EXPECT_EQ(run.Wait(std::chrono::seconds(20)), 0);
#pragma once

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace kit_test {

inline std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (std::string& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// A program on the slave side of a pseudo terminal; what it writes is read
// (and kept) from the master side.
class PtyProgram {
 public:
  PtyProgram(std::vector<std::string> argv, std::vector<std::string> env) {
    winsize size{25, 80, 0, 0};
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      std::vector<char*> args = Pointers(argv);
      std::vector<char*> envp = Pointers(env);
      execve(args[0], args.data(), envp.data());
      _exit(127);
    }
  }
  ~PtyProgram() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  bool started() const { return pid_ > 0; }
  // Sends the program a signal, as another process would.
  void Kill(int sig) { ::kill(pid_, sig); }

  // Reads until the output holds `text`; false after the timeout.
  bool WaitFor(const std::string& text, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (output_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= until || !Read(50))
        return output_.find(text) != std::string::npos;
    }
    return true;
  }
  // Reads (and keeps) what the program writes for `time`.
  void Drain(std::chrono::milliseconds time) {
    const auto until = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < until && Read(20)) {
    }
  }
  void Type(const std::string& keys) { (void)!write(master_, keys.data(), keys.size()); }
  // The exit status, or -1 when it did not end in time (it is killed then).
  int Wait(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      Read(20);
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_;
      }
    }
    return -1;
  }
  const std::string& output() const { return output_; }

 private:
  bool Read(int timeout_ms) {
    pollfd pfd{master_, POLLIN, 0};
    if (poll(&pfd, 1, timeout_ms) <= 0) return true;
    char buf[4096];
    const ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) return false;  // the slave side is closed
    output_.append(buf, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int master_ = -1;
  int status_ = -1;
  std::string output_;
};

}  // namespace kit_test
