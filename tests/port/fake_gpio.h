// Gpiochips for the gpio backend's tests: named lines, lines held by other
// consumers or by the kernel, inputs grounded by a switch, outputs' levels,
// a line keeper, and failures to inject (a chip that will not open, one that
// cannot bias, a keeper gone, refusing, or giving other lines).
//
//   FakeGpio gpio;
//   FakeGpio::Chip& chip = gpio.AddChip("kit-port", 16);  // /dev/gpiochip0
//   chip.Name(5, "D5");
//   chip.line[3].holder = "gpioset";
//   chip.line[9].grounded = true;
//   gpio.keeper.connect_error = ECONNREFUSED;
//
// A request is the kernel's: it lives while any handle to it does (the
// program's, or the copy the keeper holds), as a descriptor does.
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
    bool hog = false;                   // that consumer is a hog of the kernel's
    bool grounded = false;              // a closed switch to ground (or a pull-down)
    // While requested:
    int request = 0;  // the kernel's request
    bool output = false, pull_up = false, active_low = false;
    bool high = false;  // the level an output drives
  };
  struct Chip {
    std::string path, name, label;
    std::vector<Line> line;
    int open_error = 0;     // opening fails with this errno
    int bias_error = 0;     // a request with bias fails with this errno
    int request_error = 0;  // requests fail with this errno

    Chip& Name(unsigned offset, const std::string& n) {
      line.at(offset).name = n;
      return *this;
    }
  };
  struct Kept {
    int request;  // the kernel's request
    platform::linux_os::PortLines lines;
    int user = 0;  // the handle of the program linked to it, 0 between programs
  };
  struct Keeper {
    int connect_error = 0;     // reaching it fails with this errno (ENOENT: none runs)
    int keep_error = 0;        // it cannot be started, or refuses a copy
    bool other_lines = false;  // it gives a request of lines other than asked
    std::vector<Kept> kept;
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
  std::optional<LineInfo> LineInfoAt(int chip, unsigned offset) override {
    const Chip& c = ChipOf(chip);
    if (offset >= c.line.size()) return std::nullopt;
    const Line& l = c.line[offset];
    LineInfo info;
    info.name = l.name;
    info.used = l.request || l.holder;
    info.consumer = l.request ? consumers_.at(l.request) : l.holder.value_or("");
    info.output = l.request && l.output;
    info.active_low = l.request && l.active_low;
    info.bias = l.request && l.pull_up ? "pull-up" : "";
    return info;
  }
  bool IsHog(int chip, unsigned offset) override {
    const Line& l = ChipOf(chip).line.at(offset);
    return !l.request && l.hog;
  }
  int Request(int chip, const LineRequest& r, const std::string& consumer) override {
    Chip& c = ChipOf(chip);
    std::string call = "request out";
    for (size_t n = 0; n < 16; ++n) call += (n == 8 ? " in " : " ") + std::to_string(r.offsets[n]);
    if (r.pull_up) call += " pull-up";
    calls.push_back(call);
    if (c.request_error) return -c.request_error;
    if (r.pull_up && c.bias_error) return -c.bias_error;
    for (unsigned offset : r.offsets) {
      const Line& l = c.line.at(offset);
      if (l.holder || l.request) return -EBUSY;
    }
    const int kernel = next_++;
    kernel_[kernel] = {open_chips_.at(chip), r, 0};
    consumers_[kernel] = consumer;
    for (size_t n = 0; n < 16; ++n) {
      Line& l = c.line[r.offsets[n]];
      l.request = kernel;
      l.output = n < 8;
      l.pull_up = n >= 8 && r.pull_up;
      l.active_low = n >= 8;
      if (n < 8) l.high = (r.values >> n) & 1;
    }
    return Handle(kernel);
  }
  int Get(int request) override {
    const KernelRequest& k = kernel_.at(handles_.at(request));
    int bits = 0;
    for (size_t n = 0; n < 16; ++n) {
      const Line& l = chips[k.chip].line[k.r.offsets[n]];
      // An open input is held high by its bias (or, on a chip without, by an external pull-up).
      const bool high = l.output ? l.high : !l.grounded;
      if (high != l.active_low) bits |= 1 << n;
    }
    ++gets;
    return get_error ? -get_error : bits;
  }
  int Set(int request, uint8_t values) override {
    const KernelRequest& k = kernel_.at(handles_.at(request));
    calls.push_back("set " + std::to_string(values));
    if (set_error) return -set_error;
    for (int n = 0; n < 8; ++n) chips[k.chip].line[k.r.offsets[n]].high = (values >> n) & 1;
    return 0;
  }
  void Release(int request) override {
    calls.push_back("release");
    for (Kept& k : keeper.kept) {
      if (k.user == request) k.user = 0;
    }
    Drop(request);
  }

  Handover TakeOver(int chip, const std::string& dir,
                    const platform::linux_os::PortLines& lines) override {
    calls.push_back("take");
    dirs.push_back(dir);
    Handover h;
    ChipOf(chip);
    if (keeper.connect_error) {
      h.error = keeper.connect_error;
      return h;
    }
    for (Kept& k : keeper.kept) {
      if (k.lines != lines) continue;
      if (k.user) {
        h.busy_pid = pid_of_.at(k.user);
        return h;
      }
      h.request = Handle(k.request);
      h.offsets = lines;
      if (keeper.other_lines) std::swap(h.offsets[0], h.offsets[1]);
      k.user = h.request;
      pid_of_[h.request] = pid;
      return h;
    }
    return h;
  }
  int Keep(int chip, const std::string& dir, int request,
           const platform::linux_os::PortLines& lines) override {
    calls.push_back("keep");
    dirs.push_back(dir);
    ChipOf(chip);
    if (keeper.connect_error && keeper.connect_error != ENOENT) return -keeper.connect_error;
    if (keeper.keep_error) return -keeper.keep_error;
    keeper.kept.push_back({handles_.at(request), lines, request});
    ++refs_[handles_.at(request)];
    pid_of_[request] = pid;
    return 0;
  }

  // The keeper lets go of what no program uses, as a release does.
  void ReleaseKept() {
    for (auto k = keeper.kept.begin(); k != keeper.kept.end();) {
      if (k->user) {
        ++k;
        continue;
      }
      Unref(k->request);
      k = keeper.kept.erase(k);
    }
  }

  // The levels of the lines at `offsets`, bit n for offsets[n]: 1 high. A
  // line no one requests follows its pull: high unless grounded.
  uint8_t Levels(const std::vector<unsigned>& offsets, size_t chip = 0) const {
    uint8_t bits = 0;
    for (size_t n = 0; n < offsets.size(); ++n) {
      const Line& l = chips[chip].line.at(offsets[n]);
      const bool high = l.request && l.output ? l.high : !l.grounded;
      if (high) bits |= static_cast<uint8_t>(1u << n);
    }
    return bits;
  }
  // Who holds a line of chip `chip` (its index), as the kernel would tell.
  std::optional<std::string> HolderOf(size_t chip, unsigned offset) const {
    const Line& l = chips.at(chip).line.at(offset);
    if (l.request) return consumers_.at(l.request);
    return l.holder;
  }
  int OpenChips() const { return static_cast<int>(open_chips_.size()); }
  // The kernel's requests alive, whoever holds them.
  int Requests() const { return static_cast<int>(kernel_.size()); }
  bool AnyCallStarting(const std::string& prefix) const {
    for (const std::string& c : calls) {
      if (c.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

  std::deque<Chip> chips;  // a deque: AddChip keeps earlier references valid
  Keeper keeper;
  std::vector<std::string> calls;
  std::vector<std::string> dirs;  // where the keeper was looked for
  int get_error = 0, set_error = 0;
  int gets = 0;
  int pid = 1000;  // the process the backend runs in

 private:
  struct KernelRequest {
    size_t chip;
    LineRequest r;
    int refs;
  };
  Chip& ChipOf(int handle) { return chips.at(open_chips_.at(handle)); }
  int Handle(int kernel) {
    const int handle = next_++;
    handles_[handle] = kernel;
    ++refs_[kernel];
    return handle;
  }
  void Drop(int handle) {
    auto it = handles_.find(handle);
    if (it == handles_.end()) return;
    const int kernel = it->second;
    handles_.erase(it);
    Unref(kernel);
  }
  void Unref(int kernel) {
    if (--refs_[kernel] > 0) return;
    const KernelRequest& k = kernel_.at(kernel);
    for (unsigned offset : k.r.offsets) chips[k.chip].line[offset].request = 0;
    kernel_.erase(kernel);
    refs_.erase(kernel);
  }

  std::map<int, size_t> open_chips_;
  std::map<int, KernelRequest> kernel_;
  std::map<int, int> handles_;  // a handle's kernel request
  std::map<int, int> refs_;     // handles to each kernel request, the keeper's included
  std::map<int, std::string> consumers_;
  std::map<int, int> pid_of_;  // the process each program's handle belongs to
  int next_ = 3;
};

}  // namespace port_test
