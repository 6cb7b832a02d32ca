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
  std::string device = "default";  // an ALSA PCM name
  PlayerClock* clock = nullptr;    // nullptr: the monotonic clock
};
// A square wave on an ALSA device, each call taking effect a fixed delay
// (the device's buffer) after it, to the sample.
std::unique_ptr<Speaker> OpenAudioSpeaker(const AudioOptions& options, std::string* why);

struct SpeakerOpeners {
  SpeakerOpener console, evdev, audio;
};
// "auto": the first of console, evdev and audio that opens, else silence.
// A named backend that does not open: one line naming it and why, then
// EndProgram(2). "none": silence.
std::unique_ptr<Speaker> SelectSpeaker(const std::string& choice, const SpeakerOpeners& openers,
                                       const NoticeFn& notice);

}  // namespace platform::linux_os
