/*
 * Turns a "gpio:" setting into a port whose registers act on sixteen lines of one gpiochip.
 * ParseGpioSetting checks the text alone, then OpenGpio runs GpioOpener's steps in a fixed order:
 * find the chip, take a snapshot of its lines, resolve the entries to offsets, check who holds
 * them. After that the lines come either from the line keeper, with their levels intact, or from a
 * fresh request that is handed to the keeper. The open chip and the held lines end up in
 * GpioRegisters, which keeps them until it is destroyed. A refusal goes through Fail, which writes
 * one line and ends the program with status 2.
 */
#include "platform/linux/port/gpio.h"

#include "platform/linux/port/gpio_keeper.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>
#include <vector>

#include "platform/port_model.h"
#include "platform/runtime.h"

namespace platform::linux_os {

const char* const kGpioFormHint =
    "use gpio:CHIP:OUT:IN, CHIP a gpiochip's name, path or label, OUT and IN eight lines each "
    "(offsets or line names, comma-separated)";

namespace {

// Plays two parts: Request labels the lines with it, and HeldByTheKit recognises lines by it. If
// the two differed, lines held by the keeper would look like those of a foreign program and the
// start would be refused.
constexpr const char* kConsumer = "tolvane";
constexpr const char* kPrefix = "gpio:";
// The kernel's "operation not supported" inside drivers, which reaches user space as is.
constexpr int kENOTSUPP = 524;

// Decides whether an entry is an offset or a line name. Empty text is neither, so it gives false.
bool AllDigits(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool Blank(char c) {
  return c == ' ' || c == '\t';
}

std::string Quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// An offset without its leading zeros, so that "5" and "05" are one line.
std::string OffsetKey(const std::string& token) {
  // "017" gives "17"; a token of zeros alone, such as "000", has no other digit to start from and
  // gives "0".
  const size_t first = token.find_first_not_of('0');
  return first == std::string::npos ? "0" : token.substr(first);
}

// Eight comma-separated lines, or what is wrong with them.
bool SplitLines(const std::string& text, const char* which, std::array<std::string, 8>& lines,
                std::string& problem) {
  // `lines` is written only when all checks pass, and `problem` only when one fails. Empty text
  // gives no tokens and so "0 output lines, 8 needed", while "4,,5" or a comma at the end gives an
  // empty entry.
  std::vector<std::string> tokens;
  if (!text.empty()) {
    size_t start = 0;
    for (;;) {
      const size_t comma = text.find(',', start);
      // For the last token `comma` is npos; the length is then huge and substr cuts it at the end
      // of the text.
      tokens.push_back(text.substr(start, comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  for (const std::string& t : tokens) {
    if (t.empty()) {
      problem = std::string("an empty entry among the ") + which + " lines";
      return false;
    }
    if (Blank(t.front()) || Blank(t.back())) {
      problem = "blanks around " + Quoted(t) + " among the " + which +
                " lines (commas alone separate them)";
      return false;
    }
    // At most six significant digits pass, so 999999 is the largest offset and the later
    // std::stoul in Offsets cannot overflow. Leading zeros don't count: "00000017" passes as 17.
    if (AllDigits(t) && OffsetKey(t).size() > 6) {
      problem = "line offset " + t + " is out of range";
      return false;
    }
  }
  if (tokens.size() != 8) {
    problem = std::to_string(tokens.size()) + " " + which + " line" +
              (tokens.size() == 1 ? "" : "s") + ", 8 needed";
    return false;
  }
  std::copy(tokens.begin(), tokens.end(), lines.begin());
  return true;
}

// Never returns, so callers need no return or else branch after it.
[[noreturn]] void Fail(const NoticeFn& notice, const std::string& line) {
  notice(line);
  EndProgram(2);
}

// Takes the positive errno value, while the calls of GpioCalls return it negated; callers flip the
// sign first.
std::string ErrorText(int error) {
  return error == kENOTSUPP ? "operation not supported" : std::strerror(error);
}

// An open chip, closed when it goes.
class OpenChip {
 public:
  // Takes ownership of a handle that opened, so callers test for a negative result first. The
  // chip's facts are read once here and not refreshed.
  OpenChip(GpioCalls& gpio, int handle) : gpio_(gpio), handle_(handle), info_(gpio.Info(handle)) {}
  ~OpenChip() { gpio_.CloseChip(handle_); }
  OpenChip(const OpenChip&) = delete;
  OpenChip& operator=(const OpenChip&) = delete;

  int handle() const { return handle_; }
  const GpioCalls::ChipInfo& info() const { return info_; }
  // "gpiochip0 [pinctrl-bcm2711]"
  std::string Name() const {
    return info_.label.empty() ? info_.name : info_.name + " [" + info_.label + "]";
  }

 private:
  GpioCalls& gpio_;
  int handle_;
  GpioCalls::ChipInfo info_;
};

// A port's requested lines, released (by this process) when they go.
class Lines {
 public:
  Lines(GpioCalls& gpio, int handle) : gpio_(gpio), handle_(handle) {}
  ~Lines() { gpio_.Release(handle_); }
  Lines(const Lines&) = delete;
  Lines& operator=(const Lines&) = delete;
  int handle() const { return handle_; }

 private:
  GpioCalls& gpio_;
  int handle_;
};

class GpioOpener {
 public:
  GpioOpener(const std::string& setting, const NoticeFn& notice, GpioCalls& gpio)
      : setting_(setting), notice_(notice), gpio_(gpio) {}

  // A text with a slash is a path and is opened directly. Anything else is tried as a device name
  // first and as a label second, so a chip named gpiochip0 wins over another one labelled
  // gpiochip0.
  std::unique_ptr<OpenChip> Chip(const std::string& chip) {
    if (chip.find('/') != std::string::npos) {
      const int handle = gpio_.OpenChip(chip);
      if (handle >= 0) return std::make_unique<OpenChip>(gpio_, handle);
      // No such device: the answer lists the chips that do open, so that the user can correct the
      // setting.
      if (handle == -ENOENT || handle == -ENXIO) Fail(notice_, NoChip(chip, ChipsHere()));
      RefuseOpen(chip, handle);
    }
    const std::vector<std::string> paths = gpio_.ChipPaths();
    for (const std::string& path : paths) {
      if (path != "/dev/" + chip) continue;
      const int handle = gpio_.OpenChip(path);
      if (handle < 0) RefuseOpen(path, handle);
      return std::make_unique<OpenChip>(gpio_, handle);
    }
    // Not a name: a label, which only an open chip tells.
    std::vector<std::string> here;
    // The first chip that may not be opened is remembered, not refused at once, because a later
    // one may bear the label. If none does, the wanted chip may be the closed one, and the
    // permission is reported rather than a missing chip.
    std::string denied;
    for (const std::string& path : paths) {
      const int handle = gpio_.OpenChip(path);
      if (handle < 0) {
        if ((handle == -EACCES || handle == -EPERM) && denied.empty()) denied = path;
        continue;
      }
      auto open = std::make_unique<OpenChip>(gpio_, handle);
      if (open->info().label == chip) return open;
      here.push_back(open->Name());
    }
    if (!denied.empty()) RefuseOpen(denied, -EACCES);
    Fail(notice_, NoChip(chip, here));
  }

  // Every line of the chip as the kernel reports it, read once.
  void ReadLines(const OpenChip& chip) {
    // Offsets, HeldByTheKit and TakeOver work from this snapshot, so it has to be filled before
    // they run. It isn't updated when holders change; RefuseHeld and Request ask the kernel again
    // for that reason.
    lines_.assign(chip.info().lines, GpioCalls::LineInfo{});
    for (unsigned offset = 0; offset < chip.info().lines; ++offset) {
      std::optional<GpioCalls::LineInfo> line = gpio_.LineInfoAt(chip.handle(), offset);
      if (!line) {
        Fail(notice_, "gpio: the kernel does not tell line " + std::to_string(offset) + " of " +
                          chip.Name());
      }
      lines_[offset] = *line;
    }
  }

  // The offsets of the lines of `names`, each checked against the chip.
  void Offsets(const OpenChip& chip, const std::array<std::string, 8>& names, unsigned* offsets) {
    for (size_t n = 0; n < names.size(); ++n) {
      const std::string& name = names[n];
      // An entry of digits alone is taken as an offset, even if some line bears that text as its
      // name.
      if (AllDigits(name)) {
        const unsigned long offset = std::stoul(name);
        if (offset >= chip.info().lines) {
          Fail(notice_, "gpio: " + setting_ + ": " + chip.Name() + " has no line " + name +
                            " (its lines are 0-" + std::to_string(chip.info().lines - 1) + ")");
        }
        offsets[n] = static_cast<unsigned>(offset);
        continue;
      }
      // Line names need not be unique on a chip. Two or more bearers are refused instead of taking
      // the first, which could drive the wrong pin.
      std::vector<unsigned> bearers;
      for (unsigned offset = 0; offset < lines_.size(); ++offset) {
        if (lines_[offset].name == name) bearers.push_back(offset);
      }
      if (bearers.empty()) {
        Fail(notice_,
             "gpio: " + setting_ + ": " + chip.Name() + " has no line named " + Quoted(name));
      }
      if (bearers.size() > 1) {
        Fail(notice_, "gpio: " + setting_ + ": " + chip.Name() + " has " +
                          std::to_string(bearers.size()) + " lines named " + Quoted(name) + " (" +
                          std::to_string(bearers[0]) + " and " + std::to_string(bearers[1]) +
                          "); name the line by its offset");
      }
      offsets[n] = bearers[0];
    }
  }

  // The same line under two entries (an offset and its name, say).
  void NoLineTwice(const OpenChip& chip, const GpioSetting& parts, const PortLines& lines) {
    std::map<unsigned, std::string> seen;
    for (int n = 0; n < 16; ++n) {
      const std::string& entry = n < 8 ? parts.out[n] : parts.in[n - 8];
      auto [it, fresh] = seen.emplace(lines[n], entry);
      if (!fresh) {
        Fail(notice_, "gpio: " + setting_ + " names line " + std::to_string(lines[n]) + " of " +
                          chip.info().name + " twice (" + Quoted(it->second) + " and " +
                          Quoted(entry) + ")");
      }
    }
  }

  // Refuses the start when another consumer holds one of the lines; true
  // when a kit program (or the keeper) holds some of them.
  bool HeldByTheKit(const OpenChip& chip, const PortLines& lines) {
    // A foreign holder ends the start at once, even when kit lines were found before it. True
    // therefore means that the used lines among the sixteen all bear the kit's consumer name.
    bool kit = false;
    for (unsigned offset : lines) {
      const GpioCalls::LineInfo& line = lines_[offset];
      if (!line.used) continue;
      if (line.consumer == kConsumer) {
        kit = true;
        continue;
      }
      Fail(notice_, InUse(chip, offset, line));
    }
    return kit;
  }

  // Refuses the start when one of the lines is still held (the keeper lets
  // go of kept lines of another layout when asked for these).
  void RefuseHeld(const OpenChip& chip, const PortLines& lines) {
    for (unsigned offset : lines) {
      // Asks the kernel anew, since the keeper may have let go of lines after the snapshot was
      // taken.
      const std::optional<GpioCalls::LineInfo> line = gpio_.LineInfoAt(chip.handle(), offset);
      if (line && line->used) Fail(notice_, InUse(chip, offset, *line));
    }
  }

  // The kept request of exactly these lines, from the keeper; nothing when it
  // holds none (it lets go of kept lines that overlap them).
  std::unique_ptr<Lines> TakeOver(const OpenChip& chip, const std::string& dir,
                                  const PortLines& lines) {
    const GpioCalls::Handover h = gpio_.TakeOver(chip.handle(), dir, lines);
    // Another running program has the lines. The caller comes here only after HeldByTheKit
    // returned true, so the loop finds a used line to name.
    if (h.busy_pid > 0) {
      for (unsigned offset : lines) {
        if (!lines_[offset].used) continue;
        Fail(notice_, LineText(chip, offset) + " in use by " + kConsumer + " (process " +
                          std::to_string(h.busy_pid) + "); end that program first");
      }
    }
    if (h.request < 0) return nullptr;
    // Owned before the offsets are compared, so that a request of other lines is released again on
    // the early return.
    auto given = std::make_unique<Lines>(gpio_, h.request);
    // The order counts as well as the set: the bits of a request follow its offsets, and the same
    // lines in another order would mix up the port's bits.
    if (h.offsets != lines) {
      notice_("gpio: the line keeper of " + chip.info().name +
              " gave a request of other lines; it is not used");
      return nullptr;
    }
    return given;
  }

  // The request, or the line of a refusal; a chip that cannot bias is retried without.
  std::unique_ptr<Lines> Request(const OpenChip& chip, GpioCalls::LineRequest request) {
    int handle = gpio_.Request(chip.handle(), request, kConsumer);
    // Only errors that can mean "no bias here" lead to a second try. Its result replaces the
    // first, so the checks below judge the last attempt, and the notice about resistors appears
    // only if that one succeeded.
    if (request.pull_up && (handle == -EINVAL || handle == -EOPNOTSUPP || handle == -kENOTSUPP)) {
      const int error = -handle;
      request.pull_up = false;
      handle = gpio_.Request(chip.handle(), request, kConsumer);
      if (handle >= 0) {
        notice_("gpio: " + chip.Name() + " cannot bias its lines (" + ErrorText(error) +
                "): give each input line a pull-up resistor to the board's supply");
      }
    }
    if (handle == -EBUSY) {
      // Taken meanwhile: who holds it now.
      for (unsigned offset : request.offsets) {
        const std::optional<GpioCalls::LineInfo> line = gpio_.LineInfoAt(chip.handle(), offset);
        if (line && line->used) Fail(notice_, InUse(chip, offset, *line));
      }
      // The holder may have let go between the failed request and the look at the lines; then
      // there is nobody to name.
      Fail(notice_,
           "gpio: a line of " + chip.info().name + " is in use; end the program that holds it");
    }
    if (handle < 0) {
      Fail(notice_, "gpio: cannot request the lines of " + chip.Name() + ": " + ErrorText(-handle));
    }
    return std::make_unique<Lines>(gpio_, handle);
  }

 private:
  std::vector<std::string> ChipsHere() {
    std::vector<std::string> here;
    for (const std::string& path : gpio_.ChipPaths()) {
      const int handle = gpio_.OpenChip(path);
      // The temporary closes the chip as soon as its name has been copied. Chips that don't open
      // are left out, so an empty list means that none opened.
      if (handle >= 0) here.push_back(OpenChip(gpio_, handle).Name());
    }
    return here;
  }

  std::string NoChip(const std::string& chip, const std::vector<std::string>& here) {
    std::string line = "gpio: " + setting_ + " names no gpiochip " + Quoted(chip) + "; ";
    if (here.empty()) return line + "no gpiochip on this machine opens";
    line += "chips here:";
    // The last entry is told by its address, not its text, so two chips with equal names still get
    // their comma.
    for (const std::string& c : here) line += " " + c + (&c == &here.back() ? "" : ",");
    return line;
  }

  // `error` is the negative value as the call returned it.
  [[noreturn]] void RefuseOpen(const std::string& path, int error) {
    if (error == -EACCES || error == -EPERM) {
      Fail(notice_, "gpio: permission denied on " + path +
                        "; join group gpio (sudo adduser $USER gpio) and log in again; the udev "
                        "rule 60-tolvane-gpio.rules gives /dev/gpiochip* to that group");
    }
    if (error == -ENOTTY || error == -ENODEV) {
      Fail(notice_, "gpio: " + setting_ + ": " + path + " is not a gpiochip");
    }
    Fail(notice_, "gpio: cannot open " + path + ": " + ErrorText(-error));
  }

  std::string LineText(const OpenChip& chip, unsigned offset) {
    // Without an entry in the snapshot the line is named by its offset alone.
    const std::string& name = lines_.size() > offset ? lines_[offset].name : "";
    return "gpio: line " + std::to_string(offset) + (name.empty() ? "" : " (" + name + ")") +
           " of " + chip.info().name;
  }

  std::string InUse(const OpenChip& chip, unsigned offset, const GpioCalls::LineInfo& line) {
    // Asked first because a hog belongs to the kernel, and advice to end a program would lead
    // nowhere.
    if (gpio_.IsHog(chip.handle(), offset)) {
      return LineText(chip, offset) + " is held by the kernel (hog " + line.consumer +
             "); the board's description sets it, no program to end";
    }
    return LineText(chip, offset) + " in use by " +
           (line.consumer.empty() ? "an unnamed consumer" : line.consumer) +
           "; end that program first";
  }

  // The setting and the notice are held by reference, so an opener must not outlive the call of
  // OpenGpio that made it.
  const std::string& setting_;
  const NoticeFn& notice_;
  GpioCalls& gpio_;
  // Indexed by line offset.
  std::vector<GpioCalls::LineInfo> lines_;
};

// The registers as a port answers them: the data latch drives the output
// lines; status and control read what the input lines give, with the port's
// inversions. Control writes drive no line, so all eight inputs read.
class GpioRegisters : public Registers {
 public:
  GpioRegisters(GpioCalls& gpio, NoticeFn notice, std::unique_ptr<OpenChip> chip,
                std::unique_ptr<Lines> lines, uint8_t latch)
      : gpio_(gpio),
        notice_(std::move(notice)),
        chip_(std::move(chip)),
        lines_(std::move(lines)),
        data_(latch) {}

  // A control write is only remembered for later reads, and a write to any other register but data
  // has no effect.
  void Write(int offset, uint8_t value) override {
    if (offset == kControlRegister) control_ = value;
    if (offset != kDataRegister) return;
    data_ = value;
    const int error = gpio_.Set(lines_->handle(), value);
    if (error < 0) Broken("driving the output lines", error);
  }
  uint8_t Read(int offset) override {
    // Answers from the latch without asking the lines, so a program reads back what it wrote last,
    // or what the last program left.
    if (offset == kDataRegister) return data_;
    const int levels = gpio_.Get(lines_->handle());
    if (levels < 0) Broken("reading the input lines", levels);
    // Bits 8-15 of the levels are the inputs, because OpenGpio places the input lines after the
    // eight outputs.
    const PinState pins{static_cast<uint8_t>(levels >> 8), false};
    if (offset == kStatusRegister) return StatusAtPins(pins);
    // As if the open-collector lines had been released, whatever was written.
    return ControlAtPins(static_cast<uint8_t>(0x04 | (control_ & 0x30)), pins);
  }

 private:
  [[noreturn]] void Broken(const char* what, int error) {
    Fail(notice_,
         std::string("gpio: ") + what + " of " + chip_->Name() + " failed: " + ErrorText(-error));
  }

  GpioCalls& gpio_;
  NoticeFn notice_;
  // Declared before the lines so that it is destroyed after them: the lines are released while
  // their chip is still open.
  std::unique_ptr<OpenChip> chip_;
  std::unique_ptr<Lines> lines_;
  uint8_t data_ = 0, control_ = 0;
};

}  // namespace

// A chip that doesn't open still gets an entry, with the reason in `refused`. Each chip is closed
// again before the next one is opened.
std::vector<GpioChipInfo> ListGpioChips(GpioCalls& gpio) {
  std::vector<GpioChipInfo> list;
  for (const std::string& path : gpio.ChipPaths()) {
    const int handle = gpio.OpenChip(path);
    if (handle < 0) {
      list.push_back({path, {}, ErrorText(-handle)});
      continue;
    }
    const OpenChip chip(gpio, handle);
    list.push_back({path, chip.info(), {}});
  }
  return list;
}

bool IsGpioForm(const std::string& value) {
  return value.rfind(kPrefix, 0) == 0;
}

std::optional<GpioSetting> ParseGpioSetting(const std::string& value, std::string& problem) {
  if (!IsGpioForm(value)) {
    problem = "it does not start with gpio:";
    return std::nullopt;
  }
  // From the right: a chip's label may hold a colon, a line list cannot.
  const std::string rest = value.substr(std::strlen(kPrefix));
  // Without this check the last colon would be taken for the one before the inputs: "c:OUT:IN:"
  // would give the chip "c:OUT" and IN as its outputs, and the message would mislead.
  if (!rest.empty() && rest.back() == ':' && std::count(rest.begin(), rest.end(), ':') >= 2) {
    problem = "a \":\" at the end, after the input lines";
    return std::nullopt;
  }
  const size_t in_colon = rest.rfind(':');
  // With a colon at 0, in_colon - 1 would wrap round to npos and the search would find that same
  // colon again. For "a:b:OUT:IN" the two searches leave "a:b" as the chip.
  const size_t out_colon = in_colon == std::string::npos || in_colon == 0
                               ? std::string::npos
                               : rest.rfind(':', in_colon - 1);
  if (out_colon == std::string::npos) {
    problem = "it needs three parts after gpio:, CHIP:OUT:IN";
    return std::nullopt;
  }
  GpioSetting s;
  s.chip = rest.substr(0, out_colon);
  if (s.chip.empty()) {
    problem = "no chip";
    return std::nullopt;
  }
  if (Blank(s.chip.front()) || Blank(s.chip.back())) {
    problem = "blanks around the chip " + Quoted(s.chip);
    return std::nullopt;
  }
  // The outputs are checked first; if they fail, the inputs are not looked at and `problem` tells
  // of the outputs.
  if (!SplitLines(rest.substr(out_colon + 1, in_colon - out_colon - 1), "output", s.out, problem) ||
      !SplitLines(rest.substr(in_colon + 1), "input", s.in, problem)) {
    return std::nullopt;
  }
  std::map<std::string, std::string> seen;
  for (int n = 0; n < 16; ++n) {
    const std::string& entry = n < 8 ? s.out[n] : s.in[n - 8];
    // Offsets are compared by value, so "5" and "05" both become "#5" and are refused; names are
    // compared as written.
    const std::string key = AllDigits(entry) ? "#" + OffsetKey(entry) : entry;
    if (!seen.emplace(key, entry).second) {
      problem = "line " + entry + " named twice";
      return std::nullopt;
    }
  }
  return s;
}

std::unique_ptr<Registers> OpenGpio(const std::string& setting, const std::string& value,
                                    const std::string& port, const std::string& runtime_dir,
                                    const NoticeFn& notice, GpioCalls& gpio) {
  std::string problem;
  const std::optional<GpioSetting> parts = ParseGpioSetting(value, problem);
  if (!parts) {
    Fail(notice, setting + "=" + value + " is not allowed: " + problem + "; " + kGpioFormHint);
  }
  // Every check that can refuse the start comes before a line is requested.
  GpioOpener opener(setting, notice, gpio);
  std::unique_ptr<OpenChip> chip = opener.Chip(parts->chip);
  opener.ReadLines(*chip);
  // Outputs 0-7 come first, then inputs 0-7. GpioRegisters and the latch below rely on this order.
  PortLines lines{};
  opener.Offsets(*chip, parts->out, lines.data());
  opener.Offsets(*chip, parts->in, lines.data() + 8);
  opener.NoLineTwice(*chip, *parts, lines);
  const bool kit_holds = opener.HeldByTheKit(*chip, lines);

  std::string dir, no_keeper;
  try {
    dir = KeeperDir(runtime_dir);
  } catch (const std::runtime_error& e) {
    // No usable keeper directory doesn't refuse the start. `dir` stays empty, which skips both the
    // takeover and the handing over, and the notice at the end gives the reason.
    no_keeper = e.what();
  }
  std::unique_ptr<Lines> held;
  if (kit_holds && !dir.empty()) held = opener.TakeOver(*chip, dir, lines);
  // Reached without lines when there is no keeper directory, or when the keeper gave no fitting
  // request. It may have dropped overlapping lines meanwhile, so only those still held refuse the
  // start; otherwise a new request follows.
  if (kit_holds && !held) opener.RefuseHeld(*chip, lines);
  uint8_t latch = 0;
  if (held) {
    // The levels the last program left: the latch reads them back.
    const int levels = gpio.Get(held->handle());
    // Nothing is written to lines taken over, so the outputs don't change at the start. If the
    // levels can't be read, the latch starts at 0.
    if (levels >= 0) latch = static_cast<uint8_t>(levels & 0xFF);
  } else {
    GpioCalls::LineRequest request;
    request.offsets = lines;
    request.pull_up = true;
    // Matches the latch, which stays 0 on this path.
    request.values = 0;
    held = opener.Request(*chip, request);
    if (!dir.empty()) {
      // Done right after the request, so that the keeper has the lines however the program ends
      // later. A failure here costs only the kept levels; the port works all the same.
      const int kept = gpio.Keep(chip->handle(), dir, held->handle(), lines);
      if (kept < 0) {
        no_keeper = "the line keeper cannot run: " +
                    std::string(kept == -ENOENT ? "tolvane-keeper is not beside this program"
                                                : ErrorText(-kept));
      }
    }
  }
  if (!no_keeper.empty()) {
    notice("Port " + port + " on the lines of " + chip->Name() +
           ": the outputs will not keep their level after the program ends (" + no_keeper + ")");
  }
  return std::make_unique<GpioRegisters>(gpio, notice, std::move(chip), std::move(held), latch);
}

}  // namespace platform::linux_os
