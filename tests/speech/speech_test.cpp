// The Speech unit on the fake platform: the line file, the command tail, the
// pauses around the speech program, and the launch and file failures.
#include "speech/speech.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fake/fake_platform.h"

namespace {

using platform::fake::FakeLauncher;
using platform::fake::FakePlatform;
using platform::fake::kMs;
using platform::fake::Launch;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The name a new Speech starts with, and the key to the file in the fake platform's tables.
const std::string kLineFile = "d:\\oneline.txt";

// A fake platform on which speak.exe is found in the current directory.
struct SpeechFixture {
  // With the program in the current directory the launch path is plain "speak.exe" and PATH plays
  // no part.
  SpeechFixture() { f.launcher.current_dir = {"speak.exe"}; }
  std::string LineFileText() { return f.files.contents[kLineFile]; }
  // The tails in launch order, as the launcher recorded them.
  std::vector<std::string> Tails() const {
    std::vector<std::string> tails;
    for (const Launch& l : f.launcher.launches) tails.push_back(l.tail);
    return tails;
  }
  FakePlatform f;
};

TEST(SpeakLine, PausesAroundTheFileAndTheRunWithTheFileClosedFirst) {
  SpeechFixture s;
  bool closed_at_launch = false;
  std::string text_at_launch;
  // The file is looked at inside the launch callback, because only there can the test tell that it
  // was closed before the program started and not merely afterwards.
  s.f.launcher.on_run = [&](const Launch&) {
    closed_at_launch = !s.f.files.open[kLineFile];
    text_at_launch = s.LineFileText();
    // Outcome holds the launch error, the exit status and the length of the run in microseconds.
    return FakeLauncher::Outcome{0, 0, 300 * kMs};
  };
  // Starts at -1 so that the 0 expected below must come from SpeakLine.
  int16_t status = -1;
  EXPECT_EQ(s.f.Run([&](platform::Platform& p) {
    Speech speech(p);
    status = speech.SpeakLine("The Orange is on.");
    return 0;
  }),
            0);
  EXPECT_EQ(status, 0);

  std::vector<std::pair<uint64_t, uint16_t>> pauses;
  for (const auto& pause : s.f.clock.pauses) pauses.emplace_back(pause.at_us / kMs, pause.ms);
  // The whole timeline in ms: pause 0 to 500, file written at 500, pause to 1000, program from
  // 1000 to 1300, pause to 1800.
  EXPECT_THAT(pauses, ElementsAre(std::pair<uint64_t, uint16_t>{0, 500}, std::pair{500, 500},
                                  std::pair{1300, 500}))
      << "500 before the file, 500 before the launch, 500 after the 300 ms run";

  std::vector<std::string> events;
  for (const auto& e : s.f.files.events) {
    events.push_back(std::to_string(e.at_us / kMs) + " " + e.what + " " + e.name);
  }
  // The rewrite at 0 comes from the constructor, which leaves the file open. SpeakLine then
  // rewrites it without closing it first, writes the line and closes it.
  EXPECT_THAT(events, ElementsAre("0 rewrite d:\\oneline.txt", "500 rewrite d:\\oneline.txt",
                                  "500 write d:\\oneline.txt", "500 close d:\\oneline.txt"));
  ASSERT_EQ(s.f.launcher.launches.size(), 1u);
  EXPECT_EQ(s.f.launcher.launches[0].at_us, 1000 * kMs);
  EXPECT_EQ(s.f.launcher.launches[0].path, "speak.exe");
  EXPECT_TRUE(closed_at_launch);
  EXPECT_EQ(text_at_launch, "The Orange is on. . \r\n");
  EXPECT_EQ(s.f.NowMs(), 1800u);
  EXPECT_THAT(s.f.Lines(), IsEmpty());
}

TEST(SpeakLine, TheLineFileHoldsTheSentenceCutTo150ThenBlankStopBlankAndCrLf) {
  // The 150th character is the b, so a cut one too early loses it and a cut one too late lets the
  // c through.
  const std::string long_sentence = std::string(149, 'a') + "bcdefgh";  // 156 characters
  struct Row {
    const char* name;
    std::string sentence;
    // The limit applies to the sentence alone. The five characters after it are added once it is
    // cut, so the longest line file has 155.
    std::string line_file;
  } rows[] = {
      {"a sentence", "The Orange is on.", "The Orange is on. . \r\n"},
      {"empty", "", " . \r\n"},
      {"150 exactly", std::string(150, 'x'), std::string(150, 'x') + " . \r\n"},
      {"cut to 150", long_sentence, std::string(149, 'a') + "b . \r\n"},
  };
  for (const Row& row : rows) {
    SpeechFixture s;
    std::string at_launch;
    // Read at the launch and again after the run, to show that the program gets the complete line
    // and that nothing clears the file afterwards.
    s.f.launcher.on_run = [&](const Launch&) {
      at_launch = s.LineFileText();
      return FakeLauncher::Outcome{};
    };
    s.f.Run([&](platform::Platform& p) {
      Speech speech(p);
      speech.SpeakLine(row.sentence);
      return 0;
    });
    EXPECT_EQ(at_launch, row.line_file) << row.name;
    EXPECT_EQ(s.LineFileText(), row.line_file) << row.name << ": the file keeps the line";
    EXPECT_EQ(s.f.launcher.launches.size(), 1u) << row.name;
  }
}

TEST(SpeakLine, TheTailIsTheFileNameThenTheOptionsThenThePitch) {
  // The tail is the file name, " -s -q ", slot 1, the pitch option and slot 3. The fixed options
  // end with a blank and the pitch option begins with one, which gives two blanks before -pN and a
  // blank at the end when no pitch is set.
  struct Row {
    const char* name;
    // Runs on a new Speech for each row, so no pitch or slot carries over.
    std::function<void(Speech&)> set_up;
    std::string tail;
  } rows[] = {
      {"no pitch set", [](Speech&) {}, "d:\\oneline.txt -s -q "},
      {"index 0", [](Speech& s) { s.SetPitch(0); }, "d:\\oneline.txt -s -q  -p0"},
      {"index 1", [](Speech& s) { s.SetPitch(1); }, "d:\\oneline.txt -s -q  -p20"},
      {"index 2", [](Speech& s) { s.SetPitch(2); }, "d:\\oneline.txt -s -q  -p40"},
      {"index 3", [](Speech& s) { s.SetPitch(3); }, "d:\\oneline.txt -s -q  -p60"},
      {"index 4", [](Speech& s) { s.SetPitch(4); }, "d:\\oneline.txt -s -q  -p85"},
      {"index 5", [](Speech& s) { s.SetPitch(5); }, "d:\\oneline.txt -s -q  -p125"},
      {"index 6", [](Speech& s) { s.SetPitch(6); }, "d:\\oneline.txt -s -q  -p165"},
      {"index 7", [](Speech& s) { s.SetPitch(7); }, "d:\\oneline.txt -s -q  -p200"},
      {"slots around the pitch",
       [](Speech& s) {
         // Slot 3 is filled before the pitch is set, yet comes after it in the tail: the place
         // depends on the slot, not on the order of the calls. Each slot brings its own leading
         // blank.
         s.SetOptionSlot1(" -a");
         s.SetOptionSlot3(" -b");
         s.SetPitch(1);
       },
       "d:\\oneline.txt -s -q  -a -p20 -b"},
  };
  for (const Row& row : rows) {
    SpeechFixture s;
    s.f.Run([&](platform::Platform& p) {
      Speech speech(p);
      row.set_up(speech);
      speech.SpeakLine("Hi.");
      return 0;
    });
    EXPECT_THAT(s.Tails(), ElementsAre(row.tail)) << row.name;
  }
}

TEST(SpeakLine, StartUpStateHasIndexFourButNoPitchOption) {
  SpeechFixture s;
  s.f.Run([&](platform::Platform& p) {
    Speech speech(p);
    EXPECT_EQ(speech.LineFileName(), kLineFile);
    // The index and the option text are separate state. Index 4 stands for -p85, but the option
    // stays empty until a pitch is set, so a first sentence carries no -p at all.
    EXPECT_EQ(speech.PitchIndex(), 4);
    EXPECT_EQ(speech.PitchOption(), "");
    EXPECT_FALSE(speech.SpeechOff());
    EXPECT_FALSE(speech.LineFileError());
    return 0;
  });
  EXPECT_EQ(s.LineFileText(), "");
  EXPECT_TRUE(s.f.files.open[kLineFile]) << "created empty and left open";
}

TEST(SpeakAtPitch2, SpeaksAtFortyAndPutsTheIndexBack) {
  SpeechFixture s;
  s.f.Run([&](platform::Platform& p) {
    Speech speech(p);
    // Putting the index back also builds its option. " -p85" is therefore in force afterwards,
    // although the option was empty before the call, and "Two." is spoken with it.
    speech.SpeakAtPitch2("One.");
    EXPECT_EQ(speech.PitchIndex(), 4);
    EXPECT_EQ(speech.PitchOption(), " -p85");
    speech.SpeakLine("Two.");
    // The same with an index chosen by the caller: 6 comes back, and "Four." gets -p165.
    speech.SetPitch(6);
    speech.SpeakAtPitch2("Three.");
    speech.SpeakLine("Four.");
    return 0;
  });
  EXPECT_THAT(s.Tails(),
              ElementsAre("d:\\oneline.txt -s -q  -p40", "d:\\oneline.txt -s -q  -p85",
                          "d:\\oneline.txt -s -q  -p40", "d:\\oneline.txt -s -q  -p165"));
}

TEST(SpeakAtPitch2, GivesBackTheSpeechProgramsStatus) {
  SpeechFixture s;
  // A status wider than one byte, to show that all 16 bits come back and that restoring the pitch
  // does not disturb them.
  s.f.launcher.on_run = [](const Launch&) { return FakeLauncher::Outcome{0, 0x0103, 0}; };
  int16_t status = 0;
  s.f.Run([&](platform::Platform& p) {
    Speech speech(p);
    status = speech.SpeakAtPitch2("Hi.");
    return 0;
  });
  EXPECT_EQ(status, 0x0103);
}

TEST(SpeakLine, SpeechOffReturnsAtOnceAndLeavesTheFile) {
  SpeechFixture s;
  int16_t status = -1;
  s.f.Run([&](platform::Platform& p) {
    Speech speech(p);
    // Gives the file a known text and the clock a known time, so that the silent call can be seen
    // to change neither.
    speech.SpeakLine("First.");
    const size_t events = s.f.files.events.size();
    const uint64_t now = s.f.NowMs();
    speech.SetSpeechOff(true);
    status = speech.SpeakLine("Second.");
    EXPECT_EQ(s.f.files.events.size(), events);
    EXPECT_EQ(s.f.NowMs(), now) << "no pause";
    return 0;
  });
  // The same 0 as after a sentence that was spoken, so a caller cannot tell the two apart by the
  // status.
  EXPECT_EQ(status, 0);
  EXPECT_EQ(s.f.launcher.launches.size(), 1u);
  EXPECT_EQ(s.LineFileText(), "First. . \r\n");
}

// The launcher is handed 127 characters; that the child gets 126 of them is the
// Linux launcher's part (LinuxLauncher.TheTailIsCutTo126AndSplitAtBlanks).
TEST(SpeakLine, ATailOf130IsCutTo127) {
  SpeechFixture s;
  std::string speak_options;
  s.f.Run([&](platform::Platform& p) {
    Speech speech(p);
    // 51 characters: the cut to 50 keeps the L and drops the X.
    speech.SetLineFileName(std::string(49, 'n') + "LX");             // cut to 50
    // A blank and 45 digits make 46 characters; the cut to 40 leaves the blank and 39 digits.
    speech.SetOptionSlot1(std::string(" ") + std::string(45, '1'));  // cut to 40
    speech.SetOptionSlot3(std::string(" ") + std::string(45, '3'));
    speech.SetPitch(7);
    speech.SpeakLine("Hi.");
    // Copied out here because `speech` ends with this lambda.
    speak_options = speech.SpeakOptions();
    EXPECT_EQ(speech.LineFileName(), std::string(49, 'n') + "L");
    return 0;
  });
  // The options together are cut to 80: 7 for " -s -q ", 40 for slot 1 and 6 for " -p200" leave 27
  // for slot 3, its blank and 26 digits. Its own limit of 40 would have let 39 digits through.
  EXPECT_EQ(speak_options, std::string(" -s -q  ") + std::string(39, '1') + std::string(" -p200 ") +
                               std::string(26, '3'));
  ASSERT_EQ(s.f.launcher.launches.size(), 1u);
  const Launch& l = s.f.launcher.launches[0];
  const std::string full = std::string(49, 'n') + "L" + speak_options;
  ASSERT_EQ(full.size(), 130u);
  // The name's 50 and the options' 80 make 130, so the last three digits of slot 3 are lost. This
  // is a separate cut, made after the one to 80.
  EXPECT_EQ(l.tail_given, full.substr(0, 127));
  EXPECT_EQ(s.f.files.events[0].name, kLineFile) << "the file stays bound to its first name";
}

// RunChecked's launch errors: four end the program with a line and exit code 0.
TEST(RunChecked, LaunchErrorsThatStopAndThoseThatPass) {
  const std::string path = "c:\\bin\\speak.exe";
  struct Row {
    int launch_error;
    const char* message;  // nullptr: passes silently
  } rows[] = {
      {2, "File not found: c:\\bin\\speak.exe"},
      {8, "Insufficient memory to run c:\\bin\\speak.exe"},
      {10, "Invalid environment"},
      {11, "Invalid format"},
      {0, nullptr},
      {1, nullptr},
      {3, nullptr},
      {5, nullptr},
      {18, nullptr},
  };
  for (const Row& row : rows) {
    FakePlatform f;
    f.launcher.on_run = [&](const Launch&) {
      return FakeLauncher::Outcome{row.launch_error, 0, 0};
    };
    // Two signs tell a stop from a return: a stop never reaches this flag's assignment and gives
    // code 0, while a return lets the lambda give its own 7.
    bool returned = false;
    const int code = f.Run([&](platform::Platform& p) {
      Speech speech(p);
      speech.RunChecked(path, "tail");
      returned = true;
      return 7;
    });
    const std::string name = "launch error " + std::to_string(row.launch_error);
    if (row.message) {
      EXPECT_EQ(code, 0) << name;
      EXPECT_FALSE(returned) << name;
      EXPECT_THAT(f.Lines(), ElementsAre(row.message)) << name;
    } else {
      EXPECT_EQ(code, 7) << name;
      EXPECT_TRUE(returned) << name;
      EXPECT_THAT(f.Lines(), IsEmpty()) << name;
    }
    // The stopping errors print their line as ordinary output; none is reported as a runtime
    // error.
    EXPECT_THAT(f.system.error_lines, IsEmpty()) << name;
  }
}

TEST(RunChecked, APathOf90IsCutTo79InTheLaunchAndTheMessage) {
  FakePlatform f;
  // Error 2 is used because its message repeats the path, so one run shows the cut in both places.
  f.launcher.on_run = [](const Launch&) { return FakeLauncher::Outcome{2, 0, 0}; };
  // 78 + 3 + 9 = 90 characters, with Q as the 79th: it must stay, and the R after it must go.
  const std::string path = std::string(78, 'p') + "QRS" + std::string(9, 'z');
  EXPECT_EQ(f.Run([&](platform::Platform& p) {
    Speech(p).RunChecked(path, "");
    return 7;
  }),
            0);
  ASSERT_EQ(f.launcher.launches.size(), 1u);
  EXPECT_EQ(f.launcher.launches[0].path, std::string(78, 'p') + "Q");
  EXPECT_THAT(f.Lines(), ElementsAre(std::string("File not found: ") + std::string(78, 'p') + "Q"));
}

TEST(RunChecked, ALinuxPathIsTakenWholeWhateverItsLength) {
  FakePlatform f;
  // 14 + 100 + 14 = 128 characters, well beyond the 79 that the test above allows, but beginning
  // with a slash.
  const std::string path = "/home/someone/" + std::string(100, 'd') + "/bin/speak.exe";
  EXPECT_EQ(f.Run([&](platform::Platform& p) {
    Speech(p).RunChecked(path, "");
    return 7;
  }),
            7);
  ASSERT_EQ(f.launcher.launches.size(), 1u);
  EXPECT_EQ(f.launcher.launches[0].path, path);
}

TEST(RunFromPath, GivesBackTheExitStatusUnchanged) {
  // 0x0102 does not fit in one byte, so a status cut to its low byte would come back as 2.
  for (const uint16_t exit_code : std::vector<uint16_t>{0, 1, 255, 0x0102}) {
    SpeechFixture s;
    s.f.launcher.on_run = [&](const Launch&) { return FakeLauncher::Outcome{0, exit_code, 0}; };
    // None of the expected values, so a status that was never written shows up.
    uint16_t status = 0xFFFF;
    s.f.Run([&](platform::Platform& p) {
      Speech(p).RunFromPath("speak.exe", "x", status);
      return 0;
    });
    EXPECT_EQ(status, exit_code);
    EXPECT_THAT(s.f.Lines(), IsEmpty());
  }
}

TEST(RunFromPath, LooksAlongPathAndReadsTheStatusAfterASilentLaunchError) {
  FakePlatform f;
  // The first directory does not hold the program, so the search has to go on to the second;
  // entries are separated by semicolons.
  f.Env("PATH", "c:\\dos;c:\\tools");
  f.launcher.dirs["c:\\tools"] = {"speak.exe"};
  // Launch error 5 is one of those that pass, so the run goes on and the exit status is still
  // read.
  f.launcher.on_run = [](const Launch&) { return FakeLauncher::Outcome{5, 0x0042, 0}; };
  uint16_t status = 0;
  EXPECT_EQ(f.Run([&](platform::Platform& p) {
    Speech(p).RunFromPath("speak.exe", "t", status);
    return 7;
  }),
            7);
  EXPECT_EQ(status, 0x0042);
  ASSERT_EQ(f.launcher.launches.size(), 1u);
  EXPECT_EQ(f.launcher.launches[0].path, "c:\\tools\\speak.exe");
}

TEST(RunFromPath, FoundNowhereStopsWithFileNotFoundAndNothingAfterTheBlank) {
  FakePlatform f;
  // Neither a current directory nor PATH is set up here. The failed search does not stop by
  // itself: it hands the launcher an empty path. Only that path gets error 2, so the test would
  // give 7 if any other were launched.
  f.launcher.on_run = [](const Launch& l) {
    return FakeLauncher::Outcome{l.path.empty() ? 2 : 0, 0, 0};
  };
  EXPECT_EQ(f.Run([&](platform::Platform& p) {
    Speech(p).SpeakLine("Hi.");
    return 7;
  }),
            0);
  EXPECT_THAT(f.Lines(), ElementsAre("File not found: "));
}

TEST(SpeechStartUp, ACreationFailureIsOneLineAndStartUpGoesOn) {
  FakePlatform f;
  // Must be set before Run, because the constructor is what creates the file.
  f.files.rewrite_error[kLineFile] = 5;
  bool error_flag = false;
  EXPECT_EQ(f.Run([&](platform::Platform& p) {
    Speech speech(p);
    // Copied out because `speech` is gone by the time the flag is checked.
    error_flag = speech.LineFileError();
    EXPECT_EQ(speech.PitchIndex(), 4);
    return 0;
  }),
            0);
  EXPECT_TRUE(error_flag);
  EXPECT_THAT(f.Lines(), ElementsAre("**ERROR**  Cannot open Linefile d:\\oneline.txt"));
}

TEST(SpeakLine, AReCreateFailureRunsNothingAndEndsWith105) {
  SpeechFixture s;
  const int code = s.f.Run([&](platform::Platform& p) {
    Speech speech(p);
    // Set after the constructor, so start-up succeeds and only the rewrite inside SpeakLine fails.
    s.f.files.rewrite_error[kLineFile] = 5;
    speech.SpeakLine("Hi.");
    return 0;
  });
  // Not the 5 set above: the failed rewrite prints its line, and the program ends with the error
  // for output to a file that is not open.
  EXPECT_EQ(code, 105);
  EXPECT_THAT(s.f.Lines(), ElementsAre("**ERROR**  Cannot ReWrite Linefile d:\\oneline.txt"));
  EXPECT_THAT(s.f.system.error_lines, ElementsAre("Runtime error 105: file not open for output"));
  EXPECT_THAT(s.f.launcher.launches, IsEmpty());
}

TEST(SpeakLine, AFailedWriteEndsWithItsErrorNumberAndRunsNothing) {
  SpeechFixture s;
  // Start-up only creates the file and writes nothing to it, so this error first strikes at the
  // sentence. Unlike a failed rewrite, it ends the program with its own number.
  s.f.files.write_error[kLineFile] = 101;
  EXPECT_EQ(s.f.Run([&](platform::Platform& p) {
    Speech(p).SpeakLine("Hi.");
    return 0;
  }),
            101);
  EXPECT_THAT(s.f.launcher.launches, IsEmpty());
  EXPECT_THAT(s.f.system.error_lines, ElementsAre("Runtime error 101: disk write error"));
}

}  // namespace
