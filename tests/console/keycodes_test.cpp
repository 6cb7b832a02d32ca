// Keycode sequences, as the console gives them in K_MEDIUMRAW mode, to the PC's codes.
#include "platform/linux/keyboard/keycodes.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/linux/keyboard/key_decoder.h"

namespace platform::linux_os {
namespace {

using Bytes = std::vector<uint8_t>;
using Command = KeycodeTranslator::Command;

// Keycodes by name.
constexpr uint8_t kEsc = 1, kKey1 = 2, kKey2 = 3, kBackspace = 14, kTab = 15, kQ = 16, kEnter = 28,
                  kCtrl = 29, kA = 30, kQuote = 40, kShift = 42, kBackslash = 43, kZ = 44, kX = 45,
                  kC = 46, kRightShift = 54, kAlt = 56, kCaps = 58, kF1 = 59, kNumLock = 69,
                  kKeypad7 = 71, kF11 = 87, kF12 = 88, kKeypadEnter = 96, kRightCtrl = 97,
                  kAltGr = 100, kHome = 102, kUp = 103, kLeft = 105, kDown = 108, kPgDn = 109,
                  kInsert = 110, kDelete = 111;

uint8_t Up(uint8_t keycode) {
  return static_cast<uint8_t>(keycode | 0x80);
}

// A key pressed and released, with modifiers held around it.
Bytes Tap(uint8_t keycode, Bytes modifiers = {}) {
  Bytes b = modifiers;
  b.push_back(keycode);
  b.push_back(Up(keycode));
  for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) b.push_back(Up(*it));
  return b;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A keymap with non-US layouts' traits, as Unicode entries: AltGr gives '@'
// on Q, the 2 key e-acute and 2 with Shift, the quote key a-umlaut and its capital.
Keymap NonUs() {
  Keymap map = UsKeymap();
  map.Set(Keymap::kAltGr, kQ, '@');
  map.Set(0, kKey2, 0xF000 ^ 0xE9);
  map.Set(Keymap::kShift, kKey2, '2');
  map.Set(0, kQuote, 0xF000 ^ 0xE4);
  map.Set(Keymap::kShift, kQuote, 0xF000 ^ 0xC4);
  return map;
}

// Entries of the kernel's key symbol types.
constexpr uint16_t kShiftType = 7 << 8, kCtrlBit = 2;
uint16_t Latin(uint8_t c) {
  return c;
}

// The classic German keymap's traits in its control tables: Ctrl-\ exists
// only as Ctrl-AltGr on the sharp s key (whose AltGr table has nothing);
// Ctrl-Shift-2 is '@'s NUL. And Caps Lock made a Control key.
Keymap ControlTables() {
  Keymap map = UsKeymap();
  constexpr uint8_t kSharpS = 12;
  map.Set(0, kSharpS, 0xF000 ^ 0xDF);
  map.Set(Keymap::kCtrl | Keymap::kAltGr, kSharpS, Latin(0x1C));
  map.Set(Keymap::kCtrl, kA, Latin(1));
  map.Set(0, kCaps, kShiftType | kCtrlBit);
  return map;
}

struct Case {
  std::string name;
  Bytes bytes;
  Bytes keys;
  std::vector<Command> commands = {};
  Keymap keymap = UsKeymap();
};

TEST(KeycodeTranslator, GivesThePcCodes) {
  const std::vector<Case> cases = {
      {"F1", Tap(kF1), {0, 59}},
      {"Shift-F1", Tap(kF1, {kShift}), {0, 84}},
      {"right Shift-F2", Tap(kF1 + 1, {kRightShift}), {0, 85}},
      {"Ctrl-F3", Tap(kF1 + 2, {kCtrl}), {0, 96}},
      {"right Ctrl-F1", Tap(kF1, {kRightCtrl}), {0, 94}},
      {"Alt-F8", Tap(kF1 + 7, {kAlt}), {0, 111}},
      {"Alt wins over Shift", Tap(kF1, {kShift, kAlt}), {0, 104}},
      {"Ctrl-Alt with Shift still switches",
       Tap(kF1, {kShift, kCtrl, kAlt}),
       {},
       {{Command::kSwitchConsole, 1}}},
      {"F10, F11, F12", Join({Tap(kF1 + 9), Tap(kF11), Tap(kF12)}), {0, 68, 0, 133, 0, 134}},
      {"Shift-F12", Tap(kF12, {kShift}), {0, 136}},
      {"arrows and grey keys",
       Join({Tap(kUp), Tap(kDown), Tap(kHome), Tap(kPgDn), Tap(kInsert), Tap(kDelete)}),
       {0, 72, 0, 80, 0, 71, 0, 81, 0, 82, 0, 83}},
      {"Shift with a grey key: no code of its own", Tap(kHome, {kShift}), {0, 71}},
      {"Ctrl-Left, Alt-Down", Join({Tap(kLeft, {kCtrl}), Tap(kDown, {kAlt})}), {0, 115, 0, 160}},
      {"Enter, keypad Enter, ESC, Backspace, Tab",
       Join({Tap(kEnter), Tap(kKeypadEnter), Tap(kEsc), Tap(kBackspace), Tap(kTab)}),
       {13, 13, 27, 8, 9}},
      {"Shift-Tab, Alt-Enter, Alt-Backspace",
       Join({Tap(kTab, {kShift}), Tap(kEnter, {kAlt}), Tap(kBackspace, {kAlt})}),
       {0, 15, 0, 28, 0, 14}},
      {"letters, digits, Shift",
       Join({Tap(kA), Tap(kA, {kShift}), Tap(kKey1), Tap(kKey1, {kShift})}),
       {'a', 'A', '1', '!'}},
      {"Caps Lock shifts letters only, Shift undoes it",
       Join({Tap(kCaps), Tap(kA), Tap(kKey1), Tap(kA, {kShift}), Tap(kCaps), Tap(kA)}),
       {'A', '1', 'a', 'a'}},
      {"Ctrl-letters",
       Join({Tap(kA, {kCtrl}), Tap(kX, {kRightCtrl}), Tap(kA, {kCtrl, kShift})}),
       {1, 24, 1}},
      {"Ctrl-C, Ctrl-\\ and Ctrl-Z are the platform's, not keys",
       Join({Tap(kC, {kCtrl}), Tap(kBackslash, {kCtrl}), Tap(kZ, {kCtrl})}),
       {},
       {{Command::kInterrupt}, {Command::kQuit}, {Command::kSuspend}}},
      {"C, Z and \\ alone are keys", Join({Tap(kC), Tap(kZ), Tap(kBackslash)}), {'c', 'z', '\\'}},
      {"Alt-letter and Alt-digit: scan codes",
       Join({Tap(kX, {kAlt}), Tap(kKey1, {kAlt})}),
       {0, 45, 0, 120}},
      {"a held key repeats", {kA, kA, kA, Up(kA)}, {'a', 'a', 'a'}},
      {"a held modifier does not", {kShift, kShift, kShift, kF1, Up(kF1), Up(kShift)}, {0, 84}},
      {"a modifier held across keys",
       {kShift, kF1, Up(kF1), kF1 + 1, Up(kF1 + 1), Up(kShift), kF1 + 2},
       {0, 84, 0, 85, 0, 61}},
      {"a modifier released between keys",
       {kCtrl, kF1, Up(kF1), Up(kCtrl), kF1, Up(kF1)},
       {0, 94, 0, 59}},
      {"a release of a key never pressed", {Up(kShift), Up(kA), kF1}, {0, 59}},
      {"extended keycodes: no code, and the next key read right",
       {0, 0x81, 0x80, 0x80, 0x81, 0x80, kF1},
       {0, 59}},
      {"an extended key between a modifier and its key",
       {kShift, 0, 0x81, 0xB7, kF1, Up(kShift)},
       {0, 84}},
      {"an extended form cut short", {0, 0x81, kF1}, {0, 59}},
      {"Ctrl-Alt-F2 switches consoles",
       Tap(kF1 + 1, {kCtrl, kAlt}),
       {},
       {{Command::kSwitchConsole, 2}}},
      {"Ctrl-Alt-F12", Tap(kF12, {kCtrl, kAlt}), {}, {{Command::kSwitchConsole, 12}}},
      {"keypad with Num Lock and without",
       Join({Tap(kKeypad7), Tap(kNumLock), Tap(kKeypad7)}),
       {0, 71, '7'}},
      {"AltGr is a level of the keymap",
       Join({Tap(kQ, {kAltGr}), Tap(kQ)}),
       {'@', 'q'},
       {},
       NonUs()},
      {"AltGr with F1 is F1, not Alt-F1", Tap(kF1, {kAltGr}), {0, 59}, {}, NonUs()},
      {"a control table's character: Ctrl-AltGr-sharp s is Ctrl-\\, and quits",
       Tap(12, {kCtrl, kAltGr}),
       {},
       {{Command::kQuit}},
       ControlTables()},
      {"Caps Lock as Control: a modifier as the keymap names it",
       Join({Tap(kF1, {kCaps}), Tap(kA, {kCaps}), Tap(kA)}),
       {0, 94, 1, 'a'},
       {},
       ControlTables()},
      {"Ctrl-2 and Ctrl-Shift-2 (@) are NUL",
       Join({Tap(kKey2, {kCtrl}), Tap(kKey2, {kCtrl, kShift})}),
       {0, 3, 0, 3}},
      {"Unicode entries; Caps Lock shifts the letter, not the key with a digit",
       Join({Tap(kKey2), Tap(kKey2, {kShift}), Tap(kQuote), Tap(kCaps), Tap(kQuote), Tap(kKey2)}),
       {130, '2', 132, 142, 130},
       {},
       NonUs()},
  };
  for (const Case& c : cases) {
    KeycodeTranslator t(c.keymap);
    KeycodeTranslator::Output out;
    for (uint8_t b : c.bytes) t.Feed(b, out);
    EXPECT_EQ(out.keys, c.keys) << c.name;
    EXPECT_EQ(out.commands, c.commands) << c.name;
  }
}

// All 32 of F1-F8 alone and with Shift, Ctrl and Alt, each modifier key of a pair.
TEST(KeycodeTranslator, GivesEveryFunctionKeyCombination) {
  struct Modifier {
    Bytes keys;
    uint8_t first;
  };
  const Modifier modifiers[] = {{{}, 59},      {{kShift}, 84},      {{kCtrl}, 94},
                                {{kAlt}, 104}, {{kRightShift}, 84}, {{kRightCtrl}, 94}};
  for (const Modifier& m : modifiers) {
    KeycodeTranslator t(UsKeymap());
    KeycodeTranslator::Output out;
    Bytes expected;
    for (int f = 0; f < 8; ++f) {
      for (uint8_t b : Tap(static_cast<uint8_t>(kF1 + f), m.keys)) t.Feed(b, out);
      expected.push_back(0);
      expected.push_back(static_cast<uint8_t>(m.first + f));
    }
    EXPECT_EQ(out.keys, expected) << "first code " << int(m.first);
  }
}

TEST(KeycodeTranslator, ForgetsHeldKeysOnReset) {
  // Ctrl-Alt-F2 leaves the console; Ctrl and Alt are released on the other one.
  KeycodeTranslator t(UsKeymap());
  KeycodeTranslator::Output out;
  for (uint8_t b : Bytes{kCtrl, kAlt, kF1 + 1}) t.Feed(b, out);
  t.Reset();
  // Back again: the releases of whatever brought us back come, then F1 and a.
  for (uint8_t b : Bytes{Up(kAlt), Up(kF1), kF1, Up(kF1), kA, Up(kA)}) t.Feed(b, out);
  EXPECT_EQ(out.keys, (Bytes{0, 59, 'a'}));
}

// A console's keymap as KDGKBENT and KDGKBSENT give it: the tables it has,
// and the strings of the function key symbols.
class FakeKeymapSource : public KeymapSource {
 public:
  bool Entry(int table, int keycode, uint16_t& value) override {
    ++reads;
    const auto t = tables.find(table);
    if (t == tables.end()) {
      value = keycode == 0 ? Keymap::kNoSuchMap : Keymap::kHole;
    } else {
      const auto e = t->second.find(keycode);
      value = e == t->second.end() ? Keymap::kHole : e->second;
    }
    return true;
  }
  std::string FunctionString(int function) override {
    const auto s = strings.find(function);
    return s == strings.end() ? "" : s->second;
  }

  std::map<int, std::map<int, uint16_t>> tables;
  std::map<int, std::string> strings;
  int reads = 0;
};

constexpr uint16_t kFnType = 1 << 8, kConsType = 5 << 8;

// The kernel's function key strings F1-F20 (console-setup loads the same).
FakeKeymapSource Console(int shift_first, int ctrl_first) {
  FakeKeymapSource c;
  const char* sent[] = {"\x1b[[A",  "\x1b[[B",  "\x1b[[C",  "\x1b[[D",  "\x1b[[E",
                        "\x1b[17~", "\x1b[18~", "\x1b[19~", "\x1b[20~", "\x1b[21~",
                        "\x1b[23~", "\x1b[24~", "\x1b[25~", "\x1b[26~", "\x1b[28~",
                        "\x1b[29~", "\x1b[31~", "\x1b[32~", "\x1b[33~", "\x1b[34~"};
  for (int i = 0; i < 20; ++i) c.strings[i] = sent[i];
  for (int f = 0; f < 12; ++f) {
    const int keycode = f < 10 ? kF1 + f : kF11 + f - 10;
    c.tables[0][keycode] = static_cast<uint16_t>(kFnType | f);
    c.tables[Keymap::kShift][keycode] = static_cast<uint16_t>(kFnType | (shift_first + f));
    c.tables[Keymap::kCtrl][keycode] = static_cast<uint16_t>(kFnType | (ctrl_first + f));
    c.tables[Keymap::kAlt][keycode] = static_cast<uint16_t>(kConsType | f);
  }
  return c;
}

// Where keycodes are refused the keys are the console's strings, as its
// keymap has them: the kernel's own gives Shift-F1...F8 the F11...F18
// strings and Ctrl-F the plain ones; console-setup's gives Shift-F1 F13's
// string, and Ctrl-F keys F25...F36, which have none.
TEST(ConsoleKeyStrings, AreReadFromTheConsolesKeymap) {
  using Strings = std::map<std::string, uint8_t>;
  struct Keymaps {
    const char* name;
    FakeKeymapSource console;
    Strings shift_f;  // what Shift-F1...F8 send, with their codes
    int arrive;
  };
  Keymaps cases[] = {
      {"kernel",
       Console(10, 0),
       {{"\x1b[23~", 84},
        {"\x1b[24~", 85},
        {"\x1b[25~", 86},
        {"\x1b[26~", 87},
        {"\x1b[28~", 88},
        {"\x1b[29~", 89},
        {"\x1b[31~", 90},
        {"\x1b[32~", 91}},
       16},
      {"console-setup",
       Console(12, 24),
       {{"\x1b[25~", 84},
        {"\x1b[26~", 85},
        {"\x1b[28~", 86},
        {"\x1b[29~", 87},
        {"\x1b[31~", 88},
        {"\x1b[32~", 89},
        {"\x1b[33~", 90},
        {"\x1b[34~", 91}},
       16},
  };
  for (Keymaps& c : cases) {
    const Strings strings = ReadFunctionKeyStrings(c.console);
    for (const auto& [sent, scan] : c.shift_f) {
      const auto it = strings.find(sent);
      EXPECT_TRUE(it != strings.end() && it->second == scan) << c.name << ": " << sent.substr(1);
    }
    EXPECT_EQ(strings.at("\x1b[[A"), 59) << c.name << ": F1, and Ctrl-F1 where it sends F1's";
    EXPECT_EQ(strings.at("\x1b[17~"), 64) << c.name;
    EXPECT_EQ(FunctionKeysWithStrings(strings), c.arrive) << c.name;

    // Through the decoder, whatever the terminal family makes of the string.
    KeyDecoder decoder("linux");
    decoder.SetKeyStrings(strings);
    KeyDecoder::Output out;
    for (char ch : std::string("\x1b[25~\x1b[[A\x1b[A"))
      decoder.Feed(static_cast<uint8_t>(ch), out);
    EXPECT_EQ(out.keys, (Bytes{0, c.shift_f.at("\x1b[25~"), 0, 59, 0, 72})) << c.name;
  }
  // A keymap that gives Ctrl-F1 a string of its own.
  FakeKeymapSource own = Console(12, 24);
  own.strings[24] = "\x1b[1;5P";
  EXPECT_EQ(ReadFunctionKeyStrings(own).at("\x1b[1;5P"), 94);
  EXPECT_EQ(FunctionKeysWithStrings(ReadFunctionKeyStrings(own)), 17);
}

// Every table the console has is read (the kernel offers 256), and only those.
TEST(ConsoleKeymap, ReadsEveryTableTheConsoleHas) {
  FakeKeymapSource console;
  console.tables[0][kA] = 0x0B61;
  console.tables[Keymap::kCtrl | Keymap::kAltGr][12] = 0x001C;
  console.tables[Keymap::kShiftL | Keymap::kCtrlR][kA] = 0x0B41;
  const Keymap map = ReadKeymap(console);
  EXPECT_EQ(map.At(0, kA), 0x0B61);
  EXPECT_EQ(map.At(Keymap::kCtrl | Keymap::kAltGr, 12), 0x001C);
  EXPECT_EQ(map.At(Keymap::kShiftL | Keymap::kCtrlR, kA), 0x0B41);
  EXPECT_FALSE(map.Has(Keymap::kShift));
  EXPECT_EQ(map.At(Keymap::kShift, kA), Keymap::kHole);
  EXPECT_EQ(console.reads, 256 + 3 * 127);  // a look at each table, the rest of those it has
}

}  // namespace
}  // namespace platform::linux_os
