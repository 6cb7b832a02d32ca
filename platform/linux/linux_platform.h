// Runs a program's main block on the Linux platform: the terminal, the port
// backend chosen by the settings, the speaker, the launcher and the files.
#pragma once

#include "platform/runtime.h"

namespace platform {

int RunLinux(int argc, char** argv, MainBlock main_block);

}  // namespace platform
