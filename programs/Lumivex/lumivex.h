#pragma once

#include <cstdint>
#include <string>

#include "platform/console.h"
#include "platform/platform.h"

// Lumivex: the bit monitor. Shows the eight output bits and the eight input
// bits as panels of blocks, and sets, resets and blinks the outputs from the
// function keys until ESC.
int LumivexMain(platform::Platform& p);

// One panel of 8 by 5 blocks with its top-left cell at (column, row), light red
// while `on`, dark grey otherwise; the top label in its top-left cell and the
// bottom label from its bottom-left cell, in yellow on red or on black. Leaves
// yellow on blue in force.
void DrawBitPanel(platform::Console& console, uint8_t column, uint8_t row, bool on,
                  std::string top_label, std::string bottom_label);
