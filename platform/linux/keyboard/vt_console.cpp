#include "platform/linux/keyboard/vt_console.h"

#include <fcntl.h>
#include <linux/kd.h>
#include <linux/vt.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/linux/clock_read.h"

namespace platform::linux_os {
namespace {

// The watchdog acts at the end only while armed: while the program holds the
// console in keycode mode. A stopped program gave it back already; restoring
// then could spoil the console for whoever took it since.
constexpr char kArm = 'A';
constexpr char kDisarm = 'D';
constexpr int kIgnored[] = {SIGHUP, SIGINT, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU};

// Shared with the watchdog: what it gives back is the program's state at the
// end, and the program sees what the watchdog gave back at a stop.
struct VtState {
  int fd = -1;
  int saved_mode = K_UNICODE;
  pid_t owner = 0;  // the program: only it talks to the watchdog
  int watchdog_fd = -1;
  void (*give_back)() = nullptr;
  std::atomic<bool> taken{false};    // between the start and the end
  std::atomic<bool> in_mode{false};  // K_MEDIUMRAW set now
  std::atomic<bool> reentered{false};
};
VtState& g_vt = SharedState<VtState>();

void Send(int fd, char byte) {
  if (fd < 0) return;
  while (::write(fd, &byte, 1) < 0 && errno == EINTR) {
  }
}

// To the watchdog, from the program only (the watchdog shares the state).
void Tell(int fd, char byte) {
  if (::getpid() == g_vt.owner) Send(fd, byte);
}

// Async-signal-safe. Only while the console is in keycode mode: whoever set
// another mode since (Alt-SysRq-R, kbd_mode) keeps it.
void RestoreMode() {
  int mode = 0;
  if (::ioctl(g_vt.fd, KDGKBMODE, &mode) == 0 && mode == K_MEDIUMRAW) {
    ::ioctl(g_vt.fd, KDSKBMODE, g_vt.saved_mode);
  }
  ::tcflush(g_vt.fd, TCIFLUSH);
}

// The watchdog's work, at the end and at a stop from outside.
void WatchdogRestore(void*) {
  if (g_vt.give_back != nullptr) {
    g_vt.give_back();
  } else {
    GiveConsoleKeyboardBack();
  }
}

// Whether the console is ours to take: in the foreground of its job control,
// or not our controlling terminal at all (no job control there; the kernel
// then refuses keycode mode but to root). Async-signal-safe.
bool OursNow(int fd) {
  const pid_t group = ::tcgetpgrp(fd);
  return group < 0 || group == ::getpgrp();
}

class ConsoleKeymap : public KeymapSource {
 public:
  explicit ConsoleKeymap(int fd) : fd_(fd) {}

  bool Entry(int table, int keycode, uint16_t& value) override {
    kbentry e{};
    e.kb_table = static_cast<unsigned char>(table);
    e.kb_index = static_cast<unsigned char>(keycode);
    if (::ioctl(fd_, KDGKBENT, &e) != 0) return false;
    value = e.kb_value;
    return true;
  }

  std::string FunctionString(int function) override {
    kbsentry e{};
    e.kb_func = static_cast<unsigned char>(function);
    if (::ioctl(fd_, KDGKBSENT, &e) != 0) return "";
    e.kb_string[sizeof e.kb_string - 1] = 0;
    return reinterpret_cast<const char*>(e.kb_string);
  }

 private:
  int fd_;
};

Keymap ReadConsoleKeymap(int fd) {
  ConsoleKeymap source(fd);
  Keymap map = ReadKeymap(source);
  char flags = 0;
  if (::ioctl(fd, KDGKBLED, &flags) == 0) {
    map.caps_lock = (flags & LED_CAP) != 0;
    map.num_lock = (flags & LED_NUM) != 0;
  }
  return map;
}

class LinuxVtDevice : public VtDevice {
 public:
  explicit LinuxVtDevice(int fd, bool (*look)()) : fd_(fd), look_(look) {}

  bool Active() override {
    if (!g_vt.in_mode.load() && look_ != nullptr) look_();
    return g_vt.in_mode.load();
  }
  bool Retook() override { return RetakeLostConsoleMode(); }
  bool TakeReentered() override { return g_vt.reentered.exchange(false); }

  int WaitReadable(const timespec* deadline) override {
    timespec left{};
    if (deadline != nullptr) {
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      left.tv_sec = deadline->tv_sec - now.tv_sec;
      left.tv_nsec = deadline->tv_nsec - now.tv_nsec;
      if (left.tv_nsec < 0) {
        left.tv_nsec += 1'000'000'000L;
        left.tv_sec -= 1;
      }
      if (left.tv_sec < 0) left = timespec{0, 0};
    }
    pollfd pfd{fd_, POLLIN, 0};
    const int n = ::ppoll(&pfd, 1, deadline != nullptr ? &left : nullptr, nullptr);
    if (n > 0) return 1;  // readable, or hung up: the read tells which
    if (n == 0) return 0;
    return errno == EINTR ? -1 : 1;
  }

  ssize_t Read(uint8_t* buffer, size_t size) override {
    const ssize_t n = ::read(fd_, buffer, size);
    if (n < 0) return errno == EINTR || errno == EAGAIN ? -1 : 0;
    return n;
  }

  void Signal(int sig) override {
    const pid_t group = ::tcgetpgrp(fd_);
    if (group <= 0 || ::kill(-group, sig) != 0) ::raise(sig);
  }

  int Nap(int ms) override {
    const timespec t{ms / 1000, (ms % 1000) * 1000000L};
    return ::nanosleep(&t, nullptr) == 0 ? 0 : -1;
  }

  int64_t NowMs() override { return MonotonicNs() / 1000000; }

  void Activate(int console) override { ::ioctl(fd_, VT_ACTIVATE, console); }
  int Fd() override { return fd_; }

 private:
  int fd_;
  bool (*look_)();
};

}  // namespace

// The states are a few dozen bytes each, and every page mapped is a fault at
// the start: they share one page, as long as it has room.
void* SharedWithWatchdog(size_t size) {
  constexpr size_t kPage = 4096, kAlign = alignof(std::max_align_t);
  static constinit char* next = nullptr;
  static constinit size_t left = 0;
  size = (size + kAlign - 1) & ~(kAlign - 1);
  if (size > left) {
    const size_t length = std::max(size, kPage);
    void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    next = static_cast<char*>(p);
    left = length;
  }
  void* out = next;
  next += size;
  left -= size;
  return out;
}

bool ProcessStopped(pid_t pid) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char stat[512];
  const ssize_t n = ::read(fd, stat, sizeof stat - 1);
  ::close(fd);
  if (n <= 0) return false;
  stat[n] = '\0';
  // "PID (NAME) STATE ...": the name may hold anything, up to the last ')'.
  const char* close = std::strrchr(stat, ')');
  return close != nullptr && close[1] == ' ' && close[2] == 'T';
}

Watchdog StartWatchdog(void (*restore)(void*), void* arg, int keep_fd, void (*on_stop)(void*)) {
  const pid_t program = ::getpid();
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  // Blocked across the fork, so that none reaches the watchdog before it ignores them.
  sigset_t ignored, old;
  sigemptyset(&ignored);
  for (int sig : kIgnored) sigaddset(&ignored, sig);
  sigprocmask(SIG_BLOCK, &ignored, &old);
  const pid_t pid = ::fork();
  if (pid < 0) {
    sigprocmask(SIG_SETMASK, &old, nullptr);
    ::close(fds[0]);
    ::close(fds[1]);
    return {};
  }
  if (pid == 0) {
    ::setpgid(0, 0);
    // None of the program's handlers runs here: they would act on the
    // state the watchdog shares with the program.
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sig != SIGKILL && sig != SIGSTOP) ::signal(sig, SIG_DFL);
    }
    for (int sig : kIgnored) ::signal(sig, SIG_IGN);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    ::close(fds[1]);
    // Nothing of the program's is held open here but the pipe, standard
    // input and `keep_fd`: no port, socket or output pipe outlives it because of us.
    const int devnull = ::open("/dev/null", O_RDWR);
    for (int fd : {1, 2}) {
      if (fd != keep_fd && devnull >= 0) ::dup2(devnull, fd);
    }
    int kept[2] = {fds[0], keep_fd < 3 ? fds[0] : keep_fd};
    if (kept[0] > kept[1]) std::swap(kept[0], kept[1]);
    ::close_range(3, static_cast<unsigned>(kept[0] - 1), 0);
    if (kept[1] > kept[0] + 1) {
      ::close_range(static_cast<unsigned>(kept[0] + 1), static_cast<unsigned>(kept[1] - 1), 0);
    }
    ::close_range(static_cast<unsigned>(kept[1] + 1), ~0U, 0);
    bool armed = false;
    for (;;) {
      pollfd pfd{fds[0], POLLIN, 0};
      const int ready = ::poll(&pfd, 1, armed && on_stop != nullptr ? kStopLookMs : -1);
      if (ready == 0) {
        if (ProcessStopped(program)) {
          on_stop(arg);
          armed = false;
        }
        continue;
      }
      char buffer[16];
      const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
      if (n > 0) {
        armed = buffer[n - 1] == kArm;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    if (armed) restore(arg);
    ::_exit(0);
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  ::close(fds[0]);
  ::setpgid(pid, pid);
  return {pid, fds[1]};
}

void ArmWatchdog(int fd, bool armed) {
  Send(fd, armed ? kArm : kDisarm);
}

VtChoice TakeConsoleKeyboard(int fd, const termios& raw, Keymap& keymap, std::string& why,
                             void (*give_back)()) {
  int mode = 0;
  if (::ioctl(fd, KDGKBMODE, &mode) != 0) return VtChoice::kNoConsole;
  // The keymap's Unicode entries read as holes once the console is in keycode mode.
  keymap = ReadConsoleKeymap(fd);
  g_vt.fd = fd;
  // Started in the background (`Lumivex &`): the console's mode is the
  // shell's, which is what it will be when we are brought forward.
  g_vt.saved_mode = mode;
  g_vt.owner = ::getpid();
  g_vt.give_back = give_back;
  const Watchdog watchdog = StartWatchdog(WatchdogRestore, nullptr, fd, WatchdogRestore);
  if (!OursNow(fd)) {
    g_vt.watchdog_fd = watchdog.fd;
    g_vt.taken.store(true);
    return VtChoice::kTaken;
  }
  termios before{};
  const bool have_before = ::tcgetattr(fd, &before) == 0;
  // Raw first: in keycode mode the code of the 2 key is Ctrl-C to a cooked terminal.
  ::tcsetattr(fd, TCSANOW, &raw);
  Tell(watchdog.fd, kArm);
  if (::ioctl(fd, KDSKBMODE, K_MEDIUMRAW) != 0) {
    const int error = errno;
    Tell(watchdog.fd, kDisarm);
    if (have_before) ::tcsetattr(fd, TCSANOW, &before);
    if (watchdog.fd >= 0) {
      ::close(watchdog.fd);
      ::waitpid(watchdog.pid, nullptr, 0);
    }
    const int arrive = FunctionKeysWithStrings(ConsoleFunctionKeyStrings(fd));
    why = std::string("the console's keyboard cannot be read as keycodes (") +
          std::strerror(error) +
          (error == EPERM ? ": it is not this program's controlling terminal" : "") +
          "); reading its key strings, where " + std::to_string(arrive) +
          " of the 32 F1..F8 alone and with Shift, Ctrl and Alt arrive" +
          (error == EPERM ? "; for all 32, log in on this console or run as root" : "");
    return VtChoice::kRefused;
  }
  g_vt.watchdog_fd = watchdog.fd;
  g_vt.in_mode.store(true);
  g_vt.taken.store(true);
  return VtChoice::kTaken;
}

void GiveConsoleKeyboardBack() {
  if (!g_vt.in_mode.exchange(false)) return;
  RestoreMode();
  Tell(g_vt.watchdog_fd, kDisarm);
}

bool RetakeLostConsoleMode() {
  if (!g_vt.in_mode.load()) return false;
  int mode = 0;
  if (::ioctl(g_vt.fd, KDGKBMODE, &mode) != 0 || mode == K_MEDIUMRAW) return false;
  ::ioctl(g_vt.fd, KDSKBMODE, K_MEDIUMRAW);
  ::tcflush(g_vt.fd, TCIFLUSH);
  g_vt.reentered.store(true);
  return true;
}

void TakeConsoleKeyboardAgain() {
  if (RetakeLostConsoleMode()) return;
  if (!g_vt.taken.load() || g_vt.in_mode.load()) return;
  if (!OursNow(g_vt.fd)) return;
  Tell(g_vt.watchdog_fd, kArm);
  if (::ioctl(g_vt.fd, KDSKBMODE, K_MEDIUMRAW) != 0) {
    Tell(g_vt.watchdog_fd, kDisarm);
    return;
  }
  // The keys held when the program stopped were released while it was stopped.
  g_vt.reentered.store(true);
  g_vt.in_mode.store(true);
}

void EndConsoleKeyboard() {
  GiveConsoleKeyboardBack();
  g_vt.taken.store(false);
  if (g_vt.watchdog_fd >= 0) {
    ::close(g_vt.watchdog_fd);
    g_vt.watchdog_fd = -1;
  }
}

std::map<std::string, uint8_t> ConsoleFunctionKeyStrings(int fd) {
  ConsoleKeymap source(fd);
  return ReadFunctionKeyStrings(source);
}

std::unique_ptr<VtDevice> MakeVtDevice(int fd, bool (*look)()) {
  return std::make_unique<LinuxVtDevice>(fd, look);
}

}  // namespace platform::linux_os
