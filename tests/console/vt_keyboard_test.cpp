// The keyboard on a virtual console, on a fake console: keys, the platform's
// signal keys (also during pauses), switching consoles and coming back.
#include "platform/linux/keyboard/vt_keyboard.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <deque>
#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace platform::linux_os {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kCtrl = 29, kShift = 42, kAlt = 56, kC = 46, kA = 30, kF1 = 59, kF2 = 60,
                  kEsc = 1;
uint8_t Up(uint8_t keycode) {
  return static_cast<uint8_t>(keycode | 0x80);
}

// Input arrives in reads as scripted; past the script, waits time out (a
// pause ends) on a virtual clock, and a wait that never ends is a failing test.
class FakeVtDevice : public VtDevice {
 public:
  bool Active() override {
    if (!active && brought_forward) active = true;  // noticed when it looks
    return active;
  }
  bool Retook() override {
    ++mode_looks;
    if (!mode_lost) return false;
    mode_lost = false;
    reads.erase(reads.begin(), reads.begin() + foreign);  // the input is flushed
    foreign = 0;
    reentered = true;
    return true;
  }
  bool TakeReentered() override { return std::exchange(reentered, false); }
  int WaitReadable(const timespec* deadline) override {
    ++waits;
    if (!reads.empty()) return 1;
    if (deadline == nullptr || waits > 1000) {
      throw std::runtime_error("waits for a key that never comes");
    }
    const int64_t until =
        static_cast<int64_t>(deadline->tv_sec) * 1000 + deadline->tv_nsec / 1000000;
    if (until > now_ms) now_ms = until;
    if (on_wait) on_wait();
    return 0;
  }
  int Nap(int ms) override {
    if (++waits > 1000) throw std::runtime_error("naps for ever");
    now_ms += ms;
    if (on_wait) on_wait();
    return 0;
  }
  int64_t NowMs() override { return now_ms; }
  ssize_t Read(uint8_t* buffer, size_t size) override {
    if (reads.empty()) return at_end ? 0 : -1;
    Bytes chunk = reads.front();
    reads.pop_front();
    if (foreign > 0) --foreign;
    if (chunk.size() > size) throw std::runtime_error("chunk too large");
    std::copy(chunk.begin(), chunk.end(), buffer);
    if (chunk.empty()) return 0;  // the end of input
    return static_cast<ssize_t>(chunk.size());
  }
  void Signal(int sig) override { signals.push_back(sig); }
  void Activate(int console) override { activated.push_back(console); }
  int Fd() override { return kFd; }

  static constexpr int kFd = 7;

  std::deque<Bytes> reads;
  bool active = true;
  bool reentered = false;
  bool at_end = false;
  bool brought_forward = false;  // the next look finds the console ours
  bool mode_lost = false;        // the next look at the mode finds it reset
  long foreign = 0;              // the first reads came in that other mode
  int mode_looks = 0;
  int64_t now_ms = 1000;
  std::function<void()> on_wait;  // what happens while a wait sleeps
  int waits = 0;
  std::vector<int> signals;
  std::vector<int> activated;
};

Bytes TakeAll(VtKeyboard& k) {
  Bytes keys;
  while (k.KeyWaiting()) keys.push_back(k.NextKey());
  return keys;
}

TEST(VtKeyboard, GivesKeysFromEveryReadAndLeavesNoneBehind) {
  FakeVtDevice d;
  d.reads = {{kShift, kF1}, {Up(kF1), Up(kShift), kA}, {Up(kA), kEsc}};
  VtKeyboard k(d, UsKeymap());
  EXPECT_EQ(TakeAll(k), (Bytes{0, 84, 'a', 27}));
  EXPECT_TRUE(d.reads.empty());
}

TEST(VtKeyboard, WaitForKeyLeavesTheKeyToTake) {
  FakeVtDevice d;
  d.reads = {{kShift}, {Up(kShift)}, {kA}};
  VtKeyboard k(d, UsKeymap());
  k.WaitForKey();
  EXPECT_TRUE(k.KeyWaiting());
  EXPECT_EQ(k.NextKey(), 'a');
}

TEST(VtKeyboard, SignalKeysActAndAreNoKeys) {
  struct Case {
    const char* name;
    uint8_t key;
    int signal;
  };
  for (const Case& c :
       {Case{"Ctrl-C", kC, SIGINT}, Case{"Ctrl-\\", 43, SIGQUIT}, Case{"Ctrl-Z", 44, SIGTSTP}}) {
    FakeVtDevice d;
    d.reads = {{kCtrl, c.key, Up(c.key), Up(kCtrl)}};
    VtKeyboard k(d, UsKeymap());
    EXPECT_FALSE(k.KeyWaiting()) << c.name;
    EXPECT_EQ(d.signals, std::vector<int>{c.signal}) << c.name;
  }
}

TEST(VtKeyboard, APauseWatchesTheKeysAndTakesThemAtOnce) {
  FakeVtDevice d;
  d.reads = {{kA, Up(kA)}, {kCtrl, kC}};
  VtKeyboard k(d, UsKeymap());
  EXPECT_TRUE(k.MustWatch());
  EXPECT_EQ(k.WatchFd(), FakeVtDevice::kFd);
  k.Watched(true);  // the pause's wait saw input, twice
  k.Watched(true);
  EXPECT_EQ(d.signals, std::vector<int>{SIGINT});
  EXPECT_EQ(TakeAll(k), Bytes{'a'});  // the key typed during the pause waits
}

TEST(VtKeyboard, NothingIsWatchedOrReadWhileTheConsoleIsNotOursOrAtTheEnd) {
  FakeVtDevice stopped;
  stopped.active = false;
  stopped.reads = {{kA}};
  VtKeyboard k1(stopped, UsKeymap());
  EXPECT_EQ(k1.WatchFd(), -1);
  k1.Watched(true);
  EXPECT_FALSE(k1.KeyWaiting());
  EXPECT_EQ(stopped.reads.size(), 1u);

  FakeVtDevice ended;
  ended.reads = {{}};
  VtKeyboard k2(ended, UsKeymap());
  EXPECT_FALSE(k2.KeyWaiting());
  EXPECT_EQ(k2.WatchFd(), -1);
}

TEST(VtKeyboard, SwitchesConsolesAndForgetsTheKeysHeldWhenBack) {
  FakeVtDevice d;
  // Ctrl-Alt-F2 leaves; back with Alt-F1 on the other console, whose
  // releases come here; then F1.
  d.reads = {{kCtrl, kAlt, kF2}, {Up(kAlt), Up(kF1), kF1, Up(kF1)}};
  VtKeyboard k(d, UsKeymap());
  EXPECT_EQ(TakeAll(k), (Bytes{0, 59}));
  EXPECT_EQ(d.activated, std::vector<int>{2});
}

TEST(VtKeyboard, ForgetsTheKeysHeldWhenTheConsoleIsTakenAgain) {
  FakeVtDevice d;
  d.reads = {{kShift}};
  VtKeyboard k(d, UsKeymap());
  EXPECT_FALSE(k.KeyWaiting());
  // Stopped with Shift held; Shift was released while stopped; continued.
  d.reentered = true;
  d.reads = {{kF1, Up(kF1)}};
  EXPECT_EQ(TakeAll(k), (Bytes{0, 59}));
}

// A job started in the background and brought forward with no continue
// (bash's fg of a running job): the wait looks again and reads the keys.
TEST(VtKeyboard, ReadsOnceBroughtForwardWithoutAContinue) {
  FakeVtDevice d;
  d.active = false;
  d.reads = {{kF1, Up(kF1)}};
  VtKeyboard k(d, UsKeymap());
  EXPECT_FALSE(k.KeyWaiting());
  d.on_wait = [&d] { d.brought_forward = true; };
  EXPECT_EQ(k.NextKey(), 0);
  EXPECT_EQ(k.NextKey(), 59);
}

// Alt-SysRq-R reset the mode: the read's bytes are no keycodes and the Alt
// held before it was released unseen. Found after a read, or by a look while
// nothing is read; the keys after it are read as they are.
TEST(VtKeyboard, TakesTheModeAgainWhenSomethingResetIt) {
  FakeVtDevice d;
  d.reads = {{kAlt}};
  VtKeyboard k(d, UsKeymap());
  EXPECT_FALSE(k.KeyWaiting());
  // Found after the read: F1 typed in the other mode is lost, the next read.
  d.mode_lost = true;
  d.foreign = 1;
  d.reads = {{0x1b, '[', '[', 'A'}, {kF1, Up(kF1)}};
  EXPECT_EQ(TakeAll(k), (Bytes{0, 59}));  // F1, not Alt-F1
  EXPECT_TRUE(d.reads.empty());

  FakeVtDevice idle;
  idle.reads = {{kAlt}};
  VtKeyboard k2(idle, UsKeymap());
  EXPECT_FALSE(k2.KeyWaiting());
  idle.mode_lost = true;
  // A wait for a key looks at the mode while nothing comes; then F1 comes.
  idle.on_wait = [&idle] {
    if (!idle.mode_lost && idle.reads.empty()) idle.reads = {{kF1, Up(kF1)}};
  };
  EXPECT_EQ(k2.NextKey(), 0);
  EXPECT_EQ(k2.NextKey(), 59);
  // Looks at the mode while polled come at most every kModeLookMs.
  const int looks = idle.mode_looks;
  for (int i = 0; i < 50; ++i) k2.KeyWaiting();
  EXPECT_LE(idle.mode_looks - looks, 1);
}

}  // namespace
}  // namespace platform::linux_os
