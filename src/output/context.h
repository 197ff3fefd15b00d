// Context lines around a found line (-k): the block outline prints instead of the bare line.
#pragma once

#include <cstdint>

#include "support/lineno.h"

struct Printer;

// Start of every input: no line of it has been printed yet.
void context_reset(Printer& p);
// A piece of an input read apart: the last line printed before it.
void context_resume(Printer& p, LineNo last);
// The end of the last block printed in the current input.
LineNo context_last_printed(const Printer& p);
// Prints the block around found line L (its prefix with the block's range, the before-context
// handed out for it, L itself) and yields L; the after-context is handed out next.
LineNo context_block(Printer& p, LineNo L, const char* line, unsigned len);
// Writes the before-context handed out for the next found line.
void pre_output(Printer& p);
// The context slot of the print sink.
struct ContextLine;
void print_context(const ContextLine& c);
