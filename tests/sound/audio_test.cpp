// The audio speaker through the real ALSA library into a WAV file (ALSA's
// file plugin, selected by a configuration of the test's own), and its square
// wave rendered offline. The cues are measured back from the samples.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/fake/fake_platform.h"
#include "platform/linux/sound/backends.h"
#include "platform/linux/sound/square.h"
#include "sounds/sounds.h"

namespace {

using namespace platform::linux_os;

constexpr uint32_t kRate = 48000;

struct Tone {
  uint16_t hz;
  uint16_t ms;
};
const std::vector<Tone> kChirp = {{880, 50}, {900, 50}, {1000, 50}, {1200, 50}};
const std::vector<Tone> kAlarm = {{880, 50}, {440, 50}, {880, 50}, {440, 50},
                                  {880, 50}, {440, 50}, {880, 50}, {440, 50}};

// A virtual clock for both sides: the program's PauseMs moves it on, the
// player waits for it.
class SteppedClock : public platform::Clock, public PlayerClock {
 public:
  explicit SteppedClock(uint64_t start_us) : now_us_(start_us) {}
  void PauseMs(uint16_t ms) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      now_us_ += uint64_t{ms} * 1000;
    }
    moved_.notify_all();
  }
  uint64_t NowUs() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_us_;
  }
  uint64_t NowUs() override { return static_cast<const SteppedClock*>(this)->NowUs(); }
  void SleepUntilUs(uint64_t us) override {
    std::unique_lock<std::mutex> lock(mutex_);
    player_waits_for_ = us;
    moved_.notify_all();
    moved_.wait_for(lock, std::chrono::milliseconds(2), [&] { return now_us_ >= us; });
  }
  // Whether the player waits for a time still to come, that is has seen every
  // sample up to now; false when it has not asked for 50 ms (it rests).
  bool WaitForPlayer() {
    std::unique_lock<std::mutex> lock(mutex_);
    return moved_.wait_for(lock, std::chrono::milliseconds(50),
                           [&] { return player_waits_for_ > now_us_; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable moved_;
  uint64_t now_us_;
  uint64_t player_waits_for_ = 0;
};

struct Wav {
  uint32_t rate = 0;
  uint16_t channels = 0;
  uint16_t bits = 0;
  std::vector<int16_t> samples;
};

Wav ReadWav(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Wav wav;
  auto u32 = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(bytes[at + i]);
    return v;
  };
  auto u16 = [&](size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) |
                                 static_cast<uint8_t>(bytes[at + 1]) << 8);
  };
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
    return wav;
  }
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id = bytes.substr(at, 4);
    const size_t size = std::min<size_t>(u32(at + 4), bytes.size() - at - 8);
    if (id == "fmt ") {
      wav.channels = u16(at + 10);
      wav.rate = u32(at + 12);
      wav.bits = u16(at + 22);
    } else if (id == "data") {
      for (size_t i = 0; i + 1 < size; i += 2) {
        wav.samples.push_back(static_cast<int16_t>(u16(at + 8 + i)));
      }
    }
    at += 8 + size + (size & 1);
  }
  return wav;
}

struct Measured {
  double hz;
  double ms;
};

// The cue's tones as the samples show them. The sound runs from the first to
// the last sample that is not 0. Within it, the n-th change of sign lies at
// half-cycle n of a phase that runs on across every change of tone, so each
// tone's changes lie on a line whose slope is its half-period; the line is
// fitted well inside the tone (the expected lengths choose where), and the
// boundary between two tones is where their lines cross.
struct Measurement {
  size_t start = 0;            // first sample of sound
  size_t end = 0;              // one past the last
  size_t zeros_inside = 0;     // silent samples between them
  size_t sound_after_end = 0;  // should be 0, by the definition of end
  std::vector<Measured> tones;
};

Measurement Measure(const std::vector<int16_t>& s, const std::vector<Tone>& cue) {
  Measurement m;
  while (m.start < s.size() && s[m.start] == 0) ++m.start;
  m.end = s.size();
  while (m.end > m.start && s[m.end - 1] == 0) --m.end;
  std::vector<double> edges = {static_cast<double>(m.start)};
  for (size_t i = m.start + 1; i < m.end; ++i) {
    if (s[i] == 0) ++m.zeros_inside;
    if ((s[i] > 0) != (s[i - 1] > 0)) edges.push_back(static_cast<double>(i));
  }
  struct Line {
    double a, h;  // edge n lies at a + n * h
  };
  std::vector<Line> lines;
  double from_ms = 0;
  for (const Tone& t : cue) {
    const double start = static_cast<double>(m.start);
    const double lo = start + (from_ms + 3) * kRate / 1000;
    const double hi = start + (from_ms + t.ms - 3) * kRate / 1000;
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t j = 0; j < edges.size(); ++j) {
      if (edges[j] < lo || edges[j] > hi) continue;
      const double x = static_cast<double>(j);
      n += 1;
      sx += x;
      sy += edges[j];
      sxx += x * x;
      sxy += x * edges[j];
    }
    const double h = n > 1 ? (n * sxy - sx * sy) / (n * sxx - sx * sx) : 0;
    lines.push_back({(sy - h * sx) / std::max(n, 1.0), h});
    from_ms += t.ms;
  }
  std::vector<double> bounds = {static_cast<double>(m.start)};
  for (size_t k = 0; k + 1 < lines.size(); ++k) {
    const double n = (lines[k + 1].a - lines[k].a) / (lines[k].h - lines[k + 1].h);
    bounds.push_back(lines[k].a + n * lines[k].h);
  }
  bounds.push_back(static_cast<double>(m.end));
  for (size_t k = 0; k < lines.size(); ++k) {
    m.tones.push_back({kRate / (2 * lines[k].h), (bounds[k + 1] - bounds[k]) * 1000 / kRate});
  }
  return m;
}

void ExpectCue(const Measurement& m, const std::vector<Tone>& cue, const std::string& what) {
  ASSERT_LT(m.start, m.end) << what << ": no sound at all";
  ASSERT_EQ(m.tones.size(), cue.size()) << what;
  for (size_t k = 0; k < cue.size(); ++k) {
    EXPECT_NEAR(m.tones[k].hz, cue[k].hz, cue[k].hz * 0.01) << what << ", tone " << k;
    EXPECT_NEAR(m.tones[k].ms, cue[k].ms, 1.0) << what << ", tone " << k;
  }
  EXPECT_EQ(m.zeros_inside, 0u) << what << ": no gap between the tones";
}

std::vector<int16_t> RenderOffline(const std::vector<Tone>& cue, uint64_t at) {
  SquareWave wave(kRate, 6000);
  std::vector<int16_t> samples(at + kRate, 1);
  for (const Tone& t : cue) {
    wave.Change(at, t.hz);
    at += uint64_t{t.ms} * kRate / 1000;
  }
  wave.Change(at, 0);
  wave.Render(samples.data(), samples.size());
  return samples;
}

TEST(SquareWave, RendersTheCuesOfflinePhaseContinuous) {
  for (const auto& [name, cue] : {std::pair{"chirp", kChirp}, std::pair{"alarm", kAlarm}}) {
    const std::vector<int16_t> samples = RenderOffline(cue, 1000);
    const Measurement m = Measure(samples, cue);
    EXPECT_EQ(m.start, 1000u) << name;
    ExpectCue(m, cue, name);
  }
}

// ALSA reads only the test's configuration: "default" is the file plugin
// writing a WAV file, over a device that takes samples as fast as they come.
class AudioFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir_template[] = "/tmp/sound-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    dir_ = dir_template;
    wav_ = dir_ + "/out.wav";
    const std::string conf = dir_ + "/asound.conf";
    std::ofstream(conf) << "pcm.!default {\n  type file\n  slave.pcm { type null }\n  file \""
                        << wav_ << "\"\n  format \"wav\"\n}\n";
    setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("ALSA_CONFIG_PATH");
    std::remove(wav_.c_str());
    std::remove((dir_ + "/asound.conf").c_str());
    rmdir(dir_.c_str());
  }

  std::string dir_, wav_;
};

TEST_F(AudioFile, CuesArriveInTheFileToTheSample) {
  using Cue = void (*)(platform::Platform&);
  for (const auto& [name, cue, play] :
       {std::tuple<const char*, std::vector<Tone>, Cue>{"chirp", kChirp, ChirpCue},
        std::tuple<const char*, std::vector<Tone>, Cue>{"alarm", kAlarm, AlarmCue}}) {
    SteppedClock clock(5'000'000);
    std::string why;
    AudioOptions options;
    options.clock = &clock;
    std::unique_ptr<platform::Speaker> speaker = OpenAudioSpeaker(options, &why);
    ASSERT_TRUE(speaker) << why;
    platform::fake::FakePlatform f;
    platform::Platform p{f.port,   clock,    f.console,  f.keyboard,
                         *speaker, f.system, f.launcher, f.files};
    // A short mark first, so that the cue's place in the stream shows.
    clock.PauseMs(30);
    speaker->ToneOn(2000);
    clock.PauseMs(7);
    speaker->ToneOff();
    clock.PauseMs(26);
    play(p);
    clock.PauseMs(100);
    speaker.reset();

    const Wav wav = ReadWav(wav_);
    EXPECT_EQ(wav.rate, kRate);
    EXPECT_EQ(wav.channels, 1);
    EXPECT_EQ(wav.bits, 16);
    std::vector<int16_t> samples = wav.samples;
    size_t mark = 0;
    while (mark < samples.size() && samples[mark] == 0) ++mark;
    size_t mark_end = mark;
    while (mark_end < samples.size() && samples[mark_end] != 0) samples[mark_end++] = 0;
    EXPECT_GT(mark, 0u) << name << ": the device's buffer of silence comes first";
    EXPECT_LE(mark, kRate / 20) << name << ": a small delay, under 50 ms";
    EXPECT_EQ(mark_end - mark, 7 * kRate / 1000) << name << ": the mark lasts its 7 ms";

    const Measurement m = Measure(samples, cue);
    ExpectCue(m, cue, name);
    EXPECT_EQ(m.start - mark, 33 * kRate / 1000) << name << ": every call keeps its delay";
    EXPECT_GE(samples.size() - m.end, kRate / 200) << name << ": silence after the cue";
  }
}

TEST_F(AudioFile, AfterASecondOfSilenceTheDeviceRestsUntilTheNextCall) {
  SteppedClock clock(0);
  std::string why;
  AudioOptions options;
  options.clock = &clock;
  std::unique_ptr<platform::Speaker> speaker = OpenAudioSpeaker(options, &why);
  ASSERT_TRUE(speaker) << why;
  speaker->ToneOn(2000);
  clock.PauseMs(7);
  speaker->ToneOff();
  // Time goes by slowly enough for the player to see that nothing comes, until
  // it rests; three seconds in all.
  int ms = 7, quiet = 0;
  while (ms < 3000 && quiet < 3) {
    clock.PauseMs(5);
    ms += 5;
    quiet = clock.WaitForPlayer() ? 0 : quiet + 1;
  }
  clock.PauseMs(static_cast<uint16_t>(3000 - ms));
  speaker->ToneOn(2000);
  clock.PauseMs(7);
  speaker->ToneOff();
  clock.PauseMs(50);
  speaker.reset();

  const std::vector<int16_t> samples = ReadWav(wav_).samples;
  std::vector<std::pair<size_t, size_t>> marks;  // [first, last + 1) of each sound
  for (size_t i = 0; i < samples.size(); ++i) {
    if (samples[i] == 0) continue;
    if (marks.empty() || marks.back().second != i) marks.push_back({i, i});
    marks.back().second = i + 1;
  }
  ASSERT_EQ(marks.size(), 2u);
  for (const auto& [first, end] : marks) EXPECT_EQ(end - first, 7 * kRate / 1000);
  // The gap: the second of silence played before the device rests, then the
  // same delay as at the first call (its buffer of silence), not the three seconds.
  const size_t delay = marks[0].first;
  const size_t gap = marks[1].first - marks[0].second;
  EXPECT_GE(gap, kRate + delay);
  EXPECT_LE(gap, kRate + delay + kRate / 100);
}

// [first, last + 1) of each stretch of sound.
std::vector<std::pair<size_t, size_t>> Sounds(const std::vector<int16_t>& samples) {
  std::vector<std::pair<size_t, size_t>> sounds;
  for (size_t i = 0; i < samples.size(); ++i) {
    if (samples[i] == 0) continue;
    if (sounds.empty() || sounds.back().second != i) sounds.push_back({i, i});
    sounds.back().second = i + 1;
  }
  return sounds;
}

// Moves the clock on in steps the player keeps up with.
void Advance(SteppedClock& clock, int ms) {
  for (int done = 0; done < ms; done += 5) {
    clock.PauseMs(5);
    clock.WaitForPlayer();
  }
}

// What the signal handlers do: a stop (Ctrl-Z) and an ending drop what the
// device holds, so nothing of the tone is written after them; a continue
// plays the tone the program sounds again, after the device's buffer.
TEST_F(AudioFile, AStopOrAnEndingSilencesTheDeviceAndAContinueSoundsTheToneAgain) {
  {
    SteppedClock clock(0);
    std::string why;
    AudioOptions options;
    options.clock = &clock;
    std::unique_ptr<platform::Speaker> speaker = OpenAudioSpeaker(options, &why);
    ASSERT_TRUE(speaker) << why;
    speaker->ToneOn(1000);
    Advance(clock, 100);
    RunStopCleanups();
    clock.PauseMs(2000);  // stopped for two seconds
    RunContinueCleanups();
    Advance(clock, 100);
    speaker->ToneOff();
    Advance(clock, 50);
    speaker.reset();
    const auto sounds = Sounds(ReadWav(wav_).samples);
    ASSERT_EQ(sounds.size(), 2u);
    EXPECT_LE(sounds[0].second - sounds[0].first, 100 * kRate / 1000) << "nothing after the stop";
    // The player sees the continue within one of the clock's steps here.
    EXPECT_NEAR(static_cast<double>(sounds[1].second - sounds[1].first), 100 * kRate / 1000,
                5 * kRate / 1000)
        << "from the continue on";
    EXPECT_LT(sounds[1].first - sounds[0].second, kRate / 20)
        << "the stopped time is not played, only the device's buffer of silence";
  }
  {
    SteppedClock clock(0);
    std::string why;
    AudioOptions options;
    options.clock = &clock;
    std::unique_ptr<platform::Speaker> speaker = OpenAudioSpeaker(options, &why);
    ASSERT_TRUE(speaker) << why;
    speaker->ToneOn(1000);
    Advance(clock, 100);
    RunEmergencyCleanups();  // SIGTERM: the program ends right after
    Advance(clock, 300);
    speaker.reset();
    const auto sounds = Sounds(ReadWav(wav_).samples);
    ASSERT_EQ(sounds.size(), 1u);
    EXPECT_LE(sounds[0].second - sounds[0].first, 100 * kRate / 1000) << "nothing after the end";
  }
}

TEST_F(AudioFile, AProgramThatNeverSoundsNeverWakesTheDevice) {
  std::string why;
  std::unique_ptr<platform::Speaker> speaker = OpenAudioSpeaker(AudioOptions{}, &why);
  ASSERT_TRUE(speaker) << why;
  speaker->ToneOff();  // as every program's end does
  speaker.reset();
  EXPECT_TRUE(ReadWav(wav_).samples.empty());
}

TEST_F(AudioFile, APlayerOnAFastDevicePacesItselfByTheClock) {
  const auto started = std::chrono::steady_clock::now();
  std::string why;
  std::unique_ptr<platform::Speaker> speaker = OpenAudioSpeaker(AudioOptions{}, &why);
  ASSERT_TRUE(speaker) << why;
  speaker->ToneOn(440);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  speaker->ToneOff();
  speaker.reset();
  const double elapsed_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const Wav wav = ReadWav(wav_);
  const double file_s = static_cast<double>(wav.samples.size()) / kRate;
  EXPECT_GT(file_s, 0.25) << "the tone reached the file";
  // The device would take any amount at once; the player gives it no more than
  // the time that passed, its buffer of silence and a short tail.
  EXPECT_LT(file_s, elapsed_s + 0.1);
}

TEST(AudioSpeaker, NoSuchDeviceIsAReasonToFallBack) {
  std::string why;
  AudioOptions options;
  options.device = "hw:31,0";  // the last card number ALSA knows
  if (OpenAudioSpeaker(options, &why)) GTEST_SKIP() << "this machine has 32 sound cards";
  EXPECT_NE(why.find("no such device"), std::string::npos) << why;
}

}  // namespace
