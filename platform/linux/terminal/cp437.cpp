#include "platform/linux/terminal/cp437.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <utility>

#include "platform/linux/linux_parts.h"

namespace platform::linux_os {
namespace {

// The glyphs the PC shows for each code, control codes included.
constexpr char32_t kUnicode[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 0
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 8
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 16
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 24
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 32
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  //
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 48
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  //
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 64
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  //
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 80
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  //
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 96
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  //
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 112
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  //
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 128
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  //
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 144
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  //
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 160
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  //
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 176
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  //
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 192
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  //
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 208
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  //
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 224
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  //
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 240
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  //
};

// Stand-ins for codes 0-31 and 127-255; 32-126 stand for themselves.
constexpr char kAsciiLow[] = " @@***** o0%%Nn*><|!Ps-|^v><L-^v";
constexpr char kAsciiHigh[] =
    "^"                                                 // 127
    "CueaaaaceeeiiiAAEaAooouuyOUcLYPfaiounNao?--24!<>"  // 128-175
    "###|++++++|+++++++++-++++++++=+++++++++++++#####"  // 176-223
    "aBGpSsmtFTOdYfeU=+><()/=o..Vn2# ";                 // 224-255
static_assert(sizeof kAsciiLow == 33 && sizeof kAsciiHigh == 130);

// Each code's UTF-8 bytes, at most three (every glyph lies in the basic
// plane), worked out at compile time: a constant table, built by no one at
// run time and kept out of the writable data an idle pass reads.
struct Utf8Bytes {
  char bytes[3];
  uint8_t size;
};

// Code 130 is U+00E9 and takes two bytes: 0xC0 | 3 and 0x80 | 0x29, so C3 A9. Code 219 is U+2588
// and takes three: E2 96 88.
constexpr std::array<Utf8Bytes, 256> BuildUtf8() {
  std::array<Utf8Bytes, 256> out{};
  for (size_t i = 0; i < 256; ++i) {
    const char32_t c = kUnicode[i];
    Utf8Bytes& u = out[i];
    if (c < 0x80) {
      u = {{static_cast<char>(c)}, 1};
    } else if (c < 0x800) {
      u = {{static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))}, 2};
    } else {
      u = {{static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
            static_cast<char>(0x80 | (c & 0x3F))},
           3};
    }
  }
  return out;
}
constexpr std::array<Utf8Bytes, 256> kUtf8 = BuildUtf8();
// BuildUtf8 has no four-byte case, so a larger code point in the table would be encoded wrongly.
static_assert(std::all_of(std::begin(kUnicode), std::end(kUnicode),
                          [](char32_t c) { return c < 0x10000; }));

// (code point, code) sorted by code point, for the keyboard's UTF-8 input.
std::array<std::pair<char32_t, uint8_t>, 256> BuildReverse() {
  std::array<std::pair<char32_t, uint8_t>, 256> out;
  for (int i = 0; i < 256; ++i)
    out[static_cast<size_t>(i)] = {kUnicode[i], static_cast<uint8_t>(i)};
  // Controls come in as themselves; a blank is 32, never 0.
  for (int i = 0; i < 32; ++i) out[static_cast<size_t>(i)].first = static_cast<char32_t>(i);
  // Like the controls above, 127 gives up its glyph: U+2302, and U+263A of code 1, find no code.
  // This also leaves each code point in the table once, as codes 0 and 32 share the blank.
  out[127].first = 127;
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

char32_t Cp437ToUnicode(uint8_t ch) {
  return kUnicode[ch];
}

std::string_view Cp437ToUtf8(uint8_t ch) {
  // The view points into the constant table, so it stays valid, but no zero byte closes it: use
  // its size.
  return {kUtf8[ch].bytes, kUtf8[ch].size};
}

char Cp437ToAscii(uint8_t ch) {
  if (ch < 32) return kAsciiLow[ch];
  if (ch < 127) return static_cast<char>(ch);
  return kAsciiHigh[ch - 127];
}

// The table is built at the first call and kept. A pair with code 0 sorts no later than any entry
// of the same code point, so the search lands on that entry if there is one: U+00E9 gives 130.
int UnicodeToCp437(char32_t code_point) {
  static const auto table = BuildReverse();
  auto it =
      std::lower_bound(table.begin(), table.end(), std::pair<char32_t, uint8_t>{code_point, 0});
  if (it == table.end() || it->first != code_point) return -1;
  return it->second;
}

// Adds to `out` without clearing it. With `utf8` a code may grow to three bytes; without it each
// code stays one character.
void AppendCp437(std::string& out, std::string_view cp437, bool utf8) {
  for (char c : cp437) {
    // Where char is signed, code 219 would be negative and index outside the tables.
    const auto ch = static_cast<uint8_t>(c);
    if (utf8) {
      out += Cp437ToUtf8(ch);
    } else {
      out += Cp437ToAscii(ch);
    }
  }
}

std::string Utf8ToCp437(std::string_view utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<uint8_t>(utf8[i]);
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    // The length follows from the lead byte. C0 and C1 could only begin overlong forms, and F5 and
    // up only code points past Unicode, so they get 0, as does a continuation byte without a lead.
    const size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                          : lead >= 0xE0 && lead <= 0xEF ? 3
                          : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                         : 0;
    char32_t code = lead & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
    // Checked before the loop, so a character cut off by the end of the text is never read past
    // it.
    bool whole = length > 0 && i + length <= utf8.size();
    for (size_t k = 1; whole && k < length; ++k) {
      const auto next = static_cast<uint8_t>(utf8[i + k]);
      whole = (next & 0xC0) == 0x80;
      // C3 A9: the lead leaves 3, and (3 << 6) | 0x29 is 0xE9, which becomes code 130.
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and code points past Unicode are no characters.
    if (whole && ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) ||
                  code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))) {
      whole = false;
    }
    if (!whole) {
      out += '?';
      // Only the one byte is skipped, so a good character right after a broken one is still found.
      // E2 82 at the end of the text gives two question marks.
      ++i;
      continue;
    }
    const int cp437 = UnicodeToCp437(code);
    out += cp437 < 0 ? '?' : static_cast<char>(cp437);
    i += length;
  }
  return out;
}

// The first variable that is set and not empty decides alone: LC_ALL "C" means no UTF-8 even when
// LANG names it. Null and empty count alike as unset, and with none set the answer is false.
bool LocaleIsUtf8(const char* lc_all, const char* lc_ctype, const char* lang) {
  const char* name = "";
  for (const char* v : {lc_all, lc_ctype, lang}) {
    if (v != nullptr && *v != '\0') {
      name = v;
      break;
    }
  }
  std::string lower;
  for (const char* p = name; *p != '\0'; ++p) {
    // Hyphens are dropped and case is folded so that one search finds each spelling: "en_US.UTF-8"
    // becomes "en_us.utf8".
    if (*p != '-') lower += AsciiLower(*p);
  }
  return lower.find("utf8") != std::string::npos;
}

bool LocaleIsUtf8() {
  return LocaleIsUtf8(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
}

}  // namespace platform::linux_os
