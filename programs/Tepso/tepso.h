#pragma once

#include "platform/platform.h"

// Tepso: one lit bit walks up outputs 0 to 7, then all are off for 1.5 s;
// cycle after cycle until ESC, which is looked for once a cycle.
int TepsoMain(platform::Platform& p);
