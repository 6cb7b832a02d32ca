/*
 * Runs a program against scripted input in virtual time and records what it does. The devices
 * share one FakeClock: pauses, access costs, waits for keys and launches move it forward, and
 * keys, clicks and pin changes take effect only when the program next looks and their time has
 * come. The limit in Advance, and a wait with no key left, throw FakeTimeout, so a stuck test
 * ends. FakePlatform ties the parts together and offers chained calls that take milliseconds,
 * while the parts themselves count microseconds.
 */
#include "platform/fake/fake_platform.h"

#include <algorithm>

#include "textconv/hex_util.h"

namespace platform::fake {

void FakeClock::PauseMs(uint16_t ms) {
  if (before_wait) before_wait();
  const auto now = static_cast<int64_t>(now_us_);
  const auto ends = static_cast<uint64_t>(chain_.Deadline(now, int64_t{ms} * int64_t{kMs}));
  const uint64_t late = oversleep ? oversleep(ms) : 0;
  // Recorded before the clock moves, so a pause that runs into the time limit is still in the
  // list.
  pauses.push_back({now_us_, ms, ends + late});
  Advance(ends + late - now_us_);
}

void FakeClock::Advance(uint64_t us) {
  now_us_ += us;
  if (now_us_ > limit_us) throw FakeTimeout("virtual time limit passed");
}

// The map is ordered by time, so when several changes are due the latest wins: with entries at
// 1000 and 2000, a read at 2500 applies both and leaves the second in force.
void FakePort::ApplyScheduledPins() {
  auto it = schedule_.begin();
  while (it != schedule_.end() && it->first <= clock_.NowUs()) {
    pins.grounded = it->second;
    it = schedule_.erase(it);
  }
}

void FakePort::GroundAt(uint64_t at_us, uint8_t grounded) {
  schedule_[at_us] = grounded;
  // A time already reached takes effect at once; a second call for the same future time replaces
  // the first.
  ApplyScheduledPins();
}

void FakePort::SetRegisters(uint8_t status, uint8_t control) {
  fixed_ = true;
  fixed_status_ = status;
  fixed_control_ = control;
}

void FakePort::PortOut(uint16_t address, uint8_t value) {
  // Logged before the access cost is added, so the entry carries the time the access began.
  // Addresses outside the three registers are logged too, but change nothing.
  log.push_back({clock_.NowUs(), PortAccess::kOut, address, value});
  const int offset = address - attached;
  if (offset == kDataRegister) data = value;
  if (offset == kControlRegister) control_written = value;
  if (access_cost_us) clock_.Advance(access_cost_us);
}

uint8_t FakePort::PortIn(uint16_t address) {
  ApplyScheduledPins();
  const int offset = address - attached;
  uint8_t value = 0xFF;
  if (offset == kDataRegister) value = data;
  if (offset == kStatusRegister) value = fixed_ ? fixed_status_ : StatusAtPins(pins);
  if (offset == kControlRegister) {
    value = fixed_ ? fixed_control_ : ControlAtPins(control_written, pins);
  }
  log.push_back({clock_.NowUs(), PortAccess::kIn, address, value});
  if (access_cost_us) clock_.Advance(access_cost_us);
  return value;
}

std::vector<uint8_t> FakePort::DataWrites() const {
  std::vector<uint8_t> writes;
  for (const auto& [at, value] : DataTimeline()) writes.push_back(value);
  return writes;
}

std::vector<std::pair<uint64_t, uint8_t>> FakePort::DataTimeline() const {
  std::vector<std::pair<uint64_t, uint8_t>> writes;
  for (const PortAccess& a : log) {
    if (a.kind == PortAccess::kOut && a.address == attached + kDataRegister) {
      writes.emplace_back(a.at_us, a.value);
    }
  }
  return writes;
}

void FakeKeyboard::Add(uint64_t at_us, std::string_view chars) {
  for (char c : chars) keys_.push_back({at_us, static_cast<uint8_t>(c)});
  // Only keys not yet arrived are sorted, so next_ stays valid. The sort must be stable:
  // characters of one call share a time, and a 0 has to stay right before its scan code.
  std::stable_sort(keys_.begin() + static_cast<std::ptrdiff_t>(next_), keys_.end(),
                   [](const Pending& a, const Pending& b) { return a.at_us < b.at_us; });
}

void FakeKeyboard::Arrive() {
  while (next_ < keys_.size() && keys_[next_].at_us <= clock_.NowUs()) {
    KeyBuffer::Key key{keys_[next_++].ch, 0, {}};
    // An extended key's two characters arrive together.
    if (key.ch == 0 && next_ < keys_.size()) key.scan = keys_[next_++].ch;
    buffer_.Add(std::move(key));
  }
}

bool FakeKeyboard::KeyWaiting() {
  if (clock_.before_wait) clock_.before_wait();
  ++polls;
  Arrive();
  const bool waiting = !buffer_.Empty();
  // Only a poll that finds nothing costs time, which lets a loop that polls without pausing reach
  // the next key or the time limit. A key that falls due during this cost is seen by the next
  // poll.
  if (!waiting && poll_cost_us) clock_.Advance(poll_cost_us);
  return waiting;
}

void FakeKeyboard::WaitForKey() {
  if (clock_.before_wait) clock_.before_wait();
  Arrive();
  if (buffer_.Empty()) {
    if (next_ >= keys_.size()) throw FakeTimeout("waiting for a key that never comes");
    // Arrive left the buffer empty, so the next key lies later than now and the difference cannot
    // wrap below zero.
    clock_.Advance(keys_[next_].at_us - clock_.NowUs());
    Arrive();
  }
  clock_.RestartChain();
}

uint8_t FakeKeyboard::NextKey() {
  // For an extended key the first call gives 0 and leaves the key in the buffer, so the second
  // call finds it there and gives the scan code without moving the clock.
  WaitForKey();
  return buffer_.Take();
}

void FakeKeyboard::AddClick(uint64_t at_us, Click click) {
  clicks_.push_back({at_us, click});
  std::stable_sort(clicks_.begin(), clicks_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

void FakeKeyboard::ReportClicks(bool on) {
  if (on == reporting) return;
  reporting = on;
  reporting_changes.push_back({clock_.NowUs(), on});
}

std::optional<Keyboard::Click> FakeKeyboard::TakeClick() {
  while (!clicks_.empty() && clicks_.front().first <= clock_.NowUs()) {
    const auto [at_us, click] = clicks_.front();
    clicks_.erase(clicks_.begin());
    // A click made while nothing was reported never comes.
    bool reported = false;
    // The last change at or before the click decides, not the state now. With reporting on at 1000
    // and off at 3000, a click at 2000 is delivered even when asked for at 4000, and one at 500 is
    // dropped.
    for (const auto& [changed_us, on] : reporting_changes) {
      if (changed_us <= at_us) reported = on;
    }
    if (reported) return click;
  }
  return std::nullopt;
}

std::string FakeKeyboard::Unread() const {
  // Keys that the buffer dropped by its own rules appear in neither part.
  std::string rest = buffer_.Codes();
  for (size_t i = next_; i < keys_.size(); ++i) rest += static_cast<char>(keys_[i].ch);
  return rest;
}

std::string FakeSystem::EnvValue(std::string_view name) {
  auto it = env.find(UpperText(name));
  return it == env.end() ? std::string() : it->second;
}

std::string FakeSystem::ArgText(int index) {
  if (index < 1 || index > ArgCount()) return {};
  return args[static_cast<size_t>(index - 1)];
}

std::string FakeLauncher::FindOnPath(std::string_view name, std::string_view list) {
  const std::string wanted(name);
  // The current directory comes before the list, and a match there returns the bare name.
  if (std::find(current_dir.begin(), current_dir.end(), wanted) != current_dir.end()) {
    return wanted;
  }
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string_view::npos) end = list.size();
    const std::string dir(list.substr(start, end - start));
    auto it = dirs.find(dir);
    if (!dir.empty() && it != dirs.end() &&
        std::find(it->second.begin(), it->second.end(), wanted) != it->second.end()) {
      // A backslash is added only where needed: X found in C:\DOS gives C:\DOS\X, in D: it gives
      // D:X.
      const bool joined = dir.back() == '\\' || dir.back() == ':';
      return dir + (joined ? "" : "\\") + wanted;
    }
    start = end + 1;
  }
  return {};
}

void FakeLauncher::RunProgram(std::string_view path, std::string_view tail) {
  Launch launch{clock_.NowUs(), std::string(path), std::string(tail.substr(0, 126)),
                std::string(tail)};
  // Stored before on_run is called, so the launch is on record even if the callback throws.
  launches.push_back(launch);
  const Outcome outcome = on_run(launch);
  launch_error_ = outcome.launch_error;
  exit_code_ = outcome.exit_code;
  if (outcome.runs_us) clock_.Advance(outcome.runs_us);
  clock_.RestartChain();
}

// Holds only a name; text, open state and events live in FakeFiles under that name. Two objects
// assigned the same name therefore act on one file, and the FakeFiles must outlive them both.
class FakeTextFile : public TextFile {
 public:
  FakeTextFile(FakeFiles& files, std::string name) : files_(files), name_(std::move(name)) {}

  int Rewrite() override {
    // Marked closed first, so an injected failure leaves the file closed with its old contents,
    // though the attempt is still in events.
    files_.open[name_] = false;
    files_.events.push_back({files_.clock_.NowUs(), "rewrite", name_});
    auto failure = files_.rewrite_error.find(name_);
    if (failure != files_.rewrite_error.end()) return failure->second;
    files_.contents[name_].clear();
    files_.open[name_] = true;
    return 0;
  }

  void Write(std::string_view text) override {
    if (!files_.open[name_]) RunTimeError(kFileNotOpenForOutput);
    auto failure = files_.write_error.find(name_);
    if (failure != files_.write_error.end()) RunTimeError(failure->second);
    files_.events.push_back({files_.clock_.NowUs(), "write", name_});
    files_.contents[name_] += text;
  }

  void Close() override {
    // Closing a file that is not open does nothing and records no event.
    if (!files_.open[name_]) return;
    files_.open[name_] = false;
    files_.events.push_back({files_.clock_.NowUs(), "close", name_});
  }

 private:
  FakeFiles& files_;
  std::string name_;
};

std::unique_ptr<TextFile> FakeFiles::Assign(std::string_view dos_name) {
  return std::make_unique<FakeTextFile>(*this, std::string(dos_name));
}

FakePlatform::FakePlatform()
    : platform_{port, clock, console, keyboard, speaker, system, launcher, files} {
  // The clock calls this at the start of each pause, and the keyboard at each poll or wait, so the
  // sink is current before time passes. The lambda holds this object's address, which must not
  // change.
  clock.before_wait = [this] { console.Present(); };
}

FakePlatform& FakePlatform::Env(const std::string& name, const std::string& value) {
  system.env[UpperText(name)] = value;
  return *this;
}

FakePlatform& FakePlatform::Args(std::vector<std::string> args) {
  system.args = std::move(args);
  return *this;
}

FakePlatform& FakePlatform::Key(uint64_t at_ms, std::string_view chars) {
  keyboard.Add(at_ms * kMs, chars);
  return *this;
}

FakePlatform& FakePlatform::Click(uint64_t at_ms, int column, int row) {
  keyboard.AddClick(at_ms * kMs, {column, row});
  return *this;
}

FakePlatform& FakePlatform::Ground(uint64_t at_ms, uint8_t grounded) {
  port.GroundAt(at_ms * kMs, grounded);
  return *this;
}

std::vector<std::string> FakePlatform::Lines() const {
  std::vector<std::string> lines;
  std::string line;
  for (char c : sink.text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  // Text after the last line end counts as a line: "a\nb" gives two lines, "a\n" gives one.
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::string RowText(const Screen& screen, int row, int column, int length) {
  std::string text;
  // Stops at the right edge, so column 78 with length 10 gives 3 characters. Row and column must
  // start inside the screen, since At does not check them.
  for (int c = column; c < column + length && c <= kColumns; ++c) {
    text += static_cast<char>(screen.At(c, row).ch);
  }
  return text;
}

}  // namespace platform::fake
