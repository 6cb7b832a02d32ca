// The help screen's wait for a key, on the terminal keyboard with its
// poll(2) answered by the test: between the key that opens the help and the
// key that closes it, the keyboard makes one call, and that call blocks.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/fake/fake_platform.h"
#include "platform/linux/keyboard/keyboard.h"
#include "programs/Lumivex/lumivex.h"

namespace {

using platform::fake::FakePlatform;
using platform::fake::FakeTimeout;
using platform::fake::kMs;
using platform::linux_os::TerminalKeyboard;

TEST(HelpScreen, WaitsForTheKeyInOneBlockingCall) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  FakePlatform f;
  TerminalKeyboard keyboard(pipe_fds[0], "xterm-256color", true);
  keyboard.SetConsole(&f.console);

  // The keys: '?' typed at 2.6 s, ESC at 5 s: it closes the help, and the
  // loop's next pass takes it and quits. A key arrives when the virtual clock
  // reaches it.
  struct Typed {
    uint64_t at_us;
    char key;
  };
  const std::vector<Typed> typed = {{2600 * kMs, '?'}, {5000 * kMs, '\x1b'}};
  size_t next = 0;
  struct Call {
    int timeout_ms;
    size_t typed_before, typed_after;  // keys typed when the call began and ended
    bool help_shown;
  };
  std::vector<Call> calls;
  keyboard.SetPoll([&](pollfd* fds, nfds_t count, int timeout_ms) {
    // A wait on empty input lasts until the next key or its timeout; a look takes no time.
    const size_t before = next;
    const bool help = platform::fake::RowText(f.screen(), 1, 1, 21) == "********** Lumivex HE";
    pollfd look{pipe_fds[0], POLLIN, 0};
    if (timeout_ms != 0 && ::poll(&look, 1, 0) == 0) {
      uint64_t until = next < typed.size() ? typed[next].at_us : f.clock.limit_us;
      if (timeout_ms > 0) until = std::min(until, f.clock.NowUs() + timeout_ms * kMs);
      if (until > f.clock.NowUs()) f.clock.Advance(until - f.clock.NowUs());
    }
    while (next < typed.size() && typed[next].at_us <= f.clock.NowUs()) {
      EXPECT_EQ(::write(pipe_fds[1], &typed[next].key, 1), 1);
      ++next;
    }
    calls.push_back({timeout_ms, before, next, help});
    if (calls.size() > 100000) throw FakeTimeout("the keyboard keeps polling");
    return ::poll(fds, count, 0);
  });

  platform::Platform p{f.port,    f.clock,  f.console,  keyboard,
                       f.speaker, f.system, f.launcher, f.files};
  EXPECT_EQ(platform::RunMain(p, LumivexMain), 0);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);

  // The calls made while the help screen showed and its key was still to come.
  std::vector<Call> waits;
  for (const Call& c : calls) {
    if (c.help_shown && c.typed_before == 1) waits.push_back(c);
  }
  ASSERT_EQ(waits.size(), 1u) << "one call while the help screen waits";
  EXPECT_LT(waits[0].timeout_ms, 0) << "and it blocks";
  EXPECT_EQ(waits[0].typed_after, 2u) << "until the key comes";
}

}  // namespace
