#pragma once

#include "platform/platform.h"

// mirror: output bit 1 (pin 3) follows input bit 5 (pin 15) until a key is pressed.
int MirrorMain(platform::Platform& p);
