#pragma once

#include "platform/platform.h"

// caterpillar: three lit bits move down from outputs 7 to 5 and off the
// bottom, one step each 100 ms, a cycle a second, until ESC, which is looked
// for once a cycle.
int CaterpillarMain(platform::Platform& p);
