// The GPIO character device calls of the gpio backend (the kernel's v2 line
// interface of linux/gpio.h) and the line keeper's, behind one interface, so
// that tests drive the backend through fake chips and a fake keeper, failures
// included. Every call reports failure as -errno, never through errno.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::linux_os {

// The sixteen lines of a port on one chip: output bits 0-7, then input bits 0-7.
using PortLines = std::array<unsigned, 16>;

class GpioCalls {
 public:
  struct ChipInfo {
    std::string name;   // gpiochip0
    std::string label;  // pinctrl-bcm2711
    unsigned lines = 0;
  };
  // A line as the kernel reports it.
  struct LineInfo {
    std::string name;      // empty when it has none
    bool used = false;     // requested by a consumer (a program, a driver, a hog)
    std::string consumer;  // who, when used (may be empty)
    bool output = false;
    bool active_low = false;
    const char* bias = "";  // "pull-up", "pull-down", "disabled" or "" (as is)
  };
  // A port's lines requested as one: lines 0-7 outputs, 8-15 inputs read
  // active low (a grounded line reads 1).
  struct LineRequest {
    PortLines offsets{};
    bool pull_up = false;  // bias the inputs up
    uint8_t values = 0;    // the outputs' levels from the request on
  };
  // What the keeper answered when asked for a port's lines.
  struct Handover {
    int request = -1;     // the request it gave (a handle), or -1
    PortLines offsets{};  // the lines the keeper says that request holds
    int busy_pid = 0;     // a running program of the kit uses some of the lines
    int error = 0;        // errno: the keeper could not be asked (ENOENT: none runs)
  };

  virtual ~GpioCalls() = default;
  // The gpiochip devices of the machine (/dev/gpiochipN), in number order.
  virtual std::vector<std::string> ChipPaths() = 0;
  // Opens the gpiochip at `path`: a handle, or -errno (ENOENT, EACCES, ENOTTY
  // for a file that is not a gpiochip).
  virtual int OpenChip(const std::string& path) = 0;
  virtual void CloseChip(int chip) = 0;
  virtual ChipInfo Info(int chip) = 0;
  // The line at `offset`, or nothing when the kernel will not tell.
  virtual std::optional<LineInfo> LineInfoAt(int chip, unsigned offset) = 0;
  // Whether the kernel itself holds the line, as a hog of the board's
  // description (asked only of a line in use: the answer may take a while).
  virtual bool IsHog(int chip, unsigned offset) = 0;
  // Requests the lines as one for `consumer`, all or none: a handle, or
  // -errno (EBUSY: a line is held; EINVAL, EOPNOTSUPP, 524: a flag the chip
  // cannot do). The handle lives on after CloseChip.
  virtual int Request(int chip, const LineRequest& request, const std::string& consumer) = 0;
  // The levels of the requested lines, bit n for line n (inputs as read,
  // active low), or -errno.
  virtual int Get(int request) = 0;
  // Drives the output lines: bit n for line n, n < 8.
  virtual int Set(int request, uint8_t values) = 0;
  // Ends this process's hold on the request (and its link to the keeper).
  virtual void Release(int request) = 0;

  // The keeper of this user's requests on the chip, reached in `dir`.
  // Asks it for its copy of the request of exactly `lines`; the program
  // that gets it stays linked to the keeper until Release.
  virtual Handover TakeOver(int chip, const std::string& dir, const PortLines& lines) = 0;
  // Gives the keeper a copy of `request`, of `lines`, starting the keeper when
  // none runs: 0, or -errno when no keeper can hold it.
  virtual int Keep(int chip, const std::string& dir, int request, const PortLines& lines) = 0;
};

// The machine's own calls, through the kernel's GPIO character devices.
GpioCalls& RealGpio();

}  // namespace platform::linux_os
