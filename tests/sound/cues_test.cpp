/*
 * Plays the sound cues on a fake platform and compares what its speaker recorded, tone by tone and
 * with start times, against one table of pitches and lengths. Expected turns a table row into the
 * recording it should leave, and both tests walk the same rows: first one cue alone, then one cue
 * straight after another. Times come from the fake clock, so they compare exactly.
 */
#include <gtest/gtest.h>

#include "platform/fake/fake_platform.h"
#include "sounds/sounds.h"

namespace {

using platform::fake::FakePlatform;
using platform::fake::FakeSpeaker;
using platform::fake::kMs;

struct Tone {
  uint16_t hz;
  uint16_t ms;
};

struct CueCase {
  const char* name;
  void (*cue)(platform::Platform&);
  std::vector<Tone> tones;
};

const std::vector<CueCase>& Cues() {
  static const std::vector<CueCase> cues = {
      {"BeepCue", BeepCue, {{440, 50}}},
      {"ChirpCue", ChirpCue, {{880, 50}, {900, 50}, {1000, 50}, {1200, 50}}},
      {"SadCue", SadCue, {{180, 200}, {136, 300}}},
      {"AlarmCue",
       AlarmCue,
       {{880, 50}, {440, 50}, {880, 50}, {440, 50}, {880, 50}, {440, 50}, {880, 50}, {440, 50}}},
  };
  return cues;
}

// The tones as the speaker should see them from `start_ms`: each starts where
// the one before ends, and one ToneOff (hz 0) follows the last.
std::vector<FakeSpeaker::Tone> Expected(const CueCase& cue, uint64_t start_ms) {
  std::vector<FakeSpeaker::Tone> tones;
  uint64_t at = start_ms;
  for (const Tone& t : cue.tones) {
    // For ChirpCue from 1234 the starts are 1234, 1284, 1334 and 1384 ms, and the ToneOff comes at
    // 1434.
    tones.push_back({at * kMs, t.hz});
    at += t.ms;
  }
  tones.push_back({at * kMs, 0});
  return tones;
}

TEST(Sounds, EachCuePlaysItsTonesBackToBackThenOneToneOff) {
  for (const CueCase& cue : Cues()) {
    FakePlatform f;
    // A start other than zero shows that the cue counts from the present time.
    f.clock.Advance(1234 * kMs);
    cue.cue(f.platform());
    EXPECT_EQ(f.speaker.tones, Expected(cue, 1234)) << cue.name;
    uint64_t total = 0;
    for (const Tone& t : cue.tones) total += t.ms;
    EXPECT_EQ(f.NowMs(), 1234 + total) << cue.name << " holds its caller for its whole length";
    EXPECT_EQ(f.clock.pauses.size(), cue.tones.size()) << cue.name;
  }
}

TEST(Sounds, TwoCuesInARowNeverOverlap) {
  for (const CueCase& first : Cues()) {
    for (const CueCase& second : Cues()) {
      FakePlatform f;
      first.cue(f.platform());
      // BeepCue then SadCue gives 440 at 0, off at 50, 180 at 50, 136 at 250 and off at 550.
      const uint64_t between_ms = f.NowMs();
      second.cue(f.platform());
      std::vector<FakeSpeaker::Tone> expected = Expected(first, 0);
      for (const FakeSpeaker::Tone& t : Expected(second, between_ms)) expected.push_back(t);
      EXPECT_EQ(f.speaker.tones, expected)
          << first.name << " then " << second.name
          << ": the first cue's ToneOff comes before the second's first tone";
    }
  }
}

}  // namespace
