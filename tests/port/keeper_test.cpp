// The line keeper's own process (tolvane-keeper) over its real socket: what it
// holds, gives, refuses and lets go, and the directory it lives in. An
// eventfd stands in for a line request: the keeper holds any descriptor, and
// a shared counter shows that what comes back is the same open request.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

#include "platform/linux/port/gpio_keeper.h"
#include "tests/port/temp_dir.h"

namespace {

using platform::linux_os::ConnectKeeper;
using platform::linux_os::KeeperDir;
using platform::linux_os::KeptLines;
using platform::linux_os::PortLines;
using platform::linux_os::ReceiveFromKeeper;
using platform::linux_os::SendToKeeper;
using port_test::TempDir;
using ::testing::HasSubstr;

constexpr const char* kChip = "gpiochip0";
const PortLines kLines = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
const PortLines kOtherLayout = {8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7};
const PortLines kElsewhere = {20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35};

// Removes a directory once this process ends, however it ends: a failed
// assertion, Ctrl-C, or the SIGKILL that ends a test past its timeout. A
// keeper lets go of what it holds once its socket is gone, so none outlives
// the test that started it. A shell in a process group of its own (out of
// reach of Ctrl-C) waits for the end of a pipe that only this process holds.
class RemovedAtOurEnd {
 public:
  explicit RemovedAtOurEnd(const std::string& dir) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    const char* argv[] = {"sh", "-c", "read -r _; rm -rf -- \"$0\"", dir.c_str(), nullptr};
    if (::posix_spawn(&shell_, "/bin/sh", &actions, &attr, const_cast<char**>(argv), environ) !=
        0) {
      shell_ = -1;
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[0]);
    held_ = ends[1];
  }
  ~RemovedAtOurEnd() {
    if (held_ >= 0) ::close(held_);
    if (shell_ > 0) ::waitpid(shell_, nullptr, 0);
  }
  RemovedAtOurEnd(const RemovedAtOurEnd&) = delete;
  RemovedAtOurEnd& operator=(const RemovedAtOurEnd&) = delete;
  bool Armed() const { return shell_ > 0; }

 private:
  pid_t shell_ = -1;
  int held_ = -1;
};

// A keeper started in a private runtime directory. The keeper reads a closed
// connection before it accepts the next one, so a question asked after a
// program's end sees that end, with no wait.
struct Rig {
  TempDir runtime;
  RemovedAtOurEnd guard{runtime.path()};
  std::string dir = KeeperDir(runtime.path());

  int Start() {
    EXPECT_TRUE(guard.Armed()) << "nothing would remove the directory were this test killed";
    return platform::linux_os::StartKeeper(dir, kChip,
                                           std::string(KIT_BIN_DIR) + "/tolvane-keeper");
  }
  // A program's connection: "keep" or "take" for `lines`, the answer, and
  // the descriptor that came with it.
  struct Program {
    int conn = -1;
    std::string answer;
    int fd = -1;
    ~Program() {
      if (fd >= 0) ::close(fd);
      if (conn >= 0) ::close(conn);
    }
    void End() {
      ::close(conn);
      conn = -1;
    }
  };
  std::unique_ptr<Program> Ask(const std::string& verb, const PortLines& lines, int pid,
                               int give = -1) {
    auto p = std::make_unique<Program>();
    p->conn = ConnectKeeper(dir, kChip);
    EXPECT_GE(p->conn, 0) << std::strerror(-p->conn);
    const std::string message =
        verb + " " + std::to_string(pid) + " " + platform::linux_os::LinesText(lines);
    EXPECT_EQ(SendToKeeper(p->conn, message, give), 0);
    EXPECT_EQ(ReceiveFromKeeper(p->conn, p->answer, &p->fd, 3000), 0);
    return p;
  }
  std::vector<KeptLines> Kept() { return platform::linux_os::KeptLinesOf(runtime.path()); }
  // The keeper ends on its own; true once its socket is gone.
  bool Ended() {
    for (int i = 0; i < 300; ++i) {
      struct stat st {};
      if (::lstat(platform::linux_os::KeeperSocket(dir, kChip).c_str(), &st) != 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

uint64_t Count(int fd) {
  uint64_t value = 0;
  return ::read(fd, &value, sizeof value) == sizeof value ? value : 0;
}

TEST(GpioKeeperProcess, HoldsARequestAfterItsProgramAndHandsTheSameOneOver) {
  Rig rig;
  ASSERT_EQ(rig.Start(), 0);
  const int request = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  auto first = rig.Ask("keep", kLines, 111, request);
  EXPECT_EQ(first->answer, "ok");
  ASSERT_EQ(rig.Kept().size(), 1u);
  EXPECT_EQ(rig.Kept()[0].pid, 111);
  EXPECT_EQ(rig.Kept()[0].lines, kLines);
  EXPECT_EQ(platform::linux_os::KeptText(rig.Kept()[0]),
            "gpiochip0 lines 0,1,2,3,4,5,6,7 out, 8,9,10,11,12,13,14,15 in");

  // The program ends (its own descriptor closed, as the kernel does at exit).
  const uint64_t mark = 5;
  ASSERT_EQ(::write(request, &mark, sizeof mark), static_cast<ssize_t>(sizeof mark));
  ::close(request);
  first->End();
  ASSERT_EQ(rig.Kept().size(), 1u) << "still held between programs";
  EXPECT_EQ(rig.Kept()[0].pid, 0);

  auto next = rig.Ask("take", kLines, 222);
  EXPECT_EQ(next->answer, "given " + platform::linux_os::LinesText(kLines));
  ASSERT_GE(next->fd, 0);
  EXPECT_EQ(Count(next->fd), mark) << "the very request the first program made";
  EXPECT_EQ(rig.Kept()[0].pid, 222);

  // While it runs: another program is told who has the lines; a release leaves them.
  auto third = rig.Ask("take", kLines, 333);
  EXPECT_EQ(third->answer, "busy 222");
  EXPECT_LT(third->fd, 0);
  std::vector<KeptLines> busy;
  EXPECT_TRUE(platform::linux_os::ReleaseKept(rig.runtime.path(), "", busy).empty());
  ASSERT_EQ(busy.size(), 1u);
  EXPECT_EQ(busy[0].pid, 222);

  // Lines elsewhere on the chip are another program's business.
  auto elsewhere = rig.Ask("take", kElsewhere, 444);
  EXPECT_EQ(elsewhere->answer, "none");

  next->End();
  busy.clear();
  const std::vector<KeptLines> released =
      platform::linux_os::ReleaseKept(rig.runtime.path(), kChip, busy);
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(released[0].lines, kLines);
  EXPECT_TRUE(busy.empty());
  third.reset();
  elsewhere.reset();
  EXPECT_TRUE(rig.Ended()) << "a keeper that holds nothing ends";
  EXPECT_TRUE(rig.Kept().empty());
}

TEST(GpioKeeperProcess, KeptLinesOfAnotherLayoutAreLetGoForTheProgramThatAsks) {
  Rig rig;
  ASSERT_EQ(rig.Start(), 0);
  const int request = ::eventfd(0, EFD_CLOEXEC);
  rig.Ask("keep", kLines, 111, request)->End();
  ::close(request);
  auto other = rig.Ask("take", kOtherLayout, 222);
  EXPECT_EQ(other->answer, "none");
  EXPECT_TRUE(rig.Kept().empty()) << "so that the program can request its lines anew";
}

TEST(GpioKeeperProcess, ARequestGrantedAnewReplacesADeadOneOfItsLines) {
  // The chip went away and came back: the kernel grants the lines again, and
  // what the keeper held for them is dead.
  Rig rig;
  ASSERT_EQ(rig.Start(), 0);
  const int dead = ::eventfd(1, EFD_CLOEXEC | EFD_NONBLOCK);
  rig.Ask("keep", kLines, 111, dead)->End();
  ::close(dead);
  const int fresh = ::eventfd(7, EFD_CLOEXEC | EFD_NONBLOCK);
  rig.Ask("keep", kLines, 222, fresh)->End();
  ::close(fresh);
  ASSERT_EQ(rig.Kept().size(), 1u);
  auto next = rig.Ask("take", kLines, 333);
  ASSERT_GE(next->fd, 0);
  EXPECT_EQ(Count(next->fd), 7u) << "the fresh request, not the dead one";
  next->End();
  std::vector<KeptLines> busy;
  EXPECT_EQ(platform::linux_os::ReleaseKept(rig.runtime.path(), "", busy).size(), 1u);
  EXPECT_TRUE(rig.Ended());
}

TEST(GpioKeeperProcess, ASocketRemovedLetsGoOfWhatIsHeld) {
  // The runtime directory goes at the session's end: no one could reach the
  // keeper to let go, so it lets go itself. A pipe stands in for the request:
  // its reading end sees the keeper's copy close.
  Rig rig;
  ASSERT_EQ(rig.Start(), 0);
  int pipe_ends[2];
  ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
  rig.Ask("keep", kLines, 111, pipe_ends[1])->End();
  ::close(pipe_ends[1]);
  ASSERT_EQ(rig.Kept().size(), 1u);
  ASSERT_EQ(::unlink(platform::linux_os::KeeperSocket(rig.dir, kChip).c_str()), 0);
  pollfd p{pipe_ends[0], POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1) << "the keeper still holds its copy";
  char byte;
  EXPECT_EQ(::read(pipe_ends[0], &byte, 1), 0);
  ::close(pipe_ends[0]);
}

TEST(GpioKeeperProcess, NoneOutlivesATestKilledWhileItHolds) {
  // The rig in a child that SIGKILL ends while its keeper holds a request, as
  // ctest ends a test past its timeout. A pipe stands in for the request.
  int pipe_ends[2];
  ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_ends[0]);
    Rig rig;
    if (rig.Start() != 0 || rig.Ask("keep", kLines, 111, pipe_ends[1])->answer != "ok") ::_exit(1);
    ::close(pipe_ends[1]);
    ::raise(SIGKILL);
  }
  ::close(pipe_ends[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the keeper was not given the request";
  pollfd p{pipe_ends[0], POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1) << "the keeper still holds its copy";
  char byte;
  EXPECT_EQ(::read(pipe_ends[0], &byte, 1), 0);
  ::close(pipe_ends[0]);
}

TEST(GpioKeeperProcess, OneKeeperPerChipAndAStaleSocketIsReplaced) {
  Rig rig;
  // A dead keeper's socket: nothing listens on it.
  const std::string socket_path = platform::linux_os::KeeperSocket(rig.dir, kChip);
  const int stale = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(stale);
  EXPECT_EQ(ConnectKeeper(rig.dir, kChip), -ECONNREFUSED);

  ASSERT_EQ(rig.Start(), 0);
  const int request = ::eventfd(0, EFD_CLOEXEC);
  auto first = rig.Ask("keep", kLines, 111, request);
  ::close(request);
  EXPECT_EQ(first->answer, "ok");
  // A second start finds the first keeper and leaves it be.
  EXPECT_EQ(rig.Start(), 0);
  ASSERT_EQ(rig.Kept().size(), 1u);
  std::vector<KeptLines> busy;
  first->End();
  EXPECT_EQ(platform::linux_os::ReleaseKept(rig.runtime.path(), "", busy).size(), 1u);
  EXPECT_TRUE(rig.Ended());
}

TEST(GpioKeeperProcess, ItsDirectoryIsTheUsersOwnAndNoLink) {
  struct Case {
    const char* name;
    std::function<void(const std::string& runtime)> make;
    const char* refused;  // nullptr: accepted
  } cases[] = {
      {"made when missing", [](const std::string&) {}, nullptr},
      {"in a runtime directory others may read",
       [](const std::string& runtime) { ASSERT_EQ(::chmod(runtime.c_str(), 0755), 0); }, nullptr},
      {"a symbolic link",
       [](const std::string& runtime) {
         ASSERT_EQ(::symlink("/tmp", (runtime + "/gpio").c_str()), 0);
       },
       "is a symbolic link, which is refused"},
      {"a file", [](const std::string& runtime) { std::ofstream(runtime + "/gpio") << "x"; },
       "is not a directory"},
      {"open to others",
       [](const std::string& runtime) { ASSERT_EQ(::mkdir((runtime + "/gpio").c_str(), 0755), 0); },
       "is open to other users"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir runtime;
    c.make(runtime.path());
    if (!c.refused) {
      EXPECT_EQ(KeeperDir(runtime.path()), runtime / "gpio");
      struct stat st {};
      ASSERT_EQ(::lstat((runtime / "gpio").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0700u);
      continue;
    }
    try {
      KeeperDir(runtime.path());
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), HasSubstr(runtime / "gpio" + " " + c.refused));
    }
  }
}

}  // namespace
