// Head (-h) and tail (-t) of a matching input: printed once, at its first match, by reading
// the input again from its start; afterwards the reader stands on the found line again.
#pragma once

#include <cstdint>

#include "support/lineno.h"

// Prints lines `from` to `to` of the current input (from <= to), then puts the reader back on
// line line_no (the found line).
class Reader;
void head(Reader& r, LineNo line_no, uint32_t from, uint32_t to);
// Prints the last iTail lines of the current input, then puts the reader back on line line_no.
void tail(Reader& r, LineNo line_no);
// Adds a line counter to the tail queue, dropping the oldest when it is full.
void enqueue(uint32_t value);
