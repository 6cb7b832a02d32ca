// switchfind and orange on the fake platform: lamps, cues and sentences pass by pass.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fake/fake_platform.h"
#include "programs/orange/orange.h"
#include "programs/switchfind/switchfind.h"

namespace {

using platform::fake::FakeLauncher;
using platform::fake::FakePlatform;
using platform::fake::kMs;
using platform::fake::Launch;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kLineFile = "d:\\oneline.txt";
constexpr uint8_t kPin13 = 1 << 4;  // input bit 4
constexpr uint8_t kPin15 = 1 << 5;  // input bit 5
constexpr uint8_t kPin17 = 1 << 7;  // input bit 7

// What one run of the speech program saw, and the cues played since the run before.
struct Spoken {
  // The command tail as the launcher received it.
  std::string tail;
  // Copied at the launch, because the next sentence rewrites the same file.
  std::string line;
  std::vector<uint16_t> cue;  // frequencies, 0 for silence
};

// Runs a program with speak.exe in the current directory. Before pass k the
// input pins are `inputs[k]`; a key arrives during the last pass.
struct SpeakingRun {
  // Takes at least one entry, one for each pass. The callbacks set here and in Run hold `this`, so
  // the object must stay where it was built.
  explicit SpeakingRun(std::vector<uint8_t> per_pass) : inputs(std::move(per_pass)) {
    f.launcher.current_dir = {"speak.exe"};
    f.port.pins.grounded = inputs.front();
    f.launcher.on_run = [this](const Launch& l) {
      std::vector<uint16_t> cue;
      // Starts where the run before stopped, so a cue holds only the tones played since then.
      for (size_t i = tones_seen; i < f.speaker.tones.size(); ++i) {
        cue.push_back(f.speaker.tones[i].hz);
      }
      tones_seen = f.speaker.tones.size();
      spoken.push_back({l.tail, f.files.contents[kLineFile], cue});
      return FakeLauncher::Outcome{};
    };
  }
  // Every input read starts with a write to the control register, so their
  // count tells the pass that has begun; the pins of the next pass are set
  // whenever the program waits, after this pass has sampled its own.
  int Run(const platform::MainBlock& main_block) {
    f.clock.before_wait = [this] {
      f.console.Present();
      // Counted afresh from the whole log at each wait: writes to the control register, at the
      // port's base address + 2.
      size_t begun = 0;
      for (const platform::fake::PortAccess& a : f.port.log) {
        begun += a.kind == platform::fake::PortAccess::kOut && a.address == f.port.attached + 2;
      }
      // `begun` passes have started, so inputs[begun] belongs to the next one. With three entries,
      // the start-up wait sets inputs[0] and a wait in the first pass sets inputs[1]. In the third
      // pass `begun` is 3 and is held at index 2, so the last pins stay.
      f.port.pins.grounded = inputs[std::min(begun, inputs.size() - 1)];
      // The last pass has begun, and the key makes the program stop after it. One pass can wait
      // many times, so key_sent keeps it to one key.
      if (begun == inputs.size() && !key_sent) {
        f.keyboard.Add(f.clock.NowUs(), "k");
        key_sent = true;
      }
    };
    return f.Run(main_block);
  }

  std::vector<uint8_t> inputs;
  FakePlatform f;
  std::vector<Spoken> spoken;
  size_t tones_seen = 0;
  bool key_sent = false;
};

// Each cue ends with 0, which turns the speaker off.
const std::vector<uint16_t> kBeep = {440, 0};
const std::vector<uint16_t> kChirp = {880, 900, 1000, 1200, 0};
const std::vector<uint16_t> kSad = {180, 136, 0};
const std::string kCool = "Well. That was real cool. . \r\n";
const std::string kNag = "All right. All right. Turn the doggone switch on. OK? . \r\n";

// `a` comes by value, so the shared cue constants are not changed.
std::vector<uint16_t> Concat(std::vector<uint16_t> a, const std::vector<uint16_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(Switchfind, PassByPassLampCueAndSentence) {
  // The lamp, output bit 7, follows input bit 7. The beep belongs to the first pass alone. The
  // chirp sounds when the input goes on, counting a first pass that is on, while the sad cue
  // sounds on every pass that is off. A sentence is spoken on each pass, change or not. 0x7F sets
  // all the inputs except bit 7 and so counts as off.
  struct Row {
    const char* name;
    std::vector<uint8_t> inputs;              // pins before each pass
    std::vector<uint8_t> lamps;               // data written on each pass
    std::vector<std::vector<uint16_t>> cues;  // cue of each pass
    std::vector<std::string> lines;
  } rows[] = {
      {"on at the first pass", {kPin17}, {0x80}, {Concat(kBeep, kChirp)}, {kCool}},
      {"off at the first pass", {0}, {0x00}, {Concat(kBeep, kSad)}, {kNag}},
      {"stays on: one chirp",
       {kPin17, kPin17, kPin17},
       {0x80, 0x80, 0x80},
       {Concat(kBeep, kChirp), {}, {}},
       {kCool, kCool, kCool}},
      {"off then on: the chirp again",
       {kPin17, 0, 0, kPin17, kPin17},
       {0x80, 0x00, 0x00, 0x80, 0x80},
       {Concat(kBeep, kChirp), kSad, kSad, kChirp, {}},
       {kCool, kNag, kNag, kCool, kCool}},
      {"other pins do nothing", {0x7F}, {0x00}, {Concat(kBeep, kSad)}, {kNag}},
  };
  for (const Row& row : rows) {
    SpeakingRun run(row.inputs);
    EXPECT_EQ(run.Run(SwitchfindMain), 0) << row.name;
    EXPECT_EQ(run.f.port.DataWrites(), row.lamps) << row.name;
    // ASSERT, because the loop below uses the same index in row.lines and row.cues.
    ASSERT_EQ(run.spoken.size(), row.inputs.size()) << row.name;
    for (size_t i = 0; i < run.spoken.size(); ++i) {
      // Pitch index 2 gives -p40. There are two blanks because the fixed options end with one and
      // the pitch option begins with one.
      EXPECT_EQ(run.spoken[i].tail, "d:\\oneline.txt -s -q  -p40") << row.name << " pass " << i;
      EXPECT_EQ(run.spoken[i].line, row.lines[i]) << row.name << " pass " << i;
      EXPECT_EQ(run.spoken[i].cue, row.cues[i]) << row.name << " pass " << i;
    }
    // The program ends because a key is waiting but does not take it from the keyboard.
    EXPECT_EQ(run.f.keyboard.Unread(), "k") << row.name << ": the key stays unread";
  }
}

TEST(Switchfind, ClearsTheAnnouncementAndShowsItsTitleAlone) {
  SpeakingRun run({0});
  run.Run(SwitchfindMain);
  // The title has 38 characters; the two blanks after it, and the blank row below, show that
  // nothing of the announcement is left.
  EXPECT_EQ(platform::fake::RowText(run.f.screen(), 1, 1, 40),
            "Find the Dang Switch and turn it ON!!!  ");
  EXPECT_EQ(platform::fake::RowText(run.f.screen(), 2), std::string(80, ' '));
  // Start-up (2 s), beep, then the first pass's lamp.
  EXPECT_EQ(run.f.port.DataTimeline().front().first, 2050 * kMs);
}

TEST(Switchfind, ALineFileThatCannotBeCreatedEndsTheFirstPassWith105) {
  SpeakingRun run({kPin17, kPin17});
  // Set before the program starts, so creating the file at start-up fails as well. That failure
  // does not stop the program, and its message is gone from the screen by the time of the one
  // checked below.
  run.f.files.rewrite_error[kLineFile] = 5;
  EXPECT_EQ(run.Run(SwitchfindMain), 105);
  EXPECT_EQ(platform::fake::RowText(run.f.screen(), 1, 1, 38),
            "Find the Dang Switch and turn it ON!!!");
  EXPECT_EQ(platform::fake::RowText(run.f.screen(), 2, 1, 50),
            "**ERROR**  Cannot ReWrite Linefile d:\\oneline.txt ");
  // One write from two planned passes: the lamp is set before the sentence is tried, and the
  // second pass never comes.
  EXPECT_THAT(run.f.port.DataWrites(), ElementsAre(0x80));
  EXPECT_TRUE(run.spoken.empty());
  // The cue had finished and the speaker was off when the program ended.
  EXPECT_EQ(run.f.speaker.tones.back().hz, 0);
}

// Each pass writes three times: bit 1, bit 2, then bit 0; the third is the pass's end.
std::vector<uint8_t> PassEnds(const std::vector<uint8_t>& writes) {
  std::vector<uint8_t> ends;
  // Takes writes 2, 5, 8 and so on. A pass cut short adds nothing: 8 writes give two ends.
  for (size_t i = 2; i < writes.size(); i += 3) ends.push_back(writes[i]);
  return ends;
}

TEST(Orange, OutputsFollowTheInputsPassByPass) {
  struct Row {
    const char* name;
    std::vector<uint8_t> inputs;
    // Bit 0 follows input 4, bit 2 follows input 5, and bit 1 is the opposite of bit 2. Both
    // inputs on give 0x05, both off give 0x02.
    std::vector<uint8_t> outputs;  // at the end of each pass
    // One for every pass with input 5 on, even when it was on already.
    size_t sentences;
  } rows[] = {
      {"nothing grounded", {0}, {0x02}, 0},
      {"input 4 switched on and off with input 5 off",
       {0, kPin13, 0, kPin13, kPin13, 0},
       {0x02, 0x03, 0x02, 0x03, 0x03, 0x02},
       0},
      {"input 5 on for three passes", {kPin15, kPin15, kPin15}, {0x04, 0x04, 0x04}, 3},
      {"input 5 and input 4", {kPin15 | kPin13, kPin15, 0}, {0x05, 0x04, 0x02}, 2},
  };
  for (const Row& row : rows) {
    SpeakingRun run(row.inputs);
    EXPECT_EQ(run.Run(OrangeMain), 0) << row.name;
    const std::vector<uint8_t> writes = run.f.port.DataWrites();
    ASSERT_EQ(writes.size(), 3 * row.inputs.size()) << row.name;
    EXPECT_EQ(PassEnds(writes), row.outputs) << row.name;
    // Looks at the second write of each pass, the first point where both bits are up to date.
    // Going from 0x02 to input 5 on, the first write gives 0x00, with both off, and the second
    // 0x04.
    for (size_t i = 1; i < writes.size(); i += 3) {
      EXPECT_NE((writes[i] >> 1) & 1, (writes[i] >> 2) & 1) << row.name << ": outputs 1 and 2";
    }
    ASSERT_EQ(run.spoken.size(), row.sentences) << row.name;
    for (const Spoken& s : run.spoken) {
      EXPECT_EQ(s.tail, "d:\\oneline.txt -s -q ") << row.name << ": no pitch option";
      EXPECT_EQ(s.line, "The Orange is on. . \r\n") << row.name;
      EXPECT_THAT(s.cue, IsEmpty()) << row.name << ": orange plays no cue";
    }
  }
}

TEST(Orange, PassesWithInputFiveOffTakeNoTime) {
  // Input bit 5 is off in all four passes, so nothing is spoken and none of the pauses around
  // speech occur.
  SpeakingRun run({0, kPin13, 0, kPin13});
  run.Run(OrangeMain);
  EXPECT_EQ(run.f.NowMs(), 2000u) << "only the start-up pause";
}

TEST(Orange, KeepsTheAnnouncementAboveItsLine) {
  SpeakingRun run({0});
  // Makes the creation at start-up fail, which prints the error line between the announcement and
  // the program's own line.
  run.f.files.rewrite_error[kLineFile] = 5;
  EXPECT_EQ(run.Run(OrangeMain), 0) << "input 5 off: nothing is written to the line file";
  const std::vector<std::string> lines = run.f.Lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3], "Tolvane Initialized with parallel port address = 0278");
  EXPECT_EQ(lines[lines.size() - 2], "**ERROR**  Cannot open Linefile d:\\oneline.txt");
  EXPECT_EQ(lines.back(), "Hello World.");
}

TEST(Orange, AFailedLineFileEndsTheFirstPassWithInputFiveOn) {
  SpeakingRun run({0, 0, kPin15, kPin15});
  run.f.files.rewrite_error[kLineFile] = 5;
  EXPECT_EQ(run.Run(OrangeMain), 105);
  EXPECT_EQ(run.f.Lines().back(), "**ERROR**  Cannot ReWrite Linefile d:\\oneline.txt");
  // 2 * 3 + 2: the sentence is spoken after bit 2 is set and before bit 0 is written, so the
  // failure cuts the third pass off there.
  EXPECT_EQ(run.f.port.DataWrites().size(), 8u) << "two whole passes, then reset 1 and set 2";
}

}  // namespace
