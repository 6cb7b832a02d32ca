// Reading the one line of JSON that `pinboard show --json` prints.
#pragma once

#include <string>

namespace kit_test {

// The value of "key" as it stands in the line, or "(missing)".
inline std::string JsonField(const std::string& json, const std::string& key) {
  const size_t at = json.find("\"" + key + "\":");
  if (at == std::string::npos) return "(missing)";
  const size_t begin = at + key.size() + 3;
  return json.substr(begin, json.find_first_of(",}", begin) - begin);
}

}  // namespace kit_test
