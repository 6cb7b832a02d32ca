#include "platform/linux/terminal/key_decoder.h"

#include "platform/linux/terminal/cp437.h"

namespace platform::linux_os {
namespace {

// The extended keys and their scan codes alone and with each modifier. The PC
// has no code for Shift with the grey keys, which give their plain code.
struct ExtendedKey {
  uint8_t plain, shift, ctrl, alt;
};
enum Key : uint8_t {
  kF1,
  kF2,
  kF3,
  kF4,
  kF5,
  kF6,
  kF7,
  kF8,
  kF9,
  kF10,
  kF11,
  kF12,
  kUp,
  kDown,
  kLeft,
  kRight,
  kHome,
  kEnd,
  kPgUp,
  kPgDn,
  kIns,
  kDel,
  kNoKey,
};
constexpr ExtendedKey kCodes[] = {
    {59, 84, 94, 104},  {60, 85, 95, 105},  {61, 86, 96, 106},    {62, 87, 97, 107},
    {63, 88, 98, 108},  {64, 89, 99, 109},  {65, 90, 100, 110},   {66, 91, 101, 111},
    {67, 92, 102, 112}, {68, 93, 103, 113}, {133, 135, 137, 139}, {134, 136, 138, 140},
    {72, 72, 141, 152}, {80, 80, 145, 160}, {75, 75, 115, 155},   {77, 77, 116, 157},
    {71, 71, 119, 151}, {79, 79, 117, 159}, {73, 73, 132, 153},   {81, 81, 118, 161},
    {82, 82, 146, 162}, {83, 83, 147, 163},
};

// Modifier bits as xterm numbers them (its parameter is 1 + these).
constexpr int kShift = 1, kAlt = 2, kCtrl = 4, kMeta = 8;

// ESC [ number ~ (and rxvt's $ ^ @ finals). `shifted`: the number itself
// stands for a shifted key.
struct TildeKey {
  int number;
  Key key;
  bool shifted;
};
constexpr TildeKey kTilde[] = {
    {1, kHome, false}, {2, kIns, false},  {3, kDel, false},  {4, kEnd, false}, {5, kPgUp, false},
    {6, kPgDn, false}, {7, kHome, false}, {8, kEnd, false},  {11, kF1, false}, {12, kF2, false},
    {13, kF3, false},  {14, kF4, false},  {15, kF5, false},  {17, kF6, false}, {18, kF7, false},
    {19, kF8, false},  {20, kF9, false},  {21, kF10, false}, {25, kF3, true},  {26, kF4, true},
    {28, kF5, true},   {29, kF6, true},   {31, kF7, true},   {32, kF8, true},  {33, kF9, true},
    {34, kF10, true},
};
// 23 and 24 depend on the terminal: Shift-F1/F2 under rxvt and the Linux console.
constexpr TildeKey kTildeRxvt[] = {{23, kF1, true}, {24, kF2, true}};
constexpr TildeKey kTildeXterm[] = {{23, kF11, false}, {24, kF12, false}};

// Final letters of ESC [ ... and ESC O ...
struct LetterKey {
  char final;
  Key key;
};
constexpr LetterKey kLetters[] = {
    {'A', kUp},  {'B', kDown}, {'C', kRight}, {'D', kLeft}, {'H', kHome},
    {'F', kEnd}, {'P', kF1},   {'Q', kF2},    {'R', kF3},   {'S', kF4},
};
// rxvt: ESC [ a..d are Shift-arrows, ESC O a..d Ctrl-arrows.
constexpr LetterKey kRxvtArrows[] = {{'a', kUp}, {'b', kDown}, {'c', kRight}, {'d', kLeft}};
// The keypad in application mode (ESC O final): the characters it stands for.
constexpr std::string_view kKeypadFinals = "jklmnopqrstuvwxyXM";
constexpr std::string_view kKeypadChars = "*+,-./0123456789=\r";

// Alt with a letter or digit, as ESC and the character: the PC's scan codes.
constexpr uint8_t kAltLetters[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                     49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};

void Extended(KeyDecoder::Output& out, uint8_t scan) {
  out.keys.push_back(0);
  out.keys.push_back(scan);
}

void Emit(KeyDecoder::Output& out, Key key, int modifiers) {
  const ExtendedKey& k = kCodes[key];
  uint8_t code = k.plain;
  if (modifiers & (kAlt | kMeta)) {
    code = k.alt;
  } else if (modifiers & kCtrl) {
    code = k.ctrl;
  } else if (modifiers & kShift) {
    code = k.shift;
  }
  out.keys.push_back(0);
  out.keys.push_back(code);
}

// The numbers of a parameter string "1;5"; missing ones are 0. False when it
// holds anything but digits and semicolons, or a number too large.
bool ParseParams(std::string_view s, int (&p)[4], int& count) {
  count = 0;
  p[0] = p[1] = p[2] = p[3] = 0;
  if (s.empty()) return true;
  count = 1;
  for (char c : s) {
    if (c == ';') {
      if (count == 4) return false;
      ++count;
    } else if (c >= '0' && c <= '9') {
      int& v = p[count - 1];
      if (v > 9999) return false;
      v = v * 10 + (c - '0');
    } else {
      return false;
    }
  }
  return true;
}

// xterm's modifier parameter (1 + bits) as bits; 0 or 1 means none.
int ModifierBits(int param) {
  return param > 1 ? param - 1 : 0;
}

}  // namespace

TermFamily FamilyOf(std::string_view term) {
  if (term.starts_with("rxvt")) return TermFamily::kRxvt;
  if (term.starts_with("screen")) return TermFamily::kScreen;
  if (term.starts_with("linux")) return TermFamily::kLinux;
  return TermFamily::kXterm;
}

void KeyDecoder::Reset() {
  state_ = State::kGround;
  alt_ = false;
  params_.clear();
  overlong_ = false;
}

void KeyDecoder::Feed(uint8_t byte, Output& out) {
  switch (state_) {
    case State::kGround:
      Ground(byte, out);
      return;
    case State::kEscape:
      if (byte == '[') {
        state_ = State::kCsi;
      } else if (byte == 'O') {
        state_ = State::kSs3;
      } else if (byte == 0x1b) {
        // ESC ESC: Alt as a prefix (rxvt), or an ESC key and then a sequence.
        if (alt_) out.keys.push_back(27);
        alt_ = true;
      } else if (byte >= 0x20 && byte < 0x7f) {
        if (alt_) out.keys.push_back(27);
        const char c = static_cast<char>(byte);
        if (c >= 'a' && c <= 'z') Extended(out, kAltLetters[c - 'a']);
        if (c >= 'A' && c <= 'Z') Extended(out, kAltLetters[c - 'A']);
        if (c >= '1' && c <= '9') Extended(out, static_cast<uint8_t>(120 + (c - '1')));
        if (c == '0') Extended(out, 129);
        if (c == '-') Extended(out, 130);
        if (c == '=') Extended(out, 131);
        Reset();
      } else {
        // ESC and then a control key: two keys.
        out.keys.push_back(27);
        if (alt_) out.keys.push_back(27);
        Reset();
        Ground(byte, out);
      }
      return;
    case State::kCsi:
      if (params_.empty() && !overlong_ && byte == '[') {
        state_ = State::kLinuxF;
      } else if (params_.empty() && !overlong_ && byte == 'M') {
        state_ = State::kMouseX10;
        mouse_count_ = 0;
      } else if (byte >= 0x20 && byte <= 0x3f && byte != '$') {
        AddParam(byte);
      } else if (byte == '$' || (byte >= 0x40 && byte <= 0x7e)) {
        FinishCsi(byte, out);
      } else {
        Abandon(byte, out);
      }
      return;
    case State::kSs3:
      if ((byte >= '0' && byte <= '9') || byte == ';') {
        AddParam(byte);
      } else if (byte >= 0x40 && byte <= 0x7e) {
        FinishSs3(byte, out);
      } else {
        Abandon(byte, out);
      }
      return;
    case State::kLinuxF:
      if (byte >= 'A' && byte <= 'E') {
        Emit(out, static_cast<Key>(kF1 + (byte - 'A')), alt_ ? kAlt : 0);
        Reset();
      } else if (byte >= 0x20 && byte < 0x7f) {
        Reset();
      } else {
        Abandon(byte, out);
      }
      return;
    case State::kMouseX10:
      mouse_[mouse_count_++] = byte - 32;
      if (mouse_count_ == 3) {
        const int b = mouse_[0];
        if (b >= 0 && (b & 3) != 3 && (b & (32 | 64)) == 0 && mouse_[1] > 0 && mouse_[2] > 0) {
          out.clicks.push_back({mouse_[1], mouse_[2]});
        }
        Reset();
      }
      return;
    case State::kUtf8:
      if ((byte & 0xC0) != 0x80) {
        Abandon(byte, out);
        return;
      }
      code_point_ = (code_point_ << 6) | (byte & 0x3F);
      if (--utf8_left_ == 0) {
        const int ch = UnicodeToCp437(code_point_);
        if (ch >= 0x80) out.keys.push_back(static_cast<uint8_t>(ch));
        Reset();
      }
      return;
  }
}

void KeyDecoder::AddParam(uint8_t byte) {
  if (params_.size() < kMaxParams) {
    params_ += static_cast<char>(byte);
  } else {
    overlong_ = true;
  }
}

void KeyDecoder::Abandon(uint8_t byte, Output& out) {
  Reset();
  Ground(byte, out);
}

void KeyDecoder::Ground(uint8_t byte, Output& out) {
  if (byte == 0x1b) {
    state_ = State::kEscape;
    alt_ = false;
  } else if (byte == 0) {
    Extended(out, 3);  // Ctrl-@, which the PC gives as an extended key
  } else if (byte == 0x7f) {
    out.keys.push_back(8);  // Backspace, as the PC gives it
  } else if (byte < 0x80) {
    out.keys.push_back(byte);
  } else if (!utf8_) {
    const int ch = UnicodeToCp437(byte);
    if (ch >= 0x80) out.keys.push_back(static_cast<uint8_t>(ch));
  } else if (byte >= 0xC2 && byte <= 0xF4) {
    state_ = State::kUtf8;
    utf8_left_ = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : 1;
    code_point_ = byte & (byte >= 0xF0 ? 0x07 : byte >= 0xE0 ? 0x0F : 0x1F);
  }
}

void KeyDecoder::Timeout(Output& out) {
  if (state_ == State::kEscape) {
    if (alt_) out.keys.push_back(27);
    out.keys.push_back(27);
  }
  Reset();
}

void KeyDecoder::FinishCsi(uint8_t final, Output& out) {
  const std::string params = params_;
  const bool alt = alt_;
  const bool overlong = overlong_;
  Reset();
  if (overlong) return;
  // SGR mouse report: ESC [ < button ; column ; row M (press) or m (release).
  if (!params.empty() && params[0] == '<') {
    int p[4];
    int count = 0;
    if ((final == 'M' || final == 'm') &&
        ParseParams(std::string_view(params).substr(1), p, count) && count == 3 && final == 'M' &&
        (p[0] & 3) != 3 && (p[0] & (32 | 64)) == 0 && p[1] > 0 && p[2] > 0) {
      out.clicks.push_back({p[1], p[2]});
    }
    return;
  }
  int p[4];
  int count = 0;
  if (!ParseParams(params, p, count)) return;
  const int alt_bit = alt ? kAlt : 0;

  if (final == '~' || final == '$' || final == '^' || final == '@') {
    if (count == 0 || count > 2) return;
    int bits = alt_bit;
    if (final == '~') bits |= ModifierBits(p[1]);
    if (final != '~' && count != 1) return;
    if (final == '$') bits |= kShift;
    if (final == '^') bits |= kCtrl;
    if (final == '@') bits |= kCtrl | kShift;
    // Inside screen 23 and 24 are F11 and F12, whatever terminal is outside.
    const bool rxvt_like = family_ == TermFamily::kRxvt || family_ == TermFamily::kLinux;
    const TildeKey* found = nullptr;
    for (const TildeKey& t : kTilde) {
      if (t.number == p[0]) found = &t;
    }
    for (const TildeKey& t : rxvt_like ? kTildeRxvt : kTildeXterm) {
      if (t.number == p[0]) found = &t;
    }
    if (found == nullptr) return;
    if (found->shifted) bits |= kShift;
    Emit(out, found->key, bits);
    return;
  }
  // Letters: ESC [ A, ESC [ 1 ; 5 A, and the older ESC [ 5 A.
  int bits = alt_bit;
  if (count > 2 || (count == 2 && p[0] > 1)) return;
  bits |= ModifierBits(count == 2 ? p[1] : p[0]);
  if (final == 'Z' && count == 0) {
    Extended(out, 15);  // Shift-Tab
    return;
  }
  for (const LetterKey& l : kLetters) {
    if (l.final == final) {
      Emit(out, l.key, bits);
      return;
    }
  }
  if (count == 0) {
    for (const LetterKey& l : kRxvtArrows) {
      if (l.final == final) {
        Emit(out, l.key, bits | kShift);
        return;
      }
    }
  }
}

void KeyDecoder::FinishSs3(uint8_t final, Output& out) {
  const std::string params = params_;
  const bool alt = alt_;
  const bool overlong = overlong_;
  Reset();
  if (overlong) return;
  int p[4];
  int count = 0;
  if (!ParseParams(params, p, count) || count > 2) return;
  int bits = alt ? kAlt : 0;
  // ESC O 2 P (older xterm) and ESC O 1 ; 2 P.
  bits |= ModifierBits(count == 2 ? p[1] : p[0]);
  for (const LetterKey& l : kLetters) {
    if (l.final == final) {
      Emit(out, l.key, bits);
      return;
    }
  }
  if (count != 0) return;
  for (const LetterKey& l : kRxvtArrows) {
    if (l.final == final) {
      Emit(out, l.key, bits | kCtrl);
      return;
    }
  }
  const size_t at = kKeypadFinals.find(static_cast<char>(final));
  if (at != std::string_view::npos) out.keys.push_back(static_cast<uint8_t>(kKeypadChars[at]));
}

}  // namespace platform::linux_os
