/*
 * Checks the parallel port unit against a fake platform whose port logs each access with its
 * virtual time. InitPort must run first: it picks the address and pauses, but leaves the registers
 * alone. After that, ReadInputs samples the pins into a stored byte that InputBit answers from,
 * while the output operations change a stored byte and write it whole to the data register. The
 * tests compare these stored bytes with the port log and the clock.
 */
#include "tolvane/tolvane.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fake/fake_platform.h"
#include "textconv/hex_util.h"

namespace {

using platform::fake::FakePlatform;
using platform::fake::kMs;
using platform::fake::PortAccess;
using ::testing::ElementsAre;

constexpr const char* kAddressLine = "Tolvane Initialized with parallel port address = ";

// Runs InitPort alone on a fake platform and keeps the unit for inspection.
struct Started {
  // The unit is built from f.platform(), so f has to stay declared before tolvane: members are
  // constructed in declaration order and destroyed in reverse.
  explicit Started(uint16_t default_address = 0x278) : tolvane(f.platform(), default_address) {}
  FakePlatform f;
  Tolvane tolvane;
  void Init() {
    f.Run([this](platform::Platform&) {
      tolvane.InitPort();
      return 0;
    });
  }
  // The console lines without the two banner lines.
  std::vector<std::string> Echoes() const {
    std::vector<std::string> lines = f.Lines();
    EXPECT_GE(lines.size(), 3u);
    // The two banner lines sit just before the closing address line, so this range drops them and
    // keeps that line. With one echo, four lines become two.
    lines.erase(lines.end() - 3, lines.end() - 1);
    return lines;
  }
};

TEST(InitPort, ChoosesThePortByParameterThenVariableThenDefault) {
  struct Case {
    const char* name;
    uint16_t default_address;
    const char* env;  // nullptr: TOLVANE not set
    std::vector<std::string> args;
    uint16_t address;
    std::vector<std::string> echoes;  // console lines before the banner
  } cases[] = {
      {"nothing given, Lumivex's default", 0x378, nullptr, {}, 0x378, {}},
      {"nothing given, the others' default", 0x278, nullptr, {}, 0x278, {}},
      {"variable in lower case",
       0x378,
       "lpt2",
       {},
       0x278,
       {"ENVIRONMENT VARIABLE: TOLVANE = lpt2"}},
      {"parameter beats variable",
       0x278,
       "LPT2",
       {"LPTM"},
       0x3BC,
       {"ENVIRONMENT VARIABLE: TOLVANE = LPT2", "COMMAND LINE PARAMETER WAS =>LPTM<="}},
      {"a parameter naming no port keeps the variable's choice",
       0x378,
       "LPT2",
       {"foo"},
       0x278,
       {"ENVIRONMENT VARIABLE: TOLVANE = LPT2", "COMMAND LINE PARAMETER WAS =>foo<="}},
      {"LPT3 is no port, still echoed",
       0x378,
       nullptr,
       {"LPT3"},
       0x378,
       {"COMMAND LINE PARAMETER WAS =>LPT3<="}},
      {"a trailing colon matches nothing",
       0x378,
       nullptr,
       {"LPT2:"},
       0x378,
       {"COMMAND LINE PARAMETER WAS =>LPT2:<="}},
      {"a leading blank matches nothing",
       0x278,
       " LPT1",
       {},
       0x278,
       {"ENVIRONMENT VARIABLE: TOLVANE =  LPT1"}},
      {"25 characters: echoed cut to 20",
       0x378,
       nullptr,
       {"LPT1xxxxxxxxxxxxxxxxxxxxx"},
       0x378,
       {"COMMAND LINE PARAMETER WAS =>LPT1xxxxxxxxxxxxxxxx<="}},
      {"an empty variable counts as absent", 0x378, "", {}, 0x378, {}},
      {"extra parameters are not looked at",
       0x278,
       nullptr,
       {"lptm", "LPT1"},
       0x3BC,
       {"COMMAND LINE PARAMETER WAS =>lptm<="}},
  };
  // Each case gets a fresh platform, and the variable and parameters are set before Init because
  // InitPort is what reads them.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Started s(c.default_address);
    if (c.env) s.f.Env("TOLVANE", c.env);
    s.f.Args(c.args);
    s.Init();
    EXPECT_EQ(s.tolvane.PortAddress(), c.address);
    EXPECT_EQ(s.tolvane.DataPort(), c.address);
    // Status and control follow the data register: a base of 0x3BC gives 0x3BD and 0x3BE.
    EXPECT_EQ(s.tolvane.StatusPort(), c.address + 1);
    EXPECT_EQ(s.tolvane.ControlPort(), c.address + 2);
    EXPECT_EQ(s.tolvane.PortText(), WORD2hex(c.address));
    std::vector<std::string> expected = c.echoes;
    expected.push_back(kAddressLine + WORD2hex(c.address));
    EXPECT_EQ(s.Echoes(), expected);
  }
}

TEST(InitPort, AnnouncesPausesTwoSecondsAndTouchesNoRegister) {
  Started s;
  s.Init();
  EXPECT_EQ(s.tolvane.PortText(), "0278");
  ASSERT_EQ(s.f.clock.pauses.size(), 1u);
  EXPECT_EQ(s.f.clock.pauses[0].ms, 2000);
  EXPECT_EQ(s.f.NowMs(), 2000u);
  EXPECT_EQ(s.f.port.attached, 0x278);
  EXPECT_TRUE(s.f.port.log.empty());
  EXPECT_EQ(s.tolvane.OutputBits(), 0);
  EXPECT_EQ(s.tolvane.InputBits(), 0);
  // The choice is shown before the pause, so that it can be read, and again at the end.
  EXPECT_EQ(s.f.sink.flushes, 2);
}

TEST(ReadRawInputs, GathersTheRegistersIntoPinOrder) {
  struct Case {
    const char* name;
    // Raw bit n stands for pin 10 + n. Pin 10 comes from status bit 6, pin 15 from status bit 3
    // and pin 16 from control bit 2. Pins 14 and 17 come from control bits 1 and 3 inverted, so
    // there a set register bit means a low pin.
    uint8_t status, control;
    // input_bits is the complement of raw, so a grounded pin reads as 1: raw 0xDF gives 0x20.
    uint8_t raw, input_bits;
  } cases[] = {
      {"every pin high", 0x78, 0x04, 255, 0x00},   {"ignored register bits", 0x7F, 0xE4, 255, 0x00},
      {"every pin grounded", 0x80, 0x0A, 0, 0xFF}, {"pin 15", 0x70, 0x04, 0xDF, 0x20},
      {"pin 10", 0x38, 0x04, 0xFE, 0x01},          {"pin 14", 0x78, 0x06, 0xEF, 0x10},
      {"pin 16", 0x78, 0x00, 0xBF, 0x40},          {"pin 17", 0x78, 0x0C, 0x7F, 0x80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Started s;
    s.Init();
    s.f.port.SetRegisters(c.status, c.control);
    EXPECT_EQ(s.tolvane.ReadRawInputs(), c.raw);
    s.tolvane.ReadInputs();
    EXPECT_EQ(s.tolvane.InputBits(), c.input_bits);
  }
}

TEST(ReadRawInputs, WritesFourToControlThenReadsStatusThenControl) {
  Started s(0x378);
  s.Init();
  s.f.port.log.clear();
  s.tolvane.ReadInputs();
  // The accesses cost no virtual time here, so all three carry the moment the start-up pause
  // ended.
  const uint64_t t = 2000 * kMs;
  // The write has to come before the reads: control bits 0, 1 and 3 are inverted at the connector,
  // so 4 sets its four lines high, and only then can a grounded pin 14, 16 or 17 show as low.
  EXPECT_THAT(s.f.port.log, ElementsAre(PortAccess{t, PortAccess::kOut, 0x37A, 4},
                                        PortAccess{t, PortAccess::kIn, 0x379, 0x7F},
                                        PortAccess{t, PortAccess::kIn, 0x37A, 0xC4}));
}

TEST(ReadInputs, EachGroundedPinAloneGivesItsOwnBit) {
  // Through the register model of a real port, inversions included.
  for (int n = 0; n < 8; ++n) {
    Started s;
    s.Init();
    s.f.port.pins.grounded = static_cast<uint8_t>(1 << n);
    s.tolvane.ReadInputs();
    EXPECT_EQ(s.tolvane.InputBits(), 1 << n) << "pin " << 10 + n;
    for (int b = 0; b < 8; ++b) EXPECT_EQ(s.tolvane.InputBit(b), b == n);
  }
  Started floating;
  floating.Init();
  // With nothing driving the pins, bits 1 and 2 read as if grounded, which makes 0x06; the other
  // six stay high.
  floating.f.port.pins.floating = true;
  floating.tolvane.ReadInputs();
  EXPECT_EQ(floating.tolvane.InputBits(), 0x06) << "open pins 11 and 12 float low";
}

TEST(InputBit, IsFalseBeforeAnyReadAndForBitsOutsideTheByte) {
  Started s;
  s.Init();
  // The pins are grounded already, but InputBit stays false until ReadInputs has stored a sample.
  s.f.port.pins.grounded = 0xFF;
  for (int b = 0; b < 8; ++b) EXPECT_FALSE(s.tolvane.InputBit(b));
  s.tolvane.ReadInputs();
  EXPECT_TRUE(s.tolvane.InputBit(7));
  EXPECT_FALSE(s.tolvane.InputBit(8));
  EXPECT_FALSE(s.tolvane.InputBit(-1));
  // The three entries are the control write and two reads of the single ReadInputs above.
  EXPECT_EQ(s.f.port.log.size(), 3u) << "InputBit never touches the port";
}

TEST(Outputs, EveryOperationWritesTheDataRegister) {
  Started s;
  s.Init();
  Tolvane& t = s.tolvane;
  t.WriteOutputs(0xA5);
  EXPECT_EQ(t.OutputBits(), 0xA5);
  t.ClearOutputs();
  EXPECT_EQ(t.OutputBits(), 0);
  t.SetBit(3);
  EXPECT_EQ(t.OutputBits(), 8);
  t.WriteOutputs(255);
  t.ResetBit(3);
  EXPECT_EQ(t.OutputBits(), 247);
  // A bit number outside 0 to 7 changes nothing but still causes a write, hence the four extra
  // 247s at the end of the log.
  t.SetBit(9);  // no such bit: written again, unchanged
  t.ResetBit(9);
  t.BitOn(32);
  t.BitOff(-1);
  EXPECT_EQ(t.OutputBits(), 247);
  EXPECT_THAT(s.f.port.DataWrites(), ElementsAre(0xA5, 0, 8, 255, 247, 247, 247, 247, 247));
}

TEST(Outputs, FirstSetBitDrivesTheOtherPinsLow) {
  Started s;
  s.Init();
  // The unit starts from its own stored 0 and does not read the latch, so SetBit(0) writes 0x01
  // and the other seven pins drop.
  s.f.port.data = 0xFF;  // whatever the latch held before the program
  s.tolvane.SetBit(0);
  EXPECT_EQ(s.f.port.data, 0x01);
}

TEST(BlinkBit, BlinksCountTimesWithHalfThePeriodInEachState) {
  Started s;
  s.Init();
  // 0x04 is the bit to blink; 0x80 is a bystander that must survive every write.
  s.tolvane.WriteOutputs(0x04 | 0x80);
  s.f.port.log.clear();
  const uint64_t t0 = s.f.clock.NowUs();
  // Half of 201 is cut to 100 ms, so three blinks last 600 ms and not 603.
  s.tolvane.BlinkBit(2, 3, 201);
  std::vector<std::pair<uint64_t, uint8_t>> expected;
  for (uint64_t i = 0; i < 3; ++i) {
    // Blink i switches on at 200 * i ms and off 100 ms later: on at 0, 200 and 400, off at 100,
    // 300 and 500.
    expected.emplace_back(t0 + (2 * i) * 100 * kMs, 0x84);
    expected.emplace_back(t0 + (2 * i + 1) * 100 * kMs, 0x80);
  }
  EXPECT_EQ(s.f.port.DataTimeline(), expected);
  EXPECT_EQ(s.f.clock.NowUs() - t0, 600 * kMs);
  EXPECT_EQ(s.tolvane.OutputBits(), 0x80) << "ends off, the others kept";
}

TEST(BlinkBit, NoCountNoAccessNoPause) {
  for (int16_t count : {int16_t{0}, int16_t{-1}, int16_t{-32768}}) {
    Started s;
    s.Init();
    // Counted after Init because InitPort itself pauses once; an equal count afterwards shows that
    // BlinkBit added none.
    const size_t pauses = s.f.clock.pauses.size();
    s.tolvane.BlinkBit(2, count, 200);
    EXPECT_TRUE(s.f.port.log.empty()) << count;
    EXPECT_EQ(s.f.clock.pauses.size(), pauses) << count;
  }
}

}  // namespace
