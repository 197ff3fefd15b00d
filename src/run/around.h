// The lines around found lines, which the loop reads and hands to the sink: the after-context
// of a found line, and the head (-h) and tail (-t) of a matching input, which are read once, at
// its first match, by reading the input again from its start; afterwards the reader stands on
// the found line again.
#pragma once

#include <cstdint>

#include "output/sink.h"
#include "support/lineno.h"

class Reader;
using ContextFn = void (*)(const ContextLine&);

// Hands out the recorded lines before the current one (as one block), if there are any.
void push_before(Reader& r, ContextFn put);
// Hands out the next n lines as after-context; the input ending before them is handed out too.
void push_after(Reader& r, unsigned n, ContextFn put);
// Hands out lines `from` to `to` of the current input (from <= to), then puts the reader back
// on line line_no (the found line).
void push_head(Reader& r, LineNo line_no, uint32_t from, uint32_t to, ContextFn put);
// Hands out the last iTail lines of the current input, then puts the reader back on line
// line_no.
void push_tail(Reader& r, LineNo line_no, ContextFn put);
// Adds a line counter to the tail queue, dropping the oldest when it is full.
void enqueue(uint32_t value);
