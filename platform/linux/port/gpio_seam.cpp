#include "platform/linux/port/gpio_seam.h"

#include <dirent.h>
#include <gpiod.h>

#include <algorithm>
#include <cerrno>
#include <map>

namespace platform::linux_os {
namespace {

int Failure() {
  return errno > 0 ? -errno : -EIO;
}

// libgpiod's chips and line requests, under small integer handles.
class RealGpioCalls : public GpioCalls {
 public:
  ~RealGpioCalls() override {
    for (auto& [handle, chip] : chips_) gpiod_chip_close(chip);
  }

  std::vector<std::string> ChipPaths() override {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir("/dev")) {
      while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.rfind("gpiochip", 0) == 0) names.push_back(name);
      }
      ::closedir(dir);
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
      return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    for (std::string& name : names) name = "/dev/" + name;
    return names;
  }
  int OpenChip(const std::string& path) override {
    errno = 0;
    gpiod_chip* chip = gpiod_chip_open(path.c_str());
    if (!chip) return Failure();
    chips_[next_] = chip;
    return next_++;
  }
  void CloseChip(int chip) override {
    auto it = chips_.find(chip);
    if (it == chips_.end()) return;
    for (auto r = requests_.begin(); r != requests_.end();) {
      r = r->second.chip == chip ? requests_.erase(r) : std::next(r);
    }
    gpiod_chip_close(it->second);
    chips_.erase(it);
  }
  ChipInfo Info(int chip) override {
    gpiod_chip* c = chips_.at(chip);
    return {Text(gpiod_chip_name(c)), Text(gpiod_chip_label(c)), gpiod_chip_num_lines(c)};
  }
  int FindLine(int chip, const std::string& name) override {
    errno = 0;
    gpiod_line* line = gpiod_chip_find_line(chips_.at(chip), name.c_str());
    if (!line) return errno == 0 ? -ENOENT : Failure();
    return static_cast<int>(gpiod_line_offset(line));
  }
  std::string LineName(int chip, unsigned offset) override {
    gpiod_line* line = gpiod_chip_get_line(chips_.at(chip), offset);
    return line ? Text(gpiod_line_name(line)) : "";
  }
  std::optional<std::string> Holder(int chip, unsigned offset) override {
    gpiod_line* line = gpiod_chip_get_line(chips_.at(chip), offset);
    if (!line || gpiod_line_update(line) != 0 || !gpiod_line_is_used(line)) return std::nullopt;
    return Text(gpiod_line_consumer(line));
  }
  int Request(int chip, const LineRequest& request, const std::string& consumer) override {
    Bulk b{chip, GPIOD_LINE_BULK_INITIALIZER};
    for (unsigned offset : request.offsets) {
      gpiod_line* line = gpiod_chip_get_line(chips_.at(chip), offset);
      if (!line) return Failure();
      gpiod_line_bulk_add(&b.lines, line);
    }
    gpiod_line_request_config config{};
    config.consumer = consumer.c_str();
    config.request_type =
        request.output ? GPIOD_LINE_REQUEST_DIRECTION_OUTPUT : GPIOD_LINE_REQUEST_DIRECTION_INPUT;
    if (request.pull_up) config.flags |= GPIOD_LINE_REQUEST_FLAG_BIAS_PULL_UP;
    if (request.active_low) config.flags |= GPIOD_LINE_REQUEST_FLAG_ACTIVE_LOW;
    int values[8];
    for (int n = 0; n < 8; ++n) values[n] = (request.values >> n) & 1;
    errno = 0;
    if (gpiod_line_request_bulk(&b.lines, &config, values) != 0) return Failure();
    requests_[next_] = b;
    return next_++;
  }
  int Get(int request) override {
    int values[8] = {};
    errno = 0;
    if (gpiod_line_get_value_bulk(&requests_.at(request).lines, values) != 0) return Failure();
    int bits = 0;
    for (int n = 0; n < 8; ++n) bits |= (values[n] ? 1 : 0) << n;
    return bits;
  }
  int Set(int request, uint8_t bits) override {
    int values[8];
    for (int n = 0; n < 8; ++n) values[n] = (bits >> n) & 1;
    errno = 0;
    return gpiod_line_set_value_bulk(&requests_.at(request).lines, values) != 0 ? Failure() : 0;
  }
  void Release(int request) override {
    auto it = requests_.find(request);
    if (it == requests_.end()) return;
    gpiod_line_release_bulk(&it->second.lines);
    requests_.erase(it);
  }

 private:
  struct Bulk {
    int chip;
    gpiod_line_bulk lines;
  };
  static std::string Text(const char* text) { return text ? text : ""; }

  std::map<int, gpiod_chip*> chips_;
  std::map<int, Bulk> requests_;
  int next_ = 1;
};

}  // namespace

GpioCalls& RealGpio() {
  static RealGpioCalls gpio;
  return gpio;
}

}  // namespace platform::linux_os
