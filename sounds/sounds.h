// Sounds: four fixed speaker cues. Each plays its tones back to back and ends
// with the speaker silent; the caller is held for the cue's whole length.
#pragma once

#include "platform/platform.h"

// 440 Hz for 50 ms.
void BeepCue(platform::Platform& p);
// 880, 900, 1000 and 1200 Hz, 50 ms each.
void ChirpCue(platform::Platform& p);
// 180 Hz for 200 ms, then 136 Hz for 300 ms.
void SadCue(platform::Platform& p);
// 880 Hz and 440 Hz, 50 ms each, four times.
void AlarmCue(platform::Platform& p);
// The start-up routine; it does nothing.
inline void SoundsStartup() {}
