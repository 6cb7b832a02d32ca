/*
 * Answers a lone help or version request and turns output that could not be written into an exit
 * status; both flushing functions hand the errno of a failure to OutputFailed.
 */
#include "platform/linux/command_info.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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
  // argc counts the program's name too, so 2 means one parameter.
  if (argc != 2) return false;
  const std::string_view word = argv[1];
  return word == "--help" || word == "--version";
}

bool AnswerCommandInfo(int argc, const char* const* argv, const CommandInfo& info, int& status) {
  if (!AsksForCommandInfo(argc, argv)) return false;
  const std::string text = CommandInfoText(info);
  // A short write needs no check here: it sets the stream's error flag, which StdoutStatus tests.
  std::fwrite(text.data(), 1, text.size(), stdout);
  status = StdoutStatus(info.name);
  return true;
}

int OutputFailed(std::string_view name, int error) {
  if (error == EPIPE) return kBrokenPipeStatus;
  std::string line(name);
  line.append(": cannot write its output: ").append(std::strerror(error)).append("\n");
  ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
  return 1;
}

int FinishOutput(std::string_view name, std::ostream& out, int status) {
  // Cleared so that no stale errno is reported; a write that failed before this flush may leave it
  // 0, and EIO stands in.
  errno = 0;
  out.flush();
  if (!out.fail()) return status;
  const int output = OutputFailed(name, errno != 0 ? errno : EIO);
  // The command's own failure wins: status 2 on a full disk prints the line and still returns 2.
  return status == 0 ? output : status;
}

int StdoutStatus(std::string_view name) {
  errno = 0;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
  return OutputFailed(name, errno != 0 ? errno : EIO);
}

}  // namespace platform::linux_os
