// Context lines around a found line (-k): the block outline prints instead of the bare line.
#pragma once

#include <cstdint>

#include "support/lineno.h"

// Start of every input: no line of it has been printed yet.
void context_reset();
// Prints the block around found line L (before-context, L itself, after-context read from the
// input) and yields the block's last line, from which the search goes on.
LineNo context_block(LineNo L, const char* line, unsigned len);
// Writes the recorded lines before the current one.
void pre_output();
