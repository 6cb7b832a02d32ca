/*
 * Checks the text conversions with tables of inputs and exact expected strings: words to
 * hexadecimal, text to upper case and bytes to binary digits.
 */
#include <gtest/gtest.h>

#include "textconv/bit_text.h"
#include "textconv/hex_util.h"

namespace {

// 956 is 3 * 256 + 11 * 16 + 12, which gives the digits 3, B and C behind a leading zero.
TEST(HexUtil, WORD2hexGivesFourUpperCaseDigits) {
  struct Case {
    uint16_t value;
    const char* text;
  } cases[] = {
      {0, "0000"},      // leading zeros kept
      {10, "000A"},     // capital letters
      {888, "0378"},    // LPT1
      {632, "0278"},    // LPT2
      {956, "03BC"},    // LPTM, never lower case
      {65535, "FFFF"},  // the largest value
      {0x1234, "1234"},
  };
  for (const Case& c : cases) EXPECT_EQ(WORD2hex(c.value), c.text) << c.value;
}

// Bytes above 127 must pass through untouched, and 150 letters come back as the first 100.
TEST(HexUtil, UpperTextFoldsOnlyAsciiLettersAndCutsTo100) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"lpt2", "LPT2"},
      {"Lpt1", "LPT1"},
      {"LPTM", "LPTM"},
      {"", ""},
      {"a-z 0:9 {`}", "A-Z 0:9 {`}"},      // signs and digits stay
      {"\xe9\x84\xa0x", "\xe9\x84\xa0X"},  // characters above 127 stay
      {std::string(150, 'q'), std::string(100, 'Q')},
  };
  for (const Case& c : cases) EXPECT_EQ(UpperText(c.in), c.out) << c.in;
}

// 421 is 256 + 165, so dropping bit 8 leaves the same text as 165.
TEST(BitText, ByteToBitsShowsBit7FirstAndIgnoresHighByte) {
  struct Case {
    uint16_t value;
    const char* bits;
  } cases[] = {
      {0, "00000000"},      {255, "11111111"}, {1, "00000001"},
      {128, "10000000"},    {165, "10100101"}, {421, "10100101"},  // bit 8 set: never shows
      {0xFFFF, "11111111"},
  };
  for (const Case& c : cases) EXPECT_EQ(ByteToBits(c.value), c.bits) << c.value;
}

}  // namespace
