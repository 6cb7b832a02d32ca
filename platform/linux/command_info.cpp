#include "platform/linux/command_info.h"

#include <cstdio>

namespace platform::linux_os {

std::string_view KitVersion() {
  return KIT_VERSION;
}

std::string CommandInfoText(const CommandInfo& info) {
  std::string text;
  text.append(info.name).append(" (tolvane) ").append(KitVersion()).append(": ");
  text.append(info.summary).append("\n");
  text.append("usage: ").append(info.name);
  if (!info.usage.empty()) text.append(" ").append(info.usage);
  text.append("\nmanual: man 1tolvane ").append(info.name).append("\n");
  return text;
}

bool AsksForCommandInfo(int argc, const char* const* argv) {
  if (argc != 2) return false;
  const std::string_view word = argv[1];
  return word == "--help" || word == "--version";
}

bool AnswerCommandInfo(int argc, const char* const* argv, const CommandInfo& info, int& status) {
  if (!AsksForCommandInfo(argc, argv)) return false;
  const std::string text = CommandInfoText(info);
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  status = written && std::fflush(stdout) == 0 ? 0 : 1;
  return true;
}

}  // namespace platform::linux_os
