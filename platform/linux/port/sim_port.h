// The simulated port: one small state file per base address in
// <runtime dir>/sim/, mapped into every process that uses it, so that programs
// and pinboard share one port. Every field is read and written atomically.
// A file that another process removes, replaces or damages under a running
// program ends it at its next access, with one line and status 2: the file's
// latches are what the program set, so a new file is not taken up instead.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/linux/port/registers.h"
#include "platform/port_model.h"

namespace platform::linux_os {

// It is also the registers a program's port reads and writes, with no layer
// between them.
class SimPort : public Registers {
 public:
  // Opens (creating when missing) the state file of `base` under `runtime_dir`.
  // A damaged or foreign file is a std::runtime_error with one clear line.
  static std::unique_ptr<SimPort> Open(const std::string& runtime_dir, uint16_t base);

  // The program's side, register by register (offsets 0, 1, 2): Write and
  // Read of Registers.
  KnownRegisters Known() const override {
    const PinState pins = Pins();
    return {Data(), Control(), StatusAtPins(pins), ControlAtPins(Control(), pins)};
  }

  // The wiring's side.
  virtual uint8_t Data() const = 0;     // the data latch: output pins 2-9
  virtual uint8_t Control() const = 0;  // the last value written to control
  virtual PinState Pins() const = 0;
  virtual void SetGrounded(uint8_t grounded) = 0;  // bit n = pin 10 + n
  // Grounds the pins of `ground` and opens those of `open`, in one step.
  virtual void ChangeGrounded(uint8_t ground, uint8_t open) = 0;
  virtual void SetFloat(bool on) = 0;
  virtual void Reset() = 0;
  // Grows by one at every change of the port's state (a latch, a pin or the
  // float option taking a new value), for watchers.
  virtual uint64_t ChangeCount() const = 0;

  struct Counters {
    uint64_t data_writes, status_reads, control_writes, control_reads;
  };
  virtual Counters Count() const = 0;

  // Looks at the state file at once, as the program's accesses do at most
  // every 250 ms: true when another process removed, replaced, cut short,
  // grew or overwrote it. The program's next access then ends it with one
  // line and status 2.
  virtual bool LookAtTheFile() = 0;

  virtual uint16_t Base() const = 0;
  virtual const std::string& Path() const = 0;  // the state file
};

}  // namespace platform::linux_os
