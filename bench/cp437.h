// Code page 437 as Unicode, and the bytes of a cell's character in UTF-8.
#pragma once

#include <cstdint>
#include <string>

namespace bench {

char32_t Cp437ToUnicode(uint8_t ch);
std::string Utf8(char32_t c);

}  // namespace bench
