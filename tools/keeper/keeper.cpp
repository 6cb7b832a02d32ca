// tolvane-keeper: holds the kit's requests of gpio lines between programs.
//
//   tolvane-keeper list [CHIP]       what is held, a line for each port's lines
//   tolvane-keeper release [CHIP]    lets go of what no program uses
//   tolvane-keeper serve DIR CHIP FD the keeper itself, as the programs start it
//
// CHIP is a gpiochip's name, /dev path or label; without it, every chip.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/linux/command_info.h"
#include "platform/linux/linux_parts.h"
#include "platform/linux/port/gpio_keeper.h"
#include "platform/runtime.h"

namespace {

using platform::linux_os::KeptLines;

constexpr const char* kUsage = "usage: tolvane-keeper list|release [CHIP]";

int Usage() {
  std::fprintf(stderr, "%s\n", kUsage);
  return 2;
}

std::string Owner(const KeptLines& k) {
  return k.pid ? " (in use by process " + std::to_string(k.pid) + ")" : "";
}

int Shell(const std::string& verb, const std::string& chip_arg) {
  const platform::linux_os::Settings settings = platform::linux_os::ReadSettings();
  std::string chip;
  if (!chip_arg.empty()) {
    chip = platform::linux_os::GpioChipName(chip_arg);
    if (chip.empty()) {
      std::fprintf(stderr, "tolvane-keeper: no gpiochip \"%s\" here\n",
                   platform::linux_os::VisibleText(chip_arg).c_str());
      return 2;
    }
  }
  if (verb == "list") {
    const std::vector<KeptLines> kept = platform::linux_os::KeptLinesOf(settings.runtime_dir, chip);
    if (kept.empty()) std::printf("no gpio lines are kept\n");
    for (const KeptLines& k : kept) {
      std::printf("%s%s\n", platform::linux_os::KeptText(k).c_str(), Owner(k).c_str());
    }
    return 0;
  }
  std::vector<KeptLines> busy;
  const std::vector<KeptLines> released =
      platform::linux_os::ReleaseKept(settings.runtime_dir, chip, busy);
  if (released.empty() && busy.empty()) std::printf("no gpio lines are kept\n");
  for (const KeptLines& k : released) {
    std::printf("let go: %s\n", platform::linux_os::KeptText(k).c_str());
  }
  for (const KeptLines& k : busy) {
    std::fprintf(stderr, "tolvane-keeper: still held: %s%s; end that program first\n",
                 platform::linux_os::KeptText(k).c_str(), Owner(k).c_str());
  }
  return busy.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  int status = 0;
  if (platform::linux_os::AnswerCommandInfo(
          argc, argv,
          {"tolvane-keeper", "keeps the kit's GPIO lines and their levels between programs",
           "list|release [CHIP]"},
          status)) {
    return status;
  }
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "serve") {
    if (args.size() != 4) return Usage();
    // Nothing but the readiness pipe is kept from the program that started it.
    const int ready = std::atoi(args[3].c_str());
    for (int fd = 0; fd < 1024; ++fd) {
      if (fd != ready) ::close(fd);
    }
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      if (null > 2) ::close(null);
    }
    if (::chdir("/") != 0) return 1;
    return platform::linux_os::RunKeeper(args[1], args[2], ready);
  }
  if (args.empty() || args.size() > 2 || (args[0] != "list" && args[0] != "release")) {
    return Usage();
  }
  try {
    const int done = Shell(args[0], args.size() == 2 ? args[1] : "");
    const int output = platform::linux_os::StdoutStatus("tolvane-keeper");
    return done == 0 && output != 0 ? output : done;
  } catch (const platform::ProgramEnd& end) {
    return end.code;
  } catch (const std::runtime_error& e) {
    std::fprintf(stderr, "tolvane-keeper: %s\n", e.what());
    return 2;
  }
}
