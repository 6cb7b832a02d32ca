// A simulated port in memory, with the same rules at the pins as the real one.
#pragma once

#include "platform/linux/port/sim_port.h"
#include "platform/port_model.h"

namespace lumivex_test {

class FakeSimPort : public platform::linux_os::SimPort {
 public:
  // Every write to these two registers is counted, even one that changes no level; other offsets
  // are ignored.
  void Write(int offset, uint8_t value) override {
    if (offset == platform::kDataRegister) {
      Set(data_, value);
      ++counts_.data_writes;
    }
    if (offset == platform::kControlRegister) {
      Set(control_, value);
      ++counts_.control_writes;
    }
  }
  uint8_t Read(int offset) override {
    if (offset == platform::kStatusRegister) {
      ++counts_.status_reads;
      return platform::StatusAtPins(pins_);
    }
    if (offset == platform::kControlRegister) {
      ++counts_.control_reads;
      // Reads the latch combined with the pins, so the result can differ from the value written.
      return platform::ControlAtPins(control_, pins_);
    }
    // Any other offset reads the data latch and is not counted.
    return data_;
  }
  uint8_t Data() const override { return data_; }
  uint8_t Control() const override { return control_; }
  platform::PinState Pins() const override { return pins_; }
  void SetGrounded(uint8_t grounded) override { ChangeGrounded(grounded, 0xFF); }
  // Opening comes before grounding, so a pin in both masks ends grounded: 0x81 with ground 0x01
  // and open 0x01 stays 0x81. SetGrounded opens all eight first and so replaces the whole value.
  void ChangeGrounded(uint8_t ground, uint8_t open) override {
    Set(pins_.grounded, static_cast<uint8_t>((pins_.grounded & ~open) | ground));
  }
  void SetFloat(bool on) override {
    if (pins_.floating != on) ++changes_;
    pins_.floating = on;
  }
  void Reset() override {
    data_ = control_ = 0;
    pins_ = {};
    counts_ = {};
    // The change count goes on rising through a reset, so a watcher that compares counts notices
    // it.
    ++changes_;
    ++resets;
  }
  uint64_t ChangeCount() const override { return changes_; }
  Counters Count() const override { return counts_; }
  bool LookAtTheFile() override { return false; }
  uint16_t Base() const override { return 0x378; }
  const std::string& Path() const override { return path_; }

  int resets = 0;

 private:
  // Counts a change only when the level differs.
  void Set(uint8_t& field, uint8_t value) {
    if (field != value) ++changes_;
    field = value;
  }

  uint8_t data_ = 0, control_ = 0;
  platform::PinState pins_;
  Counters counts_{};
  uint64_t changes_ = 0;
  std::string path_ = "/nowhere/sim/0378";
};

}  // namespace lumivex_test
