// What the per-file loop hands lines to.
//
// The loop drives: it reads each line, tests it, counts it, applies -g and the -^ limits, and
// pushes the outcome into the sink; it never knows whether a line is printed, replaced or
// written to a work file. The run sequence fills the sink once per run, before the first
// file; a null slot means "nothing happens". The loop's tests fill it with a recording sink.
//
// Contract:
// - `input_start` runs once for every input (file, standard input, archive member) before its
//   first line is read; `first_match` once, at its first accepted line, before that line goes
//   to `accepted`. It may read the input again from its start (head, tail) if it leaves the
//   reader on that line again. Under -l the loop leaves the input right after it.
// - `accepted` and `refused` get the line (`Found`): its bytes (with its line end), its number
//   L, where the search matched and which pattern matched last (for a refused line, what the
//   last search of the line left), and the matcher with the line prepared in it. They
//   may read on in the input (context lines) and yield the number of the last line they
//   consumed, from which the loop goes on; lines they consume are never tested or counted.
//   A `quit` yield ends the input as the quit answer of a prompt does (err_abort, after L).
//   The bytes are the reader's: valid until the next read, and never written by a slot.
// - `file_start` and `file_finish` bracket the lines of a named file (not standard input, not
//   an archive member). `file_finish` always runs once `file_start` has: with the count of
//   matching lines when the file was read to its end, with `abandoned` set when the loop ended
//   through a handled trap (a line too long, a quit answer, a -^ limit) or a trap leaves the
//   loop altogether; then it runs before that trap goes on outward, so nothing of a later file
//   reaches this file's work.
// - A trap raised by a slot travels like one raised by the loop itself: inside the loop the
//   line-level identities end only the input, every other one goes outward.
#pragma once

#include <cstdint>

#include "pattern/match.h"
#include "support/lineno.h"

struct patnode;
class Reader;
struct Input;
struct Printer;

// A line the loop hands out.
struct Found {
  const char* line;
  unsigned len;
  LineNo number;
  const patnode* node;
  // The search's matcher, the line prepared in it: the replacement searches on in it. Until
  // the slot returns it holds the line's match (for a refused line, what the last search of
  // the line left), which place() gives.
  Matcher* matcher;
  // The input's reader, from which the printer takes context, head and tail lines.
  Reader* reader;
  // The input: its name and date for the prefix and header.
  const Input* input;
  // The search's printer record, which the line is printed through.
  Printer* printer;

  MatchPlace place() const { return matcher ? match_place(*matcher) : MatchPlace{}; }
};

// A line the loop hands out around found lines. A null line: the input ended before the
// lines asked for.
enum class ContextKind {
  before,  // the recorded lines before a found line, as one block
  after,   // a line after a found line
  head,    // a line of a matching input's head (-h)
  tail,    // a line of a matching input's tail (-t)
};
struct ContextLine {
  ContextKind kind;
  const char* line;
  unsigned len;
  // The printer record of the search the line is around.
  Printer* printer;
};

struct SinkStep {
  LineNo last;  // the last line consumed
  bool quit;      // end the input here, as a quit answer does
};

// The slots outside a line (input_start, result_note, file_start, file_finish) get the search
// as a Found without a line (line null): its matcher, reader, input and printer.
struct LineSink {
  void (*input_start)(const Found& f);
  void (*first_match)(const Found& f);
  SinkStep (*accepted)(const Found& f);
  SinkStep (*refused)(const Found& f);
  // After a matching input's result line on the console (unless -s).
  void (*result_note)(const Found& f);
  // Under -o: refused lines go out under the a switch, the count report follows the result
  // line, and write-back brackets each file under x or w (replace/sink.h).
  void (*file_start)(const char* path, const Found& f);
  void (*file_finish)(const char* path, const Found& f, LineNo count, bool abandoned);
  // The lines around found lines: before-context ahead of the found line's `accepted`,
  // after-context after it (with -k), head and tail after an input's `first_match`.
  void (*context)(const ContextLine& c);
  // Refused lines that no line test was needed for (they hold none of the strings every match
  // holds), as one block instead of one `refused` each: `line` and `len` span whole lines, L
  // is the first one's number. Only a sink whose refused lines go out as they are has it.
  void (*refused_block)(const Found& f) = nullptr;
};

// The run's sink; filled by the run sequence. One per run: every search of the run hands its
// lines to the same slots, each with its own records.
inline LineSink line_sink = {};
