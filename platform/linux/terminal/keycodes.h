// Turns the keycodes the Linux console gives in K_MEDIUMRAW mode into the PC's
// key codes, as the BIOS gives them: a character, or 0 followed by the scan
// code. Pure: it is fed one byte at a time, tracks the modifiers and the keys
// held itself, and looks characters up in a copy of the console's keymap.
//
//   KeycodeTranslator t(UsKeymap());
//   KeycodeTranslator::Output out;
//   for (uint8_t b : {42, 59, 59 | 0x80, 42 | 0x80}) t.Feed(b, out);
//   // out.keys == {0, 84}: Shift-F1
//
// A press is the keycode, its release the keycode | 0x80; a press with no
// release since is the key repeating. Keycodes above 127 come as three bytes:
// 0 (0x80 for a release), then the code's high and low seven bits, each | 0x80.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::linux_os {

// The console keymap's entries for the keycodes 0-127 at the four levels a
// character can come from: plain, Shift, AltGr, Shift+AltGr (the kernel's
// tables 0-3). Each entry is what KDGKBENT gives: type << 8 | value for the
// kernel's own key symbols, or a Unicode code point ^ 0xF000.
struct Keymap {
  static constexpr int kLevels = 4;
  std::array<std::array<uint16_t, 128>, kLevels> entries{};
  // Caps Lock and Num Lock as the console had them when the keymap was read.
  bool caps_lock = false;
  bool num_lock = false;
};

// The kernel's US keymap for the main block: enough for the tests and for a
// console whose keymap cannot be read.
Keymap UsKeymap();

class KeycodeTranslator {
 public:
  // Something the keys ask of the platform rather than of the program.
  struct Command {
    enum Kind { kInterrupt, kQuit, kSuspend, kSwitchConsole };
    Kind kind;
    int console = 0;  // kSwitchConsole: 1-12
    friend bool operator==(const Command&, const Command&) = default;
  };
  struct Output {
    std::vector<uint8_t> keys;
    std::vector<Command> commands;
  };

  explicit KeycodeTranslator(const Keymap& keymap)
      : keymap_(keymap), caps_(keymap.caps_lock), num_(keymap.num_lock) {}

  void Feed(uint8_t byte, Output& out);
  // Forgets every key held: the console was left, and the releases went elsewhere.
  void Reset();

 private:
  void Key(int keycode, bool down, Output& out);
  void Press(int keycode, bool repeat, Output& out);
  // The character the keymap gives at the modifiers held; -1 for none.
  int Character(int keycode) const;
  bool Held(int keycode) const { return held_[static_cast<size_t>(keycode)]; }

  Keymap keymap_;
  std::array<bool, 128> held_{};
  bool caps_;
  bool num_;
  // The extended form: bytes still to come, and what came so far.
  int extended_left_ = 0;
  bool extended_down_ = false;
  int extended_code_ = 0;
};

}  // namespace platform::linux_os
