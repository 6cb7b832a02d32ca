/*
 * Polls the input byte and reports changes of the watched pins. Watch compares each look with the
 * one before and hands a change to Line, which writes it as text or JSON. The loop ends on a
 * signal, the timeout, a failed write or the wanted number of changes.
 */
#include "tools/tolvane/watch.h"

#include <time.h>

#include <cstdio>
#include <ostream>
#include <string>

#include "textconv/bit_text.h"
#include "tools/common/tool_args.h"

namespace {

constexpr uint64_t kLateLookUs = 5000;

// "2026-12-25T11:30:00.123456+01:00"
std::string WallTime() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char date[32], zone[8];
  strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  strftime(zone, sizeof zone, "%z", &local);
  const std::string z = zone;
  char text[64];
  // Splits the zone's "+0100" into "+01" and "00" to put the colon in; %06ld keeps leading zeros,
  // so 1234000 ns prints as .001234.
  std::snprintf(text, sizeof text, "%s.%06ld%s:%s", date, static_cast<long>(now.tv_nsec / 1000),
                z.substr(0, 3).c_str(), z.size() > 3 ? z.substr(3).c_str() : "00");
  return text;
}

// "[10,15]"
std::string JsonPins(uint8_t bits) {
  std::string list = "[";
  for (int n = 0; n < 8; ++n) {
    if (!(bits & (1u << n))) continue;
    if (list.size() > 1) list += ",";
    list += std::to_string(10 + n);
  }
  return list + "]";
}

void Line(const WatchOptions& options, uint64_t us, uint8_t inputs, uint8_t changed,
          std::ostream& out) {
  if (options.json) {
    out << "{\"t_us\":" << us;
    if (options.iso) out << ",\"time\":\"" << WallTime() << "\"";
    // The cast to unsigned makes the byte print as a number, not a character; endl flushes, so a
    // reader on a pipe gets each line at once.
    out << ",\"inputs\":" << unsigned{inputs} << ",\"grounded\":" << JsonPins(inputs)
        << ",\"changed\":" << JsonPins(changed) << "}" << std::endl;
    return;
  }
  if (options.iso) out << WallTime() << " ";
  out << us << " " << ByteToBits(inputs) << " grounded: " << tool_args::PinList(inputs, 10)
      << "; changed: " << tool_args::PinList(changed, 10) << std::endl;
}

}  // namespace

int Watch(const WatchOptions& options, platform::Clock& clock, const std::function<uint8_t()>& read,
          const volatile sig_atomic_t& ending_signal, std::ostream& out,
          platform::System& notices) {
  const uint64_t start = clock.NowUs();
  // The first look is only the baseline: pins already grounded give no line.
  uint8_t last = read();
  uint64_t last_look = clock.NowUs();
  unsigned seen = 0;
  for (;;) {
    if (ending_signal) return 128 + ending_signal;
    // Widened before multiplying, since a 32-bit product would wrap above 4294967 ms.
    if (options.timeout_ms && clock.NowUs() - start >= uint64_t{*options.timeout_ms} * 1000) {
      // With a count, reaching the timeout always means too few changes, hence 1.
      return !options.count && seen > 0 ? 0 : 1;
    }
    clock.PauseMs(1);
    const uint8_t inputs = read();
    const uint64_t now = clock.NowUs();
    if (now - last_look > kLateLookUs) {
      notices.ErrorLine("tolvane watch: no look at the pins for " +
                        std::to_string((now - last_look) / 1000) + " ms before " +
                        std::to_string(now) + " us: a change shorter than that may be missed");
    }
    last_look = now;
    // The mask applies to the difference, not to `last`: going from 0x01 to 0x03 with `pins` 0x01
    // gives 0 and no line.
    const uint8_t changed = static_cast<uint8_t>((inputs ^ last) & options.pins);
    last = inputs;
    if (!changed) continue;
    Line(options, now, inputs, changed, out);
    if (!out) return 0;
    // Several pins changing in one look count once; a count of 0 still ends at the first change.
    if (options.count && ++seen >= *options.count) return 0;
    if (!options.count) ++seen;
  }
}
