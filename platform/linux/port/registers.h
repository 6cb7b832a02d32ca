// The three registers of a port once a backend has opened it, at offsets 0
// (data), 1 (status) and 2 (control) from its base.
#pragma once

#include <cstdint>

#include "platform/linux/linux_parts.h"

namespace platform::linux_os {

class Registers {
 public:
  virtual ~Registers() = default;
  virtual void Write(int offset, uint8_t value) = 0;
  virtual uint8_t Read(int offset) = 0;
  // What the backend knows of the registers without an access of its own.
  virtual KnownRegisters Known() const { return {}; }
};

}  // namespace platform::linux_os
