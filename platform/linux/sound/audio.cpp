// The speaker as a square wave on an ALSA device. Calls are stamped with the
// clock and queued; a player thread turns the stamps into sample numbers and
// renders the samples of each stretch of time once that time has passed, so
// every call takes effect at its exact sample, a fixed delay (the device's
// buffer, filled with silence at the start) after it. The player paces itself
// by the clock, so a device that takes samples faster than real time (ALSA's
// file and null plugins) gets them at the real rate. After a second of silence
// the player drains the device and sleeps until the next call.
//
// On every ending by signal and at a stop (Ctrl-Z) the handler halts the
// player: it drops what the device holds, so the speaker falls silent at once
// rather than when the device runs dry. After a continue it plays on from
// then, with the tone the program sounds.
#include <alsa/asoundlib.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/linux/sound/backends.h"
#include "platform/linux/sound/square.h"

namespace platform::linux_os {
namespace {

constexpr uint32_t kRate = 48000;
constexpr int16_t kAmplitude = 6000;
constexpr unsigned kBufferUs = 20000;    // what we ask of the device
constexpr size_t kChunk = kRate / 200;   // 5 ms a write
constexpr uint64_t kIdleAfter = kRate;   // samples of silence before the device is let go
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

struct PcmCloser {
  void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};
using Pcm = std::unique_ptr<snd_pcm_t, PcmCloser>;

class AudioSpeaker : public Speaker {
 public:
  AudioSpeaker(Pcm pcm, PlayerClock& clock, size_t prefill)
      : pcm_(std::move(pcm)), clock_(clock), prefill_(prefill) {
    // The player takes no signals: they belong to the program's own thread.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    player_ = std::thread([this] { Play(); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    AddEmergencyCleanup(Halt, this, /*on_stop=*/true, Resume);
  }
  ~AudioSpeaker() override {
    RemoveEmergencyCleanup(Halt, this);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Whatever sounds stops now; the rest of the queue is played at once.
      if (last_hz_ != 0 && !gone_) calls_.push_back({clock_.NowUs(), 0});
      stopping_ = true;
    }
    wake_.notify_one();
    player_.join();
    pcm_.reset();
    snd_config_update_free_global();
  }
  AudioSpeaker(const AudioSpeaker&) = delete;
  AudioSpeaker& operator=(const AudioSpeaker&) = delete;

  void ToneOn(uint16_t hz) override { Call(hz); }
  void ToneOff() override { Call(0); }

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
    auto* speaker = static_cast<AudioSpeaker*>(self);
    speaker->halt_.store(true);
    for (int i = 0; i < 100 && speaker->playing_.load() && !speaker->halted_.load(); ++i) {
      timespec ms{0, 1000000};
      nanosleep(&ms, nullptr);
    }
  }
  static void Resume(void* self) { static_cast<AudioSpeaker*>(self)->halt_.store(false); }

  // The player's side of a halt: the device's queue dropped, then nothing
  // until the program goes on; then the calls not yet played are dropped
  // too, and the tone the program sounds starts afresh.
  bool Hold() {
    snd_pcm_drop(pcm_.get());
    halted_.store(true);
    while (halt_.load() && !stopping_.load()) clock_.SleepUntilUs(clock_.NowUs() + 2000);
    halted_.store(false);
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
    if (last_hz_ != 0 && !gone_ && !stopping_) calls_.push_back({clock_.NowUs(), last_hz_});
    return true;
  }

  enum class Wrote { kAll, kLate, kGone };

  // One stretch of sound, from the call at `origin_us` (sample 0) until the
  // device falls idle. False when the player is done.
  bool PlayFrom(uint64_t origin_us) {
    SquareWave wave(kRate, kAmplitude);
    const std::vector<int16_t> silence(prefill_, 0);
    std::vector<int16_t> samples(kChunk, 0);
    if (halt_.load()) return Hold();
    if (snd_pcm_prepare(pcm_.get()) < 0) return Gone();
    bool late = Write(silence.data(), prefill_) == Wrote::kLate;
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
          wave.Change(at > origin_us ? SampleAt(at - origin_us) : 0, calls_.front().hz);
          calls_.pop_front();
        }
        more = !calls_.empty();
      }
      wave.Render(samples.data(), kChunk);
      if (late) {
        // The device ran dry (the player was held up): the samples whose time
        // has passed are dropped, and the buffer refilled, so that the delay
        // stays what it was.
        if (!stopping && clock_.NowUs() >= deadline + MicrosecondOf(kChunk)) continue;
        late = false;
        if (Write(silence.data(), prefill_) == Wrote::kGone) return Gone();
      }
      if (halt_.load()) return Hold();
      const Wrote wrote = Write(samples.data(), kChunk);
      if (wrote == Wrote::kGone) return Gone();
      if (wrote == Wrote::kLate) late = true;
      uint64_t silent_since = 0;
      if (!more && wave.SilentSince(&silent_since)) {
        const uint64_t quiet = wave.Position() - silent_since;
        if (stopping && quiet >= kTail) {
          snd_pcm_drain(pcm_.get());
          return false;
        }
        if (quiet >= kIdleAfter) {
          snd_pcm_drain(pcm_.get());
          return true;
        }
      }
    }
  }

  Wrote Write(const int16_t* samples, size_t count) {
    while (count > 0) {
      const snd_pcm_sframes_t n = snd_pcm_writei(pcm_.get(), samples, count);
      if (n == -EINTR) continue;
      if (n == -EPIPE || n == -ESTRPIPE) {
        return snd_pcm_recover(pcm_.get(), static_cast<int>(n), 1) < 0 ? Wrote::kGone
                                                                       : Wrote::kLate;
      }
      if (n < 0) return Wrote::kGone;
      samples += n;
      count -= static_cast<size_t>(n);
    }
    return Wrote::kAll;
  }

  // The device is gone (unplugged, its server ended): silence from here on.
  bool Gone() {
    std::lock_guard<std::mutex> lock(mutex_);
    gone_ = true;
    calls_.clear();
    return false;
  }

  Pcm pcm_;
  PlayerClock& clock_;
  size_t prefill_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Stamped> calls_;
  uint16_t last_hz_ = 0;
  bool gone_ = false;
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

std::unique_ptr<Speaker> OpenAudioSpeaker(const AudioOptions& options, std::string* why) {
  snd_lib_error_set_handler(QuietAlsa);
  const std::string where = "ALSA device \"" + options.device + "\": ";
  snd_pcm_t* raw = nullptr;
  // Opened without waiting, so that a device in use by another program is a
  // reason to fall back rather than a program that never starts.
  int error = snd_pcm_open(&raw, options.device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  if (error < 0) {
    *why = where + (error == -ENOENT || error == -ENODEV ? "no such device (no sound card)"
                                                         : snd_strerror(error));
    snd_config_update_free_global();
    return nullptr;
  }
  Pcm pcm(raw);
  error = snd_pcm_nonblock(pcm.get(), 0);
  if (error == 0)
    error = snd_pcm_set_params(pcm.get(), SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1,
                               kRate, 1, kBufferUs);
  snd_pcm_uframes_t buffer = 0, period = 0;
  if (error == 0) error = snd_pcm_get_params(pcm.get(), &buffer, &period);
  if (error < 0) {
    *why = where + "cannot play 16-bit mono at 48000 Hz: " + snd_strerror(error);
    pcm.reset();
    snd_config_update_free_global();
    return nullptr;
  }
  PlayerClock& clock = options.clock ? *options.clock : MonotonicPlayerClock();
  return std::make_unique<AudioSpeaker>(std::move(pcm), clock, static_cast<size_t>(buffer));
}

}  // namespace platform::linux_os
