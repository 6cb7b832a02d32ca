#pragma once

#include "platform/platform.h"

// counter: counts 0 to 7 on outputs 0 to 2, 500 ms a step, until any key
// (left unread).
int CounterMain(platform::Platform& p);
