// The GPIO character device calls of the gpio backend (libgpiod underneath),
// behind one interface, so that tests drive the backend through fake chips,
// failures included. Every call reports failure as -errno, never through errno.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::linux_os {

class GpioCalls {
 public:
  struct ChipInfo {
    std::string name;   // gpiochip0
    std::string label;  // pinctrl-bcm2711
    unsigned lines = 0;
  };
  // Eight lines of one chip, requested together: line n carries bit n.
  struct LineRequest {
    std::array<unsigned, 8> offsets{};
    bool output = false;
    bool pull_up = false;     // bias the lines up (inputs)
    bool active_low = false;  // a low line reads as 1
    uint8_t values = 0;       // outputs: the levels they start with
  };

  virtual ~GpioCalls() = default;
  // The gpiochip devices of the machine (/dev/gpiochipN), in number order.
  virtual std::vector<std::string> ChipPaths() = 0;
  // Opens the gpiochip at `path`: a handle, or -errno (ENOENT, EACCES, ENOTTY
  // for a file that is not a gpiochip).
  virtual int OpenChip(const std::string& path) = 0;
  virtual void CloseChip(int chip) = 0;
  virtual ChipInfo Info(int chip) = 0;
  // The offset of the first line called `name`, or -ENOENT.
  virtual int FindLine(int chip, const std::string& name) = 0;
  // The name of a line, empty when it has none.
  virtual std::string LineName(int chip, unsigned offset) = 0;
  // Nothing while the line is free, else its consumer (empty when unnamed).
  virtual std::optional<std::string> Holder(int chip, unsigned offset) = 0;
  // Requests the lines as one for `consumer`: a handle, or -errno (EBUSY: a
  // line is held; EINVAL and EOPNOTSUPP: a flag the chip or kernel cannot do).
  virtual int Request(int chip, const LineRequest& request, const std::string& consumer) = 0;
  // The values of the requested lines, bit n for line n, or -errno.
  virtual int Get(int request) = 0;
  virtual int Set(int request, uint8_t values) = 0;
  virtual void Release(int request) = 0;
};

// The machine's own calls, through libgpiod.
GpioCalls& RealGpio();

}  // namespace platform::linux_os
