// The gpio backend on fake gpiochips: the setting's forms, the port the
// programs see on the lines (through the Tolvane unit), and every refusal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "platform/fake/fake_platform.h"
#include "platform/linux/port/backends.h"
#include "platform/runtime.h"
#include "tests/port/ending.h"
#include "tests/port/fake_gpio.h"
#include "tests/port/fake_os.h"
#include "tests/port/temp_dir.h"
#include "tolvane/tolvane.h"

namespace {

using platform::linux_os::MakePortWith;
using platform::linux_os::ReadSettings;
using platform::linux_os::Settings;
using port_test::Ending;
using port_test::FakeGpio;
using port_test::FakeOs;
using port_test::ScopedEnv;
using port_test::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr uint16_t kLpt1 = 0x378;
constexpr const char* kPiLines = "gpio:gpiochip0:17,18,27,22,23,24,25,4:5,6,13,19,26,12,16,20";
const std::vector<unsigned> kPiOut = {17, 18, 27, 22, 23, 24, 25, 4};
const std::vector<unsigned> kPiIn = {5, 6, 13, 19, 26, 12, 16, 20};

// A Raspberry Pi's header chip (lines GPIO0-GPIO53) and a 16-line board
// whose lines are named D0-D7 and S0-S7.
struct Machine {
  FakeGpio gpio;
  Machine() {
    FakeGpio::Chip& pi = gpio.AddChip("pinctrl-bcm2711", 54);
    for (unsigned n = 0; n < 54; ++n) pi.Name(n, "GPIO" + std::to_string(n));
    FakeGpio::Chip& board = gpio.AddChip("kit-port", 16);
    for (unsigned n = 0; n < 8; ++n) {
      board.Name(n, "D" + std::to_string(n)).Name(8 + n, "S" + std::to_string(n));
    }
  }
};

struct Rig : Machine {
  FakeOs os;
  TempDir dir;
  Settings settings;
  std::vector<std::string> notices;
  std::unique_ptr<platform::Port> port;

  explicit Rig(const std::string& lpt1 = kPiLines, const std::string& backend = "gpio") {
    settings.backend = backend;
    settings.runtime_dir = dir.path();
    settings.lpt1 = lpt1;
  }
  // The exit code when the program was ended at Attach, else -1.
  int Attach() {
    port = MakePortWith(
        settings, [this](const std::string& line) { notices.push_back(line); }, os, gpio);
    try {
      port->Attach(kLpt1);
    } catch (const platform::ProgramEnd& end) {
      return end.code;
    }
    return -1;
  }
};

// The Tolvane unit on the gpio backend, as a program runs it.
struct UnitRig : Rig {
  platform::fake::FakePlatform fake;
  std::unique_ptr<platform::Platform> p;
  std::unique_ptr<Tolvane> unit;

  explicit UnitRig(const std::string& lpt1 = kPiLines) : Rig(lpt1) {
    port = MakePortWith(
        settings, [this](const std::string& line) { notices.push_back(line); }, os, gpio);
    p = std::make_unique<platform::Platform>(
        platform::Platform{*port, fake.clock, fake.console, fake.keyboard, fake.speaker,
                           fake.system, fake.launcher, fake.files});
    unit = std::make_unique<Tolvane>(*p, kLpt1);
    unit->InitPort();
  }
  FakeGpio::Line& Line(unsigned offset) { return gpio.chips[0].line.at(offset); }
  uint8_t Outputs() const { return gpio.Levels(kPiOut); }
};

TEST(GpioSetting, FormsAllowedAndEveryMalformedOne) {
  const std::string lo = "0,1,2,3,4,5,6,7";
  const std::string hi = "8,9,10,11,12,13,14,15";
  struct Case {
    std::string value;
    const char* problem;  // nullptr: allowed
  } cases[] = {
      {kPiLines, nullptr},
      {"gpio:/dev/gpiochip1:" + lo + ":" + hi, nullptr},
      {"gpio:kit-port:D0,D1,D2,D3,D4,D5,D6,D7:S0,S1,S2,S3,S4,S5,S6,S7", nullptr},
      {"gpio:pinctrl-rp1:GPIO17,18,GPIO27,22,23,24,25,4:" + hi, nullptr},
      {"gpio:usb:1-2:" + lo + ":" + hi, nullptr},  // a label holding a colon
      {"gpio:", "it needs three parts after gpio:, CHIP:OUT:IN"},
      {"gpio:gpiochip0", "it needs three parts after gpio:, CHIP:OUT:IN"},
      {"gpio:gpiochip0:" + lo, "it needs three parts after gpio:, CHIP:OUT:IN"},
      {"gpio::" + lo + ":" + hi, "no chip"},
      {"gpio:gpiochip0:0,1,2,3,4,5,6:" + hi, "7 output lines, 8 needed"},
      {"gpio:gpiochip0:" + lo + ":" + hi + ",16", "9 input lines, 8 needed"},
      {"gpio:gpiochip0::" + hi, "0 output lines, 8 needed"},
      {"gpio:gpiochip0:" + lo + ":8", "1 input line, 8 needed"},
      {"gpio:gpiochip0:0,1,,3,4,5,6,7:" + hi, "an empty entry among the output lines"},
      {"gpio:gpiochip0:" + lo + ":" + hi + ",", "an empty entry among the input lines"},
      {"gpio:gpiochip0:0,1,2,3,3,5,6,7:" + hi, "line 3 named twice"},
      {"gpio:gpiochip0:" + lo + ":8,9,10,11,12,13,14,7", "line 7 named twice"},
      {"gpio:gpiochip0:0,1,2,3,4,5,6,05:" + hi, "line 05 named twice"},
      {"gpio:kit-port:D0,D1,D2,D3,D4,D5,D6,D0:" + hi, "line D0 named twice"},
      {"gpio:gpiochip0:0,1,2,3,4,5,6,1234567:" + hi, "line offset 1234567 is out of range"},
      {"gpio:gpiochip0:" + lo + ":" + hi + ":", "a \":\" at the end, after the input lines"},
      {"gpio:gpiochip0:0, 1,2,3,4,5,6,7:" + hi,
       "blanks around \" 1\" among the output lines (commas alone separate them)"},
      {"gpio:gpiochip0:" + lo + ":8,9,10,11,12,13,14 ,15",
       "blanks around \"14 \" among the input lines (commas alone separate them)"},
      {"gpio:gpiochip0:" + lo + ":" + hi + " ",
       "blanks around \"15 \" among the input lines (commas alone separate them)"},
      {"gpio:gpiochip0 :" + lo + ":" + hi, "blanks around the chip \"gpiochip0 \""},
  };
  // Any of the three names is checked at start, whichever port the program uses.
  for (const char* name : {"TOLVANE_LPT1", "TOLVANE_LPT2", "TOLVANE_LPTM"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name) + "=" + c.value);
      ScopedEnv env(name, c.value.c_str());
      ScopedEnv backend("TOLVANE_BACKEND", "sim");
      const auto [code, err] = Ending([] { ReadSettings(); });
      if (!c.problem) {
        EXPECT_EQ(code, -1);
        EXPECT_EQ(err, "");
        continue;
      }
      EXPECT_EQ(code, 2);
      EXPECT_EQ(err, std::string(name) + "=" + c.value + " is not allowed: " + c.problem +
                         "; use gpio:CHIP:OUT:IN, CHIP a gpiochip's name, path or label, OUT "
                         "and IN eight lines each (offsets or line names, comma-separated)\n");
    }
  }
  ScopedEnv backend("TOLVANE_BACKEND", "gpio");
  EXPECT_EQ(ReadSettings().backend, "gpio");
}

TEST(GpioBackend, ChipByNamePathOrLabelAndLinesByOffsetOrName) {
  struct Case {
    const char* name;
    const char* backend;
    std::string value;
    const char* request;  // the one request of all sixteen lines
  } cases[] = {
      {"name and offsets", "gpio", kPiLines,
       "request out 17 18 27 22 23 24 25 4 in 5 6 13 19 26 12 16 20 pull-up"},
      {"auto takes the gpio form", "auto", kPiLines,
       "request out 17 18 27 22 23 24 25 4 in 5 6 13 19 26 12 16 20 pull-up"},
      {"path and line names", "gpio",
       "gpio:/dev/gpiochip1:D0,D1,D2,D3,D4,D5,D6,D7:S0,S1,S2,S3,S4,S5,S6,S7",
       "request out 0 1 2 3 4 5 6 7 in 8 9 10 11 12 13 14 15 pull-up"},
      {"label, names and offsets mixed, leading zeros", "auto",
       "gpio:kit-port:D7,6,D5,4,D3,2,D1,0:015,S6,13,S4,11,S2,09,S0",
       "request out 7 6 5 4 3 2 1 0 in 15 14 13 12 11 10 9 8 pull-up"},
      {"the label of the Pi's chip", "gpio",
       "gpio:pinctrl-bcm2711:GPIO17,GPIO18,27,22,23,24,25,4:5,6,13,19,26,12,16,20",
       "request out 17 18 27 22 23 24 25 4 in 5 6 13 19 26 12 16 20 pull-up"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.value, c.backend);
    ASSERT_EQ(rig.Attach(), -1) << ::testing::PrintToString(rig.notices);
    std::vector<std::string> requests;
    for (const std::string& call : rig.gpio.calls) {
      if (call.rfind("request", 0) == 0) requests.push_back(call);
    }
    EXPECT_THAT(requests, ElementsAre(c.request));
    EXPECT_THAT(rig.notices, ElementsAre()) << "the keeper holds the lines: nothing to say";
    EXPECT_EQ(rig.gpio.calls.back(), "keep") << "a copy of the request went to the keeper";
    EXPECT_EQ(rig.gpio.dirs.back(), rig.dir / "gpio");
    EXPECT_FALSE(rig.gpio.AnyCallStarting("set")) << "outputs start at 0, written by the request";
  }
}

TEST(GpioBackend, EachInputGroundedAloneAndAllReadAsOnAPort) {
  UnitRig rig;
  struct Case {
    const char* name;
    std::vector<unsigned> grounded;  // line offsets
    uint8_t inputs;
  } cases[] = {
      {"none", {}, 0x00},
      {"input 0 (pin 10)", {5}, 0x01},
      {"input 1 (pin 11)", {6}, 0x02},
      {"input 2 (pin 12)", {13}, 0x04},
      {"input 3 (pin 13)", {19}, 0x08},
      {"input 4 (pin 14)", {26}, 0x10},
      {"input 5 (pin 15)", {12}, 0x20},
      {"input 6 (pin 16)", {16}, 0x40},
      {"input 7 (pin 17)", {20}, 0x80},
      {"all", kPiIn, 0xFF},
  };
  rig.unit->WriteOutputs(0x3C);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (unsigned offset : kPiIn) rig.Line(offset).grounded = false;
    for (unsigned offset : c.grounded) rig.Line(offset).grounded = true;
    rig.unit->ReadInputs();
    EXPECT_EQ(rig.unit->InputBits(), c.inputs);
    for (int n = 0; n < 8; ++n) EXPECT_EQ(rig.unit->InputBit(n), ((c.inputs >> n) & 1) != 0);
    // ReadInputs writes the control register: that drives no line.
    EXPECT_EQ(rig.Outputs(), 0x3C);
  }
  EXPECT_EQ(rig.gpio.calls.back(), "set 60") << "no line was driven after the last write";
}

TEST(GpioBackend, OutputsStartLowAndFollowTheDataLatch) {
  UnitRig rig;
  EXPECT_EQ(rig.Outputs(), 0x00) << "requested low";
  for (unsigned offset : kPiOut) EXPECT_TRUE(rig.Line(offset).output);
  for (const int value : {0x00, 0xFF, 0xA5}) {
    SCOPED_TRACE(value);
    rig.unit->WriteOutputs(static_cast<uint8_t>(value));
    EXPECT_EQ(rig.Outputs(), value);
    EXPECT_EQ(rig.port->PortIn(kLpt1), value) << "the data register reads the latch";
  }
  // 0xA5: lines 17, 27, 24 and 4 high, the rest low.
  for (unsigned offset : kPiOut) {
    EXPECT_EQ(rig.Line(offset).high, offset == 17 || offset == 27 || offset == 24 || offset == 4)
        << offset;
  }
  const size_t calls = rig.gpio.calls.size();
  rig.port->PortOut(kLpt1 + 2, 0xFF);
  EXPECT_EQ(rig.gpio.calls.size(), calls) << "a control write drives no line";
  EXPECT_EQ(rig.Outputs(), 0xA5);
  rig.Line(26).grounded = true;  // input 4, pin 14: still read after that write
  rig.unit->ReadInputs();
  EXPECT_EQ(rig.unit->InputBits(), 0x10);
}

// The registers a real port reads with these pins grounded (bit n: pin 10 + n),
// worked out by hand from the connector: status bits 3-7 are pins 15, 13,
// 12, 10 and 11 (11 inverted), bits 0-2 read 1; control bits 0-3 are pins 1,
// 14, 16 and 17 (1, 14 and 17 inverted) with bit 2 written 1, bits 6-7 read 1.
TEST(GpioBackend, StatusAndControlCarryThePortsInversions) {
  struct Case {
    uint8_t grounded, status, control;
  };
  const Case cases[] = {
      {0x00, 0x7F, 0xC4},  // all open
      {0x01, 0x3F, 0xC4},  // pin 10
      {0x02, 0xFF, 0xC4},  // pin 11
      {0x04, 0x5F, 0xC4},  // pin 12
      {0x08, 0x6F, 0xC4},  // pin 13
      {0x10, 0x7F, 0xC6},  // pin 14
      {0x20, 0x77, 0xC4},  // pin 15
      {0x40, 0x7F, 0xC0},  // pin 16
      {0x80, 0x7F, 0xCC},  // pin 17
      {0xFF, 0x87, 0xCA},  // all grounded
      {0x5A, 0xEF, 0xC2},  // pins 11, 13, 14 and 16
  };
  UnitRig rig;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.grounded));
    for (int n = 0; n < 8; ++n) rig.Line(kPiIn[n]).grounded = (c.grounded >> n) & 1;
    // On a port this write would pull pins 14 and 17 low; here it drives nothing.
    rig.port->PortOut(kLpt1 + 2, 0x0B);
    EXPECT_EQ(rig.port->PortIn(kLpt1 + 1), c.status);
    EXPECT_EQ(rig.port->PortIn(kLpt1 + 2), c.control);
  }
}

TEST(GpioBackend, LinesAreHeldForTheWholeRunThenByTheKeeper) {
  Rig rig;
  ASSERT_EQ(rig.Attach(), -1);
  FakeGpio::Chip& pi = rig.gpio.chips[0];
  for (unsigned offset : kPiOut) EXPECT_EQ(rig.gpio.HolderOf(0, offset), "tolvane");
  for (unsigned offset : kPiIn) EXPECT_EQ(rig.gpio.HolderOf(0, offset), "tolvane");
  for (unsigned offset : kPiIn) {
    EXPECT_TRUE(pi.line[offset].pull_up);
    EXPECT_TRUE(pi.line[offset].active_low);
  }
  rig.port->PortOut(kLpt1, 0x81);
  rig.port.reset();
  EXPECT_EQ(rig.gpio.OpenChips(), 0);
  EXPECT_EQ(rig.gpio.Requests(), 1) << "the keeper's copy holds the lines";
  EXPECT_EQ(rig.gpio.Levels(kPiOut), 0x81);
  rig.gpio.ReleaseKept();
  EXPECT_EQ(rig.gpio.Requests(), 0);
  EXPECT_EQ(rig.gpio.Levels(kPiOut), 0xFF) << "let go, the lines follow their pulls";
}

TEST(GpioBackend, RefusalsAreOneLineAndExitTwoBeforeALineIsDriven) {
  const std::string pi_chips = "chips here: gpiochip0 [pinctrl-bcm2711], gpiochip1 [kit-port]";
  const std::string permission =
      "permission denied on /dev/gpiochip0; join group gpio (sudo adduser $USER gpio) and log in "
      "again; the udev rule 60-tolvane-gpio.rules gives /dev/gpiochip* to that group";
  struct Case {
    const char* name;
    std::function<void(FakeGpio&)> machine;
    std::string value;
    std::string line;  // after "gpio: "
  } cases[] = {
      {"an output line in use", [](FakeGpio& g) { g.chips[0].line[18].holder = "gpioset"; },
       kPiLines, "line 18 (GPIO18) of gpiochip0 in use by gpioset; end that program first"},
      {"an input line in use by another program of the kit",
       [](FakeGpio& g) { g.chips[0].line[20].holder = "tolvane"; }, kPiLines,
       "line 20 (GPIO20) of gpiochip0 in use by tolvane; end that program first"},
      {"a line held by an unnamed consumer",
       [](FakeGpio& g) {
         g.chips[0].line[4].holder = "";
         g.chips[0].line[4].name = "";
       },
       kPiLines, "line 4 of gpiochip0 in use by an unnamed consumer; end that program first"},
      {"permission denied on the chip named", [](FakeGpio& g) { g.chips[0].open_error = EACCES; },
       kPiLines, permission},
      {"permission denied while looking for a label",
       [](FakeGpio& g) { g.chips[0].open_error = EACCES; },
       "gpio:no-such-label:0,1,2,3,4,5,6,7:8,9,10,11,12,13,14,15", permission},
      {"no chip of that name", [](FakeGpio&) {},
       "gpio:gpiochip7:0,1,2,3,4,5,6,7:8,9,10,11,12,13,14,15",
       "TOLVANE_LPT1 names no gpiochip \"gpiochip7\"; " + pi_chips},
      {"no chip at that path", [](FakeGpio&) {},
       "gpio:/dev/gpiochip9:0,1,2,3,4,5,6,7:8,9,10,11,12,13,14,15",
       "TOLVANE_LPT1 names no gpiochip \"/dev/gpiochip9\"; " + pi_chips},
      {"no chip at all", [](FakeGpio& g) { g.chips.clear(); }, kPiLines,
       "TOLVANE_LPT1 names no gpiochip \"gpiochip0\"; no gpiochip on this machine opens"},
      {"a path that is not a gpiochip", [](FakeGpio&) {},
       "gpio:/dev/null:0,1,2,3,4,5,6,7:8,9,10,11,12,13,14,15",
       "TOLVANE_LPT1: /dev/null is not a gpiochip"},
      {"an offset past the chip's lines", [](FakeGpio&) {},
       "gpio:kit-port:0,1,2,3,4,5,6,7:8,9,10,11,12,13,14,16",
       "TOLVANE_LPT1: gpiochip1 [kit-port] has no line 16 (its lines are 0-15)"},
      {"a line name the chip has not", [](FakeGpio&) {},
       "gpio:gpiochip0:GPIO99,18,27,22,23,24,25,4:5,6,13,19,26,12,16,20",
       "TOLVANE_LPT1: gpiochip0 [pinctrl-bcm2711] has no line named \"GPIO99\""},
      {"one line under its offset and its name", [](FakeGpio&) {},
       "gpio:gpiochip0:17,18,27,22,23,24,25,4:5,6,13,19,26,12,16,GPIO17",
       "TOLVANE_LPT1 names line 17 of gpiochip0 twice (\"17\" and \"GPIO17\")"},
      {"a request the kernel refuses", [](FakeGpio& g) { g.chips[0].request_error = EIO; },
       kPiLines, "cannot request the lines of gpiochip0 [pinctrl-bcm2711]: Input/output error"},
      {"a line name that two lines bear", [](FakeGpio& g) { g.chips[1].Name(12, "D4"); },
       "gpio:kit-port:D0,D1,D2,D3,D4,D5,D6,D7:8,9,10,11,13,14,15,S7",
       "TOLVANE_LPT1: gpiochip1 [kit-port] has 2 lines named \"D4\" (4 and 12); name the line "
       "by its offset"},
      {"a line the kernel hogs",
       [](FakeGpio& g) {
         g.chips[0].line[25].holder = "wifi-enable";
         g.chips[0].line[25].hog = true;
       },
       kPiLines,
       "line 25 (GPIO25) of gpiochip0 is held by the kernel (hog wifi-enable); the board's "
       "description sets it, no program to end"},
  };
  for (const char* backend : {"gpio", "auto"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(backend) + ": " + c.name);
      Rig rig(c.value, backend);
      c.machine(rig.gpio);
      EXPECT_EQ(rig.Attach(), 2);
      EXPECT_THAT(rig.notices, ElementsAre("gpio: " + c.line));
      EXPECT_FALSE(rig.gpio.AnyCallStarting("set"));
      if (c.line.find("cannot request") == std::string::npos) {
        EXPECT_FALSE(rig.gpio.AnyCallStarting("request")) << "refused before any request";
      }
      EXPECT_EQ(rig.gpio.Requests(), 0);
      EXPECT_EQ(rig.gpio.OpenChips(), 0);
    }
  }
}

TEST(GpioBackend, AStartRefusedForABusyInputDrivesNoOutput) {
  // Outputs pulled high outside (a relay board that switches on a low), an
  // input held by gpiomon: the start is refused and no output went low.
  Rig rig;
  rig.gpio.chips[0].line[13].holder = "gpiomon";
  EXPECT_EQ(rig.Attach(), 2);
  EXPECT_THAT(rig.notices,
              ElementsAre("gpio: line 13 (GPIO13) of gpiochip0 in use by gpiomon; end that "
                          "program first"));
  EXPECT_EQ(rig.gpio.Levels(kPiOut), 0xFF);
  EXPECT_FALSE(rig.gpio.AnyCallStarting("request"));
  EXPECT_FALSE(rig.gpio.AnyCallStarting("take"));
}

TEST(GpioBackend, TheBackendAndTheSettingMustAgree) {
  struct Case {
    const char* backend;
    const char* lpt1;
    const char* line;
  } cases[] = {
      {"gpio", "",
       "gpio: TOLVANE_LPT1 names no gpio lines; set TOLVANE_LPT1=gpio:CHIP:OUT:IN, such as "
       "TOLVANE_LPT1=gpio:gpiochip0:17,18,27,22,23,24,25,4:5,6,13,19,26,12,16,20"},
      {"gpio", "/dev/parport0", "gpio: TOLVANE_LPT1 names no gpio lines; set TOLVANE_LPT1="},
      {"ppdev", kPiLines, "ppdev: TOLVANE_LPT1 names gpio lines; use TOLVANE_BACKEND=gpio or auto"},
      {"direct", kPiLines,
       "direct: TOLVANE_LPT1 names gpio lines; use TOLVANE_BACKEND=gpio or auto"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.backend) + " " + c.lpt1);
    Rig rig(c.lpt1, c.backend);
    EXPECT_EQ(rig.Attach(), 2);
    ASSERT_EQ(rig.notices.size(), 1u);
    EXPECT_THAT(rig.notices[0], HasSubstr(c.line));
    EXPECT_TRUE(rig.gpio.calls.empty()) << "no chip was opened";
  }
}

TEST(GpioBackend, AChipThatCannotBiasIsToldInOneLineAndStillReads) {
  // Drivers refuse a bias in any of three ways.
  struct Case {
    int error;
    const char* text;
  } cases[] = {
      {EINVAL, "Invalid argument"},
      {EOPNOTSUPP, "Operation not supported"},
      {524, "operation not supported"},  // the kernel's own ENOTSUPP
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Rig rig;
    rig.gpio.chips[0].bias_error = c.error;
    ASSERT_EQ(rig.Attach(), -1);
    EXPECT_THAT(rig.notices,
                ElementsAre("gpio: gpiochip0 [pinctrl-bcm2711] cannot bias its lines (" +
                            std::string(c.text) +
                            "): give each input line a pull-up resistor to the "
                            "board's supply"));
    for (unsigned offset : kPiIn) {
      EXPECT_FALSE(rig.gpio.chips[0].line[offset].pull_up);
      EXPECT_TRUE(rig.gpio.chips[0].line[offset].active_low);
    }
  }
  // Any other refusal is not taken for one of bias.
  Rig rig;
  rig.gpio.chips[0].bias_error = EIO;
  EXPECT_EQ(rig.Attach(), 2);
  EXPECT_THAT(rig.notices, ElementsAre("gpio: cannot request the lines of gpiochip0 "
                                       "[pinctrl-bcm2711]: Input/output error"));
}

TEST(GpioBackend, LinesThatFailDuringTheRunEndTheProgram) {
  struct Case {
    const char* name;
    int FakeGpio::*error;
    std::function<void(Tolvane&)> access;
    const char* line;
  } cases[] = {
      {"reading", &FakeGpio::get_error, [](Tolvane& t) { t.ReadInputs(); },
       "gpio: reading the input lines of gpiochip0 [pinctrl-bcm2711] failed: No such device"},
      {"writing", &FakeGpio::set_error, [](Tolvane& t) { t.WriteOutputs(1); },
       "gpio: driving the output lines of gpiochip0 [pinctrl-bcm2711] failed: No such device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UnitRig rig;
    rig.notices.clear();
    rig.gpio.*c.error = ENODEV;  // the adapter was unplugged
    int code = -1;
    try {
      c.access(*rig.unit);
    } catch (const platform::ProgramEnd& end) {
      code = end.code;
    }
    EXPECT_EQ(code, 2);
    EXPECT_THAT(rig.notices, ElementsAre(c.line));
  }
}

// The hand-over: programs one after another on one machine, the keeper
// between them.
struct Programs : Machine {
  TempDir dir;
  // One program's port on the Pi's lines; its exit code at Attach, else -1.
  struct Run {
    std::unique_ptr<platform::Port> port;
    std::vector<std::string> notices;
    int code = -1;
  };
  std::unique_ptr<Run> Start(FakeOs& os) {
    auto run = std::make_unique<Run>();
    Settings settings;
    settings.backend = "gpio";
    settings.runtime_dir = dir.path();
    settings.lpt1 = kPiLines;
    Run* r = run.get();
    run->port = MakePortWith(
        settings, [r](const std::string& line) { r->notices.push_back(line); }, os, gpio);
    try {
      run->port->Attach(kLpt1);
    } catch (const platform::ProgramEnd& end) {
      run->code = end.code;
    }
    return run;
  }
  uint8_t Outputs() const { return gpio.Levels(kPiOut); }
  size_t Calls(const std::string& prefix) const {
    size_t n = 0;
    for (const std::string& c : gpio.calls) n += c.rfind(prefix, 0) == 0;
    return n;
  }
};

TEST(GpioKeeper, TheNextProgramTakesTheLinesOverWithTheirLevels) {
  Programs m;
  FakeOs os;
  std::unique_ptr<Programs::Run> first = m.Start(os);
  ASSERT_EQ(first->code, -1);
  first->port->PortOut(kLpt1, 0xA5);
  first.reset();  // the program ends
  EXPECT_EQ(m.Outputs(), 0xA5) << "kept";

  m.gpio.calls.clear();
  std::unique_ptr<Programs::Run> next = m.Start(os);
  ASSERT_EQ(next->code, -1) << ::testing::PrintToString(next->notices);
  EXPECT_THAT(next->notices, ElementsAre());
  EXPECT_EQ(m.Calls("take"), 1u);
  EXPECT_EQ(m.Calls("request"), 0u) << "taken over, not requested anew";
  EXPECT_EQ(m.Calls("set"), 0u) << "no level written at the hand-over";
  EXPECT_EQ(m.Outputs(), 0xA5);
  EXPECT_EQ(next->port->PortIn(kLpt1), 0xA5) << "the latch reads what the last program left";
  EXPECT_EQ(m.gpio.Requests(), 1);

  // While it runs, a third program is refused as on a port, and changes nothing.
  std::unique_ptr<Programs::Run> third = m.Start(os);
  EXPECT_EQ(third->code, 2);
  EXPECT_THAT(third->notices, ElementsAre("gpio: line 17 (GPIO17) of gpiochip0 in use by tolvane "
                                          "(process 1000); end that program first"));
  EXPECT_EQ(m.Calls("set"), 0u);
  EXPECT_EQ(m.Calls("request"), 0u);
  EXPECT_EQ(m.Outputs(), 0xA5);

  next->port->PortOut(kLpt1, 0x3C);
  next.reset();
  EXPECT_EQ(m.Outputs(), 0x3C) << "kept again after the second program";
}

TEST(GpioKeeper, AKeeperThatFailsLeavesTheLinesAsTheyAre) {
  struct Case {
    const char* name;
    std::function<void(FakeGpio::Keeper&)> fault;
    std::vector<std::string> notices;  // of the program that comes next
  } cases[] = {
      {"keeper gone",
       [](FakeGpio::Keeper& k) { k.connect_error = ENOENT; },
       {"gpio: line 17 (GPIO17) of gpiochip0 in use by tolvane; end that program first"}},
      {"socket refused",
       [](FakeGpio::Keeper& k) { k.connect_error = ECONNREFUSED; },
       {"gpio: line 17 (GPIO17) of gpiochip0 in use by tolvane; end that program first"}},
      {"a descriptor for other lines",
       [](FakeGpio::Keeper& k) { k.other_lines = true; },
       {"gpio: the line keeper of gpiochip0 gave a request of other lines; it is not used",
        "gpio: line 17 (GPIO17) of gpiochip0 in use by tolvane; end that program first"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Programs m;
    FakeOs os;
    std::unique_ptr<Programs::Run> first = m.Start(os);
    first->port->PortOut(kLpt1, 0x5A);
    first.reset();
    c.fault(m.gpio.keeper);
    m.gpio.calls.clear();
    std::unique_ptr<Programs::Run> next = m.Start(os);
    EXPECT_EQ(next->code, 2);
    EXPECT_EQ(next->notices, c.notices);
    EXPECT_EQ(m.Calls("set"), 0u);
    EXPECT_EQ(m.Outputs(), 0x5A);
    EXPECT_EQ(m.gpio.Requests(), 1) << "the keeper's copy alone holds the lines";
  }
}

TEST(GpioKeeper, WithoutAKeeperOneLineSaysSoAndTheProgramRuns) {
  struct Case {
    int error;
    const char* why;
  } cases[] = {
      {ENOENT, "tolvane-keeper is not beside this program"},
      {ETIMEDOUT, "Connection timed out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Programs m;
    FakeOs os;
    m.gpio.keeper.keep_error = c.error;
    std::unique_ptr<Programs::Run> run = m.Start(os);
    ASSERT_EQ(run->code, -1);
    EXPECT_THAT(run->notices,
                ElementsAre("Port LPT1 (0378, TOLVANE_LPT1=" + std::string(kPiLines) +
                            ") on the lines of gpiochip0 [pinctrl-bcm2711]: the outputs will not "
                            "keep their level after the program ends (the line keeper cannot "
                            "run: " +
                            c.why + ")"));
    run->port->PortOut(kLpt1, 0xFF);
    EXPECT_EQ(m.Outputs(), 0xFF);
    run.reset();
    EXPECT_EQ(m.gpio.Requests(), 0);
  }
  // A runtime directory that is refused: the same line, naming it.
  Programs m;
  FakeOs os;
  ASSERT_EQ(::symlink("/tmp", (m.dir / "gpio").c_str()), 0);
  std::unique_ptr<Programs::Run> run = m.Start(os);
  ASSERT_EQ(run->code, -1);
  EXPECT_THAT(run->notices,
              ElementsAre(HasSubstr("will not keep their level after the program ends (the line "
                                    "keeper's directory " +
                                    m.dir / "gpio" + " is a symbolic link, which is refused")));
  EXPECT_FALSE(m.gpio.AnyCallStarting("keep"));
}

}  // namespace
