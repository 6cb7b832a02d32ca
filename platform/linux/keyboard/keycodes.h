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
#include <map>
#include <string>
#include <vector>

namespace platform::linux_os {

// The console keymap's entries for the keycodes 0-127, in every table the
// console has. The kernel chooses a key's table by the modifiers held, one
// bit each (kShift, kAltGr, kCtrl, kAlt, then Shift and Ctrl of either side
// for keymaps that tell them apart); which keys are modifiers, and which bit
// each sets, the plain table says (type KT_SHIFT). Each entry is what
// KDGKBENT gives: type << 8 | value for the kernel's own key symbols, or a
// Unicode code point ^ 0xF000.
class Keymap {
 public:
  static constexpr int kTables = 256;
  static constexpr int kShift = 1, kAltGr = 2, kCtrl = 4, kAlt = 8, kShiftL = 16, kShiftR = 32,
                       kCtrlL = 64, kCtrlR = 128;
  static constexpr uint16_t kHole = 0x0200;       // K_HOLE: the key gives nothing
  static constexpr uint16_t kNoSuchMap = 0x027F;  // K_NOSUCHMAP: KDGKBENT of an absent table

  // kHole where the table, or its entry, is absent.
  uint16_t At(int table, int keycode) const;
  // Sets an entry, adding its table (all holes) if it had none.
  void Set(int table, int keycode, uint16_t value);
  bool Has(int table) const { return slot_[static_cast<size_t>(table & 0xFF)] != 0; }

  // Caps Lock and Num Lock as the console had them when the keymap was read.
  bool caps_lock = false;
  bool num_lock = false;

 private:
  std::vector<std::array<uint16_t, 128>> tables_;
  std::array<uint16_t, kTables> slot_{};  // 0: no table; else its index in tables_ + 1
};

// What reading the console's keymap needs of it: KDGKBENT and KDGKBSENT,
// neither of which needs a permission.
class KeymapSource {
 public:
  virtual ~KeymapSource() = default;
  // The entry as KDGKBENT gives it; false when the console cannot say.
  virtual bool Entry(int table, int keycode, uint16_t& value) = 0;
  // The string of function key symbol `function` (KDGKBSENT); "" for none.
  virtual std::string FunctionString(int function) = 0;
};

// Every table the console has (an absent one answers K_NOSUCHMAP for keycode 0).
Keymap ReadKeymap(KeymapSource& source);

// The strings the console sends for F1-F12 alone and with Shift, Ctrl and
// Alt, as its keymap has them (the kernel's own and console-setup's differ),
// each with its PC scan code. Where two keys send one string the first of
// plain, Shift, Ctrl, Alt keeps it (the kernel's Ctrl-F1 sends F1's), and
// F1-F10 win over F11 and F12 (its Shift-F1 sends the F11 key's).
std::map<std::string, uint8_t> ReadFunctionKeyStrings(KeymapSource& source);
// How many of the 32 of F1-F8 alone and with Shift, Ctrl and Alt have a string there.
int FunctionKeysWithStrings(const std::map<std::string, uint8_t>& strings);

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

  explicit KeycodeTranslator(const Keymap& keymap);

  void Feed(uint8_t byte, Output& out);
  // Forgets every key held: the console was left, and the releases went elsewhere.
  void Reset();

 private:
  void Key(int keycode, bool down, Output& out);
  void Press(int keycode, bool repeat, Output& out);
  // The kernel's table for the modifiers held (Keymap's bits).
  int Modifiers() const;
  // The character of `keycode` in `table`; -1 for none.
  int Character(int keycode, int table) const;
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
