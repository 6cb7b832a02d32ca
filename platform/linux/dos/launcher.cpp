#include "platform/linux/dos/launcher.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <set>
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

// Root's files may be run by anyone; as root, only root's.
bool TrustedOwner(uid_t owner) {
  return owner == 0 || owner == ::geteuid();
}

std::string Octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// `path` made absolute where it can be, for a message.
std::string Shown(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return VisibleText(path);
  const std::string shown = VisibleText(real);
  std::free(real);
  return shown;
}

// Why another user could change what runs from directory `dir`, or empty.
std::string UntrustedDirWhy(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return "sits in " + Shown(dir) + ", which cannot be looked at";
  if (!TrustedOwner(st.st_uid)) {
    return "sits in " + Shown(dir) + ", a directory of another user (uid " +
           std::to_string(st.st_uid) + ")";
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
    return "sits in " + Shown(dir) + ", which others can write (mode " + Octal(st.st_mode) +
           ", no sticky bit)";
  }
  return {};
}

std::string DirOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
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
    // Its own group, so that the group can be ended with everything it started.
    posix_spawnattr_setpgroup(&attr_, 0);
    posix_spawnattr_setflags(
        &attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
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
  LinuxLauncher(LaunchOps ops, NoticeFn notice) : ops_(ops), notice_(std::move(notice)) {
    AddEmergencyCleanup(EndChild, this, /*on_stop=*/true, ContinueChild);
  }
  ~LinuxLauncher() override { RemoveEmergencyCleanup(EndChild, this); }
  LinuxLauncher(const LinuxLauncher&) = delete;
  LinuxLauncher& operator=(const LinuxLauncher&) = delete;

  std::string FindOnPath(std::string_view name, std::string_view list) override {
    const std::string wanted(name);
    if (wanted.empty()) return {};
    if (Acceptable(wanted, ".")) return wanted;
    size_t start = 0;
    while (start <= list.size()) {
      size_t end = list.find(':', start);
      if (end == std::string_view::npos) end = list.size();
      const std::string dir(list.substr(start, end - start));
      if (!dir.empty() && Acceptable(Join(dir, wanted), dir)) return Join(dir, wanted);
      start = end + 1;
    }
    const std::string own = ops_.own_dir();
    if (!own.empty() && Acceptable(Join(own, wanted), own)) return Join(own, wanted);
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
  static std::string Join(const std::string& dir, const std::string& name) {
    return dir + (dir.back() == '/' ? "" : "/") + name;
  }

  // A file (not a directory) there that no other user could have planted; a
  // refused one is named once a run.
  bool Acceptable(const std::string& path, const std::string& dir) {
    if (!IsFileNotDirectory(path)) return false;
    const std::string why = UntrustedProgramWhy(path, dir);
    if (why.empty()) return true;
    if (refused_.insert(path).second) {
      notice_((path.find('/') == std::string::npos ? Shown(".") + "/" + path : VisibleText(path)) +
              " is not run: it " + why);
    }
    return false;
  }

  // The program ends while its child runs: the child's group is handed the
  // same signal, the child given a second to end, then the group killed, so
  // that nothing it started is left behind. The program stops: so does the
  // group. From a signal handler: kill, waitpid and nanosleep only.
  static void EndChild(void* self) {
    const pid_t pid = static_cast<LinuxLauncher*>(self)->child_.load();
    if (pid <= 0) return;
    if (StopInProgress()) {
      ::kill(-pid, SIGSTOP);
      return;
    }
    const int sig = EndingSignal();
    ::kill(-pid, sig > 0 ? sig : SIGTERM);
    ::kill(-pid, SIGCONT);  // a stopped group takes the signal only once it runs
    bool reaped = false;
    for (int i = 0; i < 100; ++i) {
      if (!reaped) reaped = ::waitpid(pid, nullptr, WNOHANG) != 0;
      if (reaped && ::kill(-pid, 0) != 0) return;
      timespec pause{0, 10000000};
      ::nanosleep(&pause, nullptr);
    }
    ::kill(-pid, SIGKILL);
    if (!reaped) ::waitpid(pid, nullptr, 0);
  }
  static void ContinueChild(void* self) {
    const pid_t pid = static_cast<LinuxLauncher*>(self)->child_.load();
    if (pid > 0) ::kill(-pid, SIGCONT);
  }

  LaunchOps ops_;
  NoticeFn notice_;
  std::set<std::string> refused_;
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

std::string RunningProgramDir() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  return DirOf(std::string(path, static_cast<size_t>(n)));
}

std::string UntrustedProgramWhy(const std::string& path, const std::string& dir) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "cannot be looked at";
  if (!TrustedOwner(st.st_uid)) {
    return std::string("belongs to another user (uid ") + std::to_string(st.st_uid) + ")" +
           (::geteuid() == 0 ? ", and as root only root's own files run" : "");
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return "can be written by others (mode " + Octal(st.st_mode) + ")";
  }
  std::string why = UntrustedDirWhy(dir);
  if (!why.empty()) return why;
  // Found through symbolic links: the directory the file really is in counts too.
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return "cannot be looked at";
  const std::string real_dir = DirOf(real);
  std::free(real);
  char* found = ::realpath(dir.c_str(), nullptr);
  const bool same = found != nullptr && real_dir == found;
  std::free(found);
  return same ? std::string() : UntrustedDirWhy(real_dir);
}

std::unique_ptr<Launcher> MakeLauncher(LaunchOps ops, NoticeFn notice) {
  return std::make_unique<LinuxLauncher>(ops, std::move(notice));
}

std::unique_ptr<Launcher> MakeLauncher(NoticeFn notice) {
  return MakeLauncher(LaunchOps{}, std::move(notice));
}

}  // namespace platform::linux_os
