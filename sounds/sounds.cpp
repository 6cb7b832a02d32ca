/*
 * Plays fixed lists of tones on the speaker, all through one blocking helper.
 */
#include "sounds/sounds.h"

#include <initializer_list>

namespace {

struct Tone {
  uint16_t hz;
  uint16_t ms;
};

// Each tone sounds until the next ToneOn replaces it, so there is no gap between tones; AlarmCue
// takes 8 x 50 = 400 ms.
void Play(platform::Platform& p, std::initializer_list<Tone> tones) {
  for (const Tone& t : tones) {
    p.speaker.ToneOn(t.hz);
    p.clock.PauseMs(t.ms);
  }
  p.speaker.ToneOff();
}

}  // namespace

void BeepCue(platform::Platform& p) {
  Play(p, {{440, 50}});
}

void ChirpCue(platform::Platform& p) {
  Play(p, {{880, 50}, {900, 50}, {1000, 50}, {1200, 50}});
}

void SadCue(platform::Platform& p) {
  Play(p, {{180, 200}, {136, 300}});
}

void AlarmCue(platform::Platform& p) {
  Play(p, {{880, 50}, {440, 50}, {880, 50}, {440, 50}, {880, 50}, {440, 50}, {880, 50}, {440, 50}});
}
