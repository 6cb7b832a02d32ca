// Placeholder launcher and files until they land: nothing is found or created.
#include "platform/linux/linux_parts.h"
#include "platform/runtime.h"

namespace platform::linux_os {
namespace {
class NoLauncher : public Launcher {
 public:
  std::string FindOnPath(std::string_view, std::string_view) override { return {}; }
  void RunProgram(std::string_view, std::string_view) override {}
  // RunProgram starts nothing, so a launch is answered with an error code that is not zero.
  int LaunchError() override { return 2; }
  uint16_t ExitCodeOf() override { return 0; }
};
class NoFile : public TextFile {
 public:
  int Rewrite() override { return 5; }
  // Rewrite gives an error code each time, so no file is ever open here and a write is a run-time
  // error.
  void Write(std::string_view) override { RunTimeError(kFileNotOpenForOutput); }
  void Close() override {}
};
class NoFiles : public Files {
 public:
  // The name is ignored: assigning succeeds, and the failure shows only when the file is
  // rewritten. The caller owns the new object.
  std::unique_ptr<TextFile> Assign(std::string_view) override { return std::make_unique<NoFile>(); }
};
}  // namespace

std::unique_ptr<Launcher> MakeLauncher() {
  return std::make_unique<NoLauncher>();
}
std::unique_ptr<Files> MakeFiles(const Settings&) {
  return std::make_unique<NoFiles>();
}

}  // namespace platform::linux_os
