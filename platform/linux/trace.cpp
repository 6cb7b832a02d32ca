// The trace: a VCD (IEEE 1364 value change dump) of every port access and
// every tone. Each change reaches the file in one write(2), so that the file
// is whole at every moment the program can end, a signal included; a change
// that reaches it only in part (a full disk) is cut off again, and the trace
// ends there, on its last whole change. The
// ending and stop signals are held while a change is written, so that the
// signal handlers, which close a sounding tone, always write after it.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/linux/linux_parts.h"
#include "platform/linux/own_file.h"
#include "platform/port_model.h"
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
constexpr char kSame0 = 'b';  // wr_data_same, wr_control_same, rd_status_same, rd_control_same: b-e

// Repeated accesses not recorded one by one have their counts written at
// least this often while they go on.
constexpr uint64_t kCountEveryUs = 1'000'000;

// The signals whose handlers write to the trace, held for the length of one change.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT}) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

// Digits of `value` at `out`, without stdio (for the signal handlers).
size_t FormatDecimal(uint64_t value, char* out) {
  char digits[20];
  size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  for (size_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  return n;
}

class VcdTrace : public Trace {
 public:
  // Registered before the speaker is made, so that on every way out the
  // speaker falls silent first and the trace says so after it.
  VcdTrace(std::string path, bool every_access, const Clock& clock, NoticeFn notice)
      : path_(std::move(path)),
        every_access_(every_access),
        clock_(clock),
        notice_(std::move(notice)) {
    AddEmergencyCleanup(CloseTone, this, /*on_stop=*/true, ReopenTone);
  }
  ~VcdTrace() override {
    RemoveEmergencyCleanup(CloseTone, this);
    if (fd_ >= 0) {
      // The counts of a normal end; whoever would hear of a failure now may be gone.
      notice_ = [](const std::string&) {};
      const SignalsHeld held;
      std::string change;
      for (Kind& kind : kinds_) AppendCount(change, kind);
      if (!change.empty()) Emit(Stamp() + change);
      ::close(fd_);
    }
  }
  VcdTrace(const VcdTrace&) = delete;
  VcdTrace& operator=(const VcdTrace&) = delete;

  void Start(const KnownRegisters& known) override {
    if (fd_ >= 0) return;
    std::string why;
    const int fd = OpenOwnFileForWriting(path_, why);
    if (fd < 0) {
      notice_("TOLVANE_TRACE: " + path_ + " " + why +
              "; give the name of a new file or of a regular file of yours");
      EndProgram(2);
    }
    data_ = {known.data.value_or(0), known.data.has_value()};
    control_ = {known.control.value_or(0), known.control.has_value()};
    status_ = {known.status.value_or(0), known.status.has_value()};
    control_in_ = {known.control_in.value_or(0), known.control_in.has_value()};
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
    for (const Kind& kind : kinds_) {
      var("integer", 64, kind.same_code, std::string(kind.strobe_name) + "_same");
    }
    header += "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
    // A register the backend cannot know is `x` until its first access.
    Initial(header, kData0, 0, 8, data_);
    Initial(header, kControl0, 0, 4, control_);
    Initial(header, kStatus3, 3, 5, status_);
    Initial(header, kControlIn0, 0, 4, control_in_);
    for (char code = kWrData; code <= kRdControl; ++code) header += std::string("0") + code + "\n";
    for (const Kind& kind : kinds_) header += std::string("b0 ") + kind.same_code + "\n";
    const uint16_t hz = hz_.load();
    header += std::string(hz != 0 ? "1" : "0") + kTone + "\n";
    header += "r" + std::to_string(hz) + " " + kSpeakerHz + "\n$end\n";
    const SignalsHeld held;
    fd_.store(fd);
    Emit(header);
  }

  void DataWrite(uint8_t value) override { Access(kinds_[0], kData0, 0, 8, data_, value); }
  void ControlWrite(uint8_t value) override { Access(kinds_[1], kControl0, 0, 4, control_, value); }
  void StatusRead(uint8_t value) override { Access(kinds_[2], kStatus3, 3, 5, status_, value); }
  void ControlRead(uint8_t value) override {
    Access(kinds_[3], kControlIn0, 0, 4, control_in_, value);
  }
  void Tone(uint16_t hz) override {
    // Silence before the start changes nothing: the end of a run refused
    // before its first port access leaves the file alone.
    if (fd_ < 0 && hz == 0 && hz_.load() == 0) return;
    if (fd_ < 0) Start({});
    const SignalsHeld held;
    // What the file shows: silence after a stop that closed the tone.
    const uint16_t shown = closed_.exchange(false) ? 0 : hz_.load();
    hz_.store(hz);
    std::string change = Stamp();
    if ((hz != 0) != (shown != 0)) change += std::string(hz != 0 ? "1" : "0") + kTone + "\n";
    if (hz != shown) {
      change.append("r").append(std::to_string(hz)).append(" ").push_back(kSpeakerHz);
      change.push_back('\n');
    }
    Emit(change);
  }

 private:
  struct Shown {
    uint8_t value;
    bool known;
  };
  // One kind of access: its strobe, and how many of its repeats (a write
  // that leaves the register as it was, a read that returns what the last
  // one did) went by without a record, in all and as written to the file.
  struct Kind {
    char strobe_code;
    const char* strobe_name;
    char same_code;
    bool strobe = false;
    uint64_t same = 0, same_shown = 0;
  };

  static void Initial(std::string& header, char code, int first, int count, const Shown& reg) {
    for (int i = 0; i < count; ++i) {
      const char level = !reg.known ? 'x' : (reg.value >> (first + i)) & 1 ? '1' : '0';
      header += std::string(1, level) + static_cast<char>(code + i) + "\n";
    }
  }

  // One access: its strobe toggles, and the bits first..first+count-1 of the
  // register that changed are written, variable `code` for bit `first`. A
  // repeat is only counted, unless every access is recorded; the counts go
  // out before the kind's next record, or after a second of repeats.
  void Access(Kind& kind, char code, int first, int count, Shown& shown, uint8_t value) {
    if (fd_ < 0) Start({});
    if (!every_access_ && shown.known && shown.value == value) {
      ++kind.same;
      if (clock_.NowUs() - counts_us_ < kCountEveryUs) return;
      const SignalsHeld held;
      std::string change;
      for (Kind& k : kinds_) AppendCount(change, k);
      Emit(Stamp() + change);
      counts_us_ = clock_.NowUs();
      return;
    }
    const SignalsHeld held;
    std::string change = Stamp();
    AppendCount(change, kind);
    kind.strobe = !kind.strobe;
    change += std::string(kind.strobe ? "1" : "0") + kind.strobe_code + "\n";
    for (int i = 0; i < count; ++i) {
      const unsigned bit = 1u << (first + i);
      if (!shown.known || ((shown.value ^ value) & bit) != 0) {
        change += std::string((value & bit) ? "1" : "0") + static_cast<char>(code + i) + "\n";
      }
    }
    shown = {value, true};
    Emit(change);
  }

  // The kind's count of repeats, when it moved on since the file last had it.
  static void AppendCount(std::string& change, Kind& kind) {
    if (kind.same == kind.same_shown) return;
    kind.same_shown = kind.same;
    change.push_back('b');
    for (int bit = 63; bit >= 0; --bit) {
      if ((kind.same >> bit) != 0) change.push_back((kind.same >> bit) & 1u ? '1' : '0');
    }
    change.append(" ").push_back(kind.same_code);
    change.push_back('\n');
  }

  // "#t" when time has moved on since the last change; time never runs backwards.
  std::string Stamp() {
    const uint64_t now = clock_.NowUs();
    if (now <= last_us_.load()) return {};
    last_us_.store(now);
    std::string stamp = std::to_string(now);
    stamp.insert(stamp.begin(), '#');
    stamp.push_back('\n');
    return stamp;
  }

  void Emit(const std::string& text) {
    if (failed_.load() || text.empty()) return;
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        const int error = n < 0 ? errno : ENOSPC;
        CutToWholeChanges();
        notice_(std::string("TOLVANE_TRACE: the trace stops here: ") + std::strerror(error));
        return;
      }
      done += static_cast<size_t>(n);
    }
    whole_ += text.size();
  }

  // The file ends on its last whole change, and nothing more is written.
  // Async-signal-safe.
  void CutToWholeChanges() {
    failed_.store(true);
    while (::ftruncate(fd_, static_cast<off_t>(whole_.load())) != 0 && errno == EINTR) {
    }
  }

  // From a signal handler: a sounding tone closed (`sound` false) or, after a
  // continue, opened again, as one change in one write.
  void SignalChange(bool sound) {
    const uint16_t hz = hz_.load();
    if (fd_.load() < 0 || hz == 0 || failed_.load() || closed_.load() != sound) return;
    char line[64];
    size_t n = 0;
    const uint64_t now = clock_.NowUs();
    if (now > last_us_.load()) {
      last_us_.store(now);
      line[n++] = '#';
      n += FormatDecimal(now, line + n);
      line[n++] = '\n';
    }
    line[n++] = sound ? '1' : '0';
    line[n++] = kTone;
    line[n++] = '\n';
    line[n++] = 'r';
    n += FormatDecimal(sound ? hz : 0, line + n);
    line[n++] = ' ';
    line[n++] = kSpeakerHz;
    line[n++] = '\n';
    ssize_t written;
    do {
      written = ::write(fd_, line, n);
    } while (written < 0 && errno == EINTR);
    if (written == static_cast<ssize_t>(n)) {
      whole_ += n;
    } else {
      CutToWholeChanges();
    }
    closed_.store(!sound);
  }
  static void CloseTone(void* self) {
    const int saved_errno = errno;
    static_cast<VcdTrace*>(self)->SignalChange(false);
    errno = saved_errno;
  }
  static void ReopenTone(void* self) {
    const int saved_errno = errno;
    static_cast<VcdTrace*>(self)->SignalChange(true);
    errno = saved_errno;
  }

  std::string path_;
  bool every_access_;
  const Clock& clock_;
  NoticeFn notice_;
  std::atomic<int> fd_{-1};
  std::atomic<uint64_t> last_us_{0};
  std::atomic<bool> failed_{false};
  std::atomic<uint64_t> whole_{0};  // the file's length up to its last whole change
  Shown data_{}, control_{}, status_{}, control_in_{};
  Kind kinds_[4] = {{kWrData, "wr_data", kSame0},
                    {kWrControl, "wr_control", kSame0 + 1},
                    {kRdStatus, "rd_status", kSame0 + 2},
                    {kRdControl, "rd_control", kSame0 + 3}};
  uint64_t counts_us_ = 0;           // when the counts last went out
  std::atomic<uint16_t> hz_{0};      // the tone the program sounds
  std::atomic<bool> closed_{false};  // closed in the file by a stop, though it sounds
};

// The port of a program that traces: every access of its registers goes to the trace too.
class TracedPort : public Port {
 public:
  TracedPort(std::unique_ptr<Port> inner, Trace& trace) : inner_(std::move(inner)), trace_(trace) {}
  // The trace starts once the port is had, so that a refused run leaves it alone.
  void Attach(uint16_t base) override {
    base_ = base;
    inner_->Attach(base);
    trace_.Start(KnownRegistersOf(*inner_));
  }
  void PortOut(uint16_t address, uint8_t value) override {
    inner_->PortOut(address, value);
    if (address == base_ + kDataRegister) trace_.DataWrite(value);
    if (address == base_ + kControlRegister) trace_.ControlWrite(value);
  }
  uint8_t PortIn(uint16_t address) override {
    const uint8_t value = inner_->PortIn(address);
    if (address == base_ + kStatusRegister) trace_.StatusRead(value);
    if (address == base_ + kControlRegister) trace_.ControlRead(value);
    return value;
  }
  Port& inner() const { return *inner_; }

 private:
  std::unique_ptr<Port> inner_;
  Trace& trace_;
  int base_ = -1;
};

}  // namespace

std::unique_ptr<Trace> MakeTrace(const Settings& settings, const Clock& clock, NoticeFn notice) {
  if (settings.trace.empty()) return nullptr;
  return std::make_unique<VcdTrace>(settings.trace, settings.trace_accesses == "all", clock,
                                    std::move(notice));
}

std::unique_ptr<Port> MakeTracedPort(std::unique_ptr<Port> port, Trace* trace) {
  if (!trace) return port;
  return std::make_unique<TracedPort>(std::move(port), *trace);
}

Port& UntracedPort(Port& port) {
  const auto* traced = dynamic_cast<const TracedPort*>(&port);
  return traced ? traced->inner() : port;
}

}  // namespace platform::linux_os
