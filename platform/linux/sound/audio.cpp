// The speaker as a square wave on an ALSA device. Calls are stamped with the
// clock and queued; a player thread turns the stamps into sample numbers and
// renders the samples of each stretch of time once that time has passed, so
// every call takes effect at its exact sample, a fixed delay after it: the
// device starts with the sample due that delay ago, and the player keeps it
// that far behind. The player paces itself by the clock, so a device that
// takes samples faster than real time (ALSA's file and null plugins) gets
// them at the real rate. When the device runs dry (the player was held up
// longer than the delay), the player counts it, catches up with the clock and
// starts the device again the same way, so that everything after the gap
// sounds at its time. After ten seconds of silence the player drains the
// device and sleeps until the next call.
//
// On every ending by signal and at a stop (Ctrl-Z) the handler halts the
// player: it drops what the device holds, so the speaker falls silent at once
// rather than when the device runs dry. After a continue it plays on from
// then, with the tone the program sounds.
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/linux/sound/alsa_lib.h"
#include "platform/linux/sound/backends.h"
#include "platform/linux/sound/square.h"

namespace platform::linux_os {
namespace {

constexpr uint32_t kRate = 48000;
constexpr int16_t kAmplitude = 6000;
// What we ask of the device: enough to ride out the player being held up for
// most of it (a loaded machine, an emulated one), short enough not to be
// heard as a lag after a key.
constexpr unsigned kBufferUs = 100000;
constexpr size_t kChunk = kRate / 200;  // 5 ms a write
// Samples of silence before the device is let go. A device started again
// need not keep the delay to the sample (dmix starts a stream at its own
// period's boundary), so the stream runs on across a program's usual pauses.
constexpr uint64_t kIdleAfter = 10 * kRate;
constexpr uint64_t kTail = kRate / 100;  // silence played after the last call, at the end

uint64_t SampleAt(uint64_t us) {
  return us * kRate / 1000000;
}
// The first microsecond whose sample number is `sample`.
uint64_t MicrosecondOf(uint64_t sample) {
  return (sample * 1000000 + kRate - 1) / kRate;
}

class Monotonic : public PlayerClock {
 public:
  uint64_t NowUs() override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
  }
  void SleepUntilUs(uint64_t us) override {
    timespec until{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
  }
};

void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

class AlsaPcm : public PcmDevice {
 public:
  AlsaPcm(const AlsaLib& alsa, snd_pcm_t* pcm) : alsa_(alsa), pcm_(pcm) {}
  ~AlsaPcm() override {
    alsa_.pcm_close(pcm_);
    alsa_.config_update_free_global();
  }
  AlsaPcm(const AlsaPcm&) = delete;
  AlsaPcm& operator=(const AlsaPcm&) = delete;

  bool Prepare() override { return alsa_.pcm_prepare(pcm_) == 0; }
  void Drop() override { alsa_.pcm_drop(pcm_); }
  long Write(const int16_t* samples, size_t count) override {
    return alsa_.pcm_writei(pcm_, samples, count);
  }
  bool Recover(int error) override { return alsa_.pcm_recover(pcm_, error, 1) == 0; }
  void Drain() override { alsa_.pcm_drain(pcm_); }
  long Delay() override {
    snd_pcm_sframes_t frames = 0;
    return alsa_.pcm_delay(pcm_, &frames) == 0 ? frames : -1;
  }

 private:
  AlsaLib alsa_;
  snd_pcm_t* pcm_;
};

// The last samples rendered, by their number (64 bits on every target; a
// position in the ring fits size_t).
class History {
 public:
  explicit History(size_t size) : ring_(size, 0) {}
  void Append(const int16_t* samples, size_t count, uint64_t first) {
    for (size_t i = 0; i < count; ++i) ring_[Slot(first + i)] = samples[i];
  }
  // Samples [from, end) into `out`; those before sample 0 are silence.
  void Copy(int64_t from, uint64_t end, std::vector<int16_t>* out) const {
    out->clear();
    for (int64_t i = from; i < static_cast<int64_t>(end); ++i) {
      out->push_back(i < 0 ? 0 : ring_[Slot(static_cast<uint64_t>(i))]);
    }
  }

 private:
  size_t Slot(uint64_t sample) const { return static_cast<size_t>(sample % ring_.size()); }
  std::vector<int16_t> ring_;
};

class AlsaPlayer : public AudioSpeaker {
 public:
  AlsaPlayer(std::unique_ptr<PcmDevice> device, uint32_t buffer_frames, uint32_t period_frames,
             PlayerClock& clock)
      : device_(std::move(device)),
        clock_(clock),
        delay_(DelayForBuffer(buffer_frames, period_frames)) {
    figures_.buffer_frames = buffer_frames;
    figures_.delay_frames = delay_;
    // The player takes no signals: they belong to the program's own thread.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    player_ = std::thread([this] { Play(); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    AddEmergencyCleanup(Halt, this, /*on_stop=*/true, Resume);
  }
  ~AlsaPlayer() override {
    RemoveEmergencyCleanup(Halt, this);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Whatever sounds stops now; the rest of the queue is played at once.
      if (last_hz_ != 0 && !gone_) calls_.push_back({clock_.NowUs(), 0});
      stopping_ = true;
    }
    wake_.notify_one();
    player_.join();
    device_.reset();
  }
  AlsaPlayer(const AlsaPlayer&) = delete;
  AlsaPlayer& operator=(const AlsaPlayer&) = delete;

  void ToneOn(uint16_t hz) override { Call(hz); }
  void ToneOff() override { Call(0); }
  AudioFigures Figures() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return figures_;
  }

 private:
  struct Stamped {
    uint64_t at_us;
    uint16_t hz;
  };

  void Call(uint16_t hz) {
    {
      // Stamped under the lock, so that the player never renders past a call
      // it has not seen yet.
      std::lock_guard<std::mutex> lock(mutex_);
      // Silence on silence changes nothing, and wakes no device.
      if (gone_ || (hz == 0 && last_hz_ == 0)) return;
      calls_.push_back({clock_.NowUs(), hz});
      last_hz_ = hz;
    }
    wake_.notify_one();
  }

  void Play() {
    for (;;) {
      uint64_t origin_us;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !calls_.empty(); });
        if (calls_.empty()) return;
        origin_us = calls_.front().at_us;
      }
      playing_.store(true);
      const bool more = PlayFrom(origin_us);
      playing_.store(false);
      if (!more) return;
    }
  }

  // From a signal handler, so only atomics and nanosleep: asks the player to
  // fall silent and waits (a chunk's time, 100 ms at most) until it has.
  static void Halt(void* self) {
    auto* speaker = static_cast<AlsaPlayer*>(self);
    speaker->halt_.store(true);
    for (int i = 0; i < 100 && speaker->playing_.load() && !speaker->halted_.load(); ++i) {
      timespec ms{0, 1000000};
      nanosleep(&ms, nullptr);
    }
  }
  static void Resume(void* self) { static_cast<AlsaPlayer*>(self)->halt_.store(false); }

  // The player's side of a halt: the device's queue dropped, then nothing
  // until the program goes on; then the calls not yet played are dropped
  // too, and the tone the program sounds starts afresh.
  bool Hold() {
    device_->Drop();
    halted_.store(true);
    while (halt_.load() && !stopping_.load()) clock_.SleepUntilUs(clock_.NowUs() + 2000);
    halted_.store(false);
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
    if (last_hz_ != 0 && !gone_ && !stopping_) calls_.push_back({clock_.NowUs(), last_hz_});
    return true;
  }

  // One stretch of sound, from the call at `origin_us` (sample 0) until the
  // device falls idle. False when the player is done. Sample n sounds at
  // origin_us plus the time of n + delay_ samples.
  bool PlayFrom(uint64_t origin_us) {
    SquareWave wave(kRate, kAmplitude);
    History history(delay_ + kChunk);
    std::vector<int16_t> samples(kChunk, 0), start;
    // Where the tones change, for telling whether a gap cut one.
    std::deque<std::pair<uint64_t, uint16_t>> changes = {{0, 0}};
    if (halt_.load()) return Hold();
    if (!device_->Prepare()) return Gone();
    bool stopped = true;   // the device waits for its start
    uint64_t written = 0;  // samples up to here reached the device
    bool ran_dry = false;
    for (;;) {
      const uint64_t end = wave.Position() + kChunk;
      const uint64_t deadline = origin_us + MicrosecondOf(end);
      bool stopping = stopping_.load();
      while (!stopping && !halt_.load() && clock_.NowUs() < deadline) {
        clock_.SleepUntilUs(deadline);
        stopping = stopping_.load();
      }
      if (halt_.load()) return Hold();
      bool more;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        while (!calls_.empty() && (stopping || calls_.front().at_us < deadline)) {
          const uint64_t at = calls_.front().at_us;
          const uint64_t sample =
              std::max(at > origin_us ? SampleAt(at - origin_us) : 0, wave.Position());
          wave.Change(sample, calls_.front().hz);
          changes.push_back({sample, calls_.front().hz});
          calls_.pop_front();
        }
        more = !calls_.empty();
      }
      wave.Render(samples.data(), kChunk);
      history.Append(samples.data(), kChunk, end - kChunk);
      if (halt_.load()) return Hold();
      if (!stopped) {
        const long n = WriteAll(samples.data(), kChunk);
        if (n == -EPIPE || n == -ESTRPIPE) {
          if (!device_->Recover(static_cast<int>(n))) return Gone();
          stopped = ran_dry = true;
        } else if (n < 0) {
          return Gone();
        } else {
          written = end;
          NoteDelay(device_->Delay());
        }
      }
      const uint64_t now = clock_.NowUs();
      // Stopped and behind the clock by more than a write: catch up first.
      if (stopped && (stopping || now < deadline + MicrosecondOf(kChunk))) {
        // The device starts with the sample due a delay ago: silence before
        // sample 0, the samples rendered since.
        const uint64_t due = stopping ? end : std::max(end, SampleAt(now - origin_us));
        const int64_t from = static_cast<int64_t>(due) - static_cast<int64_t>(delay_);
        if (ran_dry) {
          CountUnderrun(changes, written, from);
          ran_dry = false;
        }
        history.Copy(from, end, &start);
        const long n = start.empty() ? 0 : WriteAll(start.data(), start.size());
        if (n == -EPIPE || n == -ESTRPIPE) {
          if (!device_->Recover(static_cast<int>(n))) return Gone();
          ran_dry = true;
        } else if (n < 0) {
          return Gone();
        } else {
          stopped = false;
          written = end;
        }
      }
      while (changes.size() > 1 && changes[1].first <= written) changes.pop_front();
      uint64_t silent_since = 0;
      if (!more && wave.SilentSince(&silent_since)) {
        const uint64_t quiet = wave.Position() - silent_since;
        if (stopping && quiet >= kTail) {
          if (!stopped) device_->Drain();
          return false;
        }
        if (quiet >= kIdleAfter) {
          if (!stopped) device_->Drain();
          return true;
        }
      }
    }
  }

  long WriteAll(const int16_t* samples, size_t count) {
    size_t done = 0;
    while (done < count) {
      const long n = device_->Write(samples + done, count - done);
      if (n == -EINTR || n == -EAGAIN) continue;
      if (n < 0) return n;
      done += static_cast<size_t>(n);
    }
    return static_cast<long>(done);
  }

  // The device ran dry after sample `written`; it starts again at `from`.
  // A tone that sounded anywhere in between was cut.
  void CountUnderrun(const std::deque<std::pair<uint64_t, uint16_t>>& changes, uint64_t written,
                     int64_t from) {
    bool cut = false;
    uint16_t hz = 0;
    for (const auto& [at, to] : changes) {
      if (static_cast<int64_t>(at) >= from) break;
      if (at <= written) hz = to;
      cut = cut || (at > written && to != 0);
    }
    cut = cut || hz != 0;
    std::lock_guard<std::mutex> lock(mutex_);
    ++figures_.underruns;
    if (cut && from > static_cast<int64_t>(written)) ++figures_.tones_cut;
  }

  void NoteDelay(long frames) {
    if (frames < 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (figures_.device_delay_min < 0 || frames < figures_.device_delay_min) {
      figures_.device_delay_min = frames;
    }
    figures_.device_delay_max = std::max(figures_.device_delay_max, frames);
  }

  // The device is gone (unplugged, its server ended): silence from here on.
  bool Gone() {
    std::lock_guard<std::mutex> lock(mutex_);
    gone_ = true;
    calls_.clear();
    return false;
  }

  std::unique_ptr<PcmDevice> device_;
  PlayerClock& clock_;
  const uint32_t delay_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Stamped> calls_;
  uint16_t last_hz_ = 0;
  bool gone_ = false;
  AudioFigures figures_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> halt_{false};     // a signal asks for silence
  std::atomic<bool> playing_{false};  // the player is in a stretch of sound
  std::atomic<bool> halted_{false};   // the player has dropped the queue and holds
  std::thread player_;
};

}  // namespace

PlayerClock& MonotonicPlayerClock() {
  static Monotonic clock;
  return clock;
}

namespace {

// 16-bit mono at 48000 Hz (ALSA resamples where the device cannot), a buffer
// of about kBufferUs, and a start at the first write: the player's first
// write is the whole delay's worth.
int SetUp(const AlsaLib& alsa, snd_pcm_t* pcm, snd_pcm_uframes_t* buffer,
          snd_pcm_uframes_t* period) {
  int error = alsa.pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kRate,
                                  1, kBufferUs);
  if (error == 0) error = alsa.pcm_get_params(pcm, buffer, period);
  snd_pcm_sw_params_t* sw = nullptr;
  if (error == 0) error = alsa.pcm_sw_params_malloc(&sw);
  if (error < 0) return error;
  error = alsa.pcm_sw_params_current(pcm, sw);
  if (error == 0) error = alsa.pcm_sw_params_set_start_threshold(pcm, sw, 1);
  if (error == 0) error = alsa.pcm_sw_params(pcm, sw);
  alsa.pcm_sw_params_free(sw);
  return error;
}

}  // namespace

uint32_t DelayForBuffer(uint32_t buffer_frames, uint32_t period_frames) {
  const uint32_t room = std::max<uint32_t>(period_frames, kChunk);
  return buffer_frames > 2 * room ? buffer_frames - room : buffer_frames / 2;
}

std::unique_ptr<AudioSpeaker> StartAudioSpeaker(std::unique_ptr<PcmDevice> device,
                                                uint32_t buffer_frames, uint32_t period_frames,
                                                PlayerClock& clock) {
  return std::make_unique<AlsaPlayer>(std::move(device), buffer_frames, period_frames, clock);
}

std::unique_ptr<AudioSpeaker> OpenAudioSpeaker(const AudioOptions& options, std::string* why) {
  const std::string where = "ALSA device \"" + options.device + "\": ";
  std::string not_loaded;
  const std::optional<AlsaLib> loaded = LoadAlsa(&not_loaded, options.library);
  if (!loaded) {
    *why = where + not_loaded;
    return nullptr;
  }
  const AlsaLib& alsa = *loaded;
  alsa.lib_error_set_handler(QuietAlsa);
  snd_pcm_t* raw = nullptr;
  // Opened without waiting, so that a device in use by another program is a
  // reason to fall back rather than a program that never starts.
  int error =
      alsa.pcm_open(&raw, options.device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  if (error < 0) {
    *why = where + (error == -ENOENT || error == -ENODEV ? "no such device (no sound card)"
                                                         : alsa.strerror(error));
    alsa.config_update_free_global();
    return nullptr;
  }
  auto device = std::make_unique<AlsaPcm>(alsa, raw);
  error = alsa.pcm_nonblock(raw, 0);
  snd_pcm_uframes_t buffer = 0, period = 0;
  if (error == 0) error = SetUp(alsa, raw, &buffer, &period);
  if (error < 0) {
    *why = where + "cannot play 16-bit mono at 48000 Hz: " + alsa.strerror(error);
    return nullptr;
  }
  PlayerClock& clock = options.clock ? *options.clock : MonotonicPlayerClock();
  return std::make_unique<AlsaPlayer>(std::move(device), static_cast<uint32_t>(buffer),
                                      static_cast<uint32_t>(period), clock);
}

}  // namespace platform::linux_os
