// The register-level behaviour of a standard parallel port at its pins, shared
// by the simulated port and the fake registers of the tests.
#pragma once

#include <cstdint>

namespace platform {

// Register offsets from the base address.
inline constexpr int kDataRegister = 0;
inline constexpr int kStatusRegister = 1;
inline constexpr int kControlRegister = 2;

// `grounded`: bit n set while pin 10 + n is held to ground. `floating`: open
// pins 11 and 12 read low, as on many real ports.
struct PinState {
  uint8_t grounded = 0;
  bool floating = false;
};

// The level (true = high) of input pin 10 + n.
bool PinHigh(const PinState& pins, int n);

// The status register as read: bits 3-7 follow pins 15, 13, 12, 10 and 11
// (pin 11 inverted); bits 0-2 read 1.
uint8_t StatusAtPins(const PinState& pins);

// The control register as read: the open-collector lines 1, 14, 16 and 17
// (bits 0-3; 1, 14 and 17 inverted) read back at the pin, so a grounded pin
// reads low whatever was written; bits 4 and 5 as written, 6 and 7 read 1.
uint8_t ControlAtPins(uint8_t written, const PinState& pins);

}  // namespace platform
