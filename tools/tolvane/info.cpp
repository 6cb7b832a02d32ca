#include "tools/tolvane/info.h"

#include <ostream>
#include <stdexcept>
#include <string>

#include "platform/linux/port/backends.h"
#include "platform/linux/port/gpio.h"
#include "platform/linux/port/sim_port.h"
#include "textconv/hex_util.h"
#include "tools/common/tool_args.h"

namespace {

using namespace platform::linux_os;

void Parports(std::ostream& out) {
  out << "Parallel ports:\n";
  const std::vector<ParportInfo> ports = ListParports();
  if (ports.empty()) out << "  none (the kernel lists none in /proc/sys/dev/parport)\n";
  for (const ParportInfo& p : ports) {
    out << "  " << p.device << " at " << (p.base ? "0x" + WORD2hex(*p.base) : "an unknown address")
        << "\n    ppdev: "
        << (p.ppdev_refused.empty() ? "permitted" : "refused, " + p.ppdev_refused)
        << "\n    direct I/O: "
        << (p.direct_refused.empty() ? "permitted" : "refused, " + p.direct_refused) << "\n";
  }
}

void Chips(std::ostream& out) {
  out << "GPIO chips:\n";
  const std::vector<GpioChipInfo> chips = ListGpioChips();
  if (chips.empty()) out << "  none\n";
  for (const GpioChipInfo& c : chips) {
    out << "  " << c.path;
    if (!c.refused.empty()) {
      out << ": does not open (" << c.refused << ")\n";
      continue;
    }
    out << ": " << c.info.name << (c.info.label.empty() ? "" : " [" + c.info.label + "]") << ", "
        << c.info.lines << " lines\n";
  }
}

// The state files of <runtime dir>/sim, each opened as pinboard opens it;
// the directory is not made when missing.
void SimPorts(const Settings& settings, std::ostream& out) {
  const std::string dir = settings.runtime_dir + "/sim";
  out << "Simulated ports (" << dir << "):\n";
  bool any = false;
  for (const std::string& name : RealOs().ListDir(dir)) {
    const std::optional<uint16_t> base = ParseIoAddress("0x" + name);
    if (name.size() != 4 || !base || WORD2hex(*base) != name) continue;
    any = true;
    try {
      const std::unique_ptr<SimPort> port = SimPort::Open(settings.runtime_dir, *base);
      out << "  " << name << ": outputs high: " << tool_args::PinList(port->Data(), 2)
          << "; inputs grounded: " << tool_args::PinList(port->Pins().grounded, 10) << "\n";
    } catch (const std::runtime_error& e) {
      out << "  " << name << ": " << e.what() << "\n";
    }
  }
  if (!any) out << "  none\n";
}

void Backends(const Settings& settings, std::ostream& out) {
  out << "Backends now (TOLVANE_BACKEND=" << settings.backend << "):\n";
  for (const auto& [name, base] :
       {std::pair{"LPT1", 0x378}, std::pair{"LPT2", 0x278}, std::pair{"LPTM", 0x3BC}}) {
    const PortProbe probe = ProbePort(settings, static_cast<uint16_t>(base));
    out << "  " << name << " (" << WORD2hex(static_cast<uint16_t>(base))
        << "): " << (probe.refused ? "refused" : probe.backend);
    for (const std::string& line : probe.lines) out << "\n    " << VisibleText(line);
    out << "\n";
  }
}

}  // namespace

int ShowInfo(const Settings& settings, std::ostream& out) {
  Parports(out);
  Chips(out);
  SimPorts(settings, out);
  Backends(settings, out);
  return 0;
}

int ReleaseKept(const Settings&, std::ostream& out, std::ostream&) {
  out << "no gpio lines are kept\n";
  return 0;
}
