// Vornix and caterpillar as built, on the simulated port, in a pseudo
// terminal, with a trace. Every run has a timeout and its own runtime dir.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/common/pty_program.h"

namespace {

using kit_test::PtyProgram;
using ::testing::ElementsAre;

const std::string kBin = KIT_BIN_DIR;

// One change of a traced variable.
struct Change {
  uint64_t at_us;
  std::string value;
};

// The changes of each variable of a VCD file, by name; $dumpvars's values at 0.
std::map<std::string, std::vector<Change>> ReadVcd(const std::string& path) {
  std::ifstream in(path);
  std::map<std::string, std::string> names;  // code: name
  std::map<std::string, std::vector<Change>> changes;
  uint64_t now = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (first == "$var") {
      std::string kind, width, code, name;
      words >> kind >> width >> code >> name;
      names[code] = name;
    } else if (!first.empty() && first[0] == '#') {
      now = std::stoull(first.substr(1));
    } else if (!first.empty() && (first[0] == 'r' || first[0] == 'b')) {
      std::string code;
      words >> code;
      changes[names[code]].push_back({now, first.substr(1)});
    } else if (!first.empty() && (first[0] == '0' || first[0] == '1') && first.size() >= 2) {
      changes[names[first.substr(1)]].push_back({now, first.substr(0, 1)});
    }
  }
  return changes;
}

// The data register's value after each write, with its time.
std::vector<std::pair<uint64_t, int>> DataWrites(
    const std::map<std::string, std::vector<Change>>& vcd) {
  std::vector<std::pair<uint64_t, int>> writes;
  const auto strobe = vcd.find("wr_data");
  if (strobe == vcd.end()) return writes;
  for (const Change& w : strobe->second) {
    if (w.at_us == 0 && writes.empty() && w.value == "0") continue;  // the initial value
    int value = 0;
    for (int bit = 0; bit < 8; ++bit) {
      const auto it = vcd.find("data" + std::to_string(bit));
      std::string level = "0";
      if (it != vcd.end()) {
        for (const Change& c : it->second) {
          if (c.at_us <= w.at_us) level = c.value;
        }
      }
      if (level == "1") value |= 1 << bit;
    }
    writes.push_back({w.at_us, value});
  }
  return writes;
}

class SimRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access((kBin + "/pinboard").c_str(), X_OK) != 0) {
      GTEST_SKIP() << "the simulated port and its pinboard are not built here";
    }
    char dir[] = "/tmp/vornix-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    trace_ = dir_ + "/trace.vcd";
  }
  void TearDown() override {
    if (!dir_.empty()) {
      const std::string command = "rm -rf '" + dir_ + "'";
      (void)!std::system(command.c_str());
    }
  }

  std::vector<std::string> Env() const {
    // The tests count the programs' writes: every one recorded, repeats too.
    std::vector<std::string> env = {"PATH=/usr/bin:/bin",          "TERM=xterm",
                                    "TOLVANE_BACKEND=sim",         "TOLVANE_SOUND=" + sound_,
                                    "TOLVANE_RUNTIME_DIR=" + dir_, "TOLVANE_TRACE=" + trace_,
                                    "TOLVANE_TRACE_ACCESSES=all"};
    env.insert(env.end(), extra_env_.begin(), extra_env_.end());
    return env;
  }

  // pinboard on the port the programs use by default (0x278, LPT2).
  void Pinboard(const std::vector<std::string>& words) {
    std::vector<std::string> argv = {kBin + "/pinboard", "LPT2"};
    argv.insert(argv.end(), words.begin(), words.end());
    PtyProgram board(argv, Env());
    ASSERT_TRUE(board.started());
    ASSERT_EQ(board.Wait(std::chrono::seconds(10)), 0) << board.output();
  }

  // Starts the program, types `keys` once its start-up lines show, and waits for its end.
  int Run(const std::string& program, const std::string& keys, std::string* output) {
    PtyProgram run({kBin + "/" + program}, Env());
    if (!run.started()) return -1;
    EXPECT_TRUE(run.WaitFor("Initialized", std::chrono::seconds(10))) << run.output();
    run.Type(keys);
    const int status = run.Wait(std::chrono::seconds(20));
    *output = run.output();
    return status;
  }

  std::vector<std::string> SpeakerHz() const {
    std::vector<std::string> hz;
    std::map<std::string, std::vector<Change>> vcd = ReadVcd(trace_);
    for (const Change& c : vcd["speaker_hz"]) hz.push_back(c.value);
    return hz;
  }

  // How long the trace says the speaker sounded, in microseconds.
  uint64_t SoundingUs() const {
    uint64_t total = 0, since = 0;
    bool on = false;
    std::map<std::string, std::vector<Change>> vcd = ReadVcd(trace_);
    for (const Change& c : vcd["speaker_hz"]) {
      if (on) total += c.at_us - since;
      on = c.value != "0";
      since = c.at_us;
    }
    return total;
  }

  std::string dir_, trace_;
  std::string sound_ = "none";
  std::vector<std::string> extra_env_;
};

TEST_F(SimRun, VornixSoundsTheAlarmAndTheChirpWhilePins11And12AreOpen) {
  Pinboard({"open", "11", "12"});
  std::string output;
  ASSERT_EQ(Run("Vornix", "k", &output), 0) << output;
  EXPECT_THAT(SpeakerHz(), ElementsAre("0",  // start
                                       "880", "440", "880", "440", "880", "440", "880", "440",
                                       "0",  // the alarm's end
                                       "880", "900", "1000", "1200", "0"))
      << "one pass: the key was waiting at its first look";
}

// A speaker named in TOLVANE_SOUND is opened at the first tone: on a machine
// without a sound card, hello (no sound) runs; Vornix's first cue ends it
// with the one line and status 2.
TEST_F(SimRun, ANamedSpeakerIsOpenedAtTheFirstToneOnly) {
  const std::string conf = dir_ + "/no-card.conf";
  std::ofstream(conf) << "";
  sound_ = "audio";
  extra_env_ = {"ALSA_CONFIG_PATH=" + conf};
  std::string output;
  EXPECT_EQ(Run("hello", "", &output), 0) << output;
  Pinboard({"open", "11", "12"});
  EXPECT_EQ(Run("Vornix", "k", &output), 2) << output;
  EXPECT_THAT(output, ::testing::HasSubstr("TOLVANE_SOUND=audio: ALSA device \"default\": "));
}

TEST_F(SimRun, VornixIsSilentWhilePins11And12AreGrounded) {
  Pinboard({"ground", "11", "12"});
  std::string output;
  ASSERT_EQ(Run("Vornix", "k", &output), 0) << output;
  EXPECT_THAT(SpeakerHz(), ElementsAre("0"));
  const std::vector<std::pair<uint64_t, int>> writes = DataWrites(ReadVcd(trace_));
  ASSERT_EQ(writes.size(), 1u) << "the outputs are cleared once";
  EXPECT_EQ(writes[0].second, 0);
  EXPECT_THAT(output, ::testing::HasSubstr("VORNIX looks for input bits from alarms"));
  EXPECT_THAT(output, ::testing::HasSubstr("INPUT  BITS NOW: 00000110"));
}

TEST_F(SimRun, VornixOnTheAudioBackendPlaysTheCuesIntoALSA) {
  // ALSA's "default" is a WAV file here, so no sound card is needed.
  const std::string wav = dir_ + "/out.wav";
  const std::string conf = dir_ + "/asound.conf";
  std::ofstream(conf) << "pcm.!default {\n  type file\n  slave.pcm { type null }\n  file \"" << wav
                      << "\"\n  format \"wav\"\n}\n";
  sound_ = "audio";
  extra_env_ = {"ALSA_CONFIG_PATH=" + conf};
  Pinboard({"open", "11", "12"});
  std::string output;
  ASSERT_EQ(Run("Vornix", "k", &output), 0) << output;
  std::ifstream in(wav, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 44u) << "a WAV file with samples";
  size_t sounding = 0;
  for (size_t i = 44; i + 1 < bytes.size(); i += 2) sounding += bytes[i] != 0 || bytes[i + 1] != 0;
  // The alarm and the chirp back to back: 600 ms. The first tone's pause
  // keeps the loop's deadline, so it may be short by the work since (the
  // audio device's opening: some milliseconds on a loaded machine).
  EXPECT_GE(sounding, 580u * 48);
  // The device plays each change at its own moment: no longer than the
  // trace says the speaker sounded, however long a loaded machine made that
  // (give or take 20 ms: the trace and the device stamp a change a few calls
  // apart).
  const uint64_t traced_us = SoundingUs();
  EXPECT_GE(traced_us, 580000u);
  EXPECT_LE(sounding, (traced_us + 20000) * 48 / 1000) << "traced " << traced_us << " us";
}

// Where the samples that are not silence begin and end in the raw 16-bit
// file `path`, as sample numbers; last is 0 while there are none. The device
// starts with a buffer of silence, so bytes alone are no sound yet.
struct Sounding {
  size_t first = 0, last = 0;
};
Sounding SoundingSamples(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Sounding s;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    if (bytes[i] == 0 && bytes[i + 1] == 0) continue;
    if (s.first == 0) s.first = i / 2;
    s.last = i / 2;
  }
  return s;
}

// The tone as the trace's last change of it leaves it: "1" while a cue sounds.
std::string LastTone(const std::string& trace) {
  std::ifstream in(trace);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t on = text.rfind("\n1Z\n"), off = text.rfind("\n0Z\n");
  if (on == std::string::npos) return "0";
  return off == std::string::npos || on > off ? "1" : "0";
}

TEST_F(SimRun, VornixEndedBySigtermMidCueClosesTheToneAndFallsSilent) {
  // ALSA's "default" writes the raw samples into a file, as they are played.
  const std::string raw = dir_ + "/out.raw";
  const std::string conf = dir_ + "/asound.conf";
  std::ofstream(conf) << "pcm.!default {\n  type file\n  slave.pcm { type null }\n  file \"" << raw
                      << "\"\n  format \"raw\"\n}\n";
  sound_ = "audio";
  extra_env_ = {"ALSA_CONFIG_PATH=" + conf};
  Pinboard({"open", "11", "12"});
  PtyProgram run({kBin + "/Vornix"}, Env());
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.WaitFor("VORNIX looks", std::chrono::seconds(10))) << run.output();
  // Mid-cue: the trace says a tone sounds, and the cues' samples reach the
  // device (under emulation its first buffer of silence may come well before).
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until &&
         (LastTone(trace_) != "1" || SoundingSamples(raw).last == 0)) {
    usleep(1000);
  }
  ASSERT_GT(SoundingSamples(raw).last, 0u) << "the cues reached the device";
  ASSERT_EQ(LastTone(trace_), "1");
  run.Kill(SIGTERM);
  ASSERT_EQ(run.Wait(std::chrono::seconds(10)), 143) << run.output();

  std::map<std::string, std::vector<Change>> vcd = ReadVcd(trace_);
  const std::vector<Change>& tone = vcd["tone"];
  ASSERT_GE(tone.size(), 3u);
  EXPECT_EQ(tone.back().value, "0") << "the tone is closed in the trace";
  EXPECT_EQ(vcd["speaker_hz"].back().value, "0");
  // The samples follow the program's clock from the first tone on (after the
  // device's buffer of silence): none sounds later than the trace's close.
  const auto [first, last] = SoundingSamples(raw);
  ASSERT_GT(last, first) << "the cues reached the device";
  const uint64_t first_on = tone[1].at_us;  // tone[0] is the starting value
  const size_t closed_at = first + static_cast<size_t>((tone.back().at_us - first_on) * 48 / 1000);
  EXPECT_LE(last, closed_at + 48) << "samples sound "
                                  << (static_cast<double>(last) - static_cast<double>(closed_at)) /
                                         48
                                  << " ms past the close";
}

TEST_F(SimRun, CaterpillarStepsEvery100MsAndQuitsOnEsc) {
  std::string output;
  ASSERT_EQ(Run("caterpillar", "\x1b", &output), 0) << output;
  EXPECT_THAT(output, ::testing::HasSubstr("Done: Exiting"));
  const std::vector<std::pair<uint64_t, int>> writes = DataWrites(ReadVcd(trace_));
  ASSERT_EQ(writes.size(), 9u) << "the clearing, then one cycle";
  EXPECT_EQ(writes[0].second, 0);
  // The steps' exact 100 ms are the virtual clock's to show (the walking
  // demos' tests). Here, on the real clock, a pause ends on its deadline or
  // later, never before, and a loaded machine only makes it later: the
  // announcement's two seconds from the clock's start (the trace's 0), then
  // 100 ms a step.
  const int pattern[] = {224, 112, 56, 28, 14, 7, 3, 1};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(writes[1 + i].second, pattern[i]) << "step " << i;
    EXPECT_GE(writes[1 + i].first, 2000000u + 100000u * static_cast<unsigned>(i))
        << "step " << i << ": a pause is never short";
  }
}

}  // namespace
