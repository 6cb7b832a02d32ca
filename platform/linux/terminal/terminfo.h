// What the terminal's terminfo entry says, as far as the renderer needs it.
#pragma once

#include <string>

namespace platform::linux_os {

// Whether the entry of `term` has back_color_erase (bce): an erase fills in
// the pen's background colour. False where there is no entry.
bool TermHasBce(const std::string& term);

}  // namespace platform::linux_os
