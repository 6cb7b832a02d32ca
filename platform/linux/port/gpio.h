// The gpio backend: the port's eight outputs and eight inputs on lines of a
// Linux gpiochip, named by the port's setting:
//
//   TOLVANE_LPT1=gpio:CHIP:OUT:IN
//   TOLVANE_LPT1=gpio:gpiochip0:17,18,27,22,23,24,25,4:5,6,13,19,26,12,16,20
//
// CHIP is a chip's name (gpiochip0), path (/dev/gpiochip0) or label; OUT
// the lines of output bits 0-7, IN those of input bits 0-7, each a line
// offset (all digits) or a line name. Outputs drive high for a 1; inputs are
// biased up and read active low, so a grounded line reads 1, as a grounded
// pin does on a port.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/linux_parts.h"
#include "platform/linux/port/gpio_seam.h"
#include "platform/linux/port/registers.h"

namespace platform::linux_os {

struct GpioSetting {
  std::string chip;
  std::array<std::string, 8> out, in;
};

// A value meant for the gpio backend: it starts with "gpio:".
bool IsGpioForm(const std::string& value);

// The setting's parts, or nothing and `problem` says what is wrong
// ("3 output lines, 8 needed").
std::optional<GpioSetting> ParseGpioSetting(const std::string& value, std::string& problem);

// What follows "is not allowed: PROBLEM; " in the line for a malformed value.
extern const char* const kGpioFormHint;

// Opens the chip that `setting`=`value` names and holds its lines for the
// whole life of the registers returned (consumer "tolvane"): taken over from
// the line keeper of <runtime_dir>/gpio with the levels the last program
// left, or requested anew (outputs low) and given to the keeper at once, so
// that they keep their levels after the program. `port` names the port in
// the line that says when they will not. Every refusal is one line through
// `notice` and EndProgram(2), before any line is requested.
std::unique_ptr<Registers> OpenGpio(const std::string& setting, const std::string& value,
                                    const std::string& port, const std::string& runtime_dir,
                                    const NoticeFn& notice, GpioCalls& gpio);

// The machine's gpiochips, in number order: each one's facts, or why it does not open.
struct GpioChipInfo {
  std::string path;  // /dev/gpiochipN
  GpioCalls::ChipInfo info;
  std::string refused;  // empty when it opened
};
std::vector<GpioChipInfo> ListGpioChips(GpioCalls& gpio = RealGpio());

}  // namespace platform::linux_os
