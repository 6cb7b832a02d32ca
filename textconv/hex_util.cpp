/*
 * Formats numbers by taking hex digits off the top, and upper-cases text without using the locale.
 */
#include "textconv/hex_util.h"

namespace {

void HexDigit(std::string& text, int position, unsigned digit) {
  text[position] = static_cast<char>(digit < 10 ? '0' + digit : 'A' + (digit - 10));
}

}  // namespace

std::string WORD2hex(uint16_t value) {
  std::string text = "    ";
  unsigned v = value;
  HexDigit(text, 0, v >> 12);
  // Dropping the digit just written keeps the next shift below 16: 0x3BC gives 0, 3, B, C.
  v &= 0xFFF;
  HexDigit(text, 1, v >> 8);
  v &= 0xFF;
  HexDigit(text, 2, v >> 4);
  v &= 0xF;
  HexDigit(text, 3, v);
  return text;
}

std::string UpperText(std::string_view text) {
  std::string result;
  for (char c : text.substr(0, 100))
    result += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  return result;
}
