// Gpiochips for the gpio backend's tests: named lines, lines held by other
// consumers, inputs grounded by a switch, outputs' levels, and failures to
// inject (a chip that will not open, one that cannot bias).
//
//   FakeGpio gpio;
//   FakeGpio::Chip& chip = gpio.AddChip("kit-port", 16);  // /dev/gpiochip0
//   chip.Name(5, "D5");
//   chip.line[3].holder = "gpioset";
//   chip.line[9].grounded = true;
#pragma once

#include <cerrno>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/port/gpio_seam.h"

namespace port_test {

class FakeGpio : public platform::linux_os::GpioCalls {
 public:
  struct Line {
    std::string name;
    std::optional<std::string> holder;  // another consumer holds it
    bool grounded = false;              // a closed switch to ground
    // While requested by the backend:
    int request = 0;
    bool output = false, pull_up = false, active_low = false;
    bool high = false;  // the level an output drives
  };
  struct Chip {
    std::string path, name, label;
    std::vector<Line> line;
    int open_error = 0;  // opening fails with this errno
    bool can_bias = true;
    int request_error = 0;  // requests fail with this errno

    Chip& Name(unsigned offset, const std::string& n) {
      line.at(offset).name = n;
      return *this;
    }
  };

  // The next /dev/gpiochipN with `lines` lines.
  Chip& AddChip(const std::string& label, unsigned lines) {
    const std::string name = "gpiochip" + std::to_string(chips.size());
    chips.push_back({"/dev/" + name, name, label, std::vector<Line>(lines)});
    return chips.back();
  }

  std::vector<std::string> ChipPaths() override {
    std::vector<std::string> paths;
    for (const Chip& c : chips) paths.push_back(c.path);
    return paths;
  }
  int OpenChip(const std::string& path) override {
    calls.push_back("open " + path);
    if (path == "/dev/null") return -ENOTTY;
    for (size_t i = 0; i < chips.size(); ++i) {
      if (chips[i].path != path) continue;
      if (chips[i].open_error) return -chips[i].open_error;
      open_chips_[next_] = i;
      return next_++;
    }
    return -ENOENT;
  }
  void CloseChip(int chip) override { open_chips_.erase(chip); }
  ChipInfo Info(int chip) override {
    const Chip& c = ChipOf(chip);
    return {c.name, c.label, static_cast<unsigned>(c.line.size())};
  }
  int FindLine(int chip, const std::string& name) override {
    const Chip& c = ChipOf(chip);
    for (size_t i = 0; i < c.line.size(); ++i) {
      if (c.line[i].name == name) return static_cast<int>(i);
    }
    return -ENOENT;
  }
  std::string LineName(int chip, unsigned offset) override {
    return ChipOf(chip).line.at(offset).name;
  }
  std::optional<std::string> Holder(int chip, unsigned offset) override {
    const Line& l = ChipOf(chip).line.at(offset);
    if (l.request) return consumers_.at(l.request);
    return l.holder;
  }
  int Request(int chip, const LineRequest& r, const std::string& consumer) override {
    Chip& c = ChipOf(chip);
    std::string call = std::string("request ") + (r.output ? "out" : "in");
    for (unsigned offset : r.offsets) call += " " + std::to_string(offset);
    if (r.pull_up) call += " pull-up";
    if (r.active_low) call += " active-low";
    calls.push_back(call);
    if (c.request_error) return -c.request_error;
    if (r.pull_up && !c.can_bias) return -EINVAL;
    for (unsigned offset : r.offsets) {
      const Line& l = c.line.at(offset);
      if (l.holder || l.request) return -EBUSY;
    }
    const int handle = next_++;
    requests_[handle] = {open_chips_.at(chip), r};
    consumers_[handle] = consumer;
    for (int n = 0; n < 8; ++n) {
      Line& l = c.line[r.offsets[n]];
      l.request = handle;
      l.output = r.output;
      l.pull_up = r.pull_up;
      l.active_low = r.active_low;
      l.high = r.output && ((r.values >> n) & 1);
    }
    return handle;
  }
  int Get(int request) override {
    const auto& [chip, r] = requests_.at(request);
    int bits = 0;
    for (int n = 0; n < 8; ++n) {
      const Line& l = chips[chip].line[r.offsets[n]];
      // An open input is held high by its bias (or, on a chip without, by an external pull-up).
      const bool high = l.output ? l.high : !l.grounded;
      if (high != l.active_low) bits |= 1 << n;
    }
    ++gets;
    return get_error ? -get_error : bits;
  }
  int Set(int request, uint8_t values) override {
    const auto& [chip, r] = requests_.at(request);
    calls.push_back("set " + std::to_string(values));
    if (set_error) return -set_error;
    for (int n = 0; n < 8; ++n) chips[chip].line[r.offsets[n]].high = (values >> n) & 1;
    return 0;
  }
  void Release(int request) override {
    const auto& [chip, r] = requests_.at(request);
    for (unsigned offset : r.offsets) chips[chip].line[offset].request = 0;
    calls.push_back("release");
    requests_.erase(request);
  }

  // The levels of the lines at `offsets`, bit n for offsets[n]: 1 high.
  uint8_t Levels(const std::vector<unsigned>& offsets, size_t chip = 0) const {
    uint8_t bits = 0;
    for (size_t n = 0; n < offsets.size(); ++n) {
      if (chips[chip].line.at(offsets[n]).high) bits |= static_cast<uint8_t>(1u << n);
    }
    return bits;
  }
  // Who holds a line of chip `chip` (its index), as Holder would tell.
  std::optional<std::string> HolderOf(size_t chip, unsigned offset) const {
    const Line& l = chips.at(chip).line.at(offset);
    if (l.request) return consumers_.at(l.request);
    return l.holder;
  }
  int OpenChips() const { return static_cast<int>(open_chips_.size()); }
  int Requests() const { return static_cast<int>(requests_.size()); }
  bool AnyCallStarting(const std::string& prefix) const {
    for (const std::string& c : calls) {
      if (c.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

  std::deque<Chip> chips;  // a deque: AddChip keeps earlier references valid
  std::vector<std::string> calls;
  int get_error = 0, set_error = 0;
  int gets = 0;

 private:
  Chip& ChipOf(int handle) { return chips.at(open_chips_.at(handle)); }

  std::map<int, size_t> open_chips_;
  std::map<int, std::pair<size_t, LineRequest>> requests_;
  std::map<int, std::string> consumers_;
  int next_ = 3;
};

}  // namespace port_test
