#pragma once

#include "platform/platform.h"

// hello: the start-up and a greeting.
int HelloMain(platform::Platform& p);
