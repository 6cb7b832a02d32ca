// A machine for the port backends' tests: /proc/sys/dev/parport entries,
// /dev/parportN nodes with their ppdev ioctls, and I/O ports behind
// ioperm/inb/outb, each with failures to inject.
//
//   FakeOs os;
//   os.Parport(0, 0x378).open_error = EACCES;
//   os.ioperm_error = EPERM;
#pragma once

#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <sys/types.h>

#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/linux/port/os_seam.h"

namespace port_test {

class FakeOs : public platform::linux_os::OsCalls {
 public:
  struct Device {
    bool node = true;       // /dev/parportN exists
    int open_error = 0;     // open fails with this errno
    int claim_error = 0;    // PPCLAIM fails with this errno
    pid_t lock_holder = 0;  // another process holds the device's lock; -1: unknown who
    bool claimed = false;
    uint8_t data = 0, status = 0x7F, control = 0;
  };

  // parportN, listed in /proc with `base` as its base-addr (none: unreadable).
  Device& Parport(int n, std::optional<uint16_t> base) {
    const std::string name = "parport" + std::to_string(n);
    proc_names.push_back(name);
    if (base)
      files["/proc/sys/dev/parport/" + name + "/base-addr"] = std::to_string(*base) + "\t0\n";
    return devices["/dev/" + name];
  }
  // A node that /proc does not list.
  Device& Node(const std::string& path) { return devices[path]; }

  int Open(const std::string& path, int) override {
    calls.push_back("open " + path);
    auto it = devices.find(path);
    if (it == devices.end() || !it->second.node) return -ENOENT;
    if (it->second.open_error) return -it->second.open_error;
    const int fd = next_fd_++;
    fds_[fd] = path;
    return fd;
  }
  int Close(int fd) override {
    calls.push_back("close " + fds_[fd]);
    fds_.erase(fd);
    return 0;
  }
  int Ioctl(int fd, unsigned long request, void* arg) override {
    Device& d = devices[fds_.at(fd)];
    uint8_t* byte = static_cast<uint8_t*>(arg);
    switch (request) {
      case PPCLAIM:
        calls.push_back("PPCLAIM");
        if (d.claim_error) return -d.claim_error;
        d.claimed = true;
        return 0;
      case PPRELEASE:
        calls.push_back("PPRELEASE");
        d.claimed = false;
        return 0;
      default:
        break;
    }
    if (!d.claimed) return -EINVAL;  // as the kernel answers before a claim
    switch (request) {
      case PPWDATA:
        d.data = *byte;
        calls.push_back("PPWDATA " + std::to_string(*byte));
        return 0;
      case PPWCONTROL:
        d.control = *byte;
        calls.push_back("PPWCONTROL " + std::to_string(*byte));
        return 0;
      case PPRDATA:
        *byte = d.data;
        return 0;
      case PPRSTATUS:
        *byte = d.status;
        calls.push_back("PPRSTATUS");
        return 0;
      case PPRCONTROL:
        *byte = d.control;
        calls.push_back("PPRCONTROL");
        return 0;
      default:
        return -ENOTTY;
    }
  }
  int Fcntl(int fd, int command, struct flock* lock) override {
    const Device& d = devices[fds_.at(fd)];
    if (command == F_SETLK) {
      calls.push_back("lock");
      return d.lock_holder ? -EAGAIN : 0;
    }
    if (command == F_GETLK) {
      if (d.lock_holder > 0) {
        lock->l_type = F_WRLCK;
        lock->l_pid = d.lock_holder;
      } else {
        lock->l_type = F_UNLCK;  // the holder went away meanwhile
      }
      return 0;
    }
    return -EINVAL;
  }
  int Ioperm(unsigned long from, unsigned long count, int on) override {
    calls.push_back("ioperm " + std::to_string(from) + " " + std::to_string(count) + " " +
                    std::to_string(on));
    if (ioperm_error) return -ioperm_error;
    for (unsigned long a = from; a < from + count; ++a) {
      if (on) {
        granted.insert(static_cast<uint16_t>(a));
      } else {
        granted.erase(static_cast<uint16_t>(a));
      }
    }
    return 0;
  }
  uint8_t Inb(uint16_t address) override {
    if (!granted.count(address)) ungranted_access = true;
    calls.push_back("inb " + std::to_string(address));
    return io[address];
  }
  void Outb(uint8_t value, uint16_t address) override {
    if (!granted.count(address)) ungranted_access = true;
    calls.push_back("outb " + std::to_string(address) + " " + std::to_string(value));
    io[address] = value;
  }
  std::optional<std::string> ReadFile(const std::string& path) override {
    auto it = files.find(path);
    if (it == files.end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::string> ListDir(const std::string& path) override {
    if (path == "/proc/sys/dev/parport") return proc_names;
    return {};
  }

  int OpenFds() const { return static_cast<int>(fds_.size()); }
  bool Called(const std::string& call) const {
    for (const std::string& c : calls) {
      if (c == call) return true;
    }
    return false;
  }
  bool AnyCallStarting(const std::string& prefix) const {
    for (const std::string& c : calls) {
      if (c.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

  std::map<std::string, Device> devices;
  std::vector<std::string> proc_names{"default"};
  std::map<std::string, std::string> files;
  int ioperm_error = 0;
  std::set<uint16_t> granted;
  std::map<uint16_t, uint8_t> io;
  bool ungranted_access = false;  // an inb or outb before ioperm granted it
  std::vector<std::string> calls;

 private:
  int next_fd_ = 10;
  std::map<int, std::string> fds_;
};

}  // namespace port_test
