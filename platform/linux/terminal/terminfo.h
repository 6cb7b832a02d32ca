// What the terminal's terminfo entry says, as far as the renderer needs it.
#pragma once

#include <string>
#include <string_view>

namespace platform::linux_os {

// Whether the entry of `term` has back_color_erase (bce): an erase fills in
// the pen's background colour. False where there is no entry.
bool TermHasBce(const std::string& term);

// Whether the entry of `term` gives Shift-F3 in rxvt's way, kf13 as ESC [ 25 ~
// (rxvt, the Linux console, PuTTY, vt220): then ESC [ 25 ~ ... ESC [ 34 ~ are
// Shift-F keys. False where there is no entry.
bool TermHasTildeShiftF(const std::string& term);

// Reads a compiled entry (either format: numbers of 16 or of 32 bits):
// whether it has bce, and whether its kf13 is ESC [ 25 ~. False, with both
// false, where the bytes are no whole entry.
bool ParseTerminfoEntry(std::string_view bytes, bool& bce, bool& tilde_shift_f);

}  // namespace platform::linux_os
