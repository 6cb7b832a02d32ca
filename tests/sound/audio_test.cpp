// The audio speaker through the real ALSA library into a WAV file (ALSA's
// file plugin, selected by a configuration of the test's own), and its square
// wave rendered offline. The cues are measured back from the samples.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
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

// Time for the player that moves only when the player waits: a wait jumps
// to the time waited for, making on the way the program's calls that fall
// due (the script). The player can be held up: a wait then ends late.
class ScriptedClock : public PlayerClock {
 public:
  explicit ScriptedClock(uint64_t start_us) : now_us_(start_us) {}

  // The program's calls, by time; `hold_ms` > 0 holds the player that long
  // from that time on instead.
  struct Step {
    uint64_t at_us;
    std::function<void()> call;
    uint64_t hold_us = 0;
  };
  void Script(std::vector<Step> steps) { steps_ = std::move(steps); }
  // Makes the calls due now (the first one, which wakes the player), then
  // waits until the player has made the rest; while the player rests, the
  // next call is made from here.
  void Run() {
    Advance(now_us_);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      done_.wait(lock, [this] { return next_ == steps_.size() || resting_; });
      if (next_ == steps_.size()) return;
      resting_ = false;
      const uint64_t at = steps_[next_].at_us;
      lock.unlock();
      Advance(at);
      lock.lock();
    }
  }
  // The player let its device go and waits for a call.
  void Rest() {
    std::lock_guard<std::mutex> lock(mutex_);
    resting_ = true;
    ++rests_;
    done_.notify_all();
  }
  int Rests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return rests_;
  }

  uint64_t NowUs() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_us_;
  }
  void SleepUntilUs(uint64_t us) override { Advance(us); }

 private:
  void Advance(uint64_t us) {
    for (;;) {
      std::function<void()> call;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        const uint64_t until = std::max(us, held_until_us_);
        if (next_ == steps_.size() || steps_[next_].at_us > until) {
          now_us_ = std::max(now_us_, until);
          return;
        }
        Step& step = steps_[next_++];
        now_us_ = std::max(now_us_, step.at_us);
        if (step.hold_us > 0) held_until_us_ = step.at_us + step.hold_us;
        call = step.call;
        if (next_ == steps_.size()) done_.notify_all();
      }
      if (call) call();
    }
  }

  std::mutex mutex_;
  std::condition_variable done_;
  uint64_t now_us_;
  uint64_t held_until_us_ = 0;
  bool resting_ = false;
  int rests_ = 0;
  std::vector<Step> steps_;
  size_t next_ = 0;
};

// A device that plays at the clock's rate what it is given, and runs dry
// when it has nothing left: `heard` holds the sample sounding at each sample
// time of the clock.
class PacedDevice : public PcmDevice {
 public:
  PacedDevice(ScriptedClock& clock, size_t buffer, std::vector<int16_t>* heard)
      : clock_(clock), buffer_(buffer), heard_(*heard) {}

  bool Prepare() override {
    Advance();
    queue_.clear();
    running_ = dry_ = false;
    return true;
  }
  long Write(const int16_t* samples, size_t count) override {
    Advance();
    if (dry_) return -EPIPE;
    if (!running_) {
      running_ = true;
      next_ = Frame(clock_.NowUs());
    }
    while (queue_.size() >= buffer_) {
      clock_.SleepUntilUs((next_ + 1) * 1000000 / kRate + 1);
      Advance();
    }
    const size_t n = std::min(count, buffer_ - queue_.size());
    queue_.insert(queue_.end(), samples, samples + n);
    return static_cast<long>(n);
  }
  bool Recover(int) override { return Prepare(); }
  void Drop() override { Prepare(); }
  void Drain() override {
    while (!queue_.empty()) Hear();
    running_ = false;
    clock_.Rest();
  }
  long Delay() override {
    Advance();
    return static_cast<long>(queue_.size());
  }

 private:
  static uint64_t Frame(uint64_t us) { return us * kRate / 1000000; }
  void Hear() {
    const size_t at = static_cast<size_t>(next_++);  // a test's frames fit a 32-bit size_t
    if (heard_.size() <= at) heard_.resize(at + 1, 0);
    heard_[at] = queue_.front();
    queue_.pop_front();
  }
  void Advance() {
    const uint64_t now = Frame(clock_.NowUs());
    while (running_ && next_ < now) {
      if (queue_.empty()) {
        running_ = false;
        dry_ = true;
        return;
      }
      Hear();
    }
  }

  ScriptedClock& clock_;
  size_t buffer_;
  std::vector<int16_t>& heard_;
  std::deque<int16_t> queue_;
  bool running_ = false, dry_ = false;
  uint64_t next_ = 0;
};

// A cue's calls as the program makes them, from `at_us` on.
std::vector<std::pair<uint64_t, uint16_t>> CallsOf(void (*cue)(platform::Platform&),
                                                   uint64_t at_us) {
  platform::fake::FakePlatform f;
  const uint64_t start_us = f.clock.NowUs();
  cue(f.platform());
  std::vector<std::pair<uint64_t, uint16_t>> calls;
  for (const auto& tone : f.speaker.tones) {
    calls.push_back({at_us + tone.at_us - start_us, tone.hz});
  }
  return calls;
}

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
  std::vector<int16_t> samples(static_cast<size_t>(at + kRate), 1);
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

using Calls = std::vector<std::pair<uint64_t, uint16_t>>;

// The script of the calls, on the speaker, and one more step at `end_us`.
std::vector<ScriptedClock::Step> StepsOf(const Calls& calls, platform::Speaker* speaker,
                                         uint64_t end_us) {
  std::vector<ScriptedClock::Step> steps;
  for (const auto& [at, hz] : calls) {
    steps.push_back({at, [speaker, hz = hz] { hz ? speaker->ToneOn(hz) : speaker->ToneOff(); }});
  }
  steps.push_back({end_us, nullptr});
  return steps;
}

TEST_F(AudioFile, CuesArriveInTheFileToTheSample) {
  using Cue = void (*)(platform::Platform&);
  for (const auto& [name, cue, play] :
       {std::tuple<const char*, std::vector<Tone>, Cue>{"chirp", kChirp, ChirpCue},
        std::tuple<const char*, std::vector<Tone>, Cue>{"alarm", kAlarm, AlarmCue}}) {
    constexpr uint64_t kStart = 5'000'000;
    ScriptedClock clock(kStart);
    std::string why;
    AudioOptions options;
    options.clock = &clock;
    std::unique_ptr<AudioSpeaker> speaker = OpenAudioSpeaker(options, &why);
    ASSERT_TRUE(speaker) << why;
    // A short mark first, so that the cue's place in the stream shows.
    Calls calls = {{kStart, 2000}, {kStart + 7000, 0}};
    for (const auto& call : CallsOf(play, kStart + 33000)) calls.push_back(call);
    clock.Script(StepsOf(calls, speaker.get(), calls.back().first + 100000));
    clock.Run();
    const AudioFigures figures = speaker->Figures();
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
    // The device starts at the first write, 5 ms after the call, with the
    // samples due the promised delay ago: silence, up to the mark.
    EXPECT_EQ(mark + kRate / 200, figures.delay_frames) << name;
    EXPECT_EQ(figures.underruns, 0u) << name;
    EXPECT_EQ(mark_end - mark, 7 * kRate / 1000) << name << ": the mark lasts its 7 ms";

    const Measurement m = Measure(samples, cue);
    ExpectCue(m, cue, name);
    EXPECT_EQ(m.start - mark, 33 * kRate / 1000) << name << ": every call keeps its delay";
    EXPECT_GE(samples.size() - m.end, kRate / 200) << name << ": silence after the cue";
  }
}

// What the calls sound like, sample by sample from time 0, a delay late.
std::vector<int16_t> Expected(const Calls& calls, uint32_t delay, size_t size) {
  SquareWave wave(kRate, 6000);
  for (const auto& [at, hz] : calls) wave.Change(at * kRate / 1000000, hz);
  std::vector<int16_t> samples(size + delay, 0);
  wave.Render(samples.data() + delay, size);
  return samples;
}

TEST(AudioPlayer, AfterAnUnderrunEverythingSoundsAtItsTime) {
  Calls calls = CallsOf(ChirpCue, 0);                                        // 0-200 ms
  for (const auto& call : CallsOf(AlarmCue, 400000)) calls.push_back(call);  // 400-800
  for (const auto& call : CallsOf(BeepCue, 1000000)) calls.push_back(call);  // 1000-1050
  const struct {
    const char* what;
    uint64_t hold_at_ms, hold_ms;
    uint64_t underruns, cut;
  } cases[] = {
      {"held for less than the delay", 100, 50, 0, 0},
      {"held through a tone", 450, 150, 1, 1},
      {"held in a silence", 850, 120, 1, 0},
      {"held across a tone's start", 950, 150, 1, 1},
  };
  for (const auto& c : cases) {
    ScriptedClock clock(0);
    std::vector<int16_t> heard;
    std::unique_ptr<AudioSpeaker> speaker =
        StartAudioSpeaker(std::make_unique<PacedDevice>(clock, 4800, &heard), 4800, 1200, clock);
    const uint32_t delay = speaker->Figures().delay_frames;
    ASSERT_EQ(delay, 3600u) << "the buffer less a period: 75 ms";
    std::vector<ScriptedClock::Step> steps = StepsOf(calls, speaker.get(), 1200000);
    steps.push_back({c.hold_at_ms * 1000, nullptr, c.hold_ms * 1000});
    std::stable_sort(steps.begin(), steps.end(),
                     [](const auto& a, const auto& b) { return a.at_us < b.at_us; });
    clock.Script(std::move(steps));
    clock.Run();
    const AudioFigures figures = speaker->Figures();
    speaker.reset();

    EXPECT_EQ(figures.underruns, c.underruns) << c.what;
    EXPECT_EQ(figures.tones_cut, c.cut) << c.what;
    // Never more queued than the delay; while held, the queue ran low.
    EXPECT_EQ(figures.device_delay_max, static_cast<long>(delay)) << c.what;
    if (c.underruns == 0) {
      EXPECT_EQ(figures.device_delay_min, static_cast<long>(delay - c.hold_ms * kRate / 1000))
          << c.what;
    }
    const std::vector<int16_t> expected = Expected(calls, delay, kRate * 6 / 5);
    heard.resize(expected.size(), 0);
    // Where the two differ, the device was dry: silence, for no longer than
    // the player was held up beyond the delay (and a write).
    size_t first = expected.size(), last = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
      if (heard[i] == expected[i]) continue;
      first = std::min(first, i);
      last = i;
    }
    if (c.cut == 0) {
      EXPECT_EQ(first, expected.size()) << c.what << ": sounds as if never held";
      continue;
    }
    ASSERT_LT(first, expected.size()) << c.what;
    for (size_t i = first; i <= last; ++i) ASSERT_EQ(heard[i], 0) << c.what << ", sample " << i;
    EXPECT_LE(last - first, c.hold_ms * kRate / 1000 - delay + kRate / 200) << c.what;
  }
}

TEST(AudioPlayer, AfterTenSecondsOfSilenceTheDeviceRestsUntilTheNextCall) {
  ScriptedClock clock(0);
  std::vector<int16_t> heard;
  std::unique_ptr<AudioSpeaker> speaker =
      StartAudioSpeaker(std::make_unique<PacedDevice>(clock, 4800, &heard), 4800, 1200, clock);
  const uint32_t delay = speaker->Figures().delay_frames;
  // A pause of 9 s keeps the device; one of 12 s lets it go.
  const Calls calls = {{0, 2000},    {7000, 0},        {9000000, 2000},
                       {9007000, 0}, {21000000, 2000}, {21007000, 0}};
  clock.Script(StepsOf(calls, speaker.get(), 21100000));
  clock.Run();
  EXPECT_EQ(clock.Rests(), 1) << "the device was let go once, before the third call";
  speaker.reset();

  const std::vector<int16_t> expected = Expected(calls, delay, kRate * 211 / 10);
  heard.resize(expected.size(), 0);
  EXPECT_TRUE(heard == expected) << "every mark sounds the same delay after its call";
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

// What the signal handlers do: a stop (Ctrl-Z) and an ending drop what the
// device holds, so that nothing of the tone sounds after them; a continue
// plays the tone the program sounds again, the same delay after it.
TEST(AudioPlayer, AStopOrAnEndingSilencesTheDeviceAndAContinueSoundsTheToneAgain) {
  const auto at = [](uint64_t ms) { return static_cast<size_t>(ms * kRate / 1000); };
  {
    ScriptedClock clock(0);
    std::vector<int16_t> heard;
    std::unique_ptr<AudioSpeaker> speaker =
        StartAudioSpeaker(std::make_unique<PacedDevice>(clock, 4800, &heard), 4800, 1200, clock);
    const size_t delay = speaker->Figures().delay_frames;
    platform::Speaker* s = speaker.get();
    clock.Script({{0, [s] { s->ToneOn(1000); }},
                  {200000, [] { RunStopCleanups(); }},  // stopped for two seconds
                  {2200000, [] { RunContinueCleanups(); }},
                  {2300000, [s] { s->ToneOff(); }},
                  {2400000, nullptr}});
    clock.Run();
    speaker.reset();
    const auto sounds = Sounds(heard);
    ASSERT_EQ(sounds.size(), 2u);
    EXPECT_EQ(sounds[0].first, delay);
    EXPECT_EQ(sounds[0].second, at(200)) << "nothing after the stop";
    // The player sees the continue within one of its waits (2 ms).
    EXPECT_NEAR(static_cast<double>(sounds[1].first), static_cast<double>(at(2200) + delay),
                static_cast<double>(at(2)))
        << "the stopped time is not played";
    EXPECT_EQ(sounds[1].second, at(2300) + delay) << "the tone off keeps its delay";
  }
  {
    ScriptedClock clock(0);
    std::vector<int16_t> heard;
    std::unique_ptr<AudioSpeaker> speaker =
        StartAudioSpeaker(std::make_unique<PacedDevice>(clock, 4800, &heard), 4800, 1200, clock);
    platform::Speaker* s = speaker.get();
    clock.Script({{0, [s] { s->ToneOn(1000); }},
                  {200000, [] { RunEmergencyCleanups(); }},  // SIGTERM: the program ends
                  {500000, nullptr}});
    clock.Run();
    speaker.reset();
    const auto sounds = Sounds(heard);
    ASSERT_EQ(sounds.size(), 1u);
    EXPECT_EQ(sounds[0].second, at(200)) << "nothing after the end";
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

// libasound is loaded at the audio speaker's open, never before: a program
// that sounds another way maps none of it, and one without it is told why.
TEST(AudioSpeaker, TheLibraryIsLoadedAtTheOpenAndItsAbsenceIsAReasonToFallBack) {
  auto mapped = [] {
    std::ifstream maps("/proc/self/maps");
    std::stringstream text;
    text << maps.rdbuf();
    return text.str().find("libasound.so") != std::string::npos;
  };
  EXPECT_FALSE(mapped()) << "loaded before any open";
  std::string why;
  AudioOptions missing;
  missing.library = "libasound-missing.so.2";
  EXPECT_FALSE(OpenAudioSpeaker(missing, &why));
  EXPECT_EQ(why.rfind("ALSA device \"default\": libasound-missing.so.2 cannot be loaded: ", 0), 0u)
      << why;
  EXPECT_FALSE(mapped());
  AudioOptions options;
  options.device = "null";
  const std::unique_ptr<platform::Speaker> speaker = OpenAudioSpeaker(options, &why);
  EXPECT_TRUE(speaker) << why;
  EXPECT_TRUE(mapped()) << "not loaded by the open";
}

TEST(AudioSpeaker, NoSuchDeviceIsAReasonToFallBack) {
  std::string why;
  AudioOptions options;
  options.device = "hw:31,0";  // the last card number ALSA knows
  if (OpenAudioSpeaker(options, &why)) GTEST_SKIP() << "this machine has 32 sound cards";
  EXPECT_NE(why.find("no such device"), std::string::npos) << why;
}

}  // namespace
