// The cases run inside the guest, against the kernel's parport_pc and ppdev on
// qemu's emulated ports: parport0 at 0x378 and parport1 at 0x278. Each case
// runs in a process of its own, as the user it names, under a hang guard; the
// table at the end shows what ran. Exit status 0 only when every case passed.
//
//   guest_cases KIT_DIR      (KIT_DIR holds hello, mirror and tolvane)
//
// What the emulation cannot show: it decodes only 8-aligned bases, so a port at
// 0x3BC cannot be made there (LPTM is mapped onto 0x378 instead); its status
// inputs cannot be driven from the host, save Busy and Acknowledge (pins 11
// and 10), which its printer handshake moves: those are read at both levels,
// the others as the emulation gives them.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/fake/fake_platform.h"
#include "platform/linux/linux_parts.h"
#include "platform/runtime.h"
#include "tests/qemu/guest_process.h"
#include "tolvane/tolvane.h"

namespace {

using guest::kPlain;
using guest::kPrinter;
using guest::kRoot;
using guest::Program;
using guest::Who;
using platform::linux_os::Settings;
namespace raw = guest::raw;

constexpr uint16_t kLpt1 = 0x378;  // parport0
constexpr uint16_t kLpt2 = 0x278;  // parport1
constexpr int kStatus = 1;
constexpr int kControl = 2;
constexpr int kStartMs = 20000;  // a program's start-up, two seconds of it a pause
constexpr int kEndMs = 10000;

std::string Hex2(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value & 0xFF);
  return text;
}

// Whether `text` holds `part`, in any case ("Permission denied" or "permission denied").
bool Has(const std::string& text, const std::string& part) {
  auto lower = [](std::string t) {
    for (char& ch : t)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return t;
  };
  return lower(text).find(lower(part)) != std::string::npos;
}

std::string ReadAll(const char* path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Visible(std::string text) {
  std::string shown;
  for (char ch : text) {
    if (ch == '\t') {
      shown += "\\t";
    } else if (ch == '\n') {
      shown += "\\n";
    } else {
      shown += ch;
    }
  }
  return shown;
}

// What a case found, sent line by line from the case's process to the driver.
class Check {
 public:
  explicit Check(int fd) : fd_(fd) {}
  bool Expect(bool ok, const std::string& what) {
    if (!ok) Send('F', what);
    return ok;
  }
  void Note(const std::string& text) { Send('N', text); }

 private:
  void Send(char kind, const std::string& text) {
    std::string line(1, kind);
    line += ' ';
    for (char ch : text) line += ch == '\n' ? '|' : ch;
    line += '\n';
    ssize_t ignored = write(fd_, line.data(), line.size());
    (void)ignored;
  }
  int fd_;
};

// The level (1 = high) of pins 10-17 from the status and control bytes, by the
// wiring of a standard port (pins 11, 14 and 17 inverted).
uint8_t PinLevels(uint8_t status, uint8_t control) {
  struct Line {
    bool in_control;
    int bit;
    bool inverted;
  };
  static constexpr Line kPins[8] = {
      {false, 6, false},  // 10 Acknowledge
      {false, 7, true},   // 11 Busy
      {false, 5, false},  // 12 Paper end
      {false, 4, false},  // 13 Select
      {true, 1, true},    // 14 Auto feed
      {false, 3, false},  // 15 Error
      {true, 2, false},   // 16 Initialise
      {true, 3, true},    // 17 Select in
  };
  unsigned levels = 0;
  for (unsigned n = 0; n < 8; ++n) {
    const Line& line = kPins[n];
    const bool bit = (((line.in_control ? control : status) >> line.bit) & 1) != 0;
    if (bit != line.inverted) levels |= 1u << n;
  }
  return static_cast<uint8_t>(levels);
}

struct Access {
  bool out;
  uint16_t address;
  uint8_t value;
};

// Passes every access on to the backend and logs it.
class RecordingPort : public platform::Port {
 public:
  explicit RecordingPort(platform::Port& inner) : inner_(inner) {}
  void Attach(uint16_t base) override { inner_.Attach(base); }
  void PortOut(uint16_t address, uint8_t value) override {
    inner_.PortOut(address, value);
    log.push_back({true, address, value});
  }
  uint8_t PortIn(uint16_t address) override {
    const uint8_t value = inner_.PortIn(address);
    log.push_back({false, address, value});
    return value;
  }
  std::vector<Access> log;

 private:
  platform::Port& inner_;
};

Settings Using(const char* backend) {
  Settings s;
  s.backend = backend;
  s.sound = "none";
  s.runtime_dir = "/tmp/rt-" + std::to_string(getuid());
  ::mkdir(s.runtime_dir.c_str(), 0700);
  return s;
}

// The kit's Tolvane on a real backend: the backend the settings choose, on the
// port TOLVANE names ("LPT1", "LPT2"); the clock and console are the fake
// platform's, so that start-up does not wait.
struct KitOnPort {
  KitOnPort(const Settings& settings, const char* choice)
      : backend(platform::linux_os::MakePort(
            settings, [this](const std::string& line) { notices.push_back(line); })),
        port(*backend),
        p{port,         fake.clock,  fake.console,  fake.keyboard,
          fake.speaker, fake.system, fake.launcher, fake.files},
        tolvane(p, kLpt2) {
    fake.system.env["TOLVANE"] = choice;
    tolvane.InitPort();
  }

  std::string Notices() const {
    std::string all;
    for (const std::string& line : notices) all += (all.empty() ? "" : " | ") + line;
    return all;
  }
  int PinNotices() const {
    int count = 0;
    for (const std::string& line : notices)
      if (Has(line, "14") && Has(line, "16") && Has(line, "17")) ++count;
    return count;
  }

  std::vector<std::string> notices;
  platform::fake::FakePlatform fake;
  std::unique_ptr<platform::Port> backend;
  RecordingPort port;
  platform::Platform p;
  Tolvane tolvane;
};

// Data written reads back, through the backend and at the port itself;
// ReadRawInputs writes 4 to control, then reads status and control; the input
// byte is the pins' levels from what the port gives; control bit 5 stays clear.
void RegisterRound(Check& c, KitOnPort& kit, uint16_t base, bool control_from_port) {
  for (uint8_t value : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0xA5}, uint8_t{0x5A}}) {
    kit.tolvane.WriteOutputs(value);
    const uint8_t back = kit.port.PortIn(base);
    c.Expect(back == value, "data " + Hex2(value) + " read back as " + Hex2(back));
    c.Expect(raw::In(base) == value, "the port's data register holds " + Hex2(raw::In(base)) +
                                         " after " + Hex2(value) + " was written");
  }
  kit.port.log.clear();
  const uint8_t levels = kit.tolvane.ReadRawInputs();
  const std::vector<Access>& log = kit.port.log;
  const bool shape = log.size() == 3 && log[0].out && log[0].address == base + kControl &&
                     log[0].value == 4 && !log[1].out && log[1].address == base + kStatus &&
                     !log[2].out && log[2].address == base + kControl;
  if (!c.Expect(shape, "ReadRawInputs is not: write 4 to control, read status, read control"))
    return;
  const uint8_t status = log[1].value;
  const uint8_t control = log[2].value;
  const uint8_t port_status = raw::In(base + kStatus);
  const uint8_t port_control = raw::In(base + kControl);
  c.Expect(status == port_status,
           "status through the backend " + Hex2(status) + ", at the port " + Hex2(port_status));
  c.Expect(port_control == 0xC4, "the port's control register holds " + Hex2(port_control) +
                                     ", not 4 (qemu sets bits 6 and 7)");
  c.Expect((port_control & 0x20) == 0, "control bit 5 is set: the data lines turned around");
  if (control_from_port) {
    c.Expect(control == port_control,
             "control read " + Hex2(control) + ", the port holds " + Hex2(port_control));
  } else {
    c.Expect(control == 0x04, "control read " + Hex2(control) +
                                  ", not the kernel's copy of what was written (0x04)");
  }
  c.Expect(levels == PinLevels(port_status, 0x04), "pins read " + Hex2(levels) +
                                                       ", the status byte gives " +
                                                       Hex2(PinLevels(port_status, 0x04)));
  kit.tolvane.WriteOutputs(0x3C);
  c.Expect(raw::In(base) == 0x3C, "after an input read the data lines do not drive 0x3C");
  c.Note("status " + Hex2(status) + " (as the emulation gives it), control read " + Hex2(control) +
         ", pin levels " + Hex2(levels));
}

// The driver that holds parportN by the kernel's account ("none" when free).
std::string Holder(int n) {
  std::string text =
      ReadAll(("/proc/sys/dev/parport/parport" + std::to_string(n) + "/devices/active").c_str());
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// While the kit runs on parport0 the kernel has it claimed for ppdev; once the
// backend is gone it is free again.
void ClaimedWhileAttached(Check& c, const Settings& settings) {
  {
    KitOnPort kit(settings, "LPT1");
    c.Expect(Holder(0).rfind("ppdev", 0) == 0, "parport0 is held by \"" + Holder(0) + "\"");
    c.Note("the kernel has parport0 held by \"" + Holder(0) + "\" while the kit runs");
  }
  c.Expect(Holder(0) == "none", "parport0 is still held by \"" + Holder(0) + "\" at the end");
}

// ---- the cases ----

void KernelListsThePorts(Check& c) {
  const std::string first = ReadAll("/proc/sys/dev/parport/parport0/base-addr");
  const std::string second = ReadAll("/proc/sys/dev/parport/parport1/base-addr");
  c.Expect(first == "888\t1912\n", "parport0 base-addr reads \"" + Visible(first) + "\"");
  c.Expect(second == "632\t1656\n", "parport1 base-addr reads \"" + Visible(second) + "\"");
  c.Note("parport0 \"" + Visible(first) + "\", parport1 \"" + Visible(second) + "\"");
}

void AutoAsRootRunsDirect(Check& c) {
  raw::Out(kLpt1, 0x00);
  KitOnPort kit(Using("auto"), "LPT1");
  kit.tolvane.WriteOutputs(0x69);
  c.Expect(raw::In(kLpt1) == 0x69, "a write did not reach the port at 0x378");
  kit.port.PortOut(kLpt1 + kControl, 0x04);
  const uint8_t control = kit.port.PortIn(kLpt1 + kControl);
  c.Expect(control == raw::In(kLpt1 + kControl) && (control & 0xC0) == 0xC0,
           "control read " + Hex2(control) + ": not from the port, so not direct");
  c.Expect(kit.notices.empty(), "a real port with all its inputs, yet: " + kit.Notices());
  c.Expect(Holder(0).rfind("ppdev", 0) == 0, "direct did not claim parport0 as well");
}

void AutoInGroupLpRunsPpdev(Check& c) {
  KitOnPort kit(Using("auto"), "LPT1");
  kit.tolvane.WriteOutputs(0x96);
  c.Expect(raw::In(kLpt1) == 0x96, "a write did not reach the port at 0x378");
  kit.port.PortOut(kLpt1 + kControl, 0x04);
  const uint8_t control = kit.port.PortIn(kLpt1 + kControl);
  c.Expect(control == 0x04,
           "control read " + Hex2(control) + ": not the kernel's copy, so not ppdev");
  // Its one line names the backend, what it cannot read and what would (direct as root).
  c.Expect(kit.notices.size() == 1 && Has(kit.Notices(), "ppdev") && Has(kit.Notices(), "root"),
           "not one line saying ppdev runs and why direct does not");
  c.Expect(kit.PinNotices() == 1, "the line about pins 14, 16 and 17 appears " +
                                      std::to_string(kit.PinNotices()) + " times");
  c.Note("notices: " + kit.Notices());
}

void AutoOutsideLpFallsBackToSim(Check& c) {
  raw::Out(kLpt1, 0x00);
  KitOnPort kit(Using("auto"), "LPT1");
  kit.tolvane.WriteOutputs(0x33);
  c.Expect(raw::In(kLpt1) == 0x00, "a write reached the real port");
  const std::string notices = kit.Notices();
  c.Expect(Has(notices, "/dev/parport0") && Has(notices, "lp"),
           "the fallback does not name /dev/parport0 and group lp: " + notices);
  c.Note("notices: " + notices);
}

void Lpt2SettingNamesParport1(Check& c) {
  raw::Out(kLpt1, 0x00);
  Settings s = Using("ppdev");
  s.lpt2 = "/dev/parport1";
  KitOnPort kit(s, "LPT2");
  kit.tolvane.WriteOutputs(0xC3);
  c.Expect(raw::In(kLpt2) == 0xC3, "LPT2's write did not reach 0x278");
  c.Expect(raw::In(kLpt1) == 0x00, "LPT2's write reached 0x378");
}

void AddressMappingDirect(Check& c) {
  raw::Out(kLpt1, 0x00);
  raw::Out(kLpt2, 0x00);
  Settings s = Using("direct");
  s.lpt1 = "0x278";
  KitOnPort kit(s, "LPT1");
  c.Expect(kit.tolvane.PortText() == "0378", "PortText is " + kit.tolvane.PortText());
  kit.tolvane.WriteOutputs(0x96);
  c.Expect(raw::In(kLpt2) == 0x96, "LPT1 mapped to 0x278: the write did not reach 0x278");
  c.Expect(raw::In(kLpt1) == 0x00, "LPT1 mapped to 0x278: the write reached 0x378");
  c.Expect(kit.port.PortIn(kLpt1) == 0x96, "reading LPT1's data register does not read 0x278");
}

void AddressMappingPpdev(Check& c) {
  raw::Out(kLpt1, 0x00);
  raw::Out(kLpt2, 0x00);
  {
    Settings s = Using("ppdev");
    s.lpt2 = "/dev/parport0";
    KitOnPort kit(s, "LPT2");
    kit.tolvane.WriteOutputs(0x5A);
    c.Expect(raw::In(kLpt1) == 0x5A, "LPT2=/dev/parport0: the write did not reach 0x378");
    c.Expect(raw::In(kLpt2) == 0x00, "LPT2=/dev/parport0: the write reached 0x278");
  }
  {
    Settings s = Using("ppdev");
    s.lpt1 = "0x278";
    KitOnPort kit(s, "LPT1");
    kit.tolvane.WriteOutputs(0xA5);
    c.Expect(raw::In(kLpt2) == 0xA5, "LPT1=0x278: the write did not reach parport1");
  }
}

void PpdevRegisters(Check& c) {
  {
    KitOnPort kit(Using("ppdev"), "LPT1");
    RegisterRound(c, kit, kLpt1, false);
    c.Expect(kit.PinNotices() == 1, "the line about pins 14, 16 and 17 appears " +
                                        std::to_string(kit.PinNotices()) + " times");
  }
  ClaimedWhileAttached(c, Using("ppdev"));
}

void DirectRegisters(Check& c) {
  {
    KitOnPort kit(Using("direct"), "LPT1");
    RegisterRound(c, kit, kLpt1, true);
    c.Expect(kit.PinNotices() == 0, "direct reads every pin, yet says some cannot be read");
  }
  ClaimedWhileAttached(c, Using("direct"));
}

// qemu's printer handshake: control 0x00 gives status 0xD8; control 0x0D
// (strobe, initialise, select in) clears Busy (0x58); then, strobe low (the
// kit's reads write 4 to control first), each status read steps the lines on:
// the read after that sees Acknowledge low (0x18), the next both back (0xD8).
// Every status read must reach the port for the kit to see the steps.
void HandshakeMovesPins10And11(Check& c, const char* backend) {
  struct Step {
    int control;  // written first, -1: none
    uint8_t status;
  } steps[] = {{0x00, 0xD8}, {0x0D, 0x58}, {-1, 0x18}, {-1, 0xD8}};
  KitOnPort kit(Using(backend), "LPT1");
  std::string pin10, pin11, seen;
  for (const Step& step : steps) {
    if (step.control >= 0) {
      kit.port.PortOut(kLpt1 + kControl, static_cast<uint8_t>(step.control));
    }
    kit.port.log.clear();
    const uint8_t levels = kit.tolvane.ReadRawInputs();
    const std::vector<Access>& log = kit.port.log;
    const uint8_t status = log.size() >= 2 ? log[1].value : 0;
    seen += (seen.empty() ? "" : " ") + Hex2(status);
    c.Expect(status == step.status, "status read " + Hex2(status) + ", the handshake gives " +
                                        Hex2(step.status) + " (reads so far: " + seen + ")");
    const uint8_t want = PinLevels(step.status, 0x04) & 0x03;
    c.Expect((levels & 0x03) == want, "pins 10 and 11 read " + Hex2(levels & 0x03) + " at status " +
                                          Hex2(step.status) + ", not " + Hex2(want));
    pin10 += (pin10.empty() ? "" : ",") + std::string(levels & 0x01 ? "high" : "low");
    pin11 += (pin11.empty() ? "" : ",") + std::string(levels & 0x02 ? "high" : "low");
  }
  c.Note("status " + seen + ": pin 10 " + pin10 + "; pin 11 " + pin11);
}

void HandshakePpdev(Check& c) {
  HandshakeMovesPins10And11(c, "ppdev");
}
void HandshakeDirect(Check& c) {
  HandshakeMovesPins10And11(c, "direct");
}

// ---- the kit's programs ----

std::string g_kit_dir = "/kit";

std::vector<std::string> ProgramEnv(const Who& who, std::vector<std::string> more) {
  std::vector<std::string> env = {"PATH=" + g_kit_dir + ":/bin", "HOME=/tmp", "TOLVANE_SOUND=none",
                                  "TOLVANE_RUNTIME_DIR=/tmp/rt-" + std::to_string(who.uid)};
  env.insert(env.end(), more.begin(), more.end());
  return env;
}

std::string Lines(const std::string& text) {
  std::string shown;
  for (char ch : text) shown += ch == '\n' ? '|' : ch;
  return shown;
}

// hello on LPT2; its error stream holds every word of `says`, or nothing when
// that is empty.
void Hello(Check& c, const Who& who, std::vector<std::string> settings,
           const std::vector<std::string>& says) {
  raw::Out(kLpt2, 0x77);
  Program hello(g_kit_dir + "/hello", ProgramEnv(who, settings), who);
  if (!c.Expect(hello.Wait(kStartMs), "hello did not end")) return;
  c.Expect(hello.exit_code == 0, "hello ended with " + std::to_string(hello.exit_code));
  c.Expect(Has(hello.out, "address = 0278") && Has(hello.out, "Hello World."),
           "hello wrote: " + Lines(hello.out));
  c.Expect(raw::In(kLpt2) == 0x77, "hello changed the data register");
  c.Expect((raw::In(kLpt2 + kControl) & 0x20) == 0, "control bit 5 is set");
  if (says.empty()) c.Expect(hello.err.empty(), "stderr is not empty");
  for (const std::string& word : says)
    c.Expect(Has(hello.err, word), "stderr does not name " + word);
  c.Note("stderr: " + (hello.err.empty() ? std::string("none") : Lines(hello.err)));
}

void HelloThroughPpdev(Check& c) {
  // The setting as the program reads it from its environment.
  Hello(c, kPrinter, {"TOLVANE_LPT2=/dev/parport1"},
        {"TOLVANE_LPT2=/dev/parport1", "ppdev", "14, 16 and 17"});
}
void HelloThroughDirect(Check& c) {
  Hello(c, kRoot, {}, {});
}

// mirror on LPT2 (or the port TOLVANE names), whose outputs land at `port`
// (0x278, or where a setting maps it); it shows the port's own address.
void Mirror(Check& c, const Who& who, std::vector<std::string> settings, uint16_t port,
            const char* shown = "0278") {
  const uint16_t other = port == kLpt2 ? kLpt1 : kLpt2;
  raw::Out(port, 0xFF);
  raw::Out(other, 0x55);
  Program mirror(g_kit_dir + "/mirror", ProgramEnv(who, settings), who);
  const bool started = mirror.WaitForOutput("Hello World.", kStartMs);
  mirror.PressKey();
  if (!c.Expect(mirror.Wait(kEndMs), "mirror did not end on a key")) return;
  c.Expect(started, "mirror wrote: " + Lines(mirror.out));
  c.Expect(Has(mirror.out, std::string("address = ") + shown),
           std::string("mirror does not show ") + shown + ": " + Lines(mirror.out));
  c.Expect(mirror.exit_code == 0,
           "mirror ended with " + std::to_string(mirror.exit_code) + ": " + Lines(mirror.err));
  // Pin 15 reads high in the emulation (its Error line is never driven), so
  // output 1 goes off, and the first pass drives the seven others low.
  c.Expect(raw::In(port) == 0x00, "the data register holds " + Hex2(raw::In(port)));
  c.Expect(raw::In(other) == 0x55, "the other port's data register changed");
  const uint8_t control = raw::In(static_cast<uint16_t>(port + kControl));
  c.Expect(control == 0xC4, "the control register holds " + Hex2(control) + ", not 4");
  c.Note("stderr: " + (mirror.err.empty() ? std::string("none") : Lines(mirror.err)));
}

void MirrorThroughPpdev(Check& c) {
  Mirror(c, kPrinter, {"TOLVANE_BACKEND=ppdev"}, kLpt2);
}
void MirrorThroughDirect(Check& c) {
  Mirror(c, kRoot, {"TOLVANE_BACKEND=direct"}, kLpt2);
}
void MirrorMappedDirect(Check& c) {
  Mirror(c, kRoot, {"TOLVANE_BACKEND=direct", "TOLVANE_LPT2=0x378"}, kLpt1);
}
// LPTM (0x3BC) placed on the guest's port at 0x378, by device and by address.
void LptmOnParport0(Check& c) {
  Mirror(c, kPrinter, {"TOLVANE=LPTM", "TOLVANE_BACKEND=ppdev", "TOLVANE_LPTM=/dev/parport0"},
         kLpt1, "03BC");
}
void LptmAt0x378(Check& c) {
  Mirror(c, kRoot, {"TOLVANE=LPTM", "TOLVANE_BACKEND=direct", "TOLVANE_LPTM=0x378"}, kLpt1, "03BC");
}

// A backend that cannot be had: status 2, before the program's main block.
void Refused(Check& c, const Who& who, const char* backend, const std::vector<std::string>& cause) {
  Program hello(g_kit_dir + "/hello", ProgramEnv(who, {std::string("TOLVANE_BACKEND=") + backend}),
                who);
  if (!c.Expect(hello.Wait(kStartMs), "hello did not end")) return;
  c.Expect(hello.exit_code == 2, "hello ended with " + std::to_string(hello.exit_code));
  c.Expect(!Has(hello.out, "Hello World."), "the main block ran");
  for (const std::string& word : cause)
    c.Expect(Has(hello.err, word), "stderr does not name " + word + ": " + Lines(hello.err));
  c.Expect(std::count(hello.err.begin(), hello.err.end(), '\n') == 1, "not one line on stderr");
  c.Note("stderr: " + Lines(hello.err));
}

void PpdevOutsideLp(Check& c) {
  Refused(c, kPlain, "ppdev", {"/dev/parport1", "permission denied", "lp"});
}
void DirectAsUser(Check& c) {
  Refused(c, kPrinter, "direct", {"0278", "refused", "root"});
}

// A second program on a port that a first one holds says so and ends at once,
// while the first still runs: it never waits for the claim.
void InUse(Check& c, const Who& who, const char* first_backend, const char* second_backend) {
  Program holder(g_kit_dir + "/mirror",
                 ProgramEnv(who, {std::string("TOLVANE_BACKEND=") + first_backend}), who);
  if (!c.Expect(holder.WaitForOutput("Hello World.", kStartMs),
                "the first program did not start: " + Lines(holder.err)))
    return;
  Program second(g_kit_dir + "/hello",
                 ProgramEnv(who, {std::string("TOLVANE_BACKEND=") + second_backend}), who);
  const bool ended = second.Wait(3000);
  c.Expect(ended, "the second program still waits after 3 s (blocked in the claim)");
  c.Expect(holder.Running(), "the first program ended meanwhile");
  if (ended) {
    c.Expect(second.exit_code == 2,
             "the second program ended with " + std::to_string(second.exit_code));
    c.Expect(Has(second.err, "in use"),
             "the second program does not say the port is in use: " + Lines(second.err));
  }
  holder.PressKey();
  c.Expect(holder.Wait(kEndMs) && holder.exit_code == 0, "the first program did not end well");
  char took[32];
  std::snprintf(took, sizeof took, "%.2f", second.Seconds());
  c.Note(std::string("the second ended after ") + took + " s: " + Lines(second.err));
}

void InUsePpdev(Check& c) {
  InUse(c, kPrinter, "ppdev", "ppdev");
}
void InUseDirect(Check& c) {
  InUse(c, kRoot, "direct", "auto");
}

// ---- tolvane, the port from the shell ----

// tolvane with `args` as `who` on LPT1 through `backend`; its stdout, "" and a
// failure when it did not end with 0.
std::string Tolvane(Check& c, const Who& who, const char* backend,
                    const std::vector<std::string>& args) {
  Program run(g_kit_dir + "/tolvane", ProgramEnv(who, {std::string("TOLVANE_BACKEND=") + backend}),
              who, args);
  std::string shown;
  for (const std::string& a : args) shown += " " + a;
  if (!c.Expect(run.Wait(kEndMs), "tolvane" + shown + " did not end")) return "";
  c.Expect(run.exit_code == 0, "tolvane" + shown + " ended with " + std::to_string(run.exit_code) +
                                   ": " + Lines(run.err));
  return run.out;
}

// The number after "key": in a line of JSON.
int JsonNumber(const std::string& json, const std::string& key) {
  const size_t at = json.find("\"" + key + "\":");
  return at == std::string::npos ? -1 : std::atoi(json.c_str() + at + key.size() + 3);
}

// set, toggle and get against the data register: each command's level stays
// there after it ends, and get reads the latch back through the backend.
void TolvaneSetsTheDataRegister(Check& c, const Who& who, const char* backend) {
  raw::Out(kLpt1, 0x00);
  Tolvane(c, who, backend, {"set", "0xA5"});
  c.Expect(raw::In(kLpt1) == 0xA5,
           "after set 0xA5 the data register holds " + Hex2(raw::In(kLpt1)));
  Tolvane(c, who, backend, {"set", "3=0", "9=0", "8=1"});
  c.Expect(raw::In(kLpt1) == 0x65, "after set 3=0 9=0 8=1 it holds " + Hex2(raw::In(kLpt1)));
  Tolvane(c, who, backend, {"toggle", "2"});
  c.Expect(raw::In(kLpt1) == 0x64, "after toggle 2 it holds " + Hex2(raw::In(kLpt1)));
  const std::string json = Tolvane(c, who, backend, {"get", "--json"});
  c.Expect(JsonNumber(json, "outputs") == 0x64, "get reads the latch as: " + json);
  c.Expect(json.find(std::string("\"backend\":\"") + backend + "\"") != std::string::npos,
           "get names another backend: " + json);
  c.Expect(Tolvane(c, who, backend, {"get", "4"}) == "1\n", "get 4 (bit 2 of 0x64) is not 1");
  c.Expect((raw::In(kLpt1 + kControl) & 0x20) == 0, "control bit 5 is set");
  c.Expect(Holder(0) == "none", "parport0 is still held by \"" + Holder(0) + "\" after tolvane");
}

// get reads pins 10 and 11 as qemu's printer handshake moves them (see
// HandshakeMovesPins10And11): each tolvane is a process of its own, so its
// claim of the port comes between the steps.
void TolvaneReadsTheHandshake(Check& c, const Who& who, const char* backend) {
  struct Step {
    int control;  // written first, -1: none
    uint8_t status;
  } steps[] = {{0x00, 0xD8}, {0x0D, 0x58}, {-1, 0x18}, {-1, 0xD8}};
  std::string seen;
  for (const Step& step : steps) {
    if (step.control >= 0) raw::Out(kLpt1 + kControl, static_cast<uint8_t>(step.control));
    const int inputs = JsonNumber(Tolvane(c, who, backend, {"get", "--json"}), "inputs");
    seen += (seen.empty() ? "" : " ") + Hex2(static_cast<unsigned>(inputs));
    // Grounded pins read 1: the inverse of the levels.
    const unsigned want = ~PinLevels(step.status, 0x04) & 0x03u;
    c.Expect(inputs >= 0 && (static_cast<unsigned>(inputs) & 0x03u) == want,
             "at status " + Hex2(step.status) + " inputs 10 and 11 read " +
                 Hex2(static_cast<unsigned>(inputs) & 0x03u) + ", not " + Hex2(want) +
                 " (inputs so far: " + seen + ")");
  }
  c.Note("tolvane get's inputs through the handshake: " + seen);
}

void TolvanePpdev(Check& c) {
  TolvaneSetsTheDataRegister(c, kPrinter, "ppdev");
  TolvaneReadsTheHandshake(c, kPrinter, "ppdev");
}
void TolvaneDirect(Check& c) {
  TolvaneSetsTheDataRegister(c, kRoot, "direct");
  TolvaneReadsTheHandshake(c, kRoot, "direct");
}

// info as a member of lp: ppdev permitted, direct I/O refused; LPT1 would get ppdev.
void TolvaneInfo(Check& c) {
  const std::string info = Tolvane(c, kPrinter, "auto", {"info"});
  c.Expect(Has(info, "/dev/parport0 at 0x0378") && Has(info, "/dev/parport1 at 0x0278"),
           "info does not list both ports: " + Lines(info));
  c.Expect(Has(info, "ppdev: permitted"), "info does not permit ppdev: " + Lines(info));
  c.Expect(Has(info, "direct I/O: refused"), "info does not refuse direct I/O: " + Lines(info));
  c.Expect(Has(info, "LPT1 (0378): ppdev"), "LPT1 would not get ppdev: " + Lines(info));
  c.Expect(Holder(0) == "none", "info left parport0 held by \"" + Holder(0) + "\"");
  c.Note(Lines(info));
}

// ---- the driver ----

struct Case {
  const char* name;
  const Who* who;
  void (*run)(Check&);
  const char* skipped = nullptr;  // why the case cannot run here
};

void NotHere(Check&) {}

const Case kCases[] = {
    {"kernel: parport0 at 0x378, parport1 at 0x278", &kRoot, KernelListsThePorts},
    {"auto as root runs direct", &kRoot, AutoAsRootRunsDirect},
    {"auto in group lp runs ppdev, says why", &kPrinter, AutoInGroupLpRunsPpdev},
    {"auto outside lp falls back to sim, says why", &kPlain, AutoOutsideLpFallsBackToSim},
    {"TOLVANE_LPT2=/dev/parport1", &kRoot, Lpt2SettingNamesParport1},
    {"address mapping, direct (LPT1=0x278)", &kRoot, AddressMappingDirect},
    {"address mapping, ppdev (both ways)", &kPrinter, AddressMappingPpdev},
    {"ppdev: data, ReadRawInputs, control, claim", &kPrinter, PpdevRegisters},
    {"direct: data, ReadRawInputs, control, claim", &kRoot, DirectRegisters},
    {"ppdev: pins 10 and 11 at both levels", &kPrinter, HandshakePpdev},
    {"direct: pins 10 and 11 at both levels", &kRoot, HandshakeDirect},
    {"hello, ppdev (auto), TOLVANE_LPT2=/dev/parport1", &kPrinter, HelloThroughPpdev},
    {"hello through direct (auto)", &kRoot, HelloThroughDirect},
    {"mirror through ppdev", &kPrinter, MirrorThroughPpdev},
    {"mirror through direct", &kRoot, MirrorThroughDirect},
    {"mirror, direct, TOLVANE_LPT2=0x378", &kRoot, MirrorMappedDirect},
    {"mirror on LPTM, ppdev, TOLVANE_LPTM=/dev/parport0", &kPrinter, LptmOnParport0},
    {"mirror on LPTM, direct, TOLVANE_LPTM=0x378", &kRoot, LptmAt0x378},
    {"ppdev outside group lp: refused, 2", &kPlain, PpdevOutsideLp},
    {"direct as a user: ioperm refused, 2", &kPrinter, DirectAsUser},
    {"ppdev holds the port, a second ppdev: in use", &kPrinter, InUsePpdev},
    {"direct holds the port, a second auto: in use", &kRoot, InUseDirect},
    {"tolvane through ppdev: set, toggle, get", &kPrinter, TolvanePpdev},
    {"tolvane through direct: set, toggle, get", &kRoot, TolvaneDirect},
    {"tolvane info in group lp", &kPrinter, TolvaneInfo},
    {"a port at 0x3BC", &kRoot, NotHere,
     "qemu decodes only 8-aligned bases (it reads 0xFF there): LPTM is mapped onto 0x378"},
    {"grounded input pins 12-17", &kRoot, NotHere,
     "qemu's port drives only Busy and Acknowledge: the cases check the status byte it gives"},
};

struct Result {
  const Case* what;
  std::string verdict;  // passed, FAILED, skipped
  double seconds = 0;
  std::vector<std::string> failures, notes;
};

constexpr int kCaseGuardMs = 20000;

Result Run(const Case& def) {
  Result result{&def, "passed", 0, {}, {}};
  if (def.skipped) {
    result.verdict = "skipped";
    result.notes.push_back(def.skipped);
    return result;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    result.verdict = "FAILED";
    result.failures.push_back("no pipe");
    return result;
  }
  const uint64_t start = guest::NowUs();
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    guest::Become(*def.who);
    Check check(fds[1]);
    try {
      def.run(check);
    } catch (const platform::ProgramEnd& end) {
      check.Expect(false, "the backend ended the program with status " + std::to_string(end.code));
    } catch (const std::exception& e) {
      check.Expect(false, std::string("exception: ") + e.what());
    }
    _exit(0);
  }
  close(fds[1]);
  std::string text;
  bool hung = false;
  for (;;) {
    const uint64_t elapsed_ms = (guest::NowUs() - start) / 1000u;
    if (elapsed_ms >= kCaseGuardMs) {
      hung = true;
      kill(pid, SIGKILL);
      break;
    }
    pollfd pfd{fds[0], POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(kCaseGuardMs - elapsed_ms)) <= 0) continue;
    char buf[1024];
    const ssize_t got = read(fds[0], buf, sizeof buf);
    if (got <= 0) break;
    text.append(buf, static_cast<size_t>(got));
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.seconds = static_cast<double>(guest::NowUs() - start) / 1e6;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() < 2) continue;
    (line[0] == 'F' ? result.failures : result.notes).push_back(line.substr(2));
  }
  if (hung) {
    result.failures.push_back("did not end within 20 s");
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    result.failures.push_back(WIFSIGNALED(status)
                                  ? "crashed with signal " + std::to_string(WTERMSIG(status))
                                  : "ended with status " + std::to_string(WEXITSTATUS(status)));
  }
  if (!result.failures.empty()) result.verdict = "FAILED";
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) g_kit_dir = argv[1];
  setvbuf(stdout, nullptr, _IOLBF, 0);
  signal(SIGPIPE, SIG_IGN);  // a key for a program that has already ended
  if (!raw::Open()) {
    std::printf("guest_cases: ioperm on 0x278 and 0x378 refused; run as root\n");
    return 1;
  }
  std::vector<Result> results;
  for (const Case& def : kCases) {
    std::printf("  running: %s\n", def.name);
    results.push_back(Run(def));
  }
  int passed = 0, failed = 0, skipped = 0;
  std::printf("\n %-3s %-50s %-8s %-8s %s\n", "#", "case", "as", "result", "seconds");
  for (size_t i = 0; i < results.size(); ++i) {
    const Result& r = results[i];
    std::printf(" %-3zu %-50s %-8s %-8s %5.1f\n", i + 1, r.what->name, r.what->who->name,
                r.verdict.c_str(), r.seconds);
    for (const std::string& f : r.failures) std::printf("       ! %s\n", f.c_str());
    for (const std::string& n : r.notes) std::printf("       . %s\n", n.c_str());
    if (r.verdict == "passed") ++passed;
    if (r.verdict == "FAILED") ++failed;
    if (r.verdict == "skipped") ++skipped;
  }
  std::printf("\nkernel cases passed: %d of %zu (%d failed, %d skipped)\n", passed, results.size(),
              failed, skipped);
  return failed == 0 ? 0 : 1;
}
