#include "platform/linux/dos/launcher.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/linux/linux_parts.h"

extern char** environ;

namespace platform::linux_os {
namespace {

constexpr size_t kTailCapacity = 126;
constexpr uint16_t kKilledBySignal = 1 << 8;

bool IsFileNotDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::vector<std::string> SplitAtBlanks(std::string_view tail) {
  std::vector<std::string> words;
  std::string word;
  for (size_t i = 0; i <= tail.size(); ++i) {
    const char c = i < tail.size() ? tail[i] : ' ';
    if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  return words;
}

// The child starts with every signal at its default and none blocked, whatever
// the program has set up for itself.
class SpawnAttributes {
 public:
  SpawnAttributes() {
    posix_spawnattr_init(&attr_);
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr_, &all);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  ~SpawnAttributes() { posix_spawnattr_destroy(&attr_); }
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

class LinuxLauncher : public Launcher {
 public:
  explicit LinuxLauncher(LaunchOps ops) : ops_(ops) { AddEmergencyCleanup(EndChild, this); }
  ~LinuxLauncher() override { RemoveEmergencyCleanup(EndChild, this); }
  LinuxLauncher(const LinuxLauncher&) = delete;
  LinuxLauncher& operator=(const LinuxLauncher&) = delete;

  std::string FindOnPath(std::string_view name, std::string_view list) override {
    const std::string wanted(name);
    if (wanted.empty()) return {};
    if (IsFileNotDirectory(wanted)) return wanted;
    size_t start = 0;
    while (start <= list.size()) {
      size_t end = list.find(':', start);
      if (end == std::string_view::npos) end = list.size();
      const std::string dir(list.substr(start, end - start));
      if (!dir.empty()) {
        const std::string path = dir + (dir.back() == '/' ? "" : "/") + wanted;
        if (IsFileNotDirectory(path)) return path;
      }
      start = end + 1;
    }
    return {};
  }

  void RunProgram(std::string_view path, std::string_view tail) override {
    launch_error_ = 0;
    exit_code_ = 0;
    if (path.empty()) {
      launch_error_ = 2;
      return;
    }
    const std::string file(path);
    std::vector<std::string> words = SplitAtBlanks(tail.substr(0, kTailCapacity));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(file.c_str()));
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    const SpawnAttributes attributes;
    pid_t pid = 0;
    // An ending signal waits until the child is known to the cleanup.
    sigset_t endings, old;
    sigemptyset(&endings);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&endings, sig);
    sigprocmask(SIG_BLOCK, &endings, &old);
    const int error =
        ops_.spawn(&pid, file.c_str(), nullptr, attributes.get(), argv.data(), environ);
    if (error == 0) child_.store(pid);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (error != 0) {
      // A file that is there but will not start (a script whose #! names a
      // missing interpreter, a program without its loader) cannot run: bad format.
      struct stat st {};
      launch_error_ = error == ENOENT && ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)
                          ? LaunchErrorOf(ENOEXEC)
                          : LaunchErrorOf(error);
      return;
    }
    int status = 0;
    pid_t waited = 0;
    do {
      waited = ops_.wait(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    child_.store(0);
    if (waited != pid) return;
    if (WIFEXITED(status)) {
      exit_code_ = static_cast<uint16_t>(WEXITSTATUS(status) & 0xFF);
    } else if (WIFSIGNALED(status)) {
      exit_code_ = static_cast<uint16_t>(kKilledBySignal | (WTERMSIG(status) & 0xFF));
    }
  }

  int LaunchError() override { return launch_error_; }
  uint16_t ExitCodeOf() override { return exit_code_; }

 private:
  // The program ends while its child runs: the child is handed the same
  // signal, given a second to end, then killed, so that none is left behind.
  // From a signal handler: kill, waitpid and nanosleep only.
  static void EndChild(void* self) {
    const pid_t pid = static_cast<LinuxLauncher*>(self)->child_.load();
    if (pid <= 0) return;
    const int sig = EndingSignal();
    ::kill(pid, sig > 0 ? sig : SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid, nullptr, WNOHANG) != 0) return;
      timespec pause{0, 10000000};
      ::nanosleep(&pause, nullptr);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }

  LaunchOps ops_;
  std::atomic<pid_t> child_{0};
  int launch_error_ = 0;
  uint16_t exit_code_ = 0;
};

}  // namespace

int LaunchErrorOf(int errno_value) {
  switch (errno_value) {
    case ENOENT:
      return 2;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return 3;
    case EACCES:
    case EPERM:
    case ETXTBSY:
    case EISDIR:
      return 5;
    case ENOMEM:
    case EAGAIN:
    case EMFILE:
    case ENFILE:
      return 8;
    case E2BIG:
      return 10;
    case ENOEXEC:
    case ELIBBAD:
      return 11;
    default:
      return 5;
  }
}

std::unique_ptr<Launcher> MakeLauncher(LaunchOps ops) {
  return std::make_unique<LinuxLauncher>(ops);
}

std::unique_ptr<Launcher> MakeLauncher() {
  return MakeLauncher(LaunchOps{});
}

}  // namespace platform::linux_os
