/*
 * Prints what the machine offers in ports and lets kept gpio lines go. ShowInfo runs four sections
 * in turn, each writing straight to `out` from a listing or probe made at that moment; the
 * sections that take settings use the same runtime directory, where the line keeper's entries and
 * the simulated ports are looked up. A chip or simulated port that does not open becomes text in
 * the report and leaves the status at 0. ReleaseLines stands apart: it acts on the keeper's lines
 * and its status tells whether some stayed.
 */
#include "tools/tolvane/info.h"

#include <ostream>
#include <stdexcept>
#include <string>

#include "platform/linux/port/backends.h"
#include "platform/linux/port/gpio.h"
#include "platform/linux/port/gpio_keeper.h"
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
    // `base` may be absent, so it is tested before it is read; an empty refusal text means
    // permitted.
    out << "  " << p.device << " at " << (p.base ? "0x" + WORD2hex(*p.base) : "an unknown address")
        << "\n    ppdev: "
        << (p.ppdev_refused.empty() ? "permitted" : "refused, " + p.ppdev_refused)
        << "\n    direct I/O: "
        << (p.direct_refused.empty() ? "permitted" : "refused, " + p.direct_refused) << "\n";
  }
}

// " (in use by process 123)", or "" between programs.
std::string Owner(const KeptLines& k) {
  // A pid of 0 marks lines that no process is using.
  return k.pid ? " (in use by process " + std::to_string(k.pid) + ")" : "";
}

// What the line keeper holds of `chip`, a line each.
void Kept(const Settings& settings, const std::string& chip, std::ostream& out) {
  // Caught per chip, so a keeper that cannot be read does not cut off the chips and sections that
  // follow.
  try {
    const std::vector<KeptLines> kept = KeptLinesOf(settings.runtime_dir, chip);
    if (kept.empty()) out << "    kept by the line keeper: none\n";
    for (const KeptLines& k : kept) out << "    kept: " << KeptText(k) << Owner(k) << "\n";
  } catch (const std::runtime_error& e) {
    out << "    kept: cannot tell (" << e.what() << ")\n";
  }
}

void Chips(const Settings& settings, std::ostream& out) {
  out << "GPIO chips:\n";
  const std::vector<GpioChipInfo> chips = ListGpioChips();
  if (chips.empty()) out << "  none\n";
  for (const GpioChipInfo& c : chips) {
    out << "  " << c.path;
    if (!c.refused.empty()) {
      out << ": does not open (" << c.refused << ")\n";
      // Without an open chip there is no name to ask the keeper about.
      continue;
    }
    out << ": " << c.info.name << (c.info.label.empty() ? "" : " [" + c.info.label + "]") << ", "
        << c.info.lines << " lines\n";
    Kept(settings, c.info.name, out);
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
    // Only names that come back unchanged from parsing and formatting count as ports: "378" parses
    // but fails on its length, and a four-character name spelled otherwise than WORD2hex does is
    // passed over too.
    if (name.size() != 4 || !base || WORD2hex(*base) != name) continue;
    // Set before the open, so a port that fails to open still keeps "none" from being printed.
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
  Chips(settings, out);
  SimPorts(settings, out);
  Backends(settings, out);
  return 0;
}

int ReleaseLines(const Settings& settings, const std::string& chip_arg, std::ostream& out,
                 std::ostream& err) {
  std::string chip;
  if (!chip_arg.empty()) {
    chip = GpioChipName(chip_arg);
    // This check must come before ReleaseKept: an empty `chip` there means every chip, so an
    // unmatched name passed on would let go of the lines of all of them.
    if (chip.empty()) {
      err << "tolvane: no gpiochip \"" << VisibleText(chip_arg) << "\" here\n";
      return 2;
    }
  }
  std::vector<KeptLines> busy;
  const std::vector<KeptLines> let_go = ReleaseKept(settings.runtime_dir, chip, busy);
  for (const KeptLines& k : let_go) out << "let go: " << KeptText(k) << "\n";
  if (let_go.empty() && busy.empty()) out << "no gpio lines are kept\n";
  for (const KeptLines& k : busy) {
    err << "tolvane: still held: " << KeptText(k) << Owner(k) << "; end that program first\n";
  }
  // One busy entry is enough for 1, even when other lines were let go.
  return busy.empty() ? 0 : 1;
}
