// The trace: a VCD (IEEE 1364 value change dump) of every port access and
// every tone. Each change reaches the file in one write(2), so that the file
// is whole at every moment the program can end, a signal included.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/linux/linux_parts.h"
#include "platform/runtime.h"

namespace platform::linux_os {
namespace {

// Identifier codes of the variables, one letter each (no '$' or '#', which
// some readers take for keywords or times); a register's bits take
// consecutive letters from its first.
constexpr char kData0 = 'A';       // data0 ... data7: A-H
constexpr char kControl0 = 'I';    // control0 ... control3: I-L
constexpr char kStatus3 = 'M';     // status3 ... status7: M-Q
constexpr char kControlIn0 = 'R';  // controlin0 ... controlin3: R-U
constexpr char kWrData = 'V';
constexpr char kWrControl = 'W';
constexpr char kRdStatus = 'X';
constexpr char kRdControl = 'Y';
constexpr char kTone = 'Z';
constexpr char kSpeakerHz = 'a';

class VcdTrace : public Trace {
 public:
  VcdTrace(int fd, const Clock& clock, NoticeFn notice)
      : fd_(fd), clock_(clock), notice_(std::move(notice)) {
    std::string header =
        "$version tolvane trace $end\n"
        "$timescale 1 us $end\n"
        "$scope module port $end\n";
    auto var = [&header](const char* kind, int width, char code, const std::string& name) {
      header += std::string("$var ") + kind + " " + std::to_string(width) + " " + code + " " +
                name + " $end\n";
    };
    for (int i = 0; i < 8; ++i)
      var("wire", 1, static_cast<char>(kData0 + i), "data" + std::to_string(i));
    for (int i = 0; i < 4; ++i) {
      var("wire", 1, static_cast<char>(kControl0 + i), "control" + std::to_string(i));
    }
    for (int i = 3; i < 8; ++i) {
      var("wire", 1, static_cast<char>(kStatus3 + i - 3), "status" + std::to_string(i));
    }
    for (int i = 0; i < 4; ++i) {
      var("wire", 1, static_cast<char>(kControlIn0 + i), "controlin" + std::to_string(i));
    }
    var("wire", 1, kWrData, "wr_data");
    var("wire", 1, kWrControl, "wr_control");
    var("wire", 1, kRdStatus, "rd_status");
    var("wire", 1, kRdControl, "rd_control");
    var("wire", 1, kTone, "tone");
    var("real", 64, kSpeakerHz, "speaker_hz");
    header += "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
    // Registers not yet written or read show as 0 until their first access.
    for (char code = kData0; code <= kTone; ++code) header += std::string("0") + code + "\n";
    header += std::string("r0 ") + kSpeakerHz + "\n$end\n";
    Emit(header);
  }
  ~VcdTrace() override { ::close(fd_); }

  void DataWrite(uint8_t value) override { Access(kWrData, wr_data_, kData0, 0, 8, data_, value); }
  void ControlWrite(uint8_t value) override {
    Access(kWrControl, wr_control_, kControl0, 0, 4, control_, value);
  }
  void StatusRead(uint8_t value) override {
    Access(kRdStatus, rd_status_, kStatus3, 3, 5, status_, value);
  }
  void ControlRead(uint8_t value) override {
    Access(kRdControl, rd_control_, kControlIn0, 0, 4, control_in_, value);
  }
  void Tone(uint16_t hz) override {
    std::string change = Stamp();
    if ((hz != 0) != tone_) {
      tone_ = hz != 0;
      change += std::string(tone_ ? "1" : "0") + kTone + "\n";
    }
    if (hz != hz_) {
      hz_ = hz;
      change.append("r").append(std::to_string(hz)).append(" ").push_back(kSpeakerHz);
      change.push_back('\n');
    }
    Emit(change);
  }

 private:
  // One access: its strobe toggles, and the bits first..first+count-1 of the
  // register that changed are written, variable `code` for bit `first`.
  void Access(char strobe_code, bool& strobe, char code, int first, int count, uint8_t& shown,
              uint8_t value) {
    std::string change = Stamp();
    strobe = !strobe;
    change += std::string(strobe ? "1" : "0") + strobe_code + "\n";
    for (int i = 0; i < count; ++i) {
      const unsigned bit = 1u << (first + i);
      if (((shown ^ value) & bit) != 0) {
        change += std::string((value & bit) ? "1" : "0") + static_cast<char>(code + i) + "\n";
      }
    }
    shown = value;
    Emit(change);
  }

  // "#t" when time has moved on since the last change; time never runs backwards.
  std::string Stamp() {
    const uint64_t now = clock_.NowUs();
    if (now <= last_us_) return {};
    last_us_ = now;
    std::string stamp = std::to_string(now);
    stamp.insert(stamp.begin(), '#');
    stamp.push_back('\n');
    return stamp;
  }

  void Emit(const std::string& text) {
    if (failed_ || text.empty()) return;
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        failed_ = true;
        notice_(std::string("TOLVANE_TRACE: the trace stops here: ") + std::strerror(errno));
        return;
      }
      done += static_cast<size_t>(n);
    }
  }

  int fd_;
  const Clock& clock_;
  NoticeFn notice_;
  uint64_t last_us_ = 0;
  bool failed_ = false;
  uint8_t data_ = 0, control_ = 0, status_ = 0, control_in_ = 0;
  bool wr_data_ = false, wr_control_ = false, rd_status_ = false, rd_control_ = false;
  bool tone_ = false;
  uint16_t hz_ = 0;
};

}  // namespace

std::unique_ptr<Trace> MakeTrace(const Settings& settings, const Clock& clock, NoticeFn notice) {
  if (settings.trace.empty()) return nullptr;
  const int fd = ::open(settings.trace.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    notice("TOLVANE_TRACE: cannot create " + settings.trace + ": " + std::strerror(errno) +
           "; give a file name in a directory you can write");
    EndProgram(2);
  }
  return std::make_unique<VcdTrace>(fd, clock, std::move(notice));
}

}  // namespace platform::linux_os
