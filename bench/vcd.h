// A small reader of value change dumps: enough to get one-bit variables'
// changes with their time stamps.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench {

struct Vcd {
  // Every value of each variable (by name), with its time stamp, the
  // $dumpvars values first.
  std::map<std::string, std::vector<std::pair<uint64_t, char>>> values;

  std::vector<std::pair<uint64_t, char>> Values(const std::string& name) const;
  // The time stamps at which a one-bit variable took a value different from
  // the one before (the initial value is no change).
  std::vector<uint64_t> Changes(const std::string& name) const;

  // Every value of each real variable (speaker_hz), with its time stamp.
  std::map<std::string, std::vector<std::pair<uint64_t, double>>> reals;
};

// False with the reason when the file is missing, empty or not a dump.
bool ReadVcd(const std::string& path, Vcd* vcd, std::string* why);

}  // namespace bench
