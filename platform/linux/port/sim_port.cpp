#include "platform/linux/port/sim_port.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/linux/clock_read.h"
#include "platform/linux/linux_parts.h"
#include "platform/linux/signals.h"
#include "textconv/hex_util.h"

namespace platform::linux_os {
namespace {

// The state file's layout. The header is written once, before the file
// appears under its name; every later change goes through atomic_ref, so
// that no process ever sees half of a write.
struct State {
  uint32_t magic;
  uint16_t version;
  uint16_t size;
  uint32_t base;
  uint32_t reserved;
  alignas(8) uint32_t data;  // the data latch
  uint32_t control;          // the last value written to control
  uint32_t pins;             // bits 0-7: pins 10-17 grounded; bit 8: float
  uint32_t padding;
  uint64_t data_writes;
  uint64_t status_reads;
  uint64_t control_writes;
  uint64_t control_reads;
  uint64_t changes;
};

constexpr uint32_t kMagic = 0x50534c54;  // "TLSP" in the file
constexpr uint16_t kVersion = 1;
constexpr uint32_t kFloatBit = 0x100;

static_assert(std::atomic_ref<uint32_t>::is_always_lock_free);
static_assert(std::atomic_ref<uint64_t>::is_always_lock_free);
static_assert(sizeof(State) == 72);

template <typename T>
std::atomic_ref<T> At(T& field) {
  return std::atomic_ref<T>(field);
}

std::string Errno(const std::string& what, const std::string& path) {
  return "The simulated port: cannot " + what + " " + path + ": " + std::strerror(errno);
}

[[noreturn]] void Damaged(const std::string& path, const std::string& why) {
  throw std::runtime_error("The simulated port's file " + path + " is damaged or not ours (" + why +
                           "); remove it to start afresh");
}

// What is wrong with a state's content, or nullptr. Another process may
// write it meanwhile: every field is read once, atomically. Hot: a quiet look
// every kWatchMs asks only this.
[[gnu::hot]] const char* ContentWhy(State& state, uint16_t base) {
  if (At(state.magic).load() != kMagic) return "wrong magic number";
  if (At(state.version).load() != kVersion) return "unknown version";
  if (At(state.size).load() != sizeof(State)) return "wrong size in header";
  if (At(state.base).load() != base) return "made for another address";
  if (At(state.data).load() > 0xFF || At(state.control).load() > 0xFF ||
      At(state.pins).load() > (kFloatBit | 0xFF)) {
    return "register values out of range";
  }
  return nullptr;
}

// <runtime dir>/sim, a directory of the user's own.
std::string SimDir(const std::string& runtime_dir) {
  const std::string dir = runtime_dir + "/sim";
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    throw std::runtime_error(Errno("create", dir));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) throw std::runtime_error(Errno("look at", dir));
  const std::string found = S_ISREG(st.st_mode) ? "is a file, not a directory" : PrivateDirWhy(dir);
  if (!found.empty()) {
    throw std::runtime_error("The simulated port's directory " + dir + " " + found +
                             "; remove it, or choose another TOLVANE_RUNTIME_DIR");
  }
  return dir;
}

// Writes a fresh state under a temporary name and links it into place, so
// that the file appears whole or not at all, and a file made meanwhile by
// another process is kept.
void Create(const std::string& dir, const std::string& path, uint16_t base) {
  // A name of this process's own, made with O_EXCL in a directory only the
  // user may write: what mkostemp does, without its random names (whose code
  // is 64 KiB of the C library's pages that no other part of a start reads).
  std::string temp;
  int fd = -1;
  const std::string prefix = dir + "/.new-" + std::to_string(::getpid()) + "-";
  for (int n = 0; fd < 0 && n < 100; ++n) {
    temp = prefix + std::to_string(n);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) throw std::runtime_error(Errno("create a file in", dir));
  State state{};
  state.magic = kMagic;
  state.version = kVersion;
  state.size = sizeof(State);
  state.base = base;
  const bool written = ::write(fd, &state, sizeof state) == static_cast<ssize_t>(sizeof state);
  const int write_errno = errno;
  ::close(fd);
  if (!written) {
    ::unlink(temp.c_str());
    errno = write_errno ? write_errno : ENOSPC;
    throw std::runtime_error(Errno("write", temp));
  }
  const bool linked = ::link(temp.c_str(), path.c_str()) == 0 || errno == EEXIST;
  const int link_errno = errno;
  ::unlink(temp.c_str());
  if (!linked) {
    errno = link_errno;
    throw std::runtime_error(Errno("create", path));
  }
}

// Word from the kernel that a state file or the directory holding it was
// touched: one inotify description for the process, whose events are
// signalled (O_ASYNC, SIGRTMIN) to a handler that only counts them. So a
// look at a file nothing happened to needs no kernel call: a program that
// pauses between accesses, idle, pays nothing for its watch.
class FileNotices {
 public:
  static FileNotices& Get() {
    static FileNotices notices;
    return notices;
  }
  // How many notices came, ever. Read at every access.
  static uint32_t Count() { return count_.load(std::memory_order_relaxed); }

  // Asks for notices of changes to `path` and to the names in its
  // directory; false where they cannot be had. The kernel drops a watch when
  // its file goes, and two ports on one file share one: none is taken back.
  bool Watch(const std::string& path) {
    if (fd_ < 0) return false;
    const std::string directory = path.substr(0, path.rfind('/'));
    return ::inotify_add_watch(fd_, path.c_str(),
                               IN_ATTRIB | IN_MODIFY | IN_DELETE_SELF | IN_MOVE_SELF) >= 0 &&
           ::inotify_add_watch(fd_, directory.c_str(), IN_CREATE | IN_MOVED_TO | IN_DELETE) >= 0;
  }
  // Reads away the notices queued (the kernel keeps a bounded queue).
  void Drain() {
    if (fd_ < 0) return;
    alignas(inotify_event) char events[4096];
    while (::read(fd_, events, sizeof events) > 0) {
    }
  }

 private:
  FileNotices() {
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return;
    struct sigaction counted {};
    counted.sa_handler = [](int) { count_.fetch_add(1, std::memory_order_relaxed); };
    counted.sa_flags = SA_RESTART;
    sigemptyset(&counted.sa_mask);
    f_owner_ex owner{F_OWNER_PID, ::getpid()};
    if (::sigaction(SIGRTMIN, &counted, nullptr) != 0 || ::fcntl(fd, F_SETSIG, SIGRTMIN) != 0 ||
        ::fcntl(fd, F_SETOWN_EX, &owner) != 0 || ::fcntl(fd, F_SETFL, O_ASYNC | O_NONBLOCK) != 0) {
      ::close(fd);
      return;
    }
    fd_ = fd;
  }

  static inline std::atomic<uint32_t> count_{0};
  int fd_ = -1;
};

// Looks at the state file, at the program's own accesses to the port, for
// what another process may do to it under a running program: remove it or
// put another in its place (the program would go on with a file nobody else
// sees), cut it short, grow it or write something else into it. What it
// finds ends the program at that access, since the file's latches are what
// the program set. The file and its name are looked at when the kernel has
// told of a change to them (or every kWatchMs, where it cannot tell); what
// the file holds, which can change through a mapping without a word, every
// kWatchMs, from memory. The looks need no thread of their own: a program
// that does not touch the port has nothing to lose by a late look, and a
// thread would cost every program its stack, its share of the C++ library's
// pages and the cancellable forms of the waits.
class FileWatch {
 public:
  static constexpr int kWatchMs = 250;

  FileWatch(int fd, const std::string& path, State& state, uint16_t base)
      : fd_(fd), path_(path), state_(state), base_(base) {
    struct stat st {};
    if (::fstat(fd_, &st) == 0) {
      dev_ = st.st_dev;
      ino_ = st.st_ino;
    }
    next_look_ns_ = CoarseNs() + kWatchNs;
  }
  ~FileWatch() { ::close(fd_); }
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  // Asked at every access: a load of the notices' count and one read of the
  // coarse clock (no kernel call), and a look when either says one is due.
  [[gnu::hot]] void AtAccess() {
    if (FileNotices::Count() != seen_ || CoarseNs() >= next_look_ns_) [[unlikely]]
      DueLook();
  }

  // One look at everything, now; true when something was found, and the
  // next access ends the program.
  bool Look() {
    if (!line_.empty()) return true;
    // The notices are asked for at the first look, not at the start, where
    // they would lengthen every program's start for nothing: this look sees
    // what came before them.
    if (!asked_) {
      asked_ = true;
      notified_ = FileNotices::Get().Watch(path_);
    }
    seen_ = FileNotices::Count();
    FileNotices::Get().Drain();
    return Found(Why());
  }

 private:
  static constexpr int64_t kWatchNs = int64_t{kWatchMs} * 1000000;

  // CLOCK_MONOTONIC as the kernel's tick left it: read from the vDSO, a few
  // nanoseconds, and fine enough for a look every quarter second.
  static int64_t CoarseNs() { return ClockNs(CLOCK_MONOTONIC_COARSE); }

  bool Found(std::string why) {
    if (why.empty()) return false;
    line_ = "The simulated port's file " + path_ + " " + why + "\n";
    next_look_ns_ = 0;
    return true;
  }

  std::string Why() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || st.st_nlink == 0) {
      return "was removed or replaced by another process; start the program again";
    }
    if (st.st_size != static_cast<off_t>(sizeof(State))) {
      return "was cut short or grown by another process (size " + std::to_string(st.st_size) +
             "); remove it to start afresh";
    }
    struct stat now {};
    if (::stat(path_.c_str(), &now) != 0 || now.st_dev != dev_ || now.st_ino != ino_) {
      return "was removed or replaced by another process; start the program again";
    }
    return ContentWhyText();
  }

  std::string ContentWhyText() const {
    if (const char* why = ContentWhy(state_, base_)) {
      return std::string("was damaged by another process (") + why + "); remove it to start afresh";
    }
    return {};
  }

  // The look that is due. Where no notice came, only what the file holds can
  // have changed: the look of a quiet quarter second (every pass of a slow
  // loop makes one) reads the header from memory and builds nothing.
  [[gnu::hot, gnu::noinline]] void DueLook() {
    if (notified_ && FileNotices::Count() == seen_ && line_.empty() &&
        ContentWhy(state_, base_) == nullptr) {
      next_look_ns_ = CoarseNs() + kWatchNs;
      return;
    }
    LookOrEnd();
  }

  // Any other look; what it finds ends the program as a bus error on the
  // file does: the terminal given back, one line, status 2.
  [[gnu::cold, gnu::noinline]] void LookOrEnd() {
    // Where no notice came, only what the file holds can have changed.
    const bool told = !notified_ || FileNotices::Count() != seen_;
    const bool found = told ? Look() : !line_.empty() || Found(ContentWhyText());
    if (!found) {
      next_look_ns_ = CoarseNs() + kWatchNs;
      return;
    }
    RunEmergencyCleanups();
    ssize_t ignored = ::write(STDERR_FILENO, line_.data(), line_.size());
    (void)ignored;
    ::_exit(2);
  }

  int fd_;
  std::string path_;
  State& state_;
  uint16_t base_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  std::string line_;  // what was found, once something was
  int64_t next_look_ns_ = 0;
  bool asked_ = false;     // for the notices
  bool notified_ = false;  // the kernel tells of changes to the file and its name
  uint32_t seen_ = 0;      // the notices' count at the last look
};

class MappedSimPort final : public SimPort {
 public:
  // Another process may cut the file short under us; the access that finds
  // it gone ends the program with this line instead of a bus error.
  MappedSimPort(State* state, int fd, std::string path)
      : s_(*state),
        path_(std::move(path)),
        cut_short_("The simulated port's file " + path_ +
                   " was cut short by another process; remove it to start afresh\n"),
        watch_(fd, path_, s_, static_cast<uint16_t>(s_.base)) {
    AddFragileMapping(&s_, sizeof(State), cut_short_.c_str(), cut_short_.size());
  }
  ~MappedSimPort() override {
    RemoveFragileMapping(&s_);
    ::munmap(&s_, sizeof(State));
  }
  MappedSimPort(const MappedSimPort&) = delete;
  MappedSimPort& operator=(const MappedSimPort&) = delete;

  bool LookAtTheFile() override { return watch_.Look(); }

  [[gnu::hot]] void Write(int offset, uint8_t value) override {
    watch_.AtAccess();
    if (offset == kDataRegister) {
      At(s_.data_writes)++;
      if (At(s_.data).exchange(value) != value) Changed();
    } else if (offset == kControlRegister) {
      At(s_.control_writes)++;
      if (At(s_.control).exchange(value) != value) Changed();
    }
  }

  [[gnu::hot]] uint8_t Read(int offset) override {
    watch_.AtAccess();
    if (offset == kStatusRegister) {
      At(s_.status_reads)++;
      return StatusAtPins(Pins());
    }
    if (offset == kControlRegister) {
      At(s_.control_reads)++;
      return ControlAtPins(Control(), Pins());
    }
    return offset == kDataRegister ? Data() : 0xFF;
  }

  uint8_t Data() const override { return static_cast<uint8_t>(At(s_.data).load()); }
  uint8_t Control() const override { return static_cast<uint8_t>(At(s_.control).load()); }
  PinState Pins() const override {
    const uint32_t pins = At(s_.pins).load();
    return PinState{static_cast<uint8_t>(pins & 0xFF), (pins & kFloatBit) != 0};
  }

  void SetGrounded(uint8_t grounded) override { ChangeGrounded(grounded, 0xFF); }
  void ChangeGrounded(uint8_t ground, uint8_t open) override {
    uint32_t old = At(s_.pins).load();
    uint32_t next = 0;
    do {
      next = (old & ~uint32_t{open}) | ground;
    } while (!At(s_.pins).compare_exchange_weak(old, next));
    if (next != old) Changed();
  }
  void SetFloat(bool on) override {
    const uint32_t old = on ? At(s_.pins).fetch_or(kFloatBit) : At(s_.pins).fetch_and(0xFF);
    if (((old & kFloatBit) != 0) != on) Changed();
  }
  void Reset() override {
    At(s_.data).store(0);
    At(s_.control).store(0);
    At(s_.pins).store(0);
    At(s_.data_writes).store(0);
    At(s_.status_reads).store(0);
    At(s_.control_writes).store(0);
    At(s_.control_reads).store(0);
    Changed();
  }

  uint64_t ChangeCount() const override {
    watch_.AtAccess();
    return At(s_.changes).load();
  }
  Counters Count() const override {
    return {At(s_.data_writes).load(), At(s_.status_reads).load(), At(s_.control_writes).load(),
            At(s_.control_reads).load()};
  }
  uint16_t Base() const override { return static_cast<uint16_t>(s_.base); }
  const std::string& Path() const override { return path_; }

 private:
  void Changed() { At(s_.changes)++; }

  State& s_;
  std::string path_;
  std::string cut_short_;
  mutable FileWatch watch_;  // its looks are at every access, reads too
};

// Maps the file at `fd` after checking that it is a state file of `base`.
State* Map(int fd, const std::string& path, uint16_t base) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw std::runtime_error(Errno("look at", path));
  if (!S_ISREG(st.st_mode)) Damaged(path, "not a regular file");
  if (st.st_uid != ::getuid()) Damaged(path, "owned by another user");
  if (st.st_size != static_cast<off_t>(sizeof(State))) {
    Damaged(path,
            "size " + std::to_string(st.st_size) + ", expected " + std::to_string(sizeof(State)));
  }
  void* mapped = ::mmap(nullptr, sizeof(State), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (mapped == MAP_FAILED) throw std::runtime_error(Errno("map", path));
  State* state = static_cast<State*>(mapped);
  if (const char* why = ContentWhy(*state, base)) {
    ::munmap(mapped, sizeof(State));
    Damaged(path, why);
  }
  return state;
}

}  // namespace

std::unique_ptr<SimPort> SimPort::Open(const std::string& runtime_dir, uint16_t base) {
  const std::string dir = SimDir(runtime_dir);
  const std::string path = dir + "/" + WORD2hex(base);
  int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    Create(dir, path, base);
    fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0 && errno == ELOOP) Damaged(path, "a symbolic link");
  if (fd < 0 && errno == EISDIR) Damaged(path, "not a regular file");
  if (fd < 0) throw std::runtime_error(Errno("open", path));
  try {
    State* state = Map(fd, path, base);
    return std::make_unique<MappedSimPort>(state, fd, path);
  } catch (...) {
    ::close(fd);
    throw;
  }
}

}  // namespace platform::linux_os
