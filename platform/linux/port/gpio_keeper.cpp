/*
 * Keeps GPIO line requests open between runs of the programs that use them. The first half is what
 * programs call: it checks the directory, finds or starts a keeper and exchanges one text message
 * for one answer, with a request's descriptor beside it for keep and take. The second half is the
 * keeper's process, a single-threaded poll loop over its socket and connections. A connection that
 * sent keep or won take stays open as the sign that its program lives; when it closes, the request
 * is marked free but stays held.
 */
#include "platform/linux/port/gpio_keeper.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace platform::linux_os {
namespace {

// A keeper just started waits this long for the program that started it.
constexpr int kFirstKeepMs = 10000;
// Bounds two waits: for a new keeper's ready byte, and for its answer to a list or release.
constexpr int kStartMs = 3000;
// How often the keeper looks that its socket still stands.
constexpr int kLookMs = 1000;
// The receive buffer's size: a longer message is refused with -EMSGSIZE, not cut short.
constexpr size_t kMessageMax = 4096;

// Reads errno, so it must run before close() or any other call that can change it. With errno
// unset it still gives a negative value, so a failure cannot pass for success.
int Failure() {
  return errno > 0 ? -errno : -EIO;
}

// `path` made when missing (mode 0700), then refused unless it is a
// directory of this user's, not a link, and (`closed`) open to no one else.
void OwnDirectory(const std::string& path, const char* what, bool closed) {
  // EEXIST is no error here: what already stands at the path is judged by the checks below, as is
  // a directory just made.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::runtime_error(std::string("cannot create ") + what + " " + path + ": " +
                             std::strerror(errno));
  }
  struct stat st {};
  // lstat, not stat, so that a link is seen itself and not the directory it points to.
  if (::lstat(path.c_str(), &st) != 0) {
    throw std::runtime_error(std::string("cannot look at ") + what + " " + path + ": " +
                             std::strerror(errno));
  }
  // The first cause that fits is the one named. The link test comes first because lstat shows a
  // link as no directory either. For `closed`, mode 0750 & 0077 leaves 0050 and is refused, while
  // 0700 leaves 0.
  const std::string found = S_ISLNK(st.st_mode)    ? "is a symbolic link, which is refused"
                            : !S_ISDIR(st.st_mode) ? "is not a directory"
                            : st.st_uid != ::getuid()
                                ? "belongs to another user (uid " + std::to_string(st.st_uid) + ")"
                            : closed && (st.st_mode & 0077) != 0 ? "is open to other users"
                                                                 : "";
  if (!found.empty()) {
    throw std::runtime_error(std::string(what) + " " + path + " " + found +
                             "; remove it, or choose another TOLVANE_RUNTIME_DIR");
  }
}

// The name becomes part of the socket's and the lock's path. With neither '/' nor '.' allowed, it
// cannot lead out of the keeper's directory.
bool SafeChipName(const std::string& chip) {
  return !chip.empty() && chip.size() < 64 && std::all_of(chip.begin(), chip.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
}

bool SocketAddress(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  // One byte must stay for the terminating null: with the 108 bytes Linux gives sun_path, 107
  // characters are the longest path.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Asks the kernel who is at the other end, so the answer does not rest on anything the peer sends.
// Both sides use it: the program on the keeper, and the keeper on each program it accepts.
bool SameUser(int conn) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Asks the keeper of `chip` one question: its answer, or -errno.
int Ask(const std::string& dir, const std::string& chip, const std::string& question,
        std::string& answer) {
  const int conn = ConnectKeeper(dir, chip);
  if (conn < 0) return conn;
  int fd = -1;
  int error = SendToKeeper(conn, question);
  // The keeper sends no descriptor with these answers, but one that came would be open in this
  // process, so it is taken and closed below.
  if (error == 0) error = ReceiveFromKeeper(conn, answer, &fd, kStartMs);
  if (fd >= 0) ::close(fd);
  ::close(conn);
  return error;
}

// The chips whose keepers have a socket in `dir`.
std::vector<std::string> KeptChips(const std::string& dir) {
  std::vector<std::string> chips;
  const std::string suffix = ".sock";
  // The names are read to the end before they are used; a directory that cannot be opened gives an
  // empty list.
  const std::vector<std::string> names = [&dir] {
    std::vector<std::string> found;
    if (DIR* d = ::opendir(dir.c_str())) {
      while (const dirent* e = ::readdir(d)) found.emplace_back(e->d_name);
      ::closedir(d);
    }
    return found;
  }();
  for (const std::string& name : names) {
    // The length test leaves out a file named just ".sock", which would give an empty chip name;
    // gpiochip0.sock gives gpiochip0.
    if (name.size() > suffix.size() && name.ends_with(suffix)) {
      chips.push_back(name.substr(0, name.size() - suffix.size()));
    }
  }
  std::sort(chips.begin(), chips.end());
  return chips;
}

// "entry PID L0..L15" lines of an answer.
std::vector<KeptLines> Entries(const std::string& chip, const std::string& answer,
                               const std::string& kind) {
  std::vector<KeptLines> entries;
  std::istringstream in(answer);
  for (std::string line; std::getline(in, line);) {
    const std::vector<std::string> w = Words(line);
    // 18 words are the kind, the pid and 16 offsets. Lines of another kind are passed over, and so
    // is the "none" of a keeper that holds nothing.
    if (w.size() != 18 || w[0] != kind) continue;
    KeptLines k;
    k.chip = chip;
    k.pid = std::atoi(w[1].c_str());
    std::string offsets;
    for (size_t i = 2; i < w.size(); ++i) offsets += w[i] + " ";
    if (ParseLines(offsets, k.lines)) entries.push_back(k);
  }
  return entries;
}

}  // namespace

std::string KeeperDir(const std::string& runtime_dir) {
  // Slashes at the end go first, since lstat on "link/" would follow the link that OwnDirectory
  // has to refuse. A bare "/" is kept.
  std::string dir = runtime_dir;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // The parent is made first because mkdir makes one level only. Others may have access to it, but
  // not to the gpio directory inside.
  OwnDirectory(dir, "the runtime directory", false);
  OwnDirectory(dir + "/gpio", "the line keeper's directory", true);
  return dir + "/gpio";
}

std::string GpioChipName(const std::string& chip, GpioCalls& gpio) {
  for (const std::string& path : gpio.ChipPaths()) {
    const int handle = gpio.OpenChip(path);
    if (handle < 0) {
      // A chip that cannot be opened, for want of permission for instance, can still be matched by
      // its path or file name, though not by its label: /dev/gpiochip0 gives gpiochip0.
      if (path == chip || path == "/dev/" + chip) return path.substr(path.rfind('/') + 1);
      continue;
    }
    const GpioCalls::ChipInfo info = gpio.Info(handle);
    gpio.CloseChip(handle);
    // When two chips bear the same label, the first in ChipPaths() order wins.
    if (chip == info.name || chip == path || chip == info.label) return info.name;
  }
  return "";
}

namespace {

// Asks the keeper of `chip` (of each chip, when empty) `question`, and hands
// each answer to `take` with the chip it came from.
void AskEach(const std::string& runtime_dir, const std::string& chip, const char* question,
             const std::function<void(const std::string&, const std::string&)>& take) {
  const std::string dir = KeeperDir(runtime_dir);
  for (const std::string& c : chip.empty() ? KeptChips(dir) : std::vector<std::string>{chip}) {
    std::string answer;
    // A keeper that is gone, refuses or does not answer in time is passed over, so one dead socket
    // does not hide what the others hold.
    if (Ask(dir, c, question, answer) == 0) take(c, answer);
  }
}

}  // namespace

std::vector<KeptLines> KeptLinesOf(const std::string& runtime_dir, const std::string& chip) {
  std::vector<KeptLines> all;
  AskEach(runtime_dir, chip, "list", [&all](const std::string& c, const std::string& answer) {
    for (const KeptLines& k : Entries(c, answer, "entry")) all.push_back(k);
  });
  return all;
}

std::vector<KeptLines> ReleaseKept(const std::string& runtime_dir, const std::string& chip,
                                   std::vector<KeptLines>& busy) {
  std::vector<KeptLines> released;
  AskEach(runtime_dir, chip, "release",
          [&released, &busy](const std::string& c, const std::string& answer) {
            // One answer can hold both kinds of line, so it is read twice, once for each.
            for (const KeptLines& k : Entries(c, answer, "released")) released.push_back(k);
            for (const KeptLines& k : Entries(c, answer, "busy")) busy.push_back(k);
          });
  return released;
}

std::string KeptText(const KeptLines& kept) {
  std::string text = kept.chip + " lines ";
  for (size_t n = 0; n < kept.lines.size(); ++n) {
    text += std::to_string(kept.lines[n]);
    text += n == 7 ? " out, " : n == 15 ? " in" : ",";
  }
  return text;
}

std::string KeeperSocket(const std::string& dir, const std::string& chip) {
  return dir + "/" + chip + ".sock";
}

int ConnectKeeper(const std::string& dir, const std::string& chip) {
  sockaddr_un address;
  if (!SafeChipName(chip)) return -EINVAL;
  if (!SocketAddress(KeeperSocket(dir, chip), address)) return -ENAMETOOLONG;
  // SEQPACKET keeps each message whole, so no length or end mark is sent, and it still reports
  // when the other side closes. CLOEXEC keeps the connection out of programs started later, which
  // would otherwise hold it open after this one ended.
  const int conn = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (conn < 0) return Failure();
  if (::connect(conn, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // Taken before close(), which may change errno.
    const int error = Failure();
    ::close(conn);
    return error;
  }
  if (!SameUser(conn)) {
    ::close(conn);
    return -EPERM;
  }
  return conn;
}

int StartKeeper(const std::string& dir, const std::string& chip, const std::string& keeper) {
  if (!SafeChipName(chip)) return -EINVAL;
  std::string program = keeper;
  if (program.empty()) {
    char self[4096];
    // readlink adds no terminating null, so the length it returns bounds the text. The part up to
    // the last '/' is kept: /opt/kit/run leads to /opt/kit/tolvane-keeper.
    const ssize_t size = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (size <= 0) return Failure();
    program.assign(self, static_cast<size_t>(size));
    program = program.substr(0, program.rfind('/') + 1) + "tolvane-keeper";
  }
  // Looked at before any fork, so that a missing program is told as -ENOENT; an exec that fails
  // later shows only as -EIO.
  if (::access(program.c_str(), X_OK) != 0) return Failure();
  // The keeper reports through this pipe. CLOEXEC keeps both ends from leaking into other programs
  // this process may start.
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return Failure();
  // Everything the child needs is made before the fork: between fork and exec
  // it calls only what is safe in a process that had threads.
  const std::string fd_text = "3";
  char* const argv[] = {const_cast<char*>("tolvane-keeper"), const_cast<char*>("serve"),
                        const_cast<char*>(dir.c_str()),      const_cast<char*>(chip.c_str()),
                        const_cast<char*>(fd_text.c_str()),  nullptr};
  const pid_t child = ::fork();
  if (child < 0) {
    const int error = Failure();
    ::close(ready[0]);
    ::close(ready[1]);
    return error;
  }
  if (child == 0) {
    // Twice forked, so that the keeper is no child of the program; in a
    // session of its own, so that the terminal's signals miss it.
    if (::fork() != 0) ::_exit(0);
    ::setsid();
    if (::dup2(ready[1], 3) < 0) ::_exit(127);
    ::execv(program.c_str(), argv);
    ::_exit(127);
  }
  ::close(ready[1]);
  int status = 0;
  // The first child exits right after its own fork, so this wait is short and leaves no zombie.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // The parent's write end is closed by now. If the keeper dies before it writes, or the second
  // fork or the exec fails, the pipe closes, poll wakes and read returns 0: -EIO at once instead
  // of the full wait.
  pollfd p{ready[0], POLLIN, 0};
  int polled;
  while ((polled = ::poll(&p, 1, kStartMs)) < 0 && errno == EINTR) {
  }
  char byte = 0;
  const ssize_t got = polled > 0 ? ::read(ready[0], &byte, 1) : 0;
  ::close(ready[0]);
  if (polled == 0) return -ETIMEDOUT;
  return got == 1 && byte == '1' ? 0 : -EIO;
}

int SendToKeeper(int conn, const std::string& message, int fd) {
  iovec io{const_cast<char*>(message.data()), message.size()};
  msghdr msg{};
  msg.msg_iov = &io;
  msg.msg_iovlen = 1;
  // A raw char array need not be aligned for the cmsghdr laid over it, hence alignas; CMSG_SPACE
  // counts the header and its padding too.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  // Without a descriptor msg_control stays null and plain text goes out. With one, the receiver
  // gets a descriptor of its own to the same open request, and the caller still owns and closes
  // `fd`.
  if (fd >= 0) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
  }
  ssize_t sent;
  // MSG_NOSIGNAL turns a closed peer into -EPIPE; the default SIGPIPE would end the calling
  // program.
  while ((sent = ::sendmsg(conn, &msg, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  return sent == static_cast<ssize_t>(message.size()) ? 0 : sent < 0 ? Failure() : -EIO;
}

int ReceiveFromKeeper(int conn, std::string& message, int* fd, int timeout_ms) {
  // Set before anything can fail, so that callers may test it after every return. It can hold a
  // descriptor even when an error is returned, and the caller must close that one.
  if (fd) *fd = -1;
  pollfd p{conn, POLLIN, 0};
  int polled;
  while ((polled = ::poll(&p, 1, timeout_ms)) < 0 && errno == EINTR) {
  }
  if (polled < 0) return Failure();
  if (polled == 0) return -ETIMEDOUT;
  std::string buffer(kMessageMax, '\0');
  iovec io{buffer.data(), buffer.size()};
  msghdr msg{};
  msg.msg_iov = &io;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t got;
  // The flag sets close-on-exec as the descriptor arrives, leaving no gap in which another
  // thread's exec could inherit it.
  while ((got = ::recvmsg(conn, &msg, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
  }
  if (got < 0) return Failure();
  // Passed descriptors are already open in this process, so they are collected before the checks
  // for an ended or cut message; returning earlier would leak them.
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    // On a 64-bit machine one descriptor gives (20 - 16) / 4 = 1. Padding makes the 24-byte buffer
    // large enough for two, so a second can arrive; the first is kept and the rest are closed.
    const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int passed;
      std::memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof passed);
      if (fd && *fd < 0) {
        *fd = passed;
      } else {
        ::close(passed);
      }
    }
  }
  if (got == 0) return -ECONNRESET;  // the other side went
  if (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) return -EMSGSIZE;
  message.assign(buffer.data(), static_cast<size_t>(got));
  return 0;
}

std::string LinesText(const PortLines& lines) {
  std::string text;
  for (unsigned line : lines) {
    if (!text.empty()) text += ' ';
    text += std::to_string(line);
  }
  return text;
}

bool ParseLines(const std::string& text, PortLines& lines) {
  const std::vector<std::string> w = Words(text);
  if (w.size() != lines.size()) return false;
  for (size_t n = 0; n < w.size(); ++n) {
    // Six digits at most keep stoul far from overflow, and the digit test turns away signs, so
    // stoul cannot throw here.
    if (w[n].empty() || w[n].size() > 6 ||
        !std::all_of(w[n].begin(), w[n].end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
    // Offsets are stored as they are checked: after a false return `lines` may hold the first few
    // new values and must not be used.
    lines[n] = static_cast<unsigned>(std::stoul(w[n]));
  }
  return true;
}

// ---- the keeper's process ----

namespace {

// One held request. The kernel keeps its lines and levels as long as a descriptor of it is open,
// so closing `fd` when no program has its own copy gives the lines back.
struct Entry {
  int fd;
  PortLines lines;
  int user = -1;  // the connection of the program using it
  int pid = 0;
};

bool Overlap(const PortLines& a, const PortLines& b) {
  for (unsigned x : a) {
    if (std::find(b.begin(), b.end(), x) != b.end()) return true;
  }
  return false;
}

class Keeper {
 public:
  Keeper(std::string dir, std::string chip) : dir_(std::move(dir)), chip_(std::move(chip)) {}

  // 0: listening; 1: another keeper of the chip runs; else -errno.
  int Listen() {
    const std::string lock = dir_ + "/" + chip_ + ".lock";
    lock_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock_ < 0) return Failure();
    // The kernel drops the lock when this process ends, even by a kill, so a held lock means a
    // live keeper. The file itself is left in place: a lock on a new file would not exclude the
    // holder of a removed one.
    if (::flock(lock_, LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK ? 1 : Failure();
    sockaddr_un address;
    if (!SocketAddress(KeeperSocket(dir_, chip_), address)) return -ENAMETOOLONG;
    ::unlink(address.sun_path);  // a dead keeper's: the lock is ours
    listen_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (listen_ < 0) return Failure();
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_, 16) != 0) {
      return Failure();
    }
    // The path is asked and not the descriptor: fstat on a socket gives the socket's own inode,
    // not that of the file bind() made. SocketStands compares against this pair.
    struct stat st {};
    if (::stat(address.sun_path, &st) != 0) return Failure();
    socket_ = {st.st_dev, st.st_ino};
    return 0;
  }

  void Serve() {
    // Nothing is held yet, so without this grace the first quiet second would end the keeper
    // before its starter had connected.
    uint64_t idle_until = Now() + kFirstKeepMs;
    for (;;) {
      std::vector<pollfd> polls{{listen_, POLLIN, 0}};
      for (int c : conns_) polls.push_back({c, POLLIN, 0});
      // The timeout makes the loop come round at least once a second, so that a vanished socket is
      // noticed even when no one speaks.
      const int polled = ::poll(polls.data(), polls.size(), kLookMs);
      if (polled < 0 && errno != EINTR) break;
      // A socket gone (the runtime directory removed at the session's end)
      // leaves no one a way to reach what is held: it is let go.
      if (!SocketStands()) return;
      if (polled == 0) {
        if (entries_.empty() && Now() >= idle_until) break;  // nothing held, and no one came
        continue;
      }
      // Handle may drop connections from conns_, so the loop walks the copy in `polls`. Accepting
      // comes after it: a new connection can get the number of one just closed and must not meet
      // that one's old events.
      for (size_t i = 1; i < polls.size(); ++i) {
        // A hang-up counts as well as input: Handle then reads the end of the connection and drops
        // it.
        if (polls[i].revents) Handle(polls[i].fd);
      }
      if (polls[0].revents & POLLIN) Accept();
      // The last program left and nothing is held, so the keeper ends without waiting for a quiet
      // second.
      if (entries_.empty() && conns_.empty()) break;
      if (!entries_.empty()) idle_until = Now() + kLookMs;  // once let go, a moment for the next
    }
    ::unlink(KeeperSocket(dir_, chip_).c_str());
    // Empty on each way here but a failed poll. The path went first, so no program can connect to
    // a keeper that is letting go.
    for (const Entry& e : entries_) ::close(e.fd);
  }

 private:
  void Accept() {
    const int conn = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) return;
    if (!SameUser(conn)) {
      ::close(conn);
      return;
    }
    conns_.push_back(conn);
  }

  // Reads one message and answers it on the same connection. Any receive error, the peer's end
  // included, drops the connection; an unknown or malformed message gets "what" and the connection
  // stays.
  void Handle(int conn) {
    std::string message;
    int fd = -1;
    // poll has already reported this connection ready, so a zero timeout is enough and one client
    // cannot stall the others.
    if (ReceiveFromKeeper(conn, message, &fd, 0) != 0) {
      if (fd >= 0) ::close(fd);
      Drop(conn);
      return;
    }
    const std::vector<std::string> w = Words(message);
    PortLines lines{};
    // Cuts one word off, twice: "keep 812 0 1 ..." gives "812 0 1 ..." and then "0 1 ...". With no
    // space, find gives npos, npos + 1 wraps to 0 and the text stays whole.
    const std::string rest = message.substr(std::min(message.size(), message.find(' ') + 1));
    const std::string after_pid = rest.substr(std::min(rest.size(), rest.find(' ') + 1));
    if (w.size() == 18 && w[0] == "keep" && fd >= 0 && ParseLines(after_pid, lines)) {
      // The kernel granted these lines anew, so a request kept for any of
      // them is dead (its chip went away and came back): it goes.
      for (auto it = entries_.begin(); it != entries_.end();) {
        if (!Overlap(it->lines, lines)) {
          ++it;
          continue;
        }
        ::close(it->fd);
        it = entries_.erase(it);
      }
      // From here the entry owns the descriptor. The sender counts as its user at once, so the
      // request cannot be given away while that program runs.
      entries_.push_back({fd, lines, conn, std::atoi(w[1].c_str())});
      SendToKeeper(conn, "ok");
      return;
    }
    // Only a well-formed keep may bring a descriptor; one beside any other message is closed here,
    // or it would stay open for good.
    if (fd >= 0) ::close(fd);
    if (w.size() == 18 && w[0] == "take" && ParseLines(after_pid, lines)) {
      Take(conn, std::atoi(w[1].c_str()), lines);
    } else if (w.size() == 1 && w[0] == "list") {
      std::string answer;
      for (const Entry& e : entries_) {
        answer += "entry " + std::to_string(e.pid) + " " + LinesText(e.lines) + "\n";
      }
      // An empty message would look to the receiver like a closed connection, so having nothing to
      // tell is said in a word.
      SendToKeeper(conn, answer.empty() ? "none\n" : answer);
    } else if (w.size() == 1 && w[0] == "release") {
      std::string answer;
      for (auto it = entries_.begin(); it != entries_.end();) {
        // Closing the keeper's copy would not free lines that a running program also holds; it
        // would only lose their levels when that program ends.
        const bool used = it->user >= 0;
        answer += std::string(used ? "busy " : "released ") + std::to_string(it->pid) + " " +
                  LinesText(it->lines) + "\n";
        if (used) {
          ++it;
          continue;
        }
        ::close(it->fd);
        it = entries_.erase(it);
      }
      SendToKeeper(conn, answer.empty() ? "none\n" : answer);
    } else {
      SendToKeeper(conn, "what");
    }
  }

  // The request of exactly `lines`, when no program uses it. Kept requests
  // that share some of the lines and that no program uses are let go, so
  // that the program can request its lines anew.
  void Take(int conn, int pid, const PortLines& lines) {
    // All entries are looked at before any is let go, so a "busy" answer leaves everything as it
    // was.
    for (const Entry& e : entries_) {
      if (e.user >= 0 && Overlap(e.lines, lines)) {
        SendToKeeper(conn, "busy " + std::to_string(e.pid));
        return;
      }
    }
    for (auto it = entries_.begin(); it != entries_.end();) {
      // The order counts too: the same offsets in another order would put the port's bits on other
      // lines, so such a request is let go below.
      if (it->lines == lines) {
        // The entry is marked used only once the descriptor has gone out. If sending fails it
        // stays free for the next program, and the keeper holds its own copy either way.
        if (SendToKeeper(conn, "given " + LinesText(lines), it->fd) == 0) {
          it->user = conn;
          it->pid = pid;
        }
        return;
      }
      if (Overlap(it->lines, lines)) {
        ::close(it->fd);
        it = entries_.erase(it);
        continue;
      }
      ++it;
    }
    SendToKeeper(conn, "none");
  }

  // A connection that went: the program using its entries ended.
  void Drop(int conn) {
    // The requests stay held. The mark must go before the close, because a later connection can
    // get the same number and would pass for the user.
    for (Entry& e : entries_) {
      if (e.user == conn) {
        e.user = -1;
        e.pid = 0;
      }
    }
    ::close(conn);
    conns_.erase(std::remove(conns_.begin(), conns_.end(), conn), conns_.end());
  }

  static uint64_t Now() {
    // Milliseconds since a fixed point, unmoved by changes to the wall clock: 12 s and 345678901
    // ns give 12345.
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000u + static_cast<uint64_t>(t.tv_nsec) / 1000000u;
  }
  bool SocketStands() const {
    struct stat st {};
    // Comparing device and inode makes another file at the same path count as gone, not just a
    // missing one.
    return ::stat(KeeperSocket(dir_, chip_).c_str(), &st) == 0 &&
           std::pair{st.st_dev, st.st_ino} == socket_;
  }

  std::string dir_, chip_;
  std::pair<dev_t, ino_t> socket_{};
  int lock_ = -1, listen_ = -1;
  std::vector<int> conns_;
  // No two entries share a line: keep removes what overlaps before it adds, so take finds at most
  // one exact match.
  std::vector<Entry> entries_;
};

}  // namespace

int RunKeeper(const std::string& dir, const std::string& chip, int ready) {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGHUP, SIG_IGN);
  ::signal(SIGINT, SIG_IGN);
  // Returning before the ready byte is enough to tell the starter: the pipe closes when the
  // process exits, and StartKeeper reads that as a failure.
  if (!SafeChipName(chip)) return 2;
  try {
    OwnDirectory(dir, "the line keeper's directory", true);
  } catch (const std::runtime_error&) {
    return 2;
  }
  Keeper keeper(dir, chip);
  const int listening = keeper.Listen();
  if (ready >= 0) {
    // '1' also stands for another keeper that holds the lock, since the starter needs a keeper to
    // talk to, not this one in particular.
    const char byte = listening >= 0 ? '1' : '0';
    // A failed write is let pass: with the starter gone, the keeper can still serve other
    // programs.
    if (::write(ready, &byte, 1) != 1) {
    }
    ::close(ready);
  }
  if (listening != 0) return listening == 1 ? 0 : 1;
  keeper.Serve();
  return 0;
}

}  // namespace platform::linux_os
