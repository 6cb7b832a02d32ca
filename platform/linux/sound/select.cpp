/*
 * Puts off choosing and opening a sound backend until the program first sounds a tone. MakeSpeaker
 * packs the choice, the openers and the notice into a closure, and the speaker it returns runs
 * that closure at the first ToneOn and keeps the result. So a named backend that fails to open is
 * reported then, not at startup.
 */
#include "platform/linux/sound/backends.h"
#include "platform/runtime.h"

namespace platform::linux_os {
namespace {

class SilentSpeaker : public Speaker {
 public:
  void ToneOn(uint16_t) override {}
  void ToneOff() override {}
};

class FirstToneSpeaker : public Speaker {
 public:
  explicit FirstToneSpeaker(std::function<std::unique_ptr<Speaker>()> open)
      : open_(std::move(open)) {}
  void ToneOn(uint16_t hz) override {
    // The result is used at once, so `open_` must not return null; SelectSpeaker keeps to this by
    // ending in a silent speaker.
    if (!inner_) inner_ = open_();
    inner_->ToneOn(hz);
  }
  void ToneOff() override {
    // Before the first tone there is nothing to stop, and stopping must not open a device.
    if (inner_) inner_->ToneOff();
  }

 private:
  std::function<std::unique_ptr<Speaker>()> open_;
  std::unique_ptr<Speaker> inner_;
};

}  // namespace

std::unique_ptr<Speaker> SpeakerAtFirstTone(std::function<std::unique_ptr<Speaker>()> open) {
  return std::make_unique<FirstToneSpeaker>(std::move(open));
}

std::unique_ptr<Speaker> SelectSpeaker(const std::string& choice, const SpeakerOpeners& openers,
                                       const NoticeFn& notice) {
  const struct {
    const char* name;
    const SpeakerOpener& open;
  } order[] = {{"console", openers.console}, {"evdev", openers.evdev}, {"audio", openers.audio}};
  for (const auto& backend : order) {
    // "auto" tries the backends in table order and passes over failures without a notice; a name
    // tries that one alone, and its failure ends the program.
    if (choice != "auto" && choice != backend.name) continue;
    std::string why;
    if (std::unique_ptr<Speaker> speaker = backend.open(&why)) return speaker;
    if (choice != "auto") {
      notice(std::string("TOLVANE_SOUND=") + backend.name + ": " + why);
      EndProgram(2);
    }
  }
  return std::make_unique<SilentSpeaker>();
}

std::unique_ptr<Speaker> MakeSpeaker(const Settings& settings, NoticeFn notice) {
  SpeakerOpeners openers{
      [](std::string* why) { return OpenConsoleSpeaker(RealSpeakerOs(), why); },
      [](std::string* why) { return OpenEvdevSpeaker(RealSpeakerOs(), why); },
      [](std::string* why) { return OpenAudioSpeaker(AudioOptions{}, why); },
  };
  // Captured by copy, because the closure runs after this call has returned.
  return SpeakerAtFirstTone([choice = settings.sound, openers, notice] {
    return SelectSpeaker(choice, openers, notice);
  });
}

}  // namespace platform::linux_os
