/*
 * Carries out the GpioCalls operations on the kernel's GPIO character devices, with plain
 * descriptors as handles for chips and requests. A chip must be opened first, since its stored
 * kernel name is what finds the keeper. A program then takes its lines over from the keeper, or
 * requests them and hands over a copy with Keep. Either way the keeper connection is stored beside
 * the request and stays open until Release, because the keeper takes its closing as the end of the
 * program's use.
 */
#include "platform/linux/port/gpio_seam.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "platform/linux/port/gpio_keeper.h"

namespace platform::linux_os {
namespace {

int Failure() {
  return errno > 0 ? -errno : -EIO;
}

// Gives the ioctl's own result or -errno, retrying when a signal interrupts, so callers need only
// test for a negative value.
int Ioctl(int fd, unsigned long request, void* arg) {
  int result;
  while ((result = ::ioctl(fd, request, arg)) < 0 && errno == EINTR) {
  }
  return result < 0 ? Failure() : result;
}

// The kernel's name fields have a fixed size; strnlen stops at the field's end should no null
// stand in it.
std::string Text(const char* text, size_t size) {
  return std::string(text, strnlen(text, size));
}

bool Exists(const std::string& path) {
  return ::access(path.c_str(), F_OK) == 0;
}

// Device tree strings end in a null and configfs values in a newline; both are cut off so that
// names compare equal. A missing file gives an empty text.
std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text(std::istreambuf_iterator<char>(in), {});
  while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
  return text;
}

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      // Skipping dot names also leaves out "." and "..", without which TreeHogs would walk in
      // circles.
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    }
    ::closedir(d);
  }
  return names;
}

// The hogs of the board's device tree: nodes with a gpio-hog property, each
// named by its line-name or else its node name, as the kernel names the consumer.
void TreeHogs(const std::string& node, int depth, std::set<std::string>& hogs) {
  // The root is depth 0, so nodes down to depth 12 are looked at and deeper branches are left out.
  if (depth > 12) return;
  if (Exists(node + "/gpio-hog")) {
    std::string name = FileText(node + "/line-name");
    if (name.empty()) {
      name = node.substr(node.rfind('/') + 1);
      // The unit address is cut off: lcd-hog@3 becomes lcd-hog. Without '@', find gives npos and
      // the whole name stays.
      name = name.substr(0, name.find('@'));
    }
    hogs.insert(name);
  }
  for (const std::string& child : Entries(node)) {
    struct stat st {};
    const std::string path = node + "/" + child;
    // lstat does not follow links, so the walk stays inside the tree and cannot loop through one.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) TreeHogs(path, depth + 1, hogs);
  }
}

// Every hog's name the machine shows: the device tree's and gpio-sim's.
std::set<std::string> HogNames() {
  std::set<std::string> hogs;
  TreeHogs("/sys/firmware/devicetree/base", 0, hogs);
  const std::string sim = "/sys/kernel/config/gpio-sim";
  for (const std::string& device : Entries(sim)) {
    for (const std::string& bank : Entries(sim + "/" + device)) {
      // These directories hold attribute files beside the banks and lines. Such a file lists as
      // empty here and has no hog/name below it, so it drops out without a test of its own.
      for (const std::string& line : Entries(sim + "/" + device + "/" + bank)) {
        const std::string name =
            FileText(sim + "/" + device + "/" + bank + "/" + line + "/hog/name");
        if (!name.empty()) hogs.insert(name);
      }
    }
  }
  return hogs;
}

constexpr uint64_t kOutputs = 0x00FF;  // lines 0-7 of a port's request
constexpr uint64_t kInputs = 0xFF00;   // lines 8-15

// The kernel's chips and line requests: a handle is the descriptor itself,
// so that the descriptor of a request is what the keeper is given.
class RealGpioCalls : public GpioCalls {
 public:
  std::vector<std::string> ChipPaths() override {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir("/dev")) {
      while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.rfind("gpiochip", 0) == 0) names.push_back(name);
      }
      ::closedir(dir);
    }
    // Shorter names come first, so gpiochip2 stands before gpiochip10, which plain text order
    // would turn round.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
      return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    for (std::string& name : names) name = "/dev/" + name;
    return names;
  }
  int OpenChip(const std::string& path) override {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return Failure();
    gpiochip_info info{};
    // Asking for the chip's info also proves that the path is a GPIO chip, since any device node
    // would open.
    const int error = Ioctl(fd, GPIO_GET_CHIPINFO_IOCTL, &info);
    if (error < 0) {
      ::close(fd);
      // A device that turns the unknown request down with EINVAL is told as -ENOTTY, the usual
      // error for a node that is not of this kind.
      return error == -EINVAL ? -ENOTTY : error;
    }
    chips_[fd] = {Text(info.name, sizeof info.name), Text(info.label, sizeof info.label),
                  info.lines};
    return fd;
  }
  void CloseChip(int chip) override {
    // Only a handle that OpenChip gave and that is still open gets closed, so a second call does
    // nothing, even if the number has since gone to another file.
    if (chips_.erase(chip)) ::close(chip);
  }
  // Answers from what OpenChip stored; a handle that is not open makes at() throw
  // std::out_of_range.
  ChipInfo Info(int chip) override { return chips_.at(chip); }
  std::optional<LineInfo> LineInfoAt(int chip, unsigned offset) override {
    gpio_v2_line_info info{};
    info.offset = offset;
    if (Ioctl(chip, GPIO_V2_GET_LINEINFO_IOCTL, &info) < 0) return std::nullopt;
    LineInfo line;
    line.name = Text(info.name, sizeof info.name);
    line.used = (info.flags & GPIO_V2_LINE_FLAG_USED) != 0;
    line.consumer = Text(info.consumer, sizeof info.consumer);
    line.output = (info.flags & GPIO_V2_LINE_FLAG_OUTPUT) != 0;
    line.active_low = (info.flags & GPIO_V2_LINE_FLAG_ACTIVE_LOW) != 0;
    line.bias = (info.flags & GPIO_V2_LINE_FLAG_BIAS_PULL_UP)     ? "pull-up"
                : (info.flags & GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN) ? "pull-down"
                : (info.flags & GPIO_V2_LINE_FLAG_BIAS_DISABLED)  ? "disabled"
                                                                  : "";
    return line;
  }
  // The interface does not tell a hog from a program: the names the kernel's hogs bear do.
  bool IsHog(int chip, unsigned offset) override {
    const std::optional<LineInfo> line = LineInfoAt(chip, offset);
    if (!line || !line->used || line->consumer.empty()) return false;
    // Walking the device tree is slow, so the names are read at the first line in use that has a
    // consumer, and kept from then on.
    if (!hogs_) hogs_ = HogNames();
    return hogs_->count(line->consumer) > 0;
  }
  // Asks for all lines in one call. They are outputs by default; the first attribute turns the
  // lines of kInputs into inputs and the second gives the outputs their starting levels, so no
  // output shows another level first.
  int Request(int chip, const LineRequest& request, const std::string& consumer) override {
    gpio_v2_line_request r{};
    for (size_t n = 0; n < request.offsets.size(); ++n) r.offsets[n] = request.offsets[n];
    r.num_lines = static_cast<uint32_t>(request.offsets.size());
    // The struct starts zeroed and the last byte is never written, so a long name is cut but still
    // ends in a null.
    std::strncpy(r.consumer, consumer.c_str(), sizeof r.consumer - 1);
    r.config.flags = GPIO_V2_LINE_FLAG_OUTPUT;
    r.config.num_attrs = 2;
    r.config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_FLAGS;
    // These flags replace the default ones for the masked lines, they do not add to them.
    // ACTIVE_LOW makes an input read 1 while its pin is low.
    r.config.attrs[0].attr.flags = GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_ACTIVE_LOW |
                                   (request.pull_up ? GPIO_V2_LINE_FLAG_BIAS_PULL_UP : 0);
    r.config.attrs[0].mask = kInputs;
    r.config.attrs[1].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
    r.config.attrs[1].attr.values = request.values;
    r.config.attrs[1].mask = kOutputs;
    const int error = Ioctl(chip, GPIO_V2_GET_LINE_IOCTL, &r);
    if (error < 0) return error;
    ::fcntl(r.fd, F_SETFD, FD_CLOEXEC);
    return r.fd;
  }
  int Get(int request) override {
    gpio_v2_line_values values{};
    values.mask = kOutputs | kInputs;
    const int error = Ioctl(request, GPIO_V2_LINE_GET_VALUES_IOCTL, &values);
    // Outputs are in bits 0-7 and inputs in bits 8-15: the first input alone active gives 0x0100.
    // At most 16 bits are set, so a value is never negative and cannot be taken for an error.
    return error < 0 ? error : static_cast<int>(values.bits & 0xFFFF);
  }
  int Set(int request, uint8_t bits) override {
    gpio_v2_line_values values{};
    values.bits = bits;
    // Only outputs are in the mask, since the kernel refuses to set a line requested as input.
    // With `bits` 0x81 the first and eighth offsets go to 1 and the other six to 0.
    values.mask = kOutputs;
    const int error = Ioctl(request, GPIO_V2_LINE_SET_VALUES_IOCTL, &values);
    return error < 0 ? error : 0;
  }
  void Release(int request) override {
    // A request with a link lives on in the keeper, which holds its levels; one without a link has
    // no such copy, and closing it gives the lines back.
    auto link = links_.find(request);
    if (link != links_.end()) {
      ::close(link->second);
      links_.erase(link);
    }
    ::close(request);
  }

  Handover TakeOver(int chip, const std::string& dir, const PortLines& lines) override {
    Handover h;
    const int conn = ConnectKeeper(dir, chips_.at(chip).name);
    if (conn < 0) {
      // A refused connection means a socket file left by a dead keeper, so it is told like no
      // keeper at all. Errors in `h` are positive errno values, unlike the negative returns
      // elsewhere.
      h.error = conn == -ECONNREFUSED ? ENOENT : -conn;
      return h;
    }
    std::string answer;
    int fd = -1;
    int error = SendToKeeper(conn, "take " + std::to_string(::getpid()) + " " + LinesText(lines));
    if (error == 0) error = ReceiveFromKeeper(conn, answer, &fd, 3000);
    // A request is taken only when the word, the descriptor and readable offsets all came;
    // otherwise both descriptors are closed below. The 6 skips "given ".
    if (error == 0 && answer.rfind("given ", 0) == 0 && fd >= 0 &&
        ParseLines(answer.substr(6), h.offsets)) {
      h.request = fd;
      links_[fd] = conn;
      return h;
    }
    if (fd >= 0) ::close(fd);
    ::close(conn);
    if (error != 0) {
      h.error = -error;
    } else if (answer.rfind("busy ", 0) == 0) {
      // At least 1, so that a pid that does not parse still leaves the lines marked busy.
      h.busy_pid = std::max(1, std::atoi(answer.c_str() + 5));
    } else if (answer != "none") {
      h.error = EPROTO;
    }
    return h;
  }

  int Keep(int chip, const std::string& dir, int request, const PortLines& lines) override {
    const std::string name = chips_.at(chip).name;
    const std::string message = "keep " + std::to_string(::getpid()) + " " + LinesText(lines);
    int error = 0;
    // A keeper that was ending as we came is started afresh, once.
    for (int attempt = 0; attempt < 2; ++attempt) {
      int conn = ConnectKeeper(dir, name);
      // Both errors mean that no keeper runs: no socket file, or one whose process has died.
      if (conn == -ENOENT || conn == -ECONNREFUSED) {
        error = StartKeeper(dir, name);
        if (error < 0) return error;
        conn = ConnectKeeper(dir, name);
      }
      if (conn < 0) return conn;
      std::string answer;
      // A copy of the descriptor goes out; the program goes on using its own, and both stand for
      // the same request.
      error = SendToKeeper(conn, message, request);
      if (error == 0) error = ReceiveFromKeeper(conn, answer, nullptr, 3000);
      if (error == 0 && answer == "ok") {
        links_[request] = conn;
        return 0;
      }
      ::close(conn);
      // The keeper answered, but not with "ok". Asking again would bring the same answer, so only
      // a failed exchange gets the second attempt.
      if (error == 0) return -EPROTO;
    }
    return error;
  }

 private:
  std::map<int, ChipInfo> chips_;
  std::map<int, int> links_;  // a request's connection to the keeper
  std::optional<std::set<std::string>> hogs_;
};

}  // namespace

// One object serves all callers, so a handle got through one call is known to the next; it is made
// at the first use.
GpioCalls& RealGpio() {
  static RealGpioCalls gpio;
  return gpio;
}

}  // namespace platform::linux_os
