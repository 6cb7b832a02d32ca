/*
 * Starts the programs to be measured, on a pseudo-terminal that the caller drives step by step
 * (PtyChild) or to their end without one (RunToEnd), and prints the results as records. Both build
 * argv and environment before the child exists and take their times from NowNs. PtyChild gathers
 * what the child writes in one growing buffer, output_, which its waiting methods fill through
 * Read and callers search by offset. The child is reaped in WaitExit, which Finish and the
 * destructor go through. The statistics give -1 for an empty vector, which Number turns into an
 * empty field.
 */
#include "bench/bench_util.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/pidfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <numeric>
#include <sstream>

extern char** environ;

namespace bench {
namespace {

// A tab or newline inside a field would split the record into more columns or rows, so each
// becomes one space.
std::string Clean(const std::string& s) {
  std::string out = s;
  for (char& c : out) {
    if (c == '\t' || c == '\n') c = ' ';
  }
  return out;
}

// A negative value is the "not measured" mark, so it leaves the field empty, as NaN does. Others
// keep six significant digits: 1234567 prints as 1.23457e+06.
std::string Number(double v) {
  if (v < 0 || std::isnan(v)) return "";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

// The environment of a child: ours, with the given NAME=VALUE entries in
// place of ours (an entry "NAME=" with nothing after it removes NAME).
std::vector<std::string> MergedEnv(const std::vector<std::string>& extra) {
  std::vector<std::string> out;
  auto name_of = [](const std::string& e) { return e.substr(0, e.find('=')); };
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    const std::string name = name_of(entry);
    bool replaced = false;
    // Whole names are compared, so "TOLVANE=" displaces TOLVANE but not TOLVANE_TRACE.
    for (const std::string& x : extra) replaced = replaced || name_of(x) == name;
    if (!replaced) out.push_back(entry);
  }
  for (const std::string& x : extra) {
    // back() needs a character to look at, so no entry of `extra` may be an empty string.
    if (x.back() != '=') out.push_back(x);
  }
  return out;
}

// The pointers lead into the strings' own buffers: `strings` must outlive them and stay unchanged
// until the exec. The null at the end is how execve and posix_spawn find the end of the list.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (std::string& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

}  // namespace

void Emit(const Record& r) {
  // std::endl flushes, so the rows already measured are out even if a later measurement ends the
  // program.
  std::cout << "R\t" << Clean(r.section) << '\t' << Clean(r.measure) << '\t' << Number(r.value)
            << '\t' << Clean(r.unit) << '\t' << Clean(r.reference) << '\t' << Number(r.ref_value)
            << '\t' << Clean(r.goal) << '\t' << Clean(r.note) << std::endl;
}

void EmitMissing(const std::string& section, const std::string& measure, const std::string& why) {
  Record r;
  r.section = section;
  r.measure = measure;
  r.note = why;
  Emit(r);
}

uint64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

timespec ToTimespec(uint64_t ns) {
  return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

void SleepMs(double ms) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(ms / 1000);
  // The part of a second that is left, in ns: 1500.5 ms gives tv_sec 1 and tv_nsec 500500000.
  ts.tv_nsec = static_cast<long>((ms - static_cast<double>(ts.tv_sec) * 1000) * 1e6);
  // An interrupted nanosleep stores the time left in `ts`, so the next pass sleeps only the
  // remainder.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

std::string BinDir(int argc, char** argv) {
  return argc > 1 ? argv[1] : "build/bin";
}

bool Executable(const std::string& path) {
  return ::access(path.c_str(), X_OK) == 0;
}

TempDir::TempDir() {
  std::string pattern = std::filesystem::temp_directory_path().string() + "/kit-bench-XXXXXX";
  // mkdtemp writes the real name over the X's in place, so `pattern` is the finished path
  // afterwards.
  if (!mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> KitEnv(const std::string& runtime_dir) {
  return {"TOLVANE_BACKEND=sim",
          "TOLVANE_RUNTIME_DIR=" + runtime_dir,
          "TOLVANE_SOUND=none",
          "TOLVANE_TRACE=",
          "TOLVANE=",
          "TERM=xterm-256color",
          "LANG=C.UTF-8",
          "LC_ALL=C.UTF-8",
          "TOLVANE_DRIVE_D=" + runtime_dir};
}

PtyChild::PtyChild(const std::string& path, const std::vector<std::string>& args,
                   const std::vector<std::string>& env) {
  // All strings and pointer lists are made before the fork, which leaves the child nothing to do
  // but execve.
  std::vector<std::string> argv_s{path};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<std::string> env_s = MergedEnv(env);
  std::vector<char*> argv_p = Pointers(argv_s);
  std::vector<char*> env_p = Pointers(env_s);

  winsize ws{};
  ws.ws_col = 80;
  ws.ws_row = 25;
  // Taken before the fork, so times measured from started_ns() include the fork and the exec.
  started_ns_ = NowNs();
  pid_ = forkpty(&master_, nullptr, nullptr, &ws);
  if (pid_ == 0) {
    execve(path.c_str(), argv_p.data(), env_p.data());
    // _exit skips the exit handlers and stdio buffers copied from the parent, which exit would run
    // and flush a second time.
    _exit(127);
  }
  if (pid_ < 0) {
    master_ = -1;
    return;
  }
  // Read relies on this: it drains the terminal until EAGAIN, where a blocking read would hang
  // past the deadline.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtyChild::~PtyChild() {
  Finish(500);
  if (master_ >= 0) close(master_);
}

// With `ms` 0 this takes what is already there and returns. With more it stays for the whole time,
// even after bytes came, unless the child's side closes.
size_t PtyChild::Read(double ms) {
  if (master_ < 0) return 0;
  const uint64_t end = NowNs() + static_cast<uint64_t>(ms * 1e6);
  size_t total = 0;
  for (;;) {
    char buf[65536];
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n > 0) {
      output_.append(buf, static_cast<size_t>(n));
      total += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Linux reports a closed slave side as EIO on the master, not as a read of 0 bytes; both end
    // here.
    if (n == 0 || (n < 0 && errno != EAGAIN)) {
      // The child closed its side (it ended): nothing more will come.
      if (ms > 0) SleepMs(std::min(ms, 1.0));
      return total;
    }
    const uint64_t now = NowNs();
    if (now >= end) return total;
    pollfd pfd{master_, POLLIN, 0};
    // Rounded up to whole milliseconds: 300000 ns left gives 1. Rounded down it would be 0, and
    // the loop would spin until the deadline.
    const int wait_ms = static_cast<int>((end - now + 999999) / 1000000);
    ::poll(&pfd, 1, wait_ms);
  }
}

bool PtyChild::ReadUntil(const std::function<bool(const std::string&)>& done, double ms) {
  const uint64_t end = NowNs() + static_cast<uint64_t>(ms * 1e6);
  for (;;) {
    if (done(output_)) return true;
    const uint64_t now = NowNs();
    if (now >= end) return false;
    if (master_ < 0) return false;
    pollfd pfd{master_, POLLIN, 0};
    const int wait_ms = static_cast<int>((end - now + 999999) / 1000000);
    if (::poll(&pfd, 1, std::min(wait_ms, 50)) > 0) {
      // A hang-up with POLLIN still has bytes to fetch and goes on to Read; without it nothing
      // more can come, so this answer is final.
      if (pfd.revents & (POLLERR | POLLHUP) && !(pfd.revents & POLLIN)) {
        return done(output_);
      }
      Read(0);
    }
  }
}

void PtyChild::ReadUntilQuiet(double quiet_ms, double max_ms) {
  const uint64_t end = NowNs() + static_cast<uint64_t>(max_ms * 1e6);
  while (NowNs() < end) {
    // Read lasts its full `quiet_ms`, so a 0 means a whole window without bytes. `max_ms` is
    // checked between windows and can be overrun by about one of them.
    if (Read(quiet_ms) == 0) return;
  }
}

uint64_t PtyChild::WaitFirstByte(double ms) {
  const uint64_t end = NowNs() + static_cast<uint64_t>(ms * 1e6);
  while (master_ >= 0) {
    const uint64_t now = NowNs();
    if (now >= end) return 0;
    pollfd pfd{master_, POLLIN, 0};
    const int wait_ms = static_cast<int>((end - now + 999999) / 1000000);
    if (::poll(&pfd, 1, wait_ms) > 0) {
      // The time is taken before the bytes are copied, so a large burst does not delay its own
      // arrival time.
      const uint64_t at = NowNs();
      if (Read(0) > 0) return at;
      if (pfd.revents & (POLLERR | POLLHUP)) return 0;
    }
  }
  return 0;
}

void PtyChild::Send(const std::string& bytes) {
  size_t done = 0;
  while (master_ >= 0 && done < bytes.size()) {
    ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
      return;
    }
  }
}

int64_t PtyChild::CpuNs() const {
  std::ifstream in("/proc/" + std::to_string(pid_) + "/schedstat");
  int64_t on_cpu = -1;
  if (in >> on_cpu) return on_cpu;
  return -1;
}

bool PtyChild::Schedstat(int64_t* on_cpu_ns, int64_t* slices) const {
  std::ifstream in("/proc/" + std::to_string(pid_) + "/schedstat");
  // The second field, the time spent waiting for a CPU, is read only to reach the third.
  int64_t waiting = 0;
  return static_cast<bool>(in >> *on_cpu_ns >> waiting >> *slices);
}

bool PtyChild::WaitExit(double ms) {
  if (reaped_) return true;
  if (pid_ <= 0) return true;
  const uint64_t end = NowNs() + static_cast<uint64_t>(ms * 1e6);
  for (;;) {
    // The terminal must be drained while waiting: a child that fills its buffer would block in its
    // write and never end.
    Read(0);
    pid_t r = wait4(pid_, &status_, WNOHANG, &usage_);
    if (r == pid_) {
      reaped_ = true;
      return true;
    }
    if (NowNs() >= end) return false;
    SleepMs(2);
  }
}

const rusage& PtyChild::Finish(double grace_ms) {
  // Once reaped, the pid may belong to another process, so no signal may go to it. A pid_ of -1
  // must not reach kill either, which would take it as every process we may signal.
  if (reaped_ || pid_ <= 0) return usage_;
  kill(pid_, SIGTERM);
  if (!WaitExit(grace_ms)) {
    kill(pid_, SIGKILL);
    WaitExit(5000);
  }
  return usage_;
}

bool RunToEnd(const std::string& path, const std::vector<std::string>& args,
              const std::vector<std::string>& env, double timeout_ms, uint64_t* wall_ns,
              rusage* usage, int* status) {
  std::vector<std::string> argv_s{path};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<std::string> env_s = MergedEnv(env);
  std::vector<char*> argv_p = Pointers(argv_s);
  std::vector<char*> env_p = Pointers(env_s);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const uint64_t start = NowNs();
  pid_t pid = -1;
  const int err = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv_p.data(), env_p.data());
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return false;
  // The exit is waited for on a pidfd, which wakes this process as the child
  // ends: a look every so often would add up to its period to a start that
  // takes a millisecond or two, and a different share each time.
  const uint64_t end = start + static_cast<uint64_t>(timeout_ms * 1e6);
  // If this fails, `exited` is below 0 and the loop falls back to looking every 0.2 ms.
  const int exited = pidfd_open(pid, 0);
  int st = 0;
  for (;;) {
    pid_t r = wait4(pid, &st, WNOHANG, usage);
    if (r == pid) break;
    const uint64_t now = NowNs();
    if (now >= end) {
      kill(pid, SIGKILL);
      // Blocks until the killed child is reaped, so none is left as a zombie; *wall_ns stays
      // unwritten on this path.
      wait4(pid, &st, 0, usage);
      if (exited >= 0) close(exited);
      return false;
    }
    if (exited < 0) {
      SleepMs(0.2);
      continue;
    }
    pollfd pfd{exited, POLLIN, 0};
    const timespec left = ToTimespec(end - now);
    ppoll(&pfd, 1, &left, nullptr);
  }
  *wall_ns = NowNs() - start;
  if (exited >= 0) close(exited);
  if (status) *status = st;
  // A program that ended with another status still has its time, usage and status filled in,
  // though the result is false.
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

double Median(std::vector<double> v) {
  return Quantile(std::move(v), 0.5);
}

double Quantile(std::vector<double> v, double q) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  // The rank counts from 1 and is then lowered to an index: the median of {1, 2, 3, 4} has rank
  // ceil(0.5 * 4) = 2, index 1, value 2. The two middle values are not averaged.
  size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(v.size())));
  if (rank > 0) --rank;
  return v[std::min(rank, v.size() - 1)];
}

double Mean(const std::vector<double>& v) {
  if (v.empty()) return -1;
  return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

double MaxOf(const std::vector<double>& v) {
  if (v.empty()) return -1;
  return *std::max_element(v.begin(), v.end());
}

bool HasSgr(const std::string& bytes, size_t from, int p) {
  size_t i = bytes.find("\x1b[", from);
  while (i != std::string::npos) {
    size_t j = i + 2;
    while (j < bytes.size() &&
           (std::isdigit(static_cast<unsigned char>(bytes[j])) || bytes[j] == ';')) {
      ++j;
    }
    // Other sequences, such as ESC [ ? 25 l, stop the scan at a character that is not 'm' and are
    // passed over. One cut off at the end of `bytes` does not match until the rest has arrived.
    if (j < bytes.size() && bytes[j] == 'm') {
      std::stringstream params(bytes.substr(i + 2, j - i - 2));
      std::string item;
      while (std::getline(params, item, ';')) {
        // Parameters are compared as whole numbers: "1;91" matches 1 and 91 but not 9.
        if (!item.empty() && std::atoi(item.c_str()) == p) return true;
      }
    }
    i = bytes.find("\x1b[", i + 2);
  }
  return false;
}

}  // namespace bench
