// What the output-pattern demos share: their key test and their closing.
#pragma once

#include "platform/platform.h"

// Takes one character when a key is waiting; true when it is ESC. Any other
// character is dropped, so an ESC typed behind it is seen one call later.
bool EscTaken(platform::Keyboard& keyboard);

// The closing line, a second to read it, and the start-up's text mode.
void CloseDemo(platform::Platform& p);
