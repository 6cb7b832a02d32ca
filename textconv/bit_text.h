// BitText: a byte as the eight characters "1" and "0", bit 7 leftmost.
#pragma once

#include <cstdint>
#include <string>

// Only the low 8 bits of the value are looked at.
std::string ByteToBits(uint16_t value);
// The start-up routine; it does nothing.
inline void BitTextStartup() {}
