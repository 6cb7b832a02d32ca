// Code page 437, the PC's character set, in the terminal's encodings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::linux_os {

// The glyph the PC shows for a code page 437 character, as a Unicode code point.
char32_t Cp437ToUnicode(uint8_t ch);
// The Unicode twin of a code page 437 character, UTF-8 encoded (219 is U+2588).
// Character 0 shows as a blank, as on the PC's screen.
std::string_view Cp437ToUtf8(uint8_t ch);
// A printable ASCII stand-in for terminals without UTF-8.
char Cp437ToAscii(uint8_t ch);
// The code page 437 character of a Unicode code point; -1 when it has none.
int UnicodeToCp437(char32_t code_point);

// Code page 437 text in the terminal's encoding.
void AppendCp437(std::string& out, std::string_view cp437, bool utf8);

// UTF-8 text as the PC would hold it: each character its code page 437 code,
// '?' where it has none and for each byte that is no part of a character.
std::string Utf8ToCp437(std::string_view utf8);

// Whether the locale's character set is UTF-8 (LC_ALL, else LC_CTYPE, else LANG).
bool LocaleIsUtf8(const char* lc_all, const char* lc_ctype, const char* lang);
bool LocaleIsUtf8();

}  // namespace platform::linux_os
