/*
 * Turns single-bit calls into register writes, and scattered status and control bits into one
 * input byte. InitPort settles the address and hands it to OpenPort, which must run before the bit
 * calls, as it sets the registers and XOR masks they use. output_bits_ holds the last byte passed
 * to WriteOutputs, so SetBit and ResetBit change one bit without reading the port; InputBit
 * answers from the last ReadInputs.
 */
#include "tolvane/tolvane.h"

#include "platform/console.h"
#include "textconv/hex_util.h"

namespace {

constexpr size_t kPortChoiceCapacity = 20;

struct PortName {
  const char* name;
  uint16_t base;
};
constexpr PortName kPortNames[] = {{"LPT1", 0x378}, {"LPT2", 0x278}, {"LPTM", 0x3BC}};

}  // namespace

// An unknown name leaves port_address_ alone, so a bad parameter keeps the choice of TOLVANE or
// the default.
void Tolvane::MatchChoice() {
  const std::string upper = UpperText(port_choice_);
  for (const PortName& row : kPortNames) {
    if (upper == row.name) {
      port_address_ = row.base;
      return;
    }
  }
}

void Tolvane::InitPort() {
  platform::Console& console = p_.console;
  port_address_ = default_port_address_;

  port_choice_ = p_.system.EnvValue("TOLVANE").substr(0, kPortChoiceCapacity);
  if (!port_choice_.empty()) {
    console.WriteLine("ENVIRONMENT VARIABLE: TOLVANE = " + port_choice_);
    MatchChoice();
  }
  if (p_.system.ArgCount() >= 1) {
    port_choice_ = p_.system.ArgText(1).substr(0, kPortChoiceCapacity);
    console.WriteLine("COMMAND LINE PARAMETER WAS =>" + port_choice_ + "<=");
    MatchChoice();
  }

  console.WriteLine("Tolvane parallel port unit: outputs on pins 2-9, inputs on pins 10-17");
  console.WriteLine("Choose the port with TOLVANE or the first parameter: LPT1, LPT2 or LPTM");
  console.WriteLine("Tolvane Initialized with parallel port address = " + WORD2hex(port_address_));

  OpenPort(port_address_);
  p_.clock.PauseMs(2000);
}

void Tolvane::OpenPort(uint16_t address) {
  port_address_ = address;
  data_port_ = port_address_;
  status_port_ = static_cast<uint16_t>(port_address_ + 1);
  control_port_ = static_cast<uint16_t>(port_address_ + 2);
  out_xor_ = 0;
  in_xor_ = 255;
  port_text_ = WORD2hex(port_address_);
  p_.port.Attach(port_address_);
}

uint8_t Tolvane::Mask(int bit) {
  if (bit < 0 || bit > 31) return 0;
  return static_cast<uint8_t>((1u << bit) & 0xFF);
}

[[gnu::hot]] void Tolvane::WriteOutputs(uint8_t value) {
  output_bits_ = value;
  p_.port.PortOut(data_port_, value ^ out_xor_);
}

void Tolvane::SetBit(int bit) {
  output_bits_ |= Mask(bit);
  WriteOutputs(output_bits_);
}

void Tolvane::ResetBit(int bit) {
  output_bits_ &= static_cast<uint8_t>(Mask(bit) ^ 255);
  WriteOutputs(output_bits_);
}

[[gnu::hot]] void Tolvane::ClearOutputs() {
  // out_xor_ XORed with itself in WriteOutputs puts 0 on the port whatever the mask is.
  WriteOutputs(out_xor_);
}

void Tolvane::BlinkBit(int bit, int16_t count, int16_t period) {
  const int half = period / 2;
  if (count < 1) return;
  // A negative period (no caller passes one) pauses not at all.
  const uint16_t pause = half > 0 ? static_cast<uint16_t>(half) : 0;
  for (int i = 0; i < count; ++i) {
    BitOn(bit);
    p_.clock.PauseOnTimeMs(pause);
    BitOff(bit);
    p_.clock.PauseOnTimeMs(pause);
  }
}

[[gnu::hot]] uint8_t Tolvane::ReadRawInputs() {
  p_.port.PortOut(control_port_, 4);
  const unsigned s = p_.port.PortIn(status_port_);
  const unsigned c = p_.port.PortIn(control_port_);
  // Status bits 6, 7, 5, 4 become bits 0-3, control bit 1 becomes bit 4, status bit 3 bit 5,
  // control bits 2 and 3 bits 6 and 7.
  unsigned r = s >> 6;
  r |= (s & 0x20) >> 3;
  r |= (s & 0x10) >> 1;
  r |= (c & 0x02) << 3;
  r |= (s & 0x08) << 2;
  r |= ((c & 0x0C) << 4) & 0xFF;
  // Flips bits 1, 4 and 7, the lines the port hardware inverts. With all pins high, s = 0x78 and c
  // = 4 give 0x6D, here 0xFF, and ReadInputs makes it 0.
  r ^= 0x92;
  return static_cast<uint8_t>(r);
}

[[gnu::hot]] void Tolvane::ReadInputs() {
  input_bits_ = ReadRawInputs() ^ in_xor_;
}

bool Tolvane::InputBit(int bit) const {
  return (input_bits_ & Mask(bit)) != 0;
}
