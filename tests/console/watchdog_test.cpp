// The watchdog that gives the console back when the program is gone, however
// it went: it restores once its pipe closes, only while armed, and neither
// the terminal's signals nor a stop reach it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <pty.h>

#include <string>

#include "platform/linux/keyboard/vt_console.h"

namespace platform::linux_os {
namespace {

// The restore writes one byte on the descriptor it is given.
void Report(void* arg) {
  const int fd = *static_cast<int*>(arg);
  const char r = 'R';
  (void)!::write(fd, &r, 1);
}

// What the watchdog reported before it ended: "R" restored, "" not. A
// watchdog that never ends fails the test after 10 s rather than hang it.
std::string Outcome(int report_fd) {
  std::string got;
  for (;;) {
    pollfd pfd{report_fd, POLLIN, 0};
    if (::poll(&pfd, 1, 10000) <= 0) return got + "(still running)";
    char c;
    const ssize_t n = ::read(report_fd, &c, 1);
    if (n <= 0) return got;
    got += c;
  }
}

struct Pipe {
  Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
  ~Pipe() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  void CloseWrite() {
    ::close(fds[1]);
    fds[1] = -1;
  }
  int fds[2] = {-1, -1};
};

// A program that starts a watchdog, arms (and maybe disarms) it and dies by SIGKILL.
std::string KilledProgram(bool disarm) {
  Pipe report;
  const pid_t program = ::fork();
  if (program == 0) {
    int fd = report.fds[1];
    const Watchdog w = StartWatchdog(Report, &fd, fd);
    if (w.fd < 0) ::_exit(1);
    ArmWatchdog(w.fd, true);
    if (disarm) ArmWatchdog(w.fd, false);
    ::raise(SIGKILL);
  }
  report.CloseWrite();
  int status = 0;
  ::waitpid(program, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  return Outcome(report.fds[0]);
}

TEST(Watchdog, RestoresAfterTheProgramIsKilledWhileArmedOnly) {
  EXPECT_EQ(KilledProgram(false), "R");
  EXPECT_EQ(KilledProgram(true), "");
}

TEST(Watchdog, OutlivesTheTerminalsSignalsInItsOwnGroup) {
  Pipe report;
  int fd = report.fds[1];
  const Watchdog w = StartWatchdog(Report, &fd, fd);
  ASSERT_GT(w.pid, 0);
  report.CloseWrite();
  EXPECT_EQ(::getpgid(w.pid), w.pid);
  for (int sig : {SIGHUP, SIGINT, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU}) ::kill(w.pid, sig);
  ArmWatchdog(w.fd, true);
  ::close(w.fd);  // the program's end
  EXPECT_EQ(Outcome(report.fds[0]), "R");
  int status = 0;
  ASSERT_EQ(::waitpid(w.pid, &status, 0), w.pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The restore writes 'R', the stop 'S'.
void ReportStop(void* arg) {
  const int fd = *static_cast<int*>(arg);
  const char s = 'S';
  (void)!::write(fd, &s, 1);
}

// A program stopped from outside (SIGSTOP, which it cannot catch): the
// watchdog gives back at the stop while armed, and then not again at the end
// unless the program armed it once more; disarmed, it does nothing at all.
TEST(Watchdog, GivesBackWhenTheProgramIsStoppedFromOutsideWhileArmed) {
  struct Case {
    const char* name;
    bool armed;
    bool arms_again;  // after the continue
    const char* outcome;
  };
  for (const Case& c : {Case{"armed", true, false, "S"}, Case{"armed again", true, true, "SR"},
                        Case{"disarmed", false, false, ""}}) {
    Pipe report, go_on;
    const pid_t program = ::fork();
    if (program == 0) {
      int fd = report.fds[1];
      const Watchdog w = StartWatchdog(Report, &fd, fd, ReportStop);
      if (w.fd < 0) ::_exit(1);
      ArmWatchdog(w.fd, c.armed);
      ::raise(SIGSTOP);
      if (c.arms_again) ArmWatchdog(w.fd, true);
      char byte;
      (void)!::read(go_on.fds[0], &byte, 1);  // until the test has seen the stop's report
      ::raise(SIGKILL);
    }
    report.CloseWrite();
    int status = 0;
    ASSERT_EQ(::waitpid(program, &status, WUNTRACED), program);
    ASSERT_TRUE(WIFSTOPPED(status)) << c.name;
    EXPECT_TRUE(ProcessStopped(program)) << c.name;
    std::string got;
    if (c.armed) {
      pollfd pfd{report.fds[0], POLLIN, 0};
      ASSERT_EQ(::poll(&pfd, 1, 10000), 1) << c.name;
      char byte;
      ASSERT_EQ(::read(report.fds[0], &byte, 1), 1);
      got += byte;
    }
    ::kill(program, SIGCONT);
    ASSERT_EQ(::write(go_on.fds[1], "g", 1), 1);
    ::waitpid(program, &status, 0);
    EXPECT_FALSE(ProcessStopped(::getpid())) << c.name;
    EXPECT_EQ(got + Outcome(report.fds[0]), c.outcome) << c.name;
  }
}

TEST(ConsoleKeyboard, IsNotTakenOnAPty) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios before{};
  ASSERT_EQ(::tcgetattr(slave, &before), 0);
  termios raw = before;
  cfmakeraw(&raw);
  Keymap keymap;
  std::string why;
  EXPECT_EQ(TakeConsoleKeyboard(slave, raw, keymap, why, nullptr), VtChoice::kNoConsole);
  EXPECT_EQ(why, "");
  termios after{};
  ASSERT_EQ(::tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);  // the key sequences' modes are the terminal's own
  ::close(master);
  ::close(slave);
}

}  // namespace
}  // namespace platform::linux_os
