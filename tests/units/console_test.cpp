/*
 * Exercises the in-memory Screen first, then a Console that feeds a recording fake sink, then a
 * whole program run that fails. The Screen tests write text and read cells back by column and row,
 * both counted from 1. The Console test follows Present: in line form it hands text to the sink
 * and flushes, and after the first full-screen operation it presents the model instead. The last
 * test checks that the same update has happened before a run-time error line is printed.
 */
#include "platform/console.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_platform.h"
#include "platform/runtime.h"

namespace {

using platform::Console;
using platform::kDefaultColour;
using platform::Screen;
using platform::fake::FakeConsoleSink;
using platform::fake::RowText;

TEST(Screen, WriteMovesTheCursorAndWrapsAtColumn80) {
  Screen s;
  s.SetForeground(14);
  s.SetBackground(1);
  s.MoveCursor(78, 3);
  // Columns 78 to 80 take "abc"; the "d" wraps to column 1 of row 4, which leaves the cursor at
  // column 2.
  s.Write("abcd");
  EXPECT_EQ(RowText(s, 3, 78, 3), "abc");
  EXPECT_EQ(RowText(s, 4, 1, 1), "d");
  EXPECT_EQ(s.CursorColumn(), 2);
  EXPECT_EQ(s.CursorRow(), 4);
  EXPECT_EQ(s.At(79, 3).fg, 14);
  EXPECT_EQ(s.At(79, 3).bg, 1);
}

TEST(Screen, LineEndErasesNothingAndOnlyTheBottomRowScrolls) {
  Screen s;
  s.MoveCursor(1, 5);
  s.Write("keep");
  s.MoveCursor(3, 5);
  s.EndLine();
  EXPECT_EQ(RowText(s, 5, 1, 4), "keep");
  EXPECT_EQ(s.CursorColumn(), 1);
  EXPECT_EQ(s.CursorRow(), 6);

  s.MoveCursor(1, 1);
  s.Write("top");
  s.MoveCursor(1, 25);
  s.Write("bottom");
  s.EndLine();
  EXPECT_EQ(s.CursorRow(), 25);
  // Only this second EndLine scrolls: "bottom" moves from row 25 to 24, "keep" from 5 to 4, and
  // "top" leaves the screen.
  EXPECT_EQ(RowText(s, 24, 1, 6), "bottom");
  EXPECT_EQ(RowText(s, 4, 1, 4), "keep");
  EXPECT_EQ(RowText(s, 25, 1, 6), "      ");
  EXPECT_EQ(s.Scrolls(), 1u);
}

TEST(Screen, ColoursAndCursorRules) {
  Screen s;
  // 12 is 1100 in binary, so its low three bits give 4; 8 is 1000 and gives 0.
  s.SetBackground(12);
  EXPECT_EQ(s.Background(), 4) << "only the low three bits count";
  s.SetBackground(8);
  EXPECT_EQ(s.Background(), 0);
  s.SetForeground(14);
  s.SetBackground(1);
  s.ClearScreen();
  EXPECT_EQ(s.At(80, 25), (platform::Cell{' ', 14, 1}));
  s.MoveCursor(10, 10);
  // Each pair breaks one bound of columns 1 to 80 or rows 1 to 25, and the whole move is dropped,
  // not clamped.
  for (auto [c, r] : {std::pair{0, 1}, {81, 1}, {1, 0}, {1, 26}}) s.MoveCursor(c, r);
  EXPECT_EQ(s.CursorColumn(), 10) << "outside the screen is ignored";
  EXPECT_EQ(s.CursorRow(), 10);
  s.Reset();
  EXPECT_EQ(s.At(1, 1), (platform::Cell{' ', kDefaultColour, kDefaultColour}));
  EXPECT_EQ(s.CursorRow(), 1);
}

TEST(Console, LineFormUntilTheFirstFullScreenOperation) {
  FakeConsoleSink sink;
  Console console(sink);
  console.Write("one");
  console.EndLine();
  console.Present();
  EXPECT_EQ(sink.text, "one\n");
  EXPECT_EQ(sink.flushes, 1);
  EXPECT_FALSE(console.FullScreen());
  console.SetBackground(1);
  console.Write("two");
  console.Present();
  EXPECT_TRUE(console.FullScreen());
  EXPECT_EQ(sink.text, "one\n") << "the model is the truth from here on";
  EXPECT_EQ(sink.presents, 1);
  console.RestoreTextMode();
  EXPECT_FALSE(console.FullScreen());
  EXPECT_EQ(sink.restores, 1);
}

}  // namespace

namespace {

// Notes how far the console had been brought up to date when each error line came.
class NotingSystem : public platform::fake::FakeSystem {
 public:
  explicit NotingSystem(const FakeConsoleSink& sink) : sink_(sink) {}
  void ErrorLine(std::string_view text) override {
    FakeSystem::ErrorLine(text);
    // The sum serves both modes: line form counts as a flush, a full screen as a present.
    updates_before.push_back(sink_.flushes + sink_.presents);
    closed_below.push_back(sink_.closes == 1 ? sink_.closed_below : -1);
  }
  std::vector<int> updates_before;
  std::vector<int> closed_below;  // -1: not closed before the line

 private:
  // A reference, so that each error line sees the sink's counts at that moment; the sink must
  // outlive this object.
  const FakeConsoleSink& sink_;
};

// A run-time error line comes after the program's own lines reached the
// terminal, in line form and on a full screen alike; on a full screen right
// below its last row that holds something (the title and the line: row 2).
TEST(RunTimeError, TheConsoleIsUpToDateBeforeItsLine) {
  for (const bool full_screen : {false, true}) {
    platform::fake::FakePlatform f;
    NotingSystem system(f.sink);
    platform::Platform p = f.platform();
    // The same fake platform with only the system replaced, so that the error line from RunMain
    // lands in the recorder.
    platform::Platform noting{p.port,    p.clock, p.console,  p.keyboard,
                              p.speaker, system,  p.launcher, p.files};
    const int code = platform::RunMain(noting, [&](platform::Platform& q) -> int {
      if (full_screen) q.console.ClearScreen();
      q.console.WriteLine("Find the Dang Switch and turn it ON!!!");
      q.console.WriteLine("**ERROR**  Cannot ReWrite Linefile d:\\oneline.txt");
      platform::RunTimeError(105);
    });
    EXPECT_EQ(code, 105);
    ASSERT_EQ(system.updates_before.size(), 1u);
    EXPECT_EQ(system.updates_before[0], 1) << (full_screen ? "full screen" : "line form");
    EXPECT_EQ(system.closed_below[0], full_screen ? 2 : 0);
  }
}

}  // namespace
