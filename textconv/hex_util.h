// HexUtil: four hex digits of a 16-bit number, and an upper-case copy of a text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Exactly four hex digits (0-9, A-F), the most significant first.
std::string WORD2hex(uint16_t value);
// The first 100 characters of the text, with a-z made A-Z and nothing else changed.
std::string UpperText(std::string_view text);
// The start-up routine; it does nothing.
inline void HexUtilStartup() {}
