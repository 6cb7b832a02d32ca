// The PC speaker backends and the choice among the backends, on a fake OS.
#include <fcntl.h>
#include <linux/input.h>
#include <linux/kd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/linux/sound/backends.h"
#include "platform/runtime.h"

namespace {

using namespace platform::linux_os;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Two records parted by a blank line, with the keyboard first, so a search has to tie the Handlers
// line to the record that names the speaker: event5 is the answer, event0 belongs to the keyboard.
// The speaker's handlers also begin with kbd, so taking the first word would not do.
constexpr char kProcSpeaker[] =
    "I: Bus=0011 Vendor=0001 Product=0001 Version=ab41\n"
    "N: Name=\"AT Translated Set 2 keyboard\"\n"
    "H: Handlers=sysrq kbd event0 leds \n"
    "B: EV=120013\n"
    "\n"
    "I: Bus=0010 Vendor=001f Product=0001 Version=0100\n"
    "N: Name=\"PC Speaker\"\n"
    "P: Phys=isa0061/input0\n"
    "S: Sysfs=/devices/platform/pcspkr/input/input5\n"
    "H: Handlers=kbd event5 \n"
    "B: EV=40001\n"
    "B: SND=6\n"
    "\n";

// A machine to taste: which fds are virtual consoles, which paths open, what
// the pcspkr device can do. Records every call.
class FakeOs : public SpeakerOs {
 public:
  // The defaulted equality lets a matcher compare a whole call at once: fd, request and value.
  struct Ioctl {
    int fd;
    unsigned long request;
    unsigned long value;
    friend bool operator==(const Ioctl&, const Ioctl&) = default;
  };

  // Returns the object itself, so that a test can go on to set a field in the same statement.
  FakeOs& WithSpeakerInProc() {
    files["/proc/bus/input/devices"] = kProcSpeaker;
    return *this;
  }
  FakeOs& WithSpeakerByPath() {
    // The keyboard's entry comes first, so the speaker has to be found by its name and not by its
    // place in the list.
    dirs["/dev/input/by-path"] = {"pci-0000:00:14.0-usb-0:1:1.0-event-kbd",
                                  "platform-pcspkr-event-spkr"};
    return *this;
  }

  int Open(const char* path, int) override {
    // The path is recorded before the outcome is known, so refused tries show up in `opened` too.
    // An unlisted path fails with ENOENT; an entry of -EACCES returns -1 with errno set to EACCES.
    opened.push_back(path);
    auto it = openable.find(path);
    if (it == openable.end()) return Fail(ENOENT);
    if (it->second < 0) return Fail(-it->second);
    return it->second;
  }
  int Close(int fd) override {
    closed.push_back(fd);
    return 0;
  }
  ssize_t Write(int fd, const void* data, size_t size) override {
    // A refused write sets errno and leaves no record, so `writes` lists just what the device
    // took.
    if (write_errno) return Fail(write_errno);
    writes.push_back({fd, std::string(static_cast<const char*>(data), size)});
    return static_cast<ssize_t>(size);
  }
  int IoctlValue(int fd, unsigned long request, unsigned long value) override {
    // Only the sound request can be made to fail here. As with writes, a refused one is not
    // recorded.
    if (request == KIOCSOUND && kiocsound_errno) return Fail(kiocsound_errno);
    ioctls.push_back({fd, request, value});
    return 0;
  }
  int IoctlBuffer(int fd, unsigned long request, void* buffer) override {
    if (request == KDGKBTYPE) {
      // This query is how a virtual console is told from another fd: those not listed in
      // `consoles` answer ENOTTY, as a file or a pipe would.
      if (!consoles.count(fd)) return Fail(ENOTTY);
      *static_cast<char*>(buffer) = KB_101;
      return 0;
    }
    // The request number encodes the buffer's length, so this matches only a caller that asks for
    // exactly (SND_MAX + 8) / 8 bytes, which is one byte with SND_MAX at 7. Another length falls
    // through to EINVAL.
    if (request == EVIOCGBIT(EV_SND, (SND_MAX + 8) / 8)) {
      std::memset(buffer, 0, (SND_MAX + 8) / 8);
      static_cast<unsigned char*>(buffer)[0] = snd_bits;
      return 0;
    }
    return Fail(EINVAL);
  }
  // A path with no entry reads as empty text, and a directory without one lists nothing; neither
  // is an error.
  std::string ReadText(const char* path) override { return files[path]; }
  std::vector<std::string> ListDirectory(const char* path) override { return dirs[path]; }
  bool IsRoot() override { return root; }

  // The KIOCSOUND arguments, in order.
  std::vector<unsigned long> Sounds() const {
    std::vector<unsigned long> values;
    for (const Ioctl& i : ioctls) {
      if (i.request == KIOCSOUND) values.push_back(i.value);
    }
    return values;
  }

  std::map<std::string, std::string> files;
  std::map<std::string, std::vector<std::string>> dirs;
  std::map<std::string, int> openable;  // path: fd, or -errno
  std::set<int> consoles;
  bool root = false;
  int kiocsound_errno = 0;
  int write_errno = 0;
  // Bits 1 and 2 make 6, the same value as the SND line in the /proc text above. A test that drops
  // SND_TONE leaves a device that opens but cannot play a pitch.
  unsigned char snd_bits = (1 << SND_BELL) | (1 << SND_TONE);

  std::vector<std::string> opened;
  std::vector<int> closed;
  std::vector<Ioctl> ioctls;
  std::vector<std::pair<int, std::string>> writes;

 private:
  // Reports failure as a system call does, so that the backends can read the reason from errno.
  static int Fail(int error) {
    errno = error;
    return -1;
  }
};

// The exact bytes of one struct input_event as the kernel reads it: a zero
// time stamp of two longs (16 bytes on a 64-bit machine, 8 on 32-bit ARM, also
// with a 64-bit time_t), EV_SND (0x12), SND_TONE (2), the value in Hz.
static_assert(sizeof(input_event) == 2 * sizeof(long) + 8);
std::string ToneEvent(int32_t hz) {
  std::string bytes(2 * sizeof(long), '\0');
  // The length is given because the literal holds zero bytes, and a string built from the bare
  // pointer would end at the first one.
  bytes += std::string("\x12\x00\x02\x00", 4);
  // The low byte goes first: 880 is 0x370 and gives 70 03 00 00.
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>((hz >> (8 * i)) & 0xFF);
  return bytes;
}

TEST(ConsoleSpeaker, KiocsoundTakesTheTimerDivisorOnTheProgramsOwnConsole) {
  FakeOs os;
  // Only fd 1 answers as a console, so the backend has to look past fd 0 to find it.
  os.WithSpeakerInProc().consoles = {1};
  std::string why;
  std::unique_ptr<platform::Speaker> speaker = OpenConsoleSpeaker(os, &why);
  ASSERT_TRUE(speaker) << why;
  // The quotient is cut, not rounded: 1193180 / 880 is about 1355.9 and gives 1355, and 1193180 /
  // 65535 is about 18.2 and gives 18.
  struct Case {
    uint16_t hz;
    unsigned long divisor;  // 1193180 / hz
  } cases[] = {
      {880, 1355},  {440, 2711}, {900, 1325}, {1000, 1193},
      {1200, 994},  {180, 6628}, {136, 8773}, {65535, 18},  // the highest tone
      {1, 1193180},                                         // the lowest
  };
  for (const Case& c : cases) {
    // Drops what opening or the tone before left behind, so that the check sees exactly one call
    // for this tone.
    os.ioctls.clear();
    speaker->ToneOn(c.hz);
    EXPECT_THAT(os.ioctls, ElementsAre(FakeOs::Ioctl{1, KIOCSOUND, c.divisor})) << c.hz;
  }
  os.ioctls.clear();
  speaker->ToneOff();
  speaker->ToneOn(0);
  EXPECT_THAT(os.Sounds(), ElementsAre(0, 0)) << "0 Hz is silence, never a division by 0";
  // The list is not cleared first: the two zeros checked above stay, and the third comes from the
  // destructor.
  speaker.reset();
  EXPECT_THAT(os.Sounds(), ElementsAre(0, 0, 0)) << "silent when destroyed";
  EXPECT_TRUE(os.closed.empty()) << "the program's own console stays open";
}

TEST(ConsoleSpeaker, AsRootWithoutAConsoleUsesTty0AndClosesIt) {
  FakeOs os;
  os.WithSpeakerByPath().root = true;
  // The standard fds are no consoles here, and fd 7 becomes one only by opening /dev/tty0. The
  // backend opened it itself, so it must also close it, unlike the inherited fd in the test above.
  os.openable["/dev/tty0"] = 7;
  os.consoles = {7};
  std::string why;
  std::unique_ptr<platform::Speaker> speaker = OpenConsoleSpeaker(os, &why);
  ASSERT_TRUE(speaker) << why;
  speaker->ToneOn(1200);
  EXPECT_EQ(os.ioctls.back(), (FakeOs::Ioctl{7, KIOCSOUND, 994}));
  speaker.reset();
  EXPECT_EQ(os.ioctls.back(), (FakeOs::Ioctl{7, KIOCSOUND, 0}));
  EXPECT_THAT(os.closed, ElementsAre(7));
}

TEST(EvdevSpeaker, WritesExactToneEventsAfterCheckingTheDeviceCanSound) {
  // Each pass offers the device by one way only, the by-path directory or the /proc text, so
  // neither can hide a failure of the other. Both lead to fd 9 and must write the same bytes.
  for (bool by_path : {true, false}) {
    FakeOs os;
    if (by_path) {
      os.WithSpeakerByPath().openable["/dev/input/by-path/platform-pcspkr-event-spkr"] = 9;
    } else {
      os.WithSpeakerInProc().openable["/dev/input/event5"] = 9;
    }
    std::string why;
    std::unique_ptr<platform::Speaker> speaker = OpenEvdevSpeaker(os, &why);
    ASSERT_TRUE(speaker) << why;
    // A single open means that the node was picked from the listing, not found by trying one after
    // another.
    EXPECT_EQ(os.opened.size(), 1u);
    speaker->ToneOn(880);
    speaker->ToneOn(65535);
    speaker->ToneOff();
    speaker.reset();
    // The probe carries the value 0, so it tests whether the device takes writes without making a
    // sound.
    const std::vector<std::pair<int, std::string>> expected = {
        {9, ToneEvent(0)},  // the probe at opening
        {9, ToneEvent(880)}, {9, ToneEvent(65535)},
        {9, ToneEvent(0)},   {9, ToneEvent(0)},  // silent when destroyed
    };
    EXPECT_EQ(os.writes, expected) << (by_path ? "by-path" : "/proc");
    EXPECT_THAT(os.closed, ElementsAre(9));
  }
}

TEST(Speakers, EmergencyCleanupSilencesTheSpeakerAndAContinueResumesIt) {
  FakeOs os;
  // Both backends are open at the same time on one machine, the console on fd 0 and evdev on fd 9,
  // so each cleanup run has to reach both speakers.
  os.WithSpeakerInProc().consoles = {0};
  os.openable["/dev/input/event5"] = 9;
  std::string why;
  auto console = OpenConsoleSpeaker(os, &why);
  auto evdev = OpenEvdevSpeaker(os, &why);
  ASSERT_TRUE(console && evdev);
  console->ToneOn(440);
  evdev->ToneOn(440);
  // Clearing after the tones leaves only the calls that the cleanups make.
  os.ioctls.clear();
  os.writes.clear();
  RunEmergencyCleanups();
  EXPECT_THAT(os.Sounds(), ElementsAre(0));
  EXPECT_EQ(os.writes, (std::vector<std::pair<int, std::string>>{{9, ToneEvent(0)}}));
  // Ctrl-Z: a stopped program falls silent as well.
  console->ToneOn(440);
  evdev->ToneOn(440);
  os.ioctls.clear();
  os.writes.clear();
  RunStopCleanups();
  EXPECT_THAT(os.Sounds(), ElementsAre(0));
  EXPECT_EQ(os.writes, (std::vector<std::pair<int, std::string>>{{9, ToneEvent(0)}}));
  // fg: the tone the program still sounds sounds again; a silent one stays silent.
  os.ioctls.clear();
  os.writes.clear();
  RunContinueCleanups();
  // The console gets the divisor 2711 again while evdev gets the plain 440, so each speaker keeps
  // the tone it was playing across the stop.
  EXPECT_THAT(os.Sounds(), ElementsAre(1193180 / 440));
  EXPECT_EQ(os.writes, (std::vector<std::pair<int, std::string>>{{9, ToneEvent(440)}}));
  // Both are silent before this stop, so the continue must send nothing at all, not even a zero.
  console->ToneOff();
  evdev->ToneOff();
  RunStopCleanups();
  os.ioctls.clear();
  os.writes.clear();
  RunContinueCleanups();
  EXPECT_TRUE(os.ioctls.empty() && os.writes.empty());
  // A cleanup that outlived its speaker would call into a destroyed object. No traffic after both
  // resets shows that destruction takes the cleanups out.
  console.reset();
  evdev.reset();
  os.ioctls.clear();
  os.writes.clear();
  RunEmergencyCleanups();
  EXPECT_TRUE(os.ioctls.empty() && os.writes.empty()) << "nothing left registered";
}

// A stand-in for the audio backend: records that it was chosen.
class MarkerSpeaker : public platform::Speaker {
 public:
  // Makes no calls on the fake OS, so Select has to know this speaker by its type.
  void ToneOn(uint16_t) override {}
  void ToneOff() override {}
};

struct Machine {
  const char* name;
  // A plain function pointer, which a lambda converts to only when it captures nothing.
  void (*set_up)(FakeOs&);
  bool audio_opens;
  const char* chosen;  // console, evdev, audio or none
};

// A machine with everything, spoilt one way per row.
void Full(FakeOs& os) {
  // The device is found through the /proc text alone. There is no by-path entry and /dev/tty0 does
  // not open, so a row that needs either has to add it.
  os.WithSpeakerInProc();
  os.consoles = {0, 1, 2};
  os.openable["/dev/input/event5"] = 9;
}

// Read with `chosen`, the rows give the order of trial: console, evdev, audio. A row ending on
// evdev spoils the console only; one ending on audio has to spoil both PC speaker backends.
const Machine kMachines[] = {
    {"everything works", Full, true, "console"},
    {"no speaker device: KIOCSOUND would succeed silently",
     [](FakeOs& os) {
       Full(os);
       // This takes the device from both PC speaker backends at once, so the choice passes evdev
       // as well, although the consoles answer and event5 would still open.
       os.files.clear();
     },
     true, "audio"},
    {"not on a virtual console, not root",
     [](FakeOs& os) {
       Full(os);
       os.consoles.clear();
     },
     true, "evdev"},
    {"KIOCSOUND refused",
     [](FakeOs& os) {
       Full(os);
       // The fds still answer as consoles and only the sound request itself is refused, so asking
       // for the keyboard type is not enough to accept the console.
       os.kiocsound_errno = EPERM;
     },
     true, "evdev"},
    {"root, but /dev/tty0 does not open",
     [](FakeOs& os) {
       Full(os);
       os.consoles.clear();
       os.root = true;
       os.openable["/dev/tty0"] = -EACCES;
     },
     true, "evdev"},
    {"no console, evdev permission denied",
     [](FakeOs& os) {
       Full(os);
       os.consoles.clear();
       os.openable["/dev/input/event5"] = -EACCES;
     },
     true, "audio"},
    {"no console, the device cannot sound a tone",
     [](FakeOs& os) {
       Full(os);
       os.consoles.clear();
       // The bits drop from 6 to 2. The node still opens, and only the query for what it can sound
       // rules it out.
       os.snd_bits = 1 << SND_BELL;
     },
     true, "audio"},
    {"no console, the device refuses writes",
     [](FakeOs& os) {
       Full(os);
       os.consoles.clear();
       // The node opens and reports that it can sound tones, so only the probe write at opening
       // can find this out.
       os.write_errno = EBADF;
     },
     true, "audio"},
    {"nothing at all", [](FakeOs&) {}, false, "none"},
};

// Which backend the setting ends on, seen from what a tone does.
std::string Select(FakeOs& os, const std::string& setting, bool audio_opens,
                   std::vector<std::string>* notices) {
  // The order is console, evdev, audio. The first two run the real backends on the fake OS; only
  // audio is replaced.
  SpeakerOpeners openers{
      [&os](std::string* why) { return OpenConsoleSpeaker(os, why); },
      [&os](std::string* why) { return OpenEvdevSpeaker(os, why); },
      [&](std::string* why) -> std::unique_ptr<platform::Speaker> {
        if (!audio_opens) {
          *why = "ALSA device \"default\": no such device (no sound card)";
          return nullptr;
        }
        return std::make_unique<MarkerSpeaker>();
      },
  };
  std::unique_ptr<platform::Speaker> speaker =
      SelectSpeaker(setting, openers, [&](const std::string& line) { notices->push_back(line); });
  // Opening leaves traces of its own, such as evdev's probe write. Without clearing them a backend
  // could be named for being tried and not for being chosen.
  os.ioctls.clear();
  os.writes.clear();
  // Called without a check for null: even when no backend is chosen there must be a speaker
  // object, which then leaves no trace and is reported as "none".
  speaker->ToneOn(1000);
  if (dynamic_cast<MarkerSpeaker*>(speaker.get())) return "audio";
  if (!os.ioctls.empty()) return "console";
  if (!os.writes.empty()) return "evdev";
  return "none";
}

TEST(SelectSpeaker, AutoTakesTheFirstBackendThatWorks) {
  for (const Machine& m : kMachines) {
    FakeOs os;
    m.set_up(os);
    std::vector<std::string> notices;
    EXPECT_EQ(Select(os, "auto", m.audio_opens, &notices), m.chosen) << m.name;
    // Under auto a backend that fails is passed over in silence, even when none is left at the
    // end.
    EXPECT_TRUE(notices.empty()) << m.name;
  }
}

TEST(SelectSpeaker, ANamedBackendIsThatOneOrOneLineAndStatus2) {
  struct Case {
    const char* setting;
    void (*set_up)(FakeOs&);
    const char* line;  // empty: it opens
  } cases[] = {
      {"evdev", Full, ""},
      {"audio", Full, ""},
      {"console", [](FakeOs&) {}, "TOLVANE_SOUND=console: no PC speaker device (pcspkr)"},
      {"evdev",
       [](FakeOs& os) {
         Full(os);
         os.openable["/dev/input/event5"] = -EACCES;
       },
       "TOLVANE_SOUND=evdev: cannot open /dev/input/event5: Permission denied (needs root or group "
       "input)"},
      {"audio", [](FakeOs&) {}, "TOLVANE_SOUND=audio: ALSA device \"default\": no such device"},
  };
  for (const Case& c : cases) {
    FakeOs os;
    c.set_up(os);
    std::vector<std::string> notices;
    if (std::string(c.line).empty()) {
      EXPECT_EQ(Select(os, c.setting, true, &notices), c.setting);
      EXPECT_TRUE(notices.empty());
      continue;
    }
    // The notice has to be given before the throw, since it is read back here after the catch.
    try {
      // With audio closed as well, the audio row fails, and the other rows would show it if they
      // went on to a different backend.
      Select(os, c.setting, false, &notices);
      ADD_FAILURE() << c.setting << " should end the program";
    } catch (const platform::ProgramEnd& end) {
      EXPECT_EQ(end.code, 2) << c.setting;
    }
    ASSERT_EQ(notices.size(), 1u) << c.setting;
    // Only a part is compared: the opener's text for audio goes on with "(no sound card)", which
    // the row leaves out.
    EXPECT_THAT(notices[0], HasSubstr(c.line));
  }
}

// The programs' speaker opens at the first tone: until then no backend is
// tried, and a named backend that cannot be had ends the program only there.
TEST(SelectSpeaker, TheProgramsSpeakerOpensAtTheFirstTone) {
  struct Case {
    const char* setting;
    bool audio_opens;
    int code;  // -1: it sounds
  } cases[] = {{"auto", true, -1}, {"audio", true, -1}, {"auto", false, -1}, {"audio", false, 2}};
  for (const Case& c : cases) {
    // Counts the calls of all three openers together, whichever of them the setting leads to.
    int tries = 0;
    std::vector<std::string> notices;
    auto none = [&tries](std::string* why) -> std::unique_ptr<platform::Speaker> {
      ++tries;
      *why = "not here";
      return nullptr;
    };
    SpeakerOpeners openers{none, none, [&](std::string* why) -> std::unique_ptr<platform::Speaker> {
                             ++tries;
                             if (c.audio_opens) return std::make_unique<MarkerSpeaker>();
                             *why = "ALSA device \"default\": no such device (no sound card)";
                             return nullptr;
                           }};
    // Takes the selection as a function and must keep it unrun until a tone is asked for; the
    // ToneOff below has nothing to silence and must not set it off.
    std::unique_ptr<platform::Speaker> speaker = SpeakerAtFirstTone([&] {
      return SelectSpeaker(c.setting, openers, [&](const std::string& l) { notices.push_back(l); });
    });
    speaker->ToneOff();
    EXPECT_EQ(tries, 0) << c.setting << ": a backend tried before a tone";
    try {
      // In the row with code 2 the throw comes from this call, and the two calls after it are not
      // reached.
      speaker->ToneOn(440);
      speaker->ToneOff();
      speaker->ToneOn(880);
      // Reached only when nothing was thrown, so it fails a row that should have ended the
      // program.
      EXPECT_EQ(c.code, -1) << c.setting << ": went on";
    } catch (const platform::ProgramEnd& end) {
      EXPECT_EQ(end.code, c.code) << c.setting;
    }
    EXPECT_GT(tries, 0) << c.setting;
    // With auto and no audio one selection makes three tries, and a second selection at the 880
    // tone would make six. The silent result is therefore kept, just as a working speaker is.
    EXPECT_LE(tries, 3) << c.setting << ": tried again at a later tone";
    EXPECT_EQ(notices.size(), c.code == 2 ? 1u : 0u) << c.setting;
  }
}

TEST(SelectSpeaker, NoneOpensNothing) {
  FakeOs os;
  Full(os);
  std::vector<std::string> notices;
  EXPECT_EQ(Select(os, "none", true, &notices), "none");
  // event5 is there to open, so an empty list shows that it was not even tried.
  EXPECT_TRUE(os.opened.empty());
}

}  // namespace
