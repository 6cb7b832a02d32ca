/*
 * Loads a value change dump into lists of (time, value) pairs by signal name, and answers queries
 * on the scalar ones. ReadVcd maps identifier codes to names in the header, then files each change
 * under its name at the latest time stamp.
 */
#include "bench/vcd.h"

#include <fstream>
#include <sstream>

namespace bench {

std::vector<std::pair<uint64_t, char>> Vcd::Values(const std::string& name) const {
  auto it = values.find(name);
  return it == values.end() ? std::vector<std::pair<uint64_t, char>>{} : it->second;
}

// The first value is a start, not a change, and repeats are skipped: 0 at 0, 1 at 5, 1 at 7, 0 at
// 9 gives 5 and 9.
std::vector<uint64_t> Vcd::Changes(const std::string& name) const {
  std::vector<uint64_t> out;
  const auto v = Values(name);
  for (size_t i = 1; i < v.size(); ++i) {
    if (v[i].second != v[i - 1].second) out.push_back(v[i].first);
  }
  return out;
}

bool ReadVcd(const std::string& path, Vcd* vcd, std::string* why) {
  std::ifstream in(path);
  if (!in) {
    *why = "no trace written: " + path;
    return false;
  }
  std::map<std::string, std::string> name_of;  // identifier code -> name
  std::string token;
  bool in_header = true;
  uint64_t now = 0;
  while (in >> token) {
    if (in_header) {
      if (token == "$var") {
        std::string type, size, id, name;
        in >> type >> size >> id >> name;
        name_of[id] = name;
      } else if (token == "$enddefinitions") {
        in_header = false;
      }
      continue;
    }
    if (token[0] == '#') {
      now = std::stoull(token.substr(1));
    } else if (token[0] == '0' || token[0] == '1' || token[0] == 'x' || token[0] == 'z') {
      // A scalar is one token, value then code, as in 1!; a real such as r1.5 ! has its code in
      // the next token.
      auto it = name_of.find(token.substr(1));
      if (it != name_of.end()) vcd->values[it->second].emplace_back(now, token[0]);
    } else if (token[0] == 'r' || token[0] == 'R') {
      std::string id;
      in >> id;
      auto it = name_of.find(id);
      if (it != name_of.end()) vcd->reals[it->second].emplace_back(now, std::stod(token.substr(1)));
    } else if (token[0] == 'b' || token[0] == 'B') {
      // The code must still be consumed: left in the stream, one starting with 0 or # would be
      // taken for a change or a time.
      std::string id;
      in >> id;  // vectors: not needed here
    }
  }
  if (name_of.empty()) {
    *why = "trace without variables: " + path;
    return false;
  }
  return true;
}

}  // namespace bench
