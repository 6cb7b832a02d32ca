// A pause on the Linux console read as keycodes watches the keys throughout,
// however long it is, and hands each over as it comes: a Ctrl-C typed during
// Lumivex's two-second start-up pause acts at once. A pause on time ends at
// its deadline, never before, and watches the input as any pause does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "platform/linux/clock.h"

namespace platform::linux_os {
namespace {

// Takes one byte each time the pause says the input is readable.
class OneByteWatch : public InputWatch {
 public:
  explicit OneByteWatch(int fd) : InputWatch(true), fd_(fd) {}
  bool KeyWaiting() override { return false; }
  uint8_t NextKey() override { return 0; }
  void WaitForKey() override {}
  int WatchFd() override { return ours ? fd_ : -1; }
  void Watched(bool readable) override {
    if (!readable) return;
    char c;
    if (::read(fd_, &c, 1) == 1) taken += c;
  }

  bool ours = true;
  std::string taken;

 private:
  int fd_;
};

TEST(ConsolePause, HandsOverEveryKeyDuringAPauseLongerThanAShortWatch) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ASSERT_EQ(::write(fds[1], "ab", 2), 2);
  OneByteWatch watch(fds[0]);
  LinuxClock clock;
  clock.SetInputWatch(&watch);
  clock.PauseMs(20);
  EXPECT_EQ(watch.taken, "ab");

  // While the console is not ours (stopped, then continued in the
  // background) the pause reads nothing.
  ASSERT_EQ(::write(fds[1], "c", 1), 1);
  watch.ours = false;
  clock.PauseMs(5);
  EXPECT_EQ(watch.taken, "ab");
  ::close(fds[0]);
  ::close(fds[1]);
}

// Only lower bounds: how close to its deadline a pause ends is the
// benchmark's to show.
TEST(OnTimePause, EndsNoEarlierThanItsDeadlineAndWatchesTheInput) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  OneByteWatch watch(fds[0]);
  LinuxClock clock;
  clock.SetInputWatch(&watch);
  const int64_t start = MonotonicNs();
  clock.RestartChain();
  // 0 ms keeps the chain; 1 ms is shorter than the part watched on the clock.
  const struct {
    uint16_t ms;
    int64_t due_ms;  // from the start of the chain
  } pauses[] = {{4, 4}, {4, 8}, {0, 8}, {1, 9}, {4, 13}, {4, 17}};
  for (const auto& p : pauses) {
    clock.PauseOnTimeMs(p.ms);
    EXPECT_GE(MonotonicNs(), start + p.due_ms * 1000000) << "due at " << p.due_ms << " ms";
  }
  // It watched the input as a pause does: the byte was handed over.
  EXPECT_EQ(watch.taken, "x");
  ::close(fds[0]);
  ::close(fds[1]);
}

int64_t KernelMonotonicNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Once a clock is made, the time is read from the kernel's vDSO where it has
// one: it is still the C library's CLOCK_MONOTONIC, read between two of its
// readings every time, and a pause's deadline keeps to it.
TEST(ClockReading, IsTheKernelsMonotonicClock) {
  LinuxClock clock;
#if defined(__x86_64__) || defined(__aarch64__)
  // Found in the vDSO's own tables, not left to the library's path.
  EXPECT_TRUE(UseVdsoClock());
#endif
  for (int i = 0; i < 1000; ++i) {
    const int64_t before = KernelMonotonicNs();
    const int64_t ours = MonotonicNs();
    const int64_t after = KernelMonotonicNs();
    ASSERT_LE(before, ours) << i;
    ASSERT_LE(ours, after) << i;
  }
  const int64_t start = KernelMonotonicNs();
  clock.PauseMs(20);
  EXPECT_GE(KernelMonotonicNs() - start, 20000000 - 1000000);
}

}  // namespace
}  // namespace platform::linux_os
