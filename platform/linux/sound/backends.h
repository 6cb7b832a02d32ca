// The speaker backends and the choice among them. MakeSpeaker (linux_parts.h)
// wires them to the kernel, ALSA's "default" device and the monotonic clock;
// tests open them on a fake OS, another ALSA device or a stepped clock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/linux/linux_parts.h"
#include "platform/linux/sound/os_seam.h"

namespace platform::linux_os {

// Each opener gives a working speaker, or nullptr with the reason in *why.
// A speaker is silent when it is destroyed; the console and evdev speakers
// also silence the PC speaker from the emergency cleanups (signals, crashes).
using SpeakerOpener = std::function<std::unique_ptr<Speaker>(std::string* why)>;

// The PC speaker through KIOCSOUND on the program's own virtual console, or on
// /dev/tty0 as root; only where a PC speaker input device exists.
std::unique_ptr<Speaker> OpenConsoleSpeaker(SpeakerOs& os, std::string* why);
// The PC speaker's input device (EV_SND, SND_TONE).
std::unique_ptr<Speaker> OpenEvdevSpeaker(SpeakerOs& os, std::string* why);

// The time the audio player stamps calls with and paces itself by.
class PlayerClock {
 public:
  virtual ~PlayerClock() = default;
  virtual uint64_t NowUs() = 0;
  // Sleeps until NowUs() reaches `us`; may return early (the player checks).
  virtual void SleepUntilUs(uint64_t us) = 0;
};
PlayerClock& MonotonicPlayerClock();

struct AudioOptions {
  std::string device = "default";          // an ALSA PCM name
  PlayerClock* clock = nullptr;            // nullptr: the monotonic clock
  const char* library = "libasound.so.2";  // ALSA's library (its soname), loaded at the open
};

// The audio speaker's device: the few ALSA calls its player makes, so that
// tests can stand in a device that runs dry.
class PcmDevice {
 public:
  virtual ~PcmDevice() = default;
  // Empties the device; it starts again with the next write.
  virtual bool Prepare() = 0;
  // Stops the device at once, dropping what it holds.
  virtual void Drop() = 0;
  // Like snd_pcm_writei, blocking: the frames taken, or a negative errno
  // (-EPIPE: the device ran dry and stopped).
  virtual long Write(const int16_t* samples, size_t count) = 0;
  // After an error of Write: ready to start again, or false (the device is gone).
  virtual bool Recover(int error) = 0;
  // Plays what is queued, then stops.
  virtual void Drain() = 0;
  // Frames written and not yet heard (snd_pcm_delay); negative when unknown.
  virtual long Delay() = 0;
};

// What the audio player did and what it promised.
struct AudioFigures {
  uint32_t buffer_frames = 0;  // the device's buffer, at 48000 Hz
  uint32_t delay_frames = 0;   // the promised delay: every call sounds this late
  uint64_t underruns = 0;      // times the device ran dry
  uint64_t tones_cut = 0;      // of those, times a tone was sounding
  long device_delay_min = -1;  // frames queued after each write (Delay), the
  long device_delay_max = -1;  // least and most; -1 before the first
};

class AudioSpeaker : public Speaker {
 public:
  virtual AudioFigures Figures() = 0;
};

// A square wave on an ALSA device, each call taking effect a fixed delay
// after it, to the sample.
std::unique_ptr<AudioSpeaker> OpenAudioSpeaker(const AudioOptions& options, std::string* why);
// The same player on any device, given its buffer and period.
std::unique_ptr<AudioSpeaker> StartAudioSpeaker(std::unique_ptr<PcmDevice> device,
                                                uint32_t buffer_frames, uint32_t period_frames,
                                                PlayerClock& clock);
// The delay promised for a device buffer: the buffer less the device's
// period, so that a write never waits for room.
uint32_t DelayForBuffer(uint32_t buffer_frames, uint32_t period_frames);

struct SpeakerOpeners {
  SpeakerOpener console, evdev, audio;
};
// "auto": the first of console, evdev and audio that opens, else silence.
// A named backend that does not open: one line naming it and why, then
// EndProgram(2). "none": silence.
std::unique_ptr<Speaker> SelectSpeaker(const std::string& choice, const SpeakerOpeners& openers,
                                       const NoticeFn& notice);

// A speaker that `open` makes at the first ToneOn, so that a program that
// never sounds opens no device, and one that cannot be had costs nothing
// until a tone asks for it (then SelectSpeaker's line and end, for a named
// backend). ToneOff before that does nothing.
std::unique_ptr<Speaker> SpeakerAtFirstTone(std::function<std::unique_ptr<Speaker>()> open);

}  // namespace platform::linux_os
