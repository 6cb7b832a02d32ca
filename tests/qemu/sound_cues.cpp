// The sound guest's own program: the four cues through the speaker that the
// settings choose (TOLVANE_SOUND), traced like a program's (TOLVANE_TRACE).
//
//   sound_cues              beep, chirp, sad and alarm, 300 ms apart
//   sound_cues --which      prints "auto: NAME", the backend auto picks
//   sound_cues --as UID:GID ...   the same, as that user (with group GID)
//
// With TOLVANE_SOUND=audio it first sounds a 60 ms mark on the PC speaker
// (evdev) and on the card at the same moment, so that the recording shows the
// card's delay, and at the end prints the player's figures:
//   AUDIO-FIGURES buffer=F delay=F underruns=N cut=N device_delay=MIN..MAX
#include <grp.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "platform/fake/fake_platform.h"
#include "platform/linux/linux_parts.h"
#include "platform/linux/sound/backends.h"
#include "sounds/sounds.h"

namespace {

using namespace platform::linux_os;

uint64_t MonotonicUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

class Clock : public platform::Clock {
 public:
  void PauseMs(uint16_t ms) override {
    const uint64_t until = MonotonicUs() + uint64_t{ms} * 1000;
    const timespec at{static_cast<time_t>(until / 1000000),
                      static_cast<long>(until % 1000000) * 1000};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {
    }
  }
  uint64_t NowUs() const override { return MonotonicUs() - start_us_; }

 private:
  uint64_t start_us_ = MonotonicUs();
};

// Every tone to the speaker, then to the trace (as the programs' platform
// does: the trace shows when the speaker has taken it).
class Traced : public platform::Speaker {
 public:
  Traced(platform::Speaker& inner, Trace* trace) : inner_(inner), trace_(trace) {}
  void ToneOn(uint16_t hz) override {
    inner_.ToneOn(hz);
    if (trace_) trace_->Tone(hz);
  }
  void ToneOff() override {
    inner_.ToneOff();
    if (trace_) trace_->Tone(0);
  }

 private:
  platform::Speaker& inner_;
  Trace* trace_;
};

int Which() {
  std::string picked = "none";
  auto named = [&picked](const char* name, const SpeakerOpener& open) {
    return [&picked, name, open](std::string* why) {
      std::unique_ptr<platform::Speaker> speaker = open(why);
      if (speaker) picked = name;
      return speaker;
    };
  };
  SpeakerOpeners openers{
      named("console", [](std::string* why) { return OpenConsoleSpeaker(RealSpeakerOs(), why); }),
      named("evdev", [](std::string* why) { return OpenEvdevSpeaker(RealSpeakerOs(), why); }),
      named("audio", [](std::string* why) { return OpenAudioSpeaker(AudioOptions{}, why); }),
  };
  SelectSpeaker("auto", openers, [](const std::string& line) { std::cerr << line << "\n"; });
  std::cout << "auto: " << picked << std::endl;
  return 0;
}

int Cues() {
  const Settings settings = ReadSettings();
  NoticeFn notice = [](const std::string& line) { std::cerr << line << "\n"; };
  Clock clock;
  std::unique_ptr<Trace> trace = MakeTrace(settings, clock, notice);
  // Opened now, as a program's is when it takes the port: the first tone's
  // time is then that of its call, not of the file's creation after it.
  if (trace) trace->Start({});
  std::unique_ptr<AudioSpeaker> audio;
  std::unique_ptr<platform::Speaker> speaker;
  if (settings.sound == "audio") {
    std::string why;
    audio = OpenAudioSpeaker(AudioOptions{}, &why);
    if (!audio) {
      std::cerr << "audio: " << why << "\n";
      return 2;
    }
  } else {
    speaker = MakeSpeaker(settings, notice);
  }
  Traced traced(audio ? *audio : *speaker, trace.get());
  // Silence through the speaker and the trace once, so that the first tone
  // finds both paths run before (and their pages in memory).
  traced.ToneOff();
  platform::fake::FakePlatform f;
  platform::Platform p{f.port, clock, f.console, f.keyboard, traced, f.system, f.launcher, f.files};
  if (audio) {
    std::string why;
    std::unique_ptr<platform::Speaker> pc = OpenEvdevSpeaker(RealSpeakerOs(), &why);
    if (!pc) {
      std::cerr << "the mark's PC speaker: " << why << "\n";
      return 2;
    }
    pc->ToneOn(3000);
    traced.ToneOn(3000);
    clock.PauseMs(60);
    pc->ToneOff();
    traced.ToneOff();
    clock.PauseMs(300);
  }
  BeepCue(p);
  clock.PauseMs(300);
  ChirpCue(p);
  clock.PauseMs(300);
  SadCue(p);
  clock.PauseMs(300);
  AlarmCue(p);
  clock.PauseMs(300);
  if (audio) {
    const AudioFigures figures = audio->Figures();
    std::cout << "AUDIO-FIGURES buffer=" << figures.buffer_frames
              << " delay=" << figures.delay_frames << " underruns=" << figures.underruns
              << " cut=" << figures.tones_cut << " device_delay=" << figures.device_delay_min
              << ".." << figures.device_delay_max << std::endl;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int arg = 1;
  if (arg + 1 < argc && std::string(argv[arg]) == "--as") {
    unsigned uid = 0, gid = 0;
    if (std::sscanf(argv[arg + 1], "%u:%u", &uid, &gid) != 2) return 2;
    const gid_t groups[] = {static_cast<gid_t>(gid)};
    if (setgroups(1, groups) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
      std::perror("sound_cues: --as");
      return 2;
    }
    arg += 2;
  }
  try {
    if (arg < argc && std::string(argv[arg]) == "--which") return Which();
    return Cues();
  } catch (const platform::ProgramEnd& end) {
    return end.code;
  }
}
