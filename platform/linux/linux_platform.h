// Runs a program's main block on the Linux platform: the terminal, the port
// backend chosen by the settings, the speaker, the launcher and the files.
#pragma once

#include "platform/linux/command_info.h"
#include "platform/runtime.h"

namespace platform {

// `--help` or `--version` alone prints what info says and ends with status 0,
// before any setting is read or the terminal touched.
int RunLinux(int argc, char** argv, const linux_os::CommandInfo& info, MainBlock main_block);

}  // namespace platform
