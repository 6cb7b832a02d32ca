// The PC speaker, two ways: the console's KIOCSOUND and the pcspkr input
// device. Both need the pcspkr device; without it KIOCSOUND still succeeds
// and nothing sounds, so its presence is checked first.
#include <fcntl.h>
#include <linux/input.h>
#include <linux/kd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sstream>

#include "platform/linux/sound/backends.h"

namespace platform::linux_os {
namespace {

// The PC's timer clock: KIOCSOUND takes its divisor, 1193180 / Hz.
constexpr unsigned long kTimerHz = 1193180;

// The device can be present with an empty path: that is enough for the console speaker, but not
// for the evdev one.
struct PcSpeakerDevice {
  bool present = false;
  std::string event_path;  // its evdev node, empty when unknown
};

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// /dev/input/by-path names it "platform-pcspkr-event-spkr"; /proc lists it as
// "PC Speaker" with its handlers ("kbd event5").
PcSpeakerDevice FindPcSpeaker(SpeakerOs& os) {
  PcSpeakerDevice device;
  for (const std::string& name : os.ListDirectory("/dev/input/by-path")) {
    if (Contains(name, "pcspkr") && Contains(name, "event")) {
      return {true, "/dev/input/by-path/" + name};
    }
  }
  // Without a by-path link, /proc is read as blocks of lines, one block per device, parted by
  // blank lines.
  std::istringstream devices(os.ReadText("/proc/bus/input/devices"));
  bool speaker = false;
  std::string handlers;
  std::string line;
  // Closes one device's block. Only the first speaker block counts, and the handlers are cleared
  // so that they never carry over to the next device.
  auto end_block = [&] {
    if (speaker && !device.present) {
      device.present = true;
      std::istringstream words(handlers);
      for (std::string word; words >> word;) {
        // A prefix test: "kbd event5" skips "kbd" and gives /dev/input/event5.
        if (word.rfind("event", 0) == 0) device.event_path = "/dev/input/" + word;
      }
    }
    speaker = false;
    handlers.clear();
  };
  while (std::getline(devices, line)) {
    if (line.empty()) end_block();
    if (line.rfind("N: ", 0) == 0 && Contains(line, "Name=\"PC Speaker\"")) speaker = true;
    if (line.rfind("S: ", 0) == 0 && Contains(line, "pcspkr")) speaker = true;
    if (line.rfind("H: Handlers=", 0) == 0) handlers = line.substr(12);
  }
  // The last block may end without a blank line, so it is closed here.
  end_block();
  return device;
}

std::string ErrorText(int error) {
  return std::strerror(error);
}

// Sounds tones by ioctl on a console descriptor, which it closes only when `owned` is set;
// standard streams are borrowed. hz_ is atomic because the cleanup callbacks read it from a signal
// handler.
class ConsoleSpeaker : public Speaker {
 public:
  ConsoleSpeaker(SpeakerOs& os, int fd, bool owned) : os_(os), fd_(fd), owned_(owned) {
    AddEmergencyCleanup(Silence, this, /*on_stop=*/true, Resume);
  }
  ~ConsoleSpeaker() override {
    // The tone ends while the cleanup is still registered, and the descriptor closes only after
    // the cleanup is removed, so that Silence has no closed descriptor to write to.
    ToneOff();
    RemoveEmergencyCleanup(Silence, this);
    if (owned_) os_.Close(fd_);
  }
  ConsoleSpeaker(const ConsoleSpeaker&) = delete;
  ConsoleSpeaker& operator=(const ConsoleSpeaker&) = delete;

  void ToneOn(uint16_t hz) override {
    // Stored before it sounds, so that a stop between the two steps resumes with the new tone.
    hz_.store(hz);
    Sound(hz);
  }
  void ToneOff() override { ToneOn(0); }

 private:
  // 440 Hz gives 1193180 / 440 = 2711. Zero means silence and must not reach the division.
  void Sound(uint16_t hz) { os_.IoctlValue(fd_, KIOCSOUND, hz == 0 ? 0 : kTimerHz / hz); }
  // Leaves hz_ alone, so that Resume still knows the tone.
  static void Silence(void* self) { static_cast<ConsoleSpeaker*>(self)->Sound(0); }
  // After a stop: the tone the program still sounds.
  static void Resume(void* self) {
    auto* speaker = static_cast<ConsoleSpeaker*>(self);
    if (const uint16_t hz = speaker->hz_.load(); hz != 0) speaker->Sound(hz);
  }

  SpeakerOs& os_;
  int fd_;
  bool owned_;
  std::atomic<uint16_t> hz_{0};
};

// A virtual console answers KDGKBTYPE; KIOCSOUND 0 proves that we may use it.
bool CanSound(SpeakerOs& os, int fd) {
  // The second call also ends a tone already sounding on that console. On failure errno is left
  // for the caller's message.
  char type = 0;
  return os.IoctlBuffer(fd, KDGKBTYPE, &type) == 0 && os.IoctlValue(fd, KIOCSOUND, 0) == 0;
}

// Sounds tones by writing events to the input device, whose descriptor it always owns. The
// silencing event is built once in the constructor, so Silence has only to write it.
class EvdevSpeaker : public Speaker {
 public:
  EvdevSpeaker(SpeakerOs& os, int fd) : os_(os), fd_(fd) {
    silence_.type = EV_SND;
    silence_.code = SND_TONE;
    silence_.value = 0;
    AddEmergencyCleanup(Silence, this, /*on_stop=*/true, Resume);
  }
  ~EvdevSpeaker() override {
    ToneOff();
    RemoveEmergencyCleanup(Silence, this);
    os_.Close(fd_);
  }
  EvdevSpeaker(const EvdevSpeaker&) = delete;
  EvdevSpeaker& operator=(const EvdevSpeaker&) = delete;

  void ToneOn(uint16_t hz) override {
    hz_.store(hz);
    Sound(hz);
  }
  void ToneOff() override { ToneOn(0); }

 private:
  void Sound(uint16_t hz) {
    if (hz == 0) {
      os_.Write(fd_, &silence_, sizeof silence_);
      return;
    }
    // A separate event for each tone: silence_ stays unchanged for a signal handler that may need
    // it at any moment.
    input_event event{};
    event.type = EV_SND;
    event.code = SND_TONE;
    event.value = hz;
    os_.Write(fd_, &event, sizeof event);
  }
  static void Silence(void* self) { static_cast<EvdevSpeaker*>(self)->Sound(0); }
  static void Resume(void* self) {
    auto* speaker = static_cast<EvdevSpeaker*>(self);
    if (const uint16_t hz = speaker->hz_.load(); hz != 0) speaker->Sound(hz);
  }

  SpeakerOs& os_;
  int fd_;
  input_event silence_{};
  std::atomic<uint16_t> hz_{0};
};

}  // namespace

std::unique_ptr<Speaker> OpenConsoleSpeaker(SpeakerOs& os, std::string* why) {
  if (!FindPcSpeaker(os).present) {
    *why = "no PC speaker device (pcspkr) on this machine";
    return nullptr;
  }
  // Any of the three standard streams may be redirected; one still on the console is enough.
  for (int fd = 0; fd <= 2; ++fd) {
    if (CanSound(os, fd)) return std::make_unique<ConsoleSpeaker>(os, fd, false);
  }
  if (!os.IsRoot()) {
    *why = "not running on a virtual console (or as root, for /dev/tty0)";
    return nullptr;
  }
  // O_NOCTTY keeps the console from becoming the program's controlling terminal.
  const int fd = os.Open("/dev/tty0", O_WRONLY | O_NOCTTY);
  if (fd < 0) {
    *why = "cannot open /dev/tty0: " + ErrorText(errno);
    return nullptr;
  }
  if (!CanSound(os, fd)) {
    *why = "KIOCSOUND refused on /dev/tty0: " + ErrorText(errno);
    // Closed after the message is built, since close may change errno.
    os.Close(fd);
    return nullptr;
  }
  return std::make_unique<ConsoleSpeaker>(os, fd, true);
}

std::unique_ptr<Speaker> OpenEvdevSpeaker(SpeakerOs& os, std::string* why) {
  const PcSpeakerDevice device = FindPcSpeaker(os);
  if (device.event_path.empty()) {
    *why = "no PC speaker input device (pcspkr)";
    return nullptr;
  }
  const std::string& path = device.event_path;
  const int fd = os.Open(path.c_str(), O_WRONLY | O_NONBLOCK);
  if (fd < 0) {
    // Saved at once, because building the message may change errno before it is compared with
    // EACCES.
    const int error = errno;
    *why = "cannot open " + path + ": " + ErrorText(error) +
           (error == EACCES ? " (needs root or group input)" : "");
    return nullptr;
  }
  // One bit for each sound code from 0 to SND_MAX, rounded up to whole bytes: with SND_MAX 7, (7 +
  // 8) / 8 = 1 byte. SND_TONE, code 2, is then tested as bit 2 of byte 0.
  unsigned char sounds[(SND_MAX + 8) / 8] = {};
  if (os.IoctlBuffer(fd, EVIOCGBIT(EV_SND, sizeof sounds), sounds) < 0 ||
      !(sounds[SND_TONE / 8] & (1u << (SND_TONE % 8)))) {
    *why = path + " cannot sound a tone";
    os.Close(fd);
    return nullptr;
  }
  input_event silence{};
  silence.type = EV_SND;
  silence.code = SND_TONE;
  // A trial write of silence, so that a device that refuses events is turned down here, where the
  // caller can still choose another backend.
  if (os.Write(fd, &silence, sizeof silence) != static_cast<ssize_t>(sizeof silence)) {
    *why = "cannot write to " + path + ": " + ErrorText(errno);
    os.Close(fd);
    return nullptr;
  }
  return std::make_unique<EvdevSpeaker>(os, fd);
}

}  // namespace platform::linux_os
