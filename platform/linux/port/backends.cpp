#include "platform/linux/port/backends.h"

#include <linux/ppdev.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "platform/linux/port/gpio.h"
#include "platform/linux/port/registers.h"
#include "platform/linux/port/sim_port.h"
#include "platform/port_model.h"
#include "platform/runtime.h"
#include "textconv/hex_util.h"

namespace platform::linux_os {

bool IsParportDevice(const std::string& text) {
  const std::string prefix = "/dev/parport";
  if (text.size() <= prefix.size() || text.size() > prefix.size() + 3) return false;
  if (text.compare(0, prefix.size(), prefix) != 0) return false;
  return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(prefix.size()), text.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<uint16_t> ParseIoAddress(const std::string& text) {
  if (text.size() < 3 || text.size() > 6 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) {
    return std::nullopt;
  }
  unsigned value = 0;
  for (size_t i = 2; i < text.size(); ++i) {
    const char c = text[i];
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * 16 + digit;
  }
  if (value == 0 || value > 0xFFFD) return std::nullopt;
  return static_cast<uint16_t>(value);
}

namespace {

constexpr const char* kProcParport = "/proc/sys/dev/parport";
constexpr const char* kGroupRemedy = "join group lp (sudo adduser $USER lp) and log in again";
constexpr const char* kPinLimit =
    "pins 14, 16 and 17 cannot be read this way (direct I/O as root reads all eight inputs)";

[[noreturn]] void Fail(const NoticeFn& notice, const std::string& line) {
  notice(line);
  EndProgram(2);
}

std::string ErrorText(int error) {
  return std::strerror(error);
}

// A port the kernel knows: /proc/sys/dev/parport/parportN and its base address.
struct KnownPort {
  std::string device;  // /dev/parportN
  std::optional<uint16_t> base;
};

std::optional<uint16_t> BaseAddressOf(OsCalls& os, const std::string& name) {
  const std::optional<std::string> text =
      os.ReadFile(std::string(kProcParport) + "/" + name + "/base-addr");
  if (!text) return std::nullopt;
  // "888\t1912\n": the first number is the base of the standard registers.
  const char* begin = text->c_str();
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(begin, &end, 0);
  if (end == begin || errno != 0 || value == 0 || value > 0xFFFD) return std::nullopt;
  return static_cast<uint16_t>(value);
}

std::vector<KnownPort> KnownPorts(OsCalls& os) {
  std::vector<std::string> names = os.ListDir(kProcParport);
  names.erase(std::remove_if(names.begin(), names.end(),
                             [](const std::string& n) { return !IsParportDevice("/dev/" + n); }),
              names.end());
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  std::vector<KnownPort> ports;
  for (const std::string& name : names) ports.push_back({"/dev/" + name, BaseAddressOf(os, name)});
  return ports;
}

// What the program's base address stands for on this machine.
struct Target {
  uint16_t base = 0;                // as the program chose it
  std::string name;                 // "LPT1 (0378)"
  std::string setting;              // "TOLVANE_LPT1", empty for an address outside the table
  std::string value;                // the setting's value, empty when unset
  bool given = false;               // the setting says where the port is
  std::string device;               // the /dev/parportN behind it, empty when none is known
  std::optional<uint16_t> address;  // its I/O address, when known
  std::vector<KnownPort> known;

  // Whether the kernel lists `device` among its ports.
  bool Listed() const {
    return std::any_of(known.begin(), known.end(),
                       [this](const KnownPort& k) { return k.device == device; });
  }
};

// `list_known`: look up the ports the kernel knows (every backend but the
// simulated port needs them, for its device or its messages).
Target Resolve(const Settings& settings, uint16_t base, OsCalls& os, bool list_known) {
  Target t;
  t.base = base;
  std::string value;
  const char* lpt = nullptr;
  if (base == 0x378) {
    lpt = "LPT1";
    value = settings.lpt1;
  } else if (base == 0x278) {
    lpt = "LPT2";
    value = settings.lpt2;
  } else if (base == 0x3BC) {
    lpt = "LPTM";
    value = settings.lptm;
  }
  if (lpt) t.setting = std::string("TOLVANE_") + lpt;
  t.value = value;
  t.given = !value.empty();
  // "LPT1 (0378)", "LPT1 (0378, TOLVANE_LPT1=0xD010)"
  if (lpt) t.name.append(lpt).append(" ");
  t.name.append("(").append(WORD2hex(base));
  if (t.given) t.name.append(", ").append(t.setting).append("=").append(value);
  t.name.append(")");
  if (list_known) t.known = KnownPorts(os);
  if (IsParportDevice(value)) {
    t.device = value;
    for (const KnownPort& k : t.known) {
      if (k.device == value) t.address = k.base;
    }
    return t;
  }
  t.address = value.empty() ? std::optional<uint16_t>(base) : ParseIoAddress(value);
  for (const KnownPort& k : t.known) {
    if (k.base && k.base == t.address && t.device.empty()) t.device = k.device;
  }
  return t;
}

// "; ports found: /dev/parport0 at 0xD010; set TOLVANE_LPT1=/dev/parport0 to
// use it" where the machine has ports, else "".
std::string PortsFoundText(const Target& t) {
  if (t.known.empty()) return {};
  std::string text = "; ports found:";
  for (const KnownPort& k : t.known) {
    text += " " + k.device + (k.base ? " at 0x" + WORD2hex(*k.base) : "");
  }
  if (!t.setting.empty())
    text += "; set " + t.setting + "=" + t.known.front().device + " to use it";
  return text;
}

// "no parallel port at LPT1 (0378)" and, where the machine has ports
// elsewhere, which they are and how to use one.
std::string NoPortText(const Target& t) {
  return "no parallel port at " + t.name + PortsFoundText(t);
}

// A device node that stands for no parallel port: which ones do, and where
// the kernel lists them.
std::string NotAPortText(const Target& t, const std::string& device, int error) {
  return device + " is not a parallel port (" + std::strerror(error) + ")" +
         (t.known.empty() ? "; this machine has none (the kernel lists them in " +
                                std::string(kProcParport) + ")"
                          : PortsFoundText(t) + " (the kernel lists them in " +
                                std::string(kProcParport) + ")");
}

// /dev/parportN opened, locked against the kit's other programs, and claimed
// for as long as it lives.
class DeviceClaim {
 public:
  enum class Outcome { kClaimed, kMissing, kDenied, kNotAPort };

  // Opens and claims `device`. A missing node, a permission refused or a node
  // with no port behind it (*error says why) are for the caller to judge; a port
  // in use or held by another driver ends the program. `listed`: the kernel
  // lists the device among its ports.
  static Outcome Claim(OsCalls& os, const std::string& device, bool listed, const NoticeFn& notice,
                       std::unique_ptr<DeviceClaim>& claim, int* error = nullptr) {
    int ignored = 0;
    if (error == nullptr) error = &ignored;
    const int fd = os.Open(device, O_RDWR);
    if (fd == -ENOENT) return Outcome::kMissing;
    if (fd == -ENODEV || fd == -ENXIO) {
      *error = -fd;
      return Outcome::kNotAPort;
    }
    if (fd == -EACCES || fd == -EPERM) return Outcome::kDenied;
    if (fd < 0) Fail(notice, "cannot open " + device + ": " + ErrorText(-fd));
    claim.reset(new DeviceClaim(os, fd));

    // PPCLAIM waits while another process holds the port; the kit's programs
    // hold this lock first, so a second one is told at once instead.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const int locked = os.Fcntl(fd, F_SETLK, &lock);
    if (locked == -EAGAIN || locked == -EACCES) {
      struct flock holder {};
      holder.l_type = F_WRLCK;
      holder.l_whence = SEEK_SET;
      const bool known = os.Fcntl(fd, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK;
      claim.reset();
      Fail(notice, device + ": port in use by " +
                       (known ? "process " + std::to_string(holder.l_pid) : "another program") +
                       "; end that program first");
    }
    const int claimed = os.Ioctl(fd, PPCLAIM, nullptr);
    // Another kind of device answers PPCLAIM with ENOTTY or EINVAL; ppdev with
    // ENXIO when no port of the kernel's stands behind the node.
    if (claimed == -ENOTTY || claimed == -EINVAL || (claimed == -ENXIO && !listed)) {
      claim.reset();
      *error = -claimed;
      return Outcome::kNotAPort;
    }
    if (claimed < 0) {
      claim.reset();
      if (claimed == -ENXIO || claimed == -EBUSY) {
        Fail(notice, device + ": port busy, held by another driver (" + ErrorText(-claimed) +
                         "); unload it (sudo rmmod lp) or stop the print service");
      }
      Fail(notice, "cannot claim " + device + ": " + ErrorText(-claimed));
    }
    claim->claimed_ = true;
    return Outcome::kClaimed;
  }

  ~DeviceClaim() {
    if (claimed_) os_.Ioctl(fd_, PPRELEASE, nullptr);
    os_.Close(fd_);
  }
  DeviceClaim(const DeviceClaim&) = delete;
  DeviceClaim& operator=(const DeviceClaim&) = delete;

  int fd() const { return fd_; }

 private:
  DeviceClaim(OsCalls& os, int fd) : os_(os), fd_(fd) {}
  OsCalls& os_;
  int fd_;
  bool claimed_ = false;
};

// ppdev: the data and status registers as they are; control reads give the
// kernel's copy of the last value written, and writes reach bits 0-3 only.
class PpdevRegisters : public Registers {
 public:
  PpdevRegisters(OsCalls& os, std::unique_ptr<DeviceClaim> claim)
      : os_(os), claim_(std::move(claim)) {}
  void Write(int offset, uint8_t value) override {
    if (offset == kDataRegister) os_.Ioctl(claim_->fd(), PPWDATA, &value);
    if (offset == kControlRegister) {
      uint8_t low = value & 0x0F;
      os_.Ioctl(claim_->fd(), PPWCONTROL, &low);
    }
  }
  uint8_t Read(int offset) override {
    uint8_t value = 0xFF;
    const unsigned long request = offset == kDataRegister     ? PPRDATA
                                  : offset == kStatusRegister ? PPRSTATUS
                                                              : PPRCONTROL;
    os_.Ioctl(claim_->fd(), request, &value);
    return value;
  }

 private:
  OsCalls& os_;
  std::unique_ptr<DeviceClaim> claim_;
};

// Direct I/O on the three registers, granted by ioperm. Control bit 5 (the
// data lines' direction) is never set, so pins 2-9 always drive.
class DirectRegisters : public Registers {
 public:
  DirectRegisters(OsCalls& os, uint16_t address, std::unique_ptr<DeviceClaim> claim)
      : os_(os), address_(address), claim_(std::move(claim)) {}
  ~DirectRegisters() override { os_.Ioperm(address_, 3, 0); }
  void Write(int offset, uint8_t value) override {
    if (offset == kControlRegister) value &= static_cast<uint8_t>(~0x20);
    os_.Outb(value, static_cast<uint16_t>(address_ + offset));
  }
  uint8_t Read(int offset) override { return os_.Inb(static_cast<uint16_t>(address_ + offset)); }

 private:
  OsCalls& os_;
  uint16_t address_;
  std::unique_ptr<DeviceClaim> claim_;
};

class PortChooser {
 public:
  // `probe`: find the backend as Attach would, but open no simulated port and
  // request no gpio line; a real port is claimed and let go with the registers.
  PortChooser(const Settings& settings, NoticeFn notice, OsCalls& os, GpioCalls& gpio,
              bool probe = false)
      : settings_(settings), notice_(std::move(notice)), os_(os), gpio_(gpio), probe_(probe) {}

  // The backend Choose ended on: "sim", "ppdev", "direct" or "gpio".
  const std::string& backend() const { return backend_; }

  std::unique_ptr<Registers> Choose(uint16_t base) {
    // The simulated port lists no directory: the C library's code for it is
    // 64 KiB of pages that a start on it would fetch for nothing.
    t_ = Resolve(settings_, base, os_, settings_.backend != "sim");
    if (settings_.backend == "sim") return Sim();
    // The user named the lines: under auto too, lines that cannot be had end the program.
    if (settings_.backend == "gpio" || (settings_.backend == "auto" && IsGpioForm(t_.value))) {
      return Gpio();
    }
    if (IsGpioForm(t_.value)) {
      Fail(notice_, settings_.backend + ": " + t_.setting +
                        " names gpio lines; use TOLVANE_BACKEND=gpio or auto for them");
    }
    if (settings_.backend == "ppdev") return Ppdev();
    if (settings_.backend == "direct") return Direct();
    return Auto();
  }

 private:
  std::unique_ptr<Registers> Sim() {
    backend_ = "sim";
    if (probe_) return nullptr;
    try {
      return SimPort::Open(EnsureRuntimeDir(settings_), t_.base);
    } catch (const std::runtime_error& e) {
      Fail(notice_, e.what());
    }
  }

  // The simulated port, and once it is open the line that says why.
  std::unique_ptr<Registers> SimSaying(const std::string& why) {
    std::unique_ptr<Registers> registers = Sim();
    notice_(why);
    return registers;
  }

  std::unique_ptr<Registers> Gpio() {
    if (!IsGpioForm(t_.value)) {
      const std::string setting = t_.setting.empty() ? "TOLVANE_LPT1" : t_.setting;
      Fail(notice_, "gpio: " +
                        (t_.setting.empty() ? "no setting names the lines of port " + t_.name
                                            : t_.setting + " names no gpio lines") +
                        "; set " + setting + "=gpio:CHIP:OUT:IN, such as " + setting +
                        "=gpio:gpiochip0:17,18,27,22,23,24,25,4:5,6,13,19,26,12,16,20");
    }
    backend_ = "gpio";
    if (probe_) return nullptr;
    return OpenGpio(t_.setting, t_.value, t_.name, settings_.runtime_dir, notice_, gpio_);
  }

  std::unique_ptr<Registers> Ppdev() {
    if (t_.device.empty()) {
      Fail(notice_,
           "ppdev: " + NoPortText(t_) + "; choose TOLVANE_BACKEND=sim for the simulated port");
    }
    std::unique_ptr<DeviceClaim> claim;
    int error = 0;
    switch (DeviceClaim::Claim(os_, t_.device, t_.Listed(), notice_, claim, &error)) {
      case DeviceClaim::Outcome::kMissing:
        Fail(notice_, "ppdev: " + t_.device + " is missing; " +
                          (t_.given ? "check " + t_.setting + ", or " : std::string()) +
                          "load the driver (sudo modprobe ppdev)");
      case DeviceClaim::Outcome::kDenied:
        Fail(notice_, "ppdev: permission denied on " + t_.device + "; " + kGroupRemedy);
      case DeviceClaim::Outcome::kNotAPort:
        Fail(notice_, "ppdev: " + NotAPortText(t_, t_.device, error));
      case DeviceClaim::Outcome::kClaimed:
        break;
    }
    backend_ = "ppdev";
    notice_("Port " + t_.name + " through ppdev on " + t_.device + ": " + kPinLimit);
    return std::make_unique<PpdevRegisters>(os_, std::move(claim));
  }

  // ioperm, and the port's ppdev device claimed too where there is one.
  // Returns 0, or the -errno of ioperm.
  int TryDirect(std::unique_ptr<Registers>& registers) {
    const uint16_t address = *t_.address;
    const int granted = os_.Ioperm(address, 3, 1);
    if (granted < 0) return granted;
    std::unique_ptr<DeviceClaim> claim;
    if (!t_.device.empty()) {
      // As root a denied or missing node leaves only the kernel's own drivers to fear.
      try {
        DeviceClaim::Claim(os_, t_.device, t_.Listed(), notice_, claim);
      } catch (...) {
        os_.Ioperm(address, 3, 0);
        throw;
      }
    }
    registers = std::make_unique<DirectRegisters>(os_, address, std::move(claim));
    backend_ = "direct";
    return 0;
  }

  std::unique_ptr<Registers> Direct() {
    if (!t_.address) {
      Fail(notice_, "direct: cannot tell the I/O address of " + t_.device + "; set " + t_.setting +
                        " to its address, such as 0xD010");
    }
    std::unique_ptr<Registers> registers;
    const int error = TryDirect(registers);
    if (error == -ENOSYS) {
      // Without I/O ports (every machine but x86) a port the kernel lists is
      // reached through ppdev; where it lists none (a Raspberry Pi), GPIO lines
      // are what the machine has.
      const std::string lines =
          t_.setting.empty() ? std::string() : " with " + t_.setting + "=gpio:CHIP:OUT:IN";
      Fail(notice_, "direct: " + DirectRefusedText(ENOSYS) + "; use TOLVANE_BACKEND=" +
                        (t_.known.empty() ? "gpio" + lines : std::string("ppdev")));
    }
    if (error < 0) {
      Fail(notice_, "direct: " + DirectRefusedText(-error) +
                        "; run as root (CAP_SYS_RAWIO), or use TOLVANE_BACKEND=ppdev");
    }
    return registers;
  }

  // direct where permitted, else ppdev, else the simulated port; a line says
  // why whenever the end is not a real port with all eight inputs. Direct I/O
  // is only tried on a port the kernel knows or the settings name, never on
  // an address where nothing may answer.
  std::unique_ptr<Registers> Auto() {
    const bool port_known = !t_.device.empty() || t_.given;
    int direct_error = 0;
    if (port_known && t_.address) {
      std::unique_ptr<Registers> registers;
      direct_error = TryDirect(registers);
      if (direct_error == 0) return registers;
    }
    if (t_.device.empty() && t_.given && direct_error < 0) {
      // The setting gave an address: the port may well be there, but direct
      // I/O on it was refused.
      return SimSaying(
          "Port " + t_.name + ": " + DirectRefusedText(-direct_error) +
          ": using the simulated port" + PortsFoundText(t_) + "; for the real port " +
          (direct_error == -ENOSYS ? std::string() : "run as root (CAP_SYS_RAWIO), or ") + "set " +
          t_.setting + " to its /dev/parportN for ppdev");
    }
    if (t_.device.empty()) {
      return SimSaying(Capital(NoPortText(t_)) + ": using the simulated port (see pinboard)");
    }
    std::unique_ptr<DeviceClaim> claim;
    int error = 0;
    switch (DeviceClaim::Claim(os_, t_.device, t_.Listed(), notice_, claim, &error)) {
      case DeviceClaim::Outcome::kMissing:
        return SimSaying(t_.device +
                         " is missing: using the simulated port; for the real port load the "
                         "driver (sudo modprobe ppdev)");
      case DeviceClaim::Outcome::kDenied:
        return SimSaying("Permission denied on " + t_.device +
                         ": using the simulated port; for the real port " + kGroupRemedy);
      case DeviceClaim::Outcome::kNotAPort:
        return SimSaying(NotAPortText(t_, t_.device, error) + ": using the simulated port");
      case DeviceClaim::Outcome::kClaimed:
        break;
    }
    backend_ = "ppdev";
    notice_("Port " + t_.name + " through ppdev on " + t_.device + ": " + kPinLimit);
    return std::make_unique<PpdevRegisters>(os_, std::move(claim));
  }

  // Why ioperm refused the port's registers: "I/O ports 0378-037A refused
  // (Operation not permitted)", or that the machine has no direct I/O.
  std::string DirectRefusedText(int error) const {
    if (error == ENOSYS) {
      return "no direct I/O on this machine (" + ErrorText(ENOSYS) +
             "; it needs x86 and a kernel that allows ioperm)";
    }
    return "I/O ports " + WORD2hex(*t_.address) + "-" +
           WORD2hex(static_cast<uint16_t>(*t_.address + 2)) + " refused (" + ErrorText(error) + ")";
  }

  static std::string Capital(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
      text[0] = static_cast<char>(text[0] - 32);
    return text;
  }

  const Settings& settings_;
  NoticeFn notice_;
  OsCalls& os_;
  GpioCalls& gpio_;
  bool probe_;
  Target t_;
  std::string backend_;
};

// The port as the program sees it: absolute addresses, opened at Attach.
class ChosenPort : public Port {
 public:
  ChosenPort(const Settings& settings, NoticeFn notice, OsCalls& os, GpioCalls& gpio)
      : settings_(settings), notice_(std::move(notice)), os_(os), gpio_(gpio) {}

  void Attach(uint16_t base) override {
    base_ = base;
    PortChooser chooser(settings_, notice_, os_, gpio_);
    registers_ = chooser.Choose(base);
    backend_ = chooser.backend();
  }
  [[gnu::hot]] void PortOut(uint16_t address, uint8_t value) override {
    if (const int offset = Offset(address); offset >= 0) registers_->Write(offset, value);
  }
  [[gnu::hot]] uint8_t PortIn(uint16_t address) override {
    const int offset = Offset(address);
    return offset >= 0 ? registers_->Read(offset) : 0xFF;
  }
  KnownRegisters Known() const { return registers_ ? registers_->Known() : KnownRegisters{}; }
  const std::string& backend() const { return backend_; }

 private:
  // The register of an address of the attached port, or -1.
  int Offset(uint16_t address) const {
    const int offset = address - base_;
    return registers_ && offset >= 0 && offset <= kControlRegister ? offset : -1;
  }

  // What every register access reads first, in one cache line; the settings
  // (over a kilobyte) after.
  int base_ = 0;
  std::unique_ptr<Registers> registers_;
  const Settings settings_;
  NoticeFn notice_;
  OsCalls& os_;
  GpioCalls& gpio_;
  std::string backend_;
};

}  // namespace

std::unique_ptr<Port> MakePortWith(const Settings& settings, NoticeFn notice, OsCalls& os,
                                   GpioCalls& gpio) {
  return std::make_unique<ChosenPort>(settings, std::move(notice), os, gpio);
}

std::string BackendOf(Port& port) {
  const auto* chosen = dynamic_cast<const ChosenPort*>(&UntracedPort(port));
  return chosen ? chosen->backend() : std::string();
}

PortProbe ProbePort(const Settings& settings, uint16_t base, OsCalls& os, GpioCalls& gpio) {
  PortProbe probe;
  PortChooser chooser(
      settings, [&probe](const std::string& line) { probe.lines.push_back(line); }, os, gpio, true);
  try {
    chooser.Choose(base);
    probe.backend = chooser.backend();
  } catch (const ProgramEnd&) {
    probe.refused = true;
  }
  return probe;
}

std::vector<ParportInfo> ListParports(OsCalls& os) {
  std::vector<ParportInfo> list;
  for (const KnownPort& k : KnownPorts(os)) {
    ParportInfo info{k.device, k.base, {}, {}};
    const int fd = os.Open(k.device, O_RDWR);
    if (fd >= 0) {
      os.Close(fd);
    } else if (fd == -EACCES || fd == -EPERM) {
      info.ppdev_refused = "permission denied; " + std::string(kGroupRemedy);
    } else if (fd == -ENOENT) {
      info.ppdev_refused = "no device node; load the driver (sudo modprobe ppdev)";
    } else {
      info.ppdev_refused = ErrorText(-fd);
    }
    if (!k.base) {
      info.direct_refused = "its I/O address is not known";
    } else if (const int granted = os.Ioperm(*k.base, 3, 1); granted == 0) {
      os.Ioperm(*k.base, 3, 0);
    } else if (granted == -ENOSYS) {
      info.direct_refused = "no direct I/O on this machine (it needs x86)";
    } else {
      info.direct_refused = ErrorText(-granted) + "; run as root (CAP_SYS_RAWIO)";
    }
    list.push_back(info);
  }
  return list;
}

KnownRegisters KnownRegistersOf(Port& port) {
  const auto* chosen = dynamic_cast<const ChosenPort*>(&port);
  return chosen ? chosen->Known() : KnownRegisters{};
}

std::unique_ptr<Port> MakePort(const Settings& settings, NoticeFn notice) {
  return MakePortWith(settings, std::move(notice), RealOs());
}

}  // namespace platform::linux_os
