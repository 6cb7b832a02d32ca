// Tolvane: the port access unit. InitPort chooses the port and announces it;
// the bit operations drive the eight output pins (2-9) as one byte and gather
// the eight input pins (10-17) into one byte in which a grounded pin reads 1.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

class Tolvane {
 public:
  // `default_port_address` is the program's own DefaultPortAddress.
  Tolvane(platform::Platform& p, uint16_t default_port_address)
      : p_(p), default_port_address_(default_port_address) {}

  // The start-up routine: chooses the port from the default, the variable
  // TOLVANE and the first parameter, announces it and pauses two seconds.
  void InitPort();
  // What InitPort does once the port is chosen, without its lines and its
  // pause: the registers of `address`, the port attached. For a caller that
  // names the port itself (the shell command).
  void OpenPort(uint16_t address);

  void WriteOutputs(uint8_t value);
  void SetBit(int bit);
  void ResetBit(int bit);
  void BitOn(int bit) { SetBit(bit); }
  void BitOff(int bit) { ResetBit(bit); }
  void ClearOutputs();
  void BlinkBit(int bit, int16_t count, int16_t period);
  uint8_t ReadRawInputs();
  void ReadInputs();
  bool InputBit(int bit) const;

  // The unit's state, read by the programs.
  uint8_t OutputBits() const { return output_bits_; }
  uint8_t InputBits() const { return input_bits_; }
  const std::string& PortText() const { return port_text_; }
  const std::string& PortChoice() const { return port_choice_; }
  uint16_t PortAddress() const { return port_address_; }
  uint16_t DataPort() const { return data_port_; }
  uint16_t StatusPort() const { return status_port_; }
  uint16_t ControlPort() const { return control_port_; }

 private:
  static uint8_t Mask(int bit);
  void MatchChoice();

  platform::Platform& p_;
  uint16_t default_port_address_;
  uint16_t port_address_ = 0;
  uint16_t data_port_ = 0;
  uint16_t status_port_ = 0;
  uint16_t control_port_ = 0;
  uint8_t out_xor_ = 0;
  uint8_t in_xor_ = 0;
  std::string port_choice_;
  std::string port_text_;
  uint8_t output_bits_ = 0;
  uint8_t input_bits_ = 0;
};
