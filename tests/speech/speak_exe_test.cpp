// The kit's own speak.exe: its usage and exit statuses, and the speech it
// writes with SPEAK_WAV, measured from the WAV file.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/speech/real_dirs.h"

namespace {

namespace fs = speech_test::fs;
using speech_test::ReadAll;
using speech_test::ScratchDirs;
using speech_test::WriteFile;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Mode 0600, given to every file these tests write.
const fs::perms kPrivate = fs::perms::owner_read | fs::perms::owner_write;

// `status` is the program's exit status as the shell passes it on, or -1 when the shell itself did
// not end normally. `out` and `err` hold the whole text of the two streams, so an earlier Result
// stays good after the next run overwrites the files.
struct Result {
  int status;
  std::string out;
  std::string err;
};

// Runs speak.exe in the scratch tree with `env` before it, e.g. "SPEAK_WAV=x.wav".
Result Speak(const ScratchDirs& dirs, const std::string& env, const std::string& args) {
  const fs::path out = dirs.root / "stdout";
  const fs::path err = dirs.root / "stderr";
  // `env` and `args` go into the shell line unquoted, so either may be empty or hold several
  // words, and the caller must quote paths itself. The single quotes around 'd:\oneline.txt' keep
  // the shell from eating the backslash. A run that hangs is ended by `timeout` with status 124,
  // which no test expects.
  const std::string command = "cd '" + dirs.work().string() + "' && env " + env +
                              " TOLVANE_RUNTIME_DIR='" + dirs.runtime().string() +
                              "' timeout 60 '" KIT_BIN_DIR "/speak.exe' " + args + " >'" +
                              out.string() + "' 2>'" + err.string() + "'";
  const int raw = std::system(command.c_str());
  // system() gives a wait status, not an exit code: exit 5 arrives as 0x0500 and WEXITSTATUS takes
  // the 5 out of it. If system() fails it returns -1, which WIFEXITED rejects, so that case gives
  // -1 too.
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadAll(out), ReadAll(err)};
}

// The bytes the Speech unit leaves in the line file for "The Orange is on.": the sentence, then
// blank, stop, blank and CR LF.
const char* kOrange = "The Orange is on. . \r\n";

TEST(SpeakExe, UsageAndHelp) {
  ScratchDirs dirs;
  // In order: nothing at all, options without a file, an unknown option, a pitch above 200, -p
  // without a number, -p with a letter after the digit, and two files. No line file is written in
  // this test, so 2 instead of 3 also shows that the arguments are judged before the file is
  // opened.
  for (const char* args : {"", "-s -q", "-x 'd:\\oneline.txt'", "'d:\\oneline.txt' -p201",
                           "'d:\\oneline.txt' -p", "'d:\\oneline.txt' -p4x", "a b"}) {
    const Result r = Speak(dirs, "", args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_THAT(r.err, StartsWith("usage: speak.exe LINEFILE [-s] [-q] [-pN]")) << args;
    EXPECT_EQ(r.out, "") << args;
  }
  const Result help = Speak(dirs, "", "--help");
  EXPECT_EQ(help.status, 0);
  // The blanks around 3 and 5 tie the match to the table of exit statuses, so a digit elsewhere in
  // the help does not satisfy it.
  for (const char* shown : {"-s ", "-q ", "-pN", "SPEAK_WAV", "Exit status", "  3  ", "  5  "}) {
    EXPECT_THAT(help.out, HasSubstr(shown));
  }
}

TEST(SpeakExe, ExitStatusesOfWhatIsMissing) {
  ScratchDirs dirs;
  WriteFile(dirs.drive() / "oneline.txt", kOrange, kPrivate);
  // This file exists and its owner can read it, so status 3 through link.txt means the link was
  // refused, not that its target was missing.
  WriteFile(dirs.root / "victim", "Secret words.", kPrivate);
  fs::create_symlink(dirs.root / "victim", dirs.drive() / "link.txt");
  // alsa-lib reads its configuration from the file ALSA_CONFIG_PATH names. An empty one defines no
  // devices, so opening the sound device fails even on a machine that has a card.
  WriteFile(dirs.root / "no-alsa.conf", "", kPrivate);
  const std::string no_card = "ALSA_CONFIG_PATH='" + (dirs.root / "no-alsa.conf").string() + "'";
  // Statuses by cause: 3 for the line file, 5 for the sound device, 6 for the WAV file. Every row
  // passes -q, which is what lets one check for empty output serve them all.
  struct Row {
    const char* name;
    std::string env;
    std::string args;
    int status;
  } rows[] = {
      {"line file missing", "", "'d:\\missing.txt' -q", 3},
      {"line file outside the drive", "", "'d:\\..\\victim' -q", 3},
      {"line file through a link", "", "'d:\\link.txt' -q", 3},
      {"no sound device", no_card, "'d:\\oneline.txt' -s -q", 5},
      {"WAV not writable", "SPEAK_WAV=/nonexistent/x.wav", "'d:\\oneline.txt' -q", 6},
  };
  for (const Row& row : rows) {
    const Result r = Speak(dirs, row.env, row.args);
    EXPECT_EQ(r.status, row.status) << row.name;
    EXPECT_EQ(r.out + r.err, "") << row.name << ": -q says nothing";
  }
  // The text is shown even though the sound fails, and its ending is tidied: the file's last blank
  // and CR LF come out as a single newline.
  const Result loud = Speak(dirs, no_card, "'d:\\oneline.txt'");
  EXPECT_EQ(loud.status, 5);
  EXPECT_EQ(loud.out, "The Orange is on. .\n") << "without -q the text is shown";
  EXPECT_THAT(loud.err, HasSubstr("no sound device"));
}

// SPEAK_WAV is opened as the trace is: a link, a FIFO, a second name of
// another file or another user's file at its place is refused with one line
// and status 6, and what stands there is left as it was.
TEST(SpeakExe, SpeakWavReplacesOnlyARegularFileOfTheUsersOwn) {
  struct Row {
    const char* name;
    // A plain function pointer, so the lambdas capture nothing and get both paths as arguments.
    // `place` is where SPEAK_WAV will point; `other` is the file that must survive.
    void (*make)(const fs::path& place, const fs::path& other);
    const char* why;
  } rows[] = {
      {"a symbolic link",
       [](const fs::path& place, const fs::path& other) { fs::create_symlink(other, place); },
       "is a symbolic link, which is refused"},
      {"a FIFO", [](const fs::path& place, const fs::path&) { ::mkfifo(place.c_str(), 0600); },
       "is not a regular file (a device, a FIFO or a socket)"},
      {"a second name of another file",
       [](const fs::path& place, const fs::path& other) { fs::create_hard_link(other, place); },
       "has other names (hard links), which is refused"},
      {"another user's file",
       [](const fs::path& place, const fs::path&) {
         WriteFile(place, "theirs", kPrivate);
         // Giving a file away needs root. Without it chown fails and the file is removed again, so
         // that the loop finds nothing at `place` and skips the row.
         if (::chown(place.c_str(), 4242, 4242) != 0) fs::remove(place);
       },
       "belongs to another user"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDirs dirs;
    WriteFile(dirs.drive() / "oneline.txt", kOrange, kPrivate);
    const fs::path place = dirs.root / "said.wav";
    const fs::path other = dirs.root / "precious";
    WriteFile(other, "keep me", kPrivate);
    row.make(place, other);
    // symlink_status looks at the place itself and does not follow a link that stands there.
    if (!fs::exists(fs::symlink_status(place))) continue;  // not root: no file to give away
    const Result r = Speak(dirs, "SPEAK_WAV='" + place.string() + "'", "'d:\\oneline.txt'");
    EXPECT_EQ(r.status, 6);
    // The whole of stderr is compared, so a second line would fail the row. In the FIFO row a
    // plain open for writing would wait for a reader until the timeout, and the status would be
    // 124 instead of 6.
    EXPECT_EQ(r.err, "speak.exe: SPEAK_WAV: " + place.string() + " " + row.why + "\n");
    // Opening the link or the second name with truncation would have emptied this file.
    EXPECT_EQ(ReadAll(other), "keep me");
  }
}

// A mono 16-bit WAV file's samples and rate.
struct Wav {
  // Stays 0 when ReadWav does not accept the file; Seconds() then gives 0 instead of dividing by
  // it.
  int rate = 0;
  std::vector<int16_t> samples;
  double Seconds() const { return rate ? static_cast<double>(samples.size()) / rate : 0; }
};

Wav ReadWav(const fs::path& path) {
  const std::string bytes = ReadAll(path);
  Wav wav;
  // Little-endian: bytes 22 56 (hex) give 0x5622, or 22050. The casts to uint8_t come first
  // because char may be signed, and a byte of 0x80 or more would then set all the higher bits.
  auto u16 = [&bytes](size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) |
                                 static_cast<uint8_t>(bytes[at + 1]) << 8);
  };
  auto u32 = [&u16](size_t at) { return static_cast<uint32_t>(u16(at) | u16(at + 2) << 16); };
  // Accepts just the plain 44-byte header, with the data chunk at offset 36, format 1 (PCM), one
  // channel and 16 bits. The size test stands first so that the reads after it stay inside the
  // string.
  if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0 ||
      bytes.compare(36, 4, "data") != 0 || u16(20) != 1 || u16(22) != 1 || u16(34) != 16) {
    return wav;
  }
  // The header's data size is capped at the bytes really present, so a size that is too large does
  // not lead past the end.
  const size_t data = std::min<size_t>(u32(40), bytes.size() - 44);
  wav.rate = static_cast<int>(u32(24));
  // `i + 1 < data` drops an odd last byte: 5 bytes give two samples.
  for (size_t i = 0; i + 1 < data; i += 2) wav.samples.push_back(static_cast<int16_t>(u16(44 + i)));
  return wav;
}

// The median fundamental frequency of the voiced frames: autocorrelation over
// 40 ms frames, lags of 50 to 400 Hz, frames quieter than a tenth of the
// loudest left out.
double MedianF0(const Wav& wav) {
  // At 22050 Hz a frame is 882 samples and the lags run from 55 to 441, so even the longest lag
  // still compares half a frame.
  const size_t frame = static_cast<size_t>(wav.rate) / 25;
  const size_t min_lag = static_cast<size_t>(wav.rate) / 400;
  const size_t max_lag = static_cast<size_t>(wav.rate) / 50;
  std::vector<double> energies;
  // Frames overlap by half, so frame k starts at k * (frame / 2). The second loop relies on this
  // to find the samples that belong to energies[k].
  for (size_t start = 0; start + frame <= wav.samples.size(); start += frame / 2) {
    double e = 0;
    for (size_t i = 0; i < frame; ++i) e += double(wav.samples[start + i]) * wav.samples[start + i];
    energies.push_back(e);
  }
  const double loudest = *std::max_element(energies.begin(), energies.end());
  std::vector<double> f0s;
  for (size_t k = 0; k < energies.size(); ++k) {
    // Energy is a sum of squares, so a tenth of it is about a third of the loudest frame's
    // amplitude.
    if (energies[k] < loudest / 10) continue;
    const int16_t* x = wav.samples.data() + k * (frame / 2);
    double best = 0;
    size_t best_lag = 0;
    for (size_t lag = min_lag; lag <= max_lag; ++lag) {
      double c = 0;
      // The sum is not divided by its number of terms, which shrinks as the lag grows. This
      // favours one period over two: for 100 Hz at 22050 Hz, lag 220 adds 662 products and lag 441
      // only 441.
      for (size_t i = 0; i + lag < frame; ++i) c += double(x[i]) * x[i + lag];
      if (c > best) {
        best = c;
        best_lag = lag;
      }
    }
    // A lag of 220 at 22050 Hz gives 100.2 Hz. best_lag is still 0 when no lag gave a positive
    // sum, and such a frame is left out.
    if (best_lag) f0s.push_back(double(wav.rate) / double(best_lag));
  }
  if (f0s.empty()) return 0;
  std::sort(f0s.begin(), f0s.end());
  // The median keeps a few frames with a wrong lag from moving the result. With an even count it
  // is the upper of the two middle values.
  return f0s[f0s.size() / 2];
}

TEST(SpeakExe, TheOrangeSentenceIntoAWavFile) {
  ScratchDirs dirs;
  WriteFile(dirs.drive() / "oneline.txt", kOrange, kPrivate);
  const fs::path wav_path = dirs.root / "orange.wav";
  const Result r = Speak(dirs, "SPEAK_WAV='" + wav_path.string() + "'", "'d:\\oneline.txt' -s -q ");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  const Wav wav = ReadWav(wav_path);
  // ReadWav sets a rate only after its header checks pass, so this is the check of the format.
  ASSERT_GT(wav.rate, 0) << "a 16-bit mono PCM WAV file";
  EXPECT_GT(wav.Seconds(), 0.5);
  EXPECT_LT(wav.Seconds(), 10.0);
}

// -s speaks at 130 words a minute, the default at 175: the same line takes
// about 175/130 (1.35) times as long. Only the sounding part is compared, so
// the silence espeak-ng puts around a sentence does not blur the ratio.
TEST(SpeakExe, TheSlowOptionSpeaksAt130WordsAMinuteAgainst175) {
  ScratchDirs dirs;
  WriteFile(dirs.drive() / "oneline.txt", "Switch seven is on. The orange lamp is lit. \r\n",
            kPrivate);
  // Seconds from the first to the last sample beyond 500 either way, or 0 when there is none.
  auto sounding = [&dirs](const std::string& name, const std::string& options) {
    const fs::path wav_path = dirs.root / name;
    const Result r =
        Speak(dirs, "SPEAK_WAV='" + wav_path.string() + "'", "'d:\\oneline.txt' " + options);
    EXPECT_EQ(r.status, 0) << r.err;
    const Wav wav = ReadWav(wav_path);
    auto loud = [](int16_t s) { return s > 500 || s < -500; };
    const auto first = std::find_if(wav.samples.begin(), wav.samples.end(), loud);
    // Searching backwards finds the last loud sample, and last.base() points one past it, so the
    // distance counts that sample too.
    const auto last = std::find_if(wav.samples.rbegin(), wav.samples.rend(), loud);
    if (first == wav.samples.end() || wav.rate == 0) return 0.0;
    return static_cast<double>(std::distance(first, last.base())) / wav.rate;
  };
  const double slow = sounding("slow.wav", "-s -q");
  const double normal = sounding("normal.wav", "-q");
  // Must come before the ratios, which divide by `normal`.
  ASSERT_GT(normal, 0.5) << "the line was spoken";
  EXPECT_GT(slow / normal, 1.2) << "slow " << slow << " s, normal " << normal << " s";
  EXPECT_LT(slow / normal, 1.5) << "slow " << slow << " s, normal " << normal << " s";
}

TEST(SpeakExe, TheFundamentalRisesWithThePitchOption) {
  ScratchDirs dirs;
  WriteFile(dirs.drive() / "oneline.txt", kOrange, kPrivate);
  std::vector<double> f0s;
  // The numbers the Speech unit sends for pitch indexes 0, 4, 6 and 7; 200 is the highest that
  // speak.exe takes.
  for (int pitch : {0, 85, 165, 200}) {
    const fs::path wav_path = dirs.root / ("p" + std::to_string(pitch) + ".wav");
    const Result r = Speak(dirs, "SPEAK_WAV='" + wav_path.string() + "'",
                           "'d:\\oneline.txt' -s -q -p" + std::to_string(pitch));
    ASSERT_EQ(r.status, 0) << r.err;
    f0s.push_back(MedianF0(ReadWav(wav_path)));
  }
  // Each step must raise the pitch by more than a tenth. The ASSERT above leaves the test on a
  // failed run, so all four values exist when the message prints them.
  for (size_t i = 1; i < f0s.size(); ++i) {
    EXPECT_GT(f0s[i], f0s[i - 1] * 1.1) << "F0 at -p0, -p85, -p165, -p200: " << f0s[0] << " "
                                        << f0s[1] << " " << f0s[2] << " " << f0s[3];
  }
}

}  // namespace
