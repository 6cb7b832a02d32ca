#include "platform/linux/keyboard/key_decoder.h"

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
    {19, kF8, false},  {20, kF9, false},  {21, kF10, false},
};
// 23 and 24 depend on the terminal: Shift-F1/F2 under rxvt and the Linux console.
constexpr TildeKey kTildeRxvt[] = {{23, kF1, true}, {24, kF2, true}};
constexpr TildeKey kTildeXterm[] = {{23, kF11, false}, {24, kF12, false}};
// Shift-F3 ... Shift-F10 as rxvt and the Linux console send them (their F13
// to F20); only where the terminal speaks so, for xterm sends 29 for its Menu key.
constexpr TildeKey kTildeShiftF[] = {
    {25, kF3, true}, {26, kF4, true}, {28, kF5, true}, {29, kF6, true},
    {31, kF7, true}, {32, kF8, true}, {33, kF9, true}, {34, kF10, true},
};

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

// Alt with a letter, digit or punctuation key, as ESC and the character: the
// PC's scan codes. A shifted character is its key's (Alt-Shift-P is Alt-P).
constexpr uint8_t kAltLetters[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                     49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
constexpr std::string_view kAltOthers = "1234567890-=[];'`\\,./!@#$%^&*()_+{}:\"~|<>?";
constexpr uint8_t kAltOtherCodes[] = {
    120, 121, 122, 123, 124, 125, 126, 127, 128, 129, 130, 131, 26, 27, 39, 40, 41, 43, 51, 52, 53,
    120, 121, 122, 123, 124, 125, 126, 127, 128, 129, 130, 131, 26, 27, 39, 40, 41, 43, 51, 52, 53};
static_assert(kAltOthers.size() == sizeof kAltOtherCodes);

// The scan code of Alt with a printable ASCII character; 0 where the PC has none.
uint8_t AltScan(uint8_t ch) {
  if (ch >= 'a' && ch <= 'z') return kAltLetters[ch - 'a'];
  if (ch >= 'A' && ch <= 'Z') return kAltLetters[ch - 'A'];
  const size_t at = kAltOthers.find(static_cast<char>(ch));
  return at == std::string_view::npos ? 0 : kAltOtherCodes[at];
}

// Alt with Enter, Tab and Backspace (DEL or BS); 0 for other control bytes.
uint8_t AltControlScan(uint8_t byte) {
  if (byte == '\r') return 28;
  if (byte == '\t') return 165;
  if (byte == 0x7f || byte == 0x08) return 14;
  return 0;
}

// The scan code of an extended key with xterm's modifier bits.
uint8_t ScanOf(Key key, int modifiers) {
  const ExtendedKey& k = kCodes[key];
  if (modifiers & (kAlt | kMeta)) return k.alt;
  if (modifiers & kCtrl) return k.ctrl;
  if (modifiers & kShift) return k.shift;
  return k.plain;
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

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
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
  string_started_ = false;
  drop_char_ = false;
  source_.clear();
}

void KeyDecoder::Put(Output& out, uint8_t ch, std::string_view source) {
  out.keys.push_back(ch);
  out.sources.emplace_back(source);
}

void KeyDecoder::PutExtended(Output& out, uint8_t scan, std::string_view source) {
  out.keys.push_back(0);
  out.keys.push_back(scan);
  out.sources.emplace_back(source);
}

void KeyDecoder::Feed(uint8_t byte, Output& out) {
  if (state_ == State::kGround) source_.clear();
  if (source_.size() < kMaxSource) source_ += static_cast<char>(byte);
  if (!strings_.empty() && state_ != State::kGround && byte >= 0x40 && byte <= 0x7e) {
    const auto it = strings_.find(source_);
    if (it != strings_.end()) {
      PutExtended(out, it->second, source_);
      Reset();
      return;
    }
  }
  switch (state_) {
    case State::kGround:
      Ground(byte, out);
      return;
    case State::kEscape:
      Escaped(byte, out);
      return;
    case State::kCsi:
      if (params_.empty() && !overlong_ && byte == '[') {
        state_ = State::kLinuxF;
      } else if (params_.empty() && !overlong_ && byte == 'M') {
        state_ = State::kMouseX10;
        mouse_count_ = 0;
      } else if (byte == '$' && !overlong_ && AllDigits(params_)) {
        FinishCsi(byte, out);  // rxvt's Shift forms: ESC [ 2 $
      } else if (byte >= 0x20 && byte <= 0x3f) {
        AddParam(byte);  // parameters and intermediates alike
      } else if (byte >= 0x40 && byte <= 0x7e) {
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
        const Key key = static_cast<Key>(kF1 + (byte - 'A'));
        PutExtended(out, ScanOf(key, alt_ ? kAlt : 0), source_);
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
          out.clicks.push_back({mouse_[1], mouse_[2], b & 3});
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
        if (ch >= 0x80 && !drop_char_) Put(out, static_cast<uint8_t>(ch), source_);
        Reset();
      }
      return;
    case State::kString:
      string_started_ = true;
      if (byte == 0x1b) {
        state_ = State::kStringEscape;
      } else if (byte == 0x07 || byte == 0x18 || byte == 0x1a) {
        Reset();  // BEL, CAN, SUB: the end
      }
      return;
    case State::kStringEscape:
      if (byte == '\\') {
        Reset();  // ST, the string's proper end
        return;
      }
      // Any other ESC ends the string and starts a sequence of its own.
      Reset();
      state_ = State::kEscape;
      source_ = "\x1b";
      source_ += static_cast<char>(byte);
      Escaped(byte, out);
      return;
  }
}

void KeyDecoder::Escaped(uint8_t byte, Output& out) {
  if (byte == '[') {
    state_ = State::kCsi;
    return;
  }
  if (byte == 'O') {
    state_ = State::kSs3;
    return;
  }
  // ESC ESC: Alt as a prefix (rxvt), or an ESC key and then a sequence.
  if (byte == 0x1b) {
    if (alt_) {
      Put(out, 27, "\x1b");
      source_.erase(0, 1);
    }
    alt_ = true;
    return;
  }
  // The first ESC of ESC ESC x is a key of its own.
  if (alt_) {
    Put(out, 27, "\x1b");
    source_.erase(0, 1);
    alt_ = false;
  }
  if (byte == 'P' || byte == ']' || byte == '_' || byte == '^') {
    // DCS, OSC, APC, PM, when more follows at once; alone, Alt and the key.
    state_ = State::kString;
    string_intro_ = byte;
    string_started_ = false;
    return;
  }
  if (byte >= 0x20 && byte < 0x7f) {
    const uint8_t scan = AltScan(byte);
    if (scan != 0) PutExtended(out, scan, source_);
    Reset();
    return;
  }
  if (const uint8_t scan = AltControlScan(byte); scan != 0) {
    PutExtended(out, scan, source_);
    Reset();
    return;
  }
  if (byte == 0) {
    Reset();  // Alt-@ has no code of the PC's
    return;
  }
  if (byte >= 0x80) {
    // Alt with a character beyond ASCII: none of the PC's; the whole character goes.
    const bool lead = utf8_ && byte >= 0xC2 && byte <= 0xF4;
    Reset();
    if (lead) {
      StartUtf8(byte);
      drop_char_ = true;
    }
    return;
  }
  // Alt with another control key (Ctrl-Alt-G as ESC BEL): no key of the PC's.
  Reset();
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
  source_.assign(1, static_cast<char>(byte));
  Ground(byte, out);
}

void KeyDecoder::StartUtf8(uint8_t byte) {
  state_ = State::kUtf8;
  utf8_left_ = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : 1;
  code_point_ = byte & (byte >= 0xF0 ? 0x07 : byte >= 0xE0 ? 0x0F : 0x1F);
}

void KeyDecoder::Ground(uint8_t byte, Output& out) {
  if (byte == 0x1b) {
    state_ = State::kEscape;
    alt_ = false;
  } else if (byte == 0) {
    PutExtended(out, 3, source_);  // Ctrl-@, which the PC gives as an extended key
  } else if (byte == 0x7f) {
    Put(out, 8, source_);  // Backspace, as the PC gives it
  } else if (byte < 0x80) {
    Put(out, byte, source_);
  } else if (!utf8_) {
    const int ch = UnicodeToCp437(byte);
    if (ch >= 0x80) Put(out, static_cast<uint8_t>(ch), source_);
  } else if (byte >= 0xC2 && byte <= 0xF4) {
    StartUtf8(byte);
  }
}

void KeyDecoder::Timeout(Output& out) {
  if (state_ == State::kEscape) {
    if (alt_) Put(out, 27, "\x1b");
    Put(out, 27, "\x1b");
  } else if (state_ == State::kString && !string_started_) {
    // ESC P and nothing after it: Alt-P, as rxvt, tmux, screen and the console send it.
    const uint8_t scan = AltScan(string_intro_);
    if (scan != 0) PutExtended(out, scan, source_);
  }
  Reset();
}

void KeyDecoder::FinishCsi(uint8_t final, Output& out) {
  const std::string params = params_;
  const std::string source = source_;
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
      out.clicks.push_back({p[1], p[2], p[0] & 3});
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
    if (shift_f_tilde_) {
      for (const TildeKey& t : kTildeShiftF) {
        if (t.number == p[0]) found = &t;
      }
    }
    if (found == nullptr) return;
    if (found->shifted) bits |= kShift;
    PutExtended(out, ScanOf(found->key, bits), source);
    return;
  }
  // Letters: ESC [ A, ESC [ 1 ; 5 A, and the older ESC [ 5 A.
  int bits = alt_bit;
  if (count > 2 || (count == 2 && p[0] > 1)) return;
  bits |= ModifierBits(count == 2 ? p[1] : p[0]);
  if (final == 'Z' && count == 0) {
    PutExtended(out, 15, source);  // Shift-Tab
    return;
  }
  for (const LetterKey& l : kLetters) {
    if (l.final == final) {
      PutExtended(out, ScanOf(l.key, bits), source);
      return;
    }
  }
  if (count == 0) {
    for (const LetterKey& l : kRxvtArrows) {
      if (l.final == final) {
        PutExtended(out, ScanOf(l.key, bits | kShift), source);
        return;
      }
    }
  }
}

void KeyDecoder::FinishSs3(uint8_t final, Output& out) {
  const std::string params = params_;
  const std::string source = source_;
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
      PutExtended(out, ScanOf(l.key, bits), source);
      return;
    }
  }
  if (count != 0) return;
  for (const LetterKey& l : kRxvtArrows) {
    if (l.final == final) {
      PutExtended(out, ScanOf(l.key, bits | kCtrl), source);
      return;
    }
  }
  const size_t at = kKeypadFinals.find(static_cast<char>(final));
  if (at != std::string_view::npos) Put(out, static_cast<uint8_t>(kKeypadChars[at]), source);
}

}  // namespace platform::linux_os
