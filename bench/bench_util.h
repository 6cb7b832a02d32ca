// What the benchmark programs share: the record lines that bench/run.sh turns
// into the table, programs started on a pseudo-terminal, and small statistics.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// One line of the table: a measure beside its reference. A value below 0
// means "not measured"; `note` then says why.
struct Record {
  std::string section;  // "1 terminal bytes", ...
  std::string measure;
  double value = -1;
  std::string unit;
  std::string reference;
  double ref_value = -1;
  std::string goal;  // what the figure should be, in words
  std::string note;
};

// Prints the record as one tab-separated line on stdout:
// R section measure value unit reference ref_value goal note
void Emit(const Record& r);
// A row whose piece is missing or failed: "n/a" with the reason.
void EmitMissing(const std::string& section, const std::string& measure, const std::string& why);

uint64_t NowNs();
// `ns` (a CLOCK_MONOTONIC time, or a length) as a timespec.
timespec ToTimespec(uint64_t ns);
void SleepMs(double ms);

// The directory of the kit's programs (the first argument of every
// benchmark program, build/bin by default).
std::string BinDir(int argc, char** argv);
bool Executable(const std::string& path);

// A private runtime directory (mode 0700), removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The settings every program gets here: the simulated port in `runtime_dir`,
// no sound, TERM=xterm-256color, a UTF-8 locale.
std::vector<std::string> KitEnv(const std::string& runtime_dir);

// A program running on a pseudo-terminal of 80 by 25 cells.
class PtyChild {
 public:
  PtyChild(const std::string& path, const std::vector<std::string>& args,
           const std::vector<std::string>& env);
  ~PtyChild();
  PtyChild(const PtyChild&) = delete;
  PtyChild& operator=(const PtyChild&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  int master() const { return master_; }
  uint64_t started_ns() const { return started_ns_; }

  // Reads what the child wrote for up to `ms`, appending to output(); returns
  // the number of bytes read.
  size_t Read(double ms);
  // Reads until `done(output())` holds or `ms` passed; true when it held.
  bool ReadUntil(const std::function<bool(const std::string&)>& done, double ms);
  // Reads until nothing came for `quiet_ms`, or `max_ms` passed.
  void ReadUntilQuiet(double quiet_ms, double max_ms);
  // Blocks until at least one byte arrives (or `ms` passes); the time of its
  // arrival in ns, 0 on timeout.
  uint64_t WaitFirstByte(double ms);
  void Send(const std::string& bytes);

  std::string& output() { return output_; }

  // CPU time (user + system) the child used so far, in ns, from
  // /proc/<pid>/schedstat; -1 when it cannot be read.
  int64_t CpuNs() const;
  // The same, and how many times the child was scheduled in (its wake-ups);
  // false when they cannot be read.
  bool Schedstat(int64_t* on_cpu_ns, int64_t* slices) const;
  // Ends the child (SIGTERM, then SIGKILL after `grace_ms`), reaps it and
  // gives its resource usage. Safe to call twice; later calls return the first result.
  const rusage& Finish(double grace_ms = 1500);
  // Waits up to `ms` for the child to end on its own; true when it did.
  bool WaitExit(double ms);
  int status() const { return status_; }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  uint64_t started_ns_ = 0;
  bool reaped_ = false;
  int status_ = 0;
  rusage usage_{};
  std::string output_;
};

// Runs a program to its end without a terminal (stdout and stderr to
// /dev/null), waits up to `timeout_ms`, and gives its wall time in ns and its
// usage; false when it could not start, was killed or ended with a non-zero status.
bool RunToEnd(const std::string& path, const std::vector<std::string>& args,
              const std::vector<std::string>& env, double timeout_ms, uint64_t* wall_ns,
              rusage* usage, int* status);

double Median(std::vector<double> v);
// The q-th quantile (0..1), nearest rank.
double Quantile(std::vector<double> v, double q);
double Mean(const std::vector<double>& v);
double MaxOf(const std::vector<double>& v);

// True when the bytes hold an SGR sequence (ESC [ ... m) with the parameter `p`.
bool HasSgr(const std::string& bytes, size_t from, int p);

}  // namespace bench
