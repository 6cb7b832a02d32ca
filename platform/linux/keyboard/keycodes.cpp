#include "platform/linux/keyboard/keycodes.h"

#include <string_view>
#include <utility>

#include "platform/linux/terminal/cp437.h"

namespace platform::linux_os {
namespace {

// The console's keycodes for the keys the translator knows by place.
enum Keycode : int {
  kEsc = 1,
  kBackspace = 14,
  kTab = 15,
  kEnter = 28,
  kLeftCtrl = 29,
  kLeftShift = 42,
  kRightShift = 54,
  kKeypadStar = 55,
  kLeftAlt = 56,
  kSpace = 57,
  kCapsLock = 58,
  kF1 = 59,
  kF10 = 68,
  kNumLock = 69,
  kKeypad7 = 71,
  kKeypadDot = 83,
  kF11 = 87,
  kF12 = 88,
  kKeypadEnter = 96,
  kRightCtrl = 97,
  kKeypadSlash = 98,
  kRightAlt = 100,
  kHome = 102,
  kDelete = 111,
};

// The kernel's key symbol types (the high byte of a keymap entry).
constexpr int kTypeLatin = 0;
constexpr int kTypeFunction = 1;
constexpr int kTypeShift = 7;
constexpr int kTypeLetter = 11;
constexpr int kLastType = 14;  // higher: a Unicode code point ^ 0xF000

// Scan codes of an extended key alone and with each modifier, as the key
// decoder gives them. The PC has no code for Shift with the grey keys.
struct ExtendedCodes {
  uint8_t plain, shift, ctrl, alt;
};
constexpr ExtendedCodes kFunctionCodes[] = {
    {59, 84, 94, 104},  {60, 85, 95, 105},  {61, 86, 96, 106},    {62, 87, 97, 107},
    {63, 88, 98, 108},  {64, 89, 99, 109},  {65, 90, 100, 110},   {66, 91, 101, 111},
    {67, 92, 102, 112}, {68, 93, 103, 113}, {133, 135, 137, 139}, {134, 136, 138, 140},
};
// Keycodes 102-111: Home, Up, PgUp, Left, Right, End, Down, PgDn, Insert, Delete.
constexpr ExtendedCodes kGreyCodes[] = {
    {71, 71, 119, 151}, {72, 72, 141, 152}, {73, 73, 132, 153}, {75, 75, 115, 155},
    {77, 77, 116, 157}, {79, 79, 117, 159}, {80, 80, 145, 160}, {81, 81, 118, 161},
    {82, 82, 146, 162}, {83, 83, 147, 163},
};
// The keypad's keycodes 71-83 with Num Lock on, and off (a grey key's index
// in kGreyCodes, or the character).
constexpr std::string_view kKeypadDigits = "789-456+1230.";
constexpr int kKeypadGrey[] = {0, 1, 2, -1, 3, -1, 4, -1, 5, 6, 7, 8, 9};

// The PC's Ctrl form of a character: its control character; -1 for none.
int PcControl(int ch) {
  if ((ch >= 'a' && ch <= 'z') || (ch >= '@' && ch <= '_')) return ch & 0x1F;
  if (ch == '6') return 30;
  if (ch == '-') return 31;
  if (ch == ' ') return ' ';
  return -1;
}

uint8_t Pick(const ExtendedCodes& c, bool shift, bool ctrl, bool alt) {
  if (alt) return c.alt;
  if (ctrl) return c.ctrl;
  if (shift) return c.shift;
  return c.plain;
}

void Extended(KeycodeTranslator::Output& out, uint8_t scan) {
  out.keys.push_back(0);
  out.keys.push_back(scan);
}

bool IsLowerLatin1(int cp) {
  return (cp >= 'a' && cp <= 'z') || (cp >= 0xE0 && cp <= 0xFE && cp != 0xF7);
}

void Row(Keymap& map, int table, int first, std::string_view chars) {
  for (size_t i = 0; i < chars.size(); ++i) {
    const auto c = static_cast<uint8_t>(chars[i]);
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    map.Set(table, first + static_cast<int>(i),
            static_cast<uint16_t>(((letter ? kTypeLetter : kTypeLatin) << 8) | c));
  }
}

// The modifier keys where the kernel's keymap has them: a KT_SHIFT entry
// whose value is the bit's number.
constexpr struct {
  int keycode;
  int bit;
} kModifierKeys[] = {{kLeftShift, 0}, {kRightShift, 0}, {kLeftCtrl, 2},
                     {kRightCtrl, 2}, {kLeftAlt, 3},    {kRightAlt, 1}};

void AddModifierKeys(Keymap& map) {
  for (const auto& m : kModifierKeys) {
    map.Set(0, m.keycode, static_cast<uint16_t>((kTypeShift << 8) | m.bit));
  }
}

int Type(uint16_t entry) {
  return entry >> 8;
}

// The PC's scan code of F1-F12 (0-11) with `modifier` (0 plain, then Shift, Ctrl, Alt).
uint8_t FunctionScan(int function, int modifier) {
  const ExtendedCodes& c = kFunctionCodes[function];
  const uint8_t codes[] = {c.plain, c.shift, c.ctrl, c.alt};
  return codes[modifier];
}

}  // namespace

uint16_t Keymap::At(int table, int keycode) const {
  const uint16_t slot = slot_[static_cast<size_t>(table & 0xFF)];
  if (slot == 0 || keycode < 0 || keycode >= 128) return kHole;
  return tables_[slot - 1u][static_cast<size_t>(keycode)];
}

void Keymap::Set(int table, int keycode, uint16_t value) {
  if (keycode < 0 || keycode >= 128) return;
  uint16_t& slot = slot_[static_cast<size_t>(table & 0xFF)];
  if (slot == 0) {
    tables_.emplace_back();
    tables_.back().fill(kHole);
    slot = static_cast<uint16_t>(tables_.size());
  }
  tables_[slot - 1u][static_cast<size_t>(keycode)] = value;
}

Keymap ReadKeymap(KeymapSource& source) {
  Keymap map;
  for (int table = 0; table < Keymap::kTables; ++table) {
    uint16_t value = 0;
    if (!source.Entry(table, 0, value) || value == Keymap::kNoSuchMap) continue;
    map.Set(table, 0, value);
    for (int code = 1; code < 128; ++code) {
      if (source.Entry(table, code, value)) map.Set(table, code, value);
    }
  }
  return map;
}

std::map<std::string, uint8_t> ReadFunctionKeyStrings(KeymapSource& source) {
  constexpr int kTablesOf[] = {0, Keymap::kShift, Keymap::kCtrl, Keymap::kAlt};
  std::map<std::string, uint8_t> strings;
  // F1-F10 first: the kernel's own keymap gives Shift-F1 the F11 key's string.
  for (const auto& [first, last] : {std::pair{0, 9}, std::pair{10, 11}}) {
    for (int modifier = 0; modifier < 4; ++modifier) {
      for (int function = first; function <= last; ++function) {
        const int keycode = function < 10 ? kF1 + function : kF11 + function - 10;
        uint16_t entry = 0;
        if (!source.Entry(kTablesOf[modifier], keycode, entry) || Type(entry) != kTypeFunction) {
          continue;
        }
        const std::string sent = source.FunctionString(entry & 0xFF);
        if (!sent.empty()) strings.emplace(sent, FunctionScan(function, modifier));
      }
    }
  }
  return strings;
}

int FunctionKeysWithStrings(const std::map<std::string, uint8_t>& strings) {
  int count = 0;
  for (int modifier = 0; modifier < 4; ++modifier) {
    for (int function = 0; function < 8; ++function) {
      const uint8_t scan = FunctionScan(function, modifier);
      for (const auto& [sent, code] : strings) {
        if (code == scan) {
          ++count;
          break;
        }
      }
    }
  }
  return count;
}

Keymap UsKeymap() {
  Keymap map;
  Row(map, 0, 2, "1234567890-=");
  Row(map, Keymap::kShift, 2, "!@#$%^&*()_+");
  Row(map, 0, 16, "qwertyuiop[]");
  Row(map, Keymap::kShift, 16, "QWERTYUIOP{}");
  Row(map, 0, 30, "asdfghjkl;'`");
  Row(map, Keymap::kShift, 30, "ASDFGHJKL:\"~");
  Row(map, 0, 43, "\\zxcvbnm,./");
  Row(map, Keymap::kShift, 43, "|ZXCVBNM<>?");
  Row(map, 0, kSpace, " ");
  Row(map, Keymap::kShift, kSpace, " ");
  Row(map, 0, 86, "<");
  Row(map, Keymap::kShift, 86, ">");
  AddModifierKeys(map);
  return map;
}

KeycodeTranslator::KeycodeTranslator(const Keymap& keymap)
    : keymap_(keymap), caps_(keymap.caps_lock), num_(keymap.num_lock) {
  // A keymap that names no modifier key could not be read: the PC's places.
  for (int code = 0; code < 128; ++code) {
    if (Type(keymap_.At(0, code)) == kTypeShift) return;
  }
  AddModifierKeys(keymap_);
}

void KeycodeTranslator::Feed(uint8_t byte, Output& out) {
  if (extended_left_ > 0 && (byte & 0x80) != 0) {
    if (extended_left_ == 2) {
      extended_code_ = (byte & 0x7F) << 7;
    } else {
      extended_code_ |= byte & 0x7F;
      Key(extended_code_, extended_down_, out);
    }
    --extended_left_;
    return;
  }
  // The two bytes after the 0 always carry 0x80; one without it is a key of its own.
  extended_left_ = 0;
  if ((byte & 0x7F) == 0) {
    extended_left_ = 2;
    extended_down_ = (byte & 0x80) == 0;
    return;
  }
  Key(byte & 0x7F, (byte & 0x80) == 0, out);
}

void KeycodeTranslator::Reset() {
  held_.fill(false);
  extended_left_ = 0;
}

void KeycodeTranslator::Key(int keycode, bool down, Output& out) {
  // Keycodes above 127 (multimedia keys, F13 and up) have no PC code.
  if (keycode >= 128) return;
  auto& held = held_[static_cast<size_t>(keycode)];
  if (!down) {
    held = false;
    return;
  }
  const bool repeat = held;
  held = true;
  Press(keycode, repeat, out);
}

int KeycodeTranslator::Modifiers() const {
  int table = 0;
  for (int code = 0; code < 128; ++code) {
    if (!Held(code)) continue;
    const uint16_t entry = keymap_.At(0, code);
    if (Type(entry) == kTypeShift && (entry & 0xFF) < 8) table |= 1 << (entry & 0xFF);
  }
  return table;
}

int KeycodeTranslator::Character(int keycode, int table) const {
  auto entry = [&](int t) { return static_cast<int>(keymap_.At(t, keycode)); };
  // Caps Lock shifts letters only: the kernel's letter symbols, and Unicode
  // entries whose shifted twin is their capital.
  if (caps_) {
    const int plain = entry(table & ~Keymap::kShift);
    const int shifted = entry(table | Keymap::kShift);
    const int type = plain >> 8;
    const bool unicode_letter = type > kLastType && IsLowerLatin1(plain ^ 0xF000) &&
                                (shifted ^ 0xF000) == (plain ^ 0xF000) - 0x20;
    const bool letter = Type(static_cast<uint16_t>(entry(table))) == kTypeLetter;
    if ((letter || unicode_letter) && keymap_.Has(table ^ Keymap::kShift)) {
      table ^= Keymap::kShift;
    }
  }
  const int value = entry(table);
  const int type = value >> 8;
  int code_point = -1;
  if (type > kLastType) {
    code_point = value ^ 0xF000;
  } else if (type == kTypeLatin || type == kTypeLetter) {
    code_point = value & 0xFF;  // Latin-1
  }
  if (code_point <= 0) return -1;
  if (code_point < 0x80) return code_point;
  return UnicodeToCp437(static_cast<char32_t>(code_point));
}

void KeycodeTranslator::Press(int keycode, bool repeat, Output& out) {
  // The modifiers as the keymap has them: right Alt is AltGr, a table of the
  // keymap, unless the keymap makes it Alt.
  const int table = Modifiers();
  const bool shift = (table & (Keymap::kShift | Keymap::kShiftL | Keymap::kShiftR)) != 0;
  const bool ctrl = (table & (Keymap::kCtrl | Keymap::kCtrlL | Keymap::kCtrlR)) != 0;
  const bool alt = (table & Keymap::kAlt) != 0;
  if (Type(keymap_.At(0, keycode)) == kTypeShift) return;  // a modifier key

  switch (keycode) {
    case kCapsLock:
      if (!repeat) caps_ = !caps_;
      return;
    case kNumLock:
      if (!repeat) num_ = !num_;
      return;
    case kEsc:
      if (alt) {
        Extended(out, 1);
      } else {
        out.keys.push_back(27);
      }
      return;
    case kBackspace:
      if (alt) {
        Extended(out, 14);
      } else {
        out.keys.push_back(ctrl ? 127 : 8);
      }
      return;
    case kTab:
      if (alt) {
        Extended(out, 165);
      } else if (ctrl) {
        Extended(out, 148);
      } else if (shift) {
        Extended(out, 15);
      } else {
        out.keys.push_back(9);
      }
      return;
    case kEnter:
    case kKeypadEnter:
      if (alt) {
        Extended(out, keycode == kEnter ? 28 : 166);
      } else {
        out.keys.push_back(ctrl ? 10 : 13);
      }
      return;
    case kKeypadStar:
      out.keys.push_back('*');
      return;
    case kKeypadSlash:
      out.keys.push_back('/');
      return;
    default:
      break;
  }

  int function = -1;
  if (keycode >= kF1 && keycode <= kF10) function = keycode - kF1;
  if (keycode == kF11 || keycode == kF12) function = 10 + keycode - kF11;
  if (function >= 0) {
    if (ctrl && alt) {
      if (!repeat) out.commands.push_back({Command::kSwitchConsole, function + 1});
    } else {
      Extended(out, Pick(kFunctionCodes[function], shift, ctrl, alt));
    }
    return;
  }
  if (keycode >= kHome && keycode <= kDelete) {
    Extended(out, Pick(kGreyCodes[keycode - kHome], shift, ctrl, alt));
    return;
  }
  if (keycode >= kKeypad7 && keycode <= kKeypadDot) {
    const size_t i = static_cast<size_t>(keycode - kKeypad7);
    const int grey = kKeypadGrey[i];
    if (grey < 0 || (num_ && !shift)) {
      out.keys.push_back(static_cast<uint8_t>(kKeypadDigits[i]));
    } else {
      Extended(out, Pick(kGreyCodes[static_cast<size_t>(grey)], false, ctrl, alt));
    }
    return;
  }

  // The main block: Alt gives the key's scan code (the digit row its own),
  // Ctrl the control character, else the keymap's character.
  const bool main_block = (keycode >= 2 && keycode <= 13) || (keycode >= 16 && keycode <= 27) ||
                          (keycode >= 30 && keycode <= 41) || (keycode >= 43 && keycode <= 53);
  if (alt && main_block) {
    Extended(out, static_cast<uint8_t>(keycode <= 13 ? keycode + 118 : keycode));
    return;
  }
  // Alt gives no character of its own on the PC.
  const int ctrl_bits = Keymap::kCtrl | Keymap::kCtrlL | Keymap::kCtrlR;
  if (!ctrl) {
    const int ch = Character(keycode, table & ~Keymap::kAlt);
    if (ch >= 0) out.keys.push_back(static_cast<uint8_t>(ch));
    return;
  }
  // Ctrl: the control character the keymap's control tables give (some exist
  // only there, as Ctrl-AltGr-\ under the German keymap), else the PC's
  // control form of the character without Ctrl.
  int control = Character(keycode, table & ~Keymap::kAlt);
  if (control >= 0x20) control = -1;
  const int ch = Character(keycode, table & ~(Keymap::kAlt | ctrl_bits));
  if (control < 0 && ch < 0) return;
  if (control < 0) control = ch == '2' ? 0 : PcControl(ch);
  if (control == 0) {
    Extended(out, 3);  // NUL: Ctrl-2 and Ctrl-@
    return;
  }
  switch (control) {
    case 3:
      out.commands.push_back({Command::kInterrupt});
      break;
    case 28:
      out.commands.push_back({Command::kQuit});
      break;
    case 26:
      out.commands.push_back({Command::kSuspend});
      break;
    case -1:
      break;
    default:
      out.keys.push_back(static_cast<uint8_t>(control));
  }
}

}  // namespace platform::linux_os
