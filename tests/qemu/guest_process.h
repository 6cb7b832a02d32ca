// Processes inside the guest: users to run as, the kit's programs run with
// pipes on their standard streams, and the raw registers seen from outside the
// backends.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace guest {

// A user of the guest (see its /etc/passwd and /etc/group).
struct Who {
  const char* name;
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups;
};
inline const Who kRoot{"root", 0, 0, {0}};
inline const Who kPrinter{"printer", 1000, 1000, {7}};  // member of group lp
inline const Who kPlain{"plain", 1001, 1001, {}};       // not in group lp

// Takes on the user's identity for good (groups first, then gid, then uid).
void Become(const Who& who);

// The registers as the port itself holds them, read and written with inb and
// outb from this process (as root), past every backend. Children inherit the
// permission; Program drops it (Close) before a program starts. Off x86 there
// are no I/O ports: Open fails.
namespace raw {
bool Open();
void Close();
uint8_t In(uint16_t address);
void Out(uint16_t address, uint8_t value);
}  // namespace raw

// A kit program started as a user with an environment of its own and its
// parameters `args`; standard input is a pipe (a key is one byte written to
// it), standard output and error are read into `out` and `err` (both into
// `out`, in the order written, with `one_stream`).
class Program {
 public:
  Program(const std::string& path, const std::vector<std::string>& env, const Who& who,
          const std::vector<std::string>& args = {}, bool one_stream = false);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Reads output until stdout holds `text`, the program ends or `timeout_ms` passes.
  bool WaitForOutput(std::string_view text, int timeout_ms);
  // Writes one key to its standard input.
  void PressKey();
  // Writes `keys` to its standard input as they stand.
  void Type(std::string_view keys);
  void Signal(int signal);
  // Waits for the end for at most `timeout_ms`; a program still running then is
  // killed, and false returned.
  bool Wait(int timeout_ms);
  bool Running() const { return !ended_; }
  pid_t Pid() const { return pid_; }
  double Seconds() const;  // from the start to the end (or to now)

  int exit_code = -1;  // -1 until ended; 128 + n when killed by signal n
  std::string out, err;

 private:
  bool Pump(int timeout_ms);  // one round of reading; false when nothing more can come
  void Reap(bool block);

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  bool ended_ = false;
  uint64_t start_us_ = 0, end_us_ = 0;
};

uint64_t NowUs();

}  // namespace guest
