// The lines around found lines, which the loop reads and hands to the sink: the after-context
// of a found line, and the head (-h) and tail (-t) of a matching input, which are read once, at
// its first match, by reading the input again from its start; afterwards the reader stands on
// the found line again.
#pragma once

#include <cstdint>

#include "output/sink.h"
#include "support/lineno.h"

class Reader;
// Where the lines go: the sink's context slot, with the printer record they are printed by.
struct ContextTo {
  void (*put)(const ContextLine&);
  Printer* printer;
};

// The line counters of the input read so far, for -t: a ring over slots the search is given
// (the run's search the room the options set aside, tail_queue), which push_tail fills anew for
// each input.
struct TailRing {
  uint32_t* slots = nullptr;
  uint32_t size = 0;    // number of slots
  uint32_t used = 0;    // slots in use
  uint32_t oldest = 0;  // the slot of the oldest value (0 until the ring is full)
};

// Hands out the recorded lines before the current one (as one block), if there are any.
void push_before(Reader& r, const ContextTo& put);
// Hands out the next n lines as after-context; the input ending before them is handed out too.
void push_after(Reader& r, unsigned n, const ContextTo& put);
// Hands out lines `from` to `to` of the current input (from <= to), then puts the reader back
// on line line_no (the found line).
void push_head(Reader& r, LineNo line_no, uint32_t from, uint32_t to, const ContextTo& put);
// Hands out the last iTail lines of the current input (counted in q), then puts the reader
// back on line line_no.
void push_tail(Reader& r, TailRing& q, LineNo line_no, const ContextTo& put);
// Adds a line counter to the ring, dropping the oldest when it is full.
void enqueue(TailRing& q, uint32_t value);
