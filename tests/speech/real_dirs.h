// Scratch directories and a platform whose launcher and files are the real
// Linux ones (the rest stays fake), for tests with real files and children.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/fake/fake_platform.h"
#include "platform/linux/linux_parts.h"

namespace speech_test {

namespace fs = std::filesystem;

inline std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteFile(const fs::path& path, const std::string& text, fs::perms perms) {
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, perms);
}

// A private directory tree, the current directory inside it, TOLVANE_DRIVE_D
// pointing into it; all undone at the end.
class ScratchDirs {
 public:
  ScratchDirs() {
    std::string pattern = (fs::temp_directory_path() / "speech-test-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    for (const fs::path& dir : {work(), drive(), out()}) fs::create_directory(dir);
    old_cwd_ = fs::current_path();
    fs::current_path(work());
    ::setenv("TOLVANE_DRIVE_D", drive().c_str(), 1);
    ::setenv("SPEECH_TEST_OUT", out().c_str(), 1);
  }
  ScratchDirs(const ScratchDirs&) = delete;
  ScratchDirs& operator=(const ScratchDirs&) = delete;
  ~ScratchDirs() {
    fs::current_path(old_cwd_);
    ::unsetenv("TOLVANE_DRIVE_D");
    ::unsetenv("SPEECH_TEST_OUT");
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  fs::path work() const { return root / "work"; }
  fs::path drive() const { return root / "drive"; }
  fs::path out() const { return root / "out"; }
  fs::path runtime() const { return root / "runtime"; }

  fs::path root;

 private:
  fs::path old_cwd_;
};

// A fake platform with the real launcher and files.
struct RealLaunchPlatform {
  explicit RealLaunchPlatform(const ScratchDirs& dirs)
      : launcher(platform::linux_os::MakeLauncher(
            [this](const std::string& line) { f.system.ErrorLine(line); })),
        files(MakeFilesIn(dirs)) {}

  static std::unique_ptr<platform::Files> MakeFilesIn(const ScratchDirs& dirs) {
    platform::linux_os::Settings settings;
    settings.runtime_dir = dirs.runtime().string();
    return platform::linux_os::MakeFiles(settings);
  }

  int Run(const platform::MainBlock& main_block) {
    platform::Platform p{f.port,    f.clock,  f.console, f.keyboard,
                         f.speaker, f.system, *launcher, *files};
    return platform::RunMain(p, main_block);
  }

  platform::fake::FakePlatform f;
  std::unique_ptr<platform::Launcher> launcher;
  std::unique_ptr<platform::Files> files;
};

}  // namespace speech_test
