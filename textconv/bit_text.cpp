/*
 * Walks a mask from 128 down to 1, appending one character each.
 */
#include "textconv/bit_text.h"

std::string ByteToBits(uint16_t value) {
  std::string result;
  for (unsigned mask = 128; mask != 0; mask >>= 1) result += (value & mask) ? "1" : "0";
  return result;
}
