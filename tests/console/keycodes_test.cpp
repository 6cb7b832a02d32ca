// Keycode sequences, as the console gives them in K_MEDIUMRAW mode, to the PC's codes.
#include "platform/linux/terminal/keycodes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
  map.entries[2][kQ] = '@';
  map.entries[0][kKey2] = 0xF000 ^ 0xE9;
  map.entries[1][kKey2] = '2';
  map.entries[0][kQuote] = 0xF000 ^ 0xE4;
  map.entries[1][kQuote] = 0xF000 ^ 0xC4;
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

}  // namespace
}  // namespace platform::linux_os
