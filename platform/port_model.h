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
inline bool PinHigh(const PinState& pins, int n) {
  if (pins.grounded & (1u << n)) return false;
  if (pins.floating && (n == 1 || n == 2)) return false;
  return true;
}

// The status register as read: bits 3-7 follow pins 15, 13, 12, 10 and 11
// (pin 11 inverted); bits 0-2 read 1.
inline uint8_t StatusAtPins(const PinState& pins) {
  unsigned s = 0x07;
  if (PinHigh(pins, 5)) s |= 0x08;   // pin 15, Error
  if (PinHigh(pins, 3)) s |= 0x10;   // pin 13, Select
  if (PinHigh(pins, 2)) s |= 0x20;   // pin 12, Paper end
  if (PinHigh(pins, 0)) s |= 0x40;   // pin 10, Acknowledge
  if (!PinHigh(pins, 1)) s |= 0x80;  // pin 11, Busy, inverted
  return static_cast<uint8_t>(s);
}

// The control register as read: the open-collector lines 1, 14, 16 and 17
// (bits 0-3; 1, 14 and 17 inverted) read back at the pin, so a grounded pin
// reads low whatever was written; bits 4 and 5 as written, 6 and 7 read 1.
inline uint8_t ControlAtPins(uint8_t written, const PinState& pins) {
  // Level driven by the written bit: inverted lines are high while the bit is 0.
  const bool strobe_high = !(written & 0x01);
  const bool autofeed_high = !(written & 0x02) && PinHigh(pins, 4);  // pin 14
  const bool init_high = (written & 0x04) && PinHigh(pins, 6);       // pin 16
  const bool select_high = !(written & 0x08) && PinHigh(pins, 7);    // pin 17
  unsigned c = (written & 0x30) | 0xC0;
  if (!strobe_high) c |= 0x01;
  if (!autofeed_high) c |= 0x02;
  if (init_high) c |= 0x04;
  if (!select_high) c |= 0x08;
  return static_cast<uint8_t>(c);
}

}  // namespace platform
