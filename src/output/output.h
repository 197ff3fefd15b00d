// The printer: found lines with their prefix, marks and header, and the output destination.
//
// The per-file loop pushes lines here through the print sink (print_sink); the printer is
// handed the bytes of the line it prints, which need not be the reader's (a replaced line
// lives in the replacement's buffer), with the input's name and date and the matcher that
// holds the line's match; the loop pushes the context, head and tail lines. It writes through
// the host layer only: composed text through the output stream
// (host::write_text), found lines and matched bytes raw (host::write_raw). The host keeps both
// in one buffer, so their order needs no flushing here.
#pragma once

#include <cstdint>

#include "output/printer.h"
#include "output/sink.h"

struct Input;

// Set at run start when standard output is the console and neither -s, -o nor an output
// file is in effect: found lines then go out without write-error checks. One per run: the
// destination is the run's.
inline bool console_mode = false;

// Run start: decides console mode and switches -w off when standard output is the console.
void output_start();

// The sink of a run that prints: found lines go to outline, the first match of an input brings
// its header (-m), head (-h) and tail (-t).
extern const LineSink print_sink;

// Forgets what was printed of the input before: called as an input starts.
void outline_reset(Printer& p);
// Prints the line (len bytes with its line end) as found line L, from 1 (prefix, marks,
// context), and yields the number of the last line it printed or consumed, from which the
// caller goes on.
LineNo outline(Printer& p, LineNo L, const char* line, unsigned len);
// Writes the line, marked when -\ asks for it.
void putline(Printer& p, const char* line, unsigned len);
// The prefix of -n; the header of -m (once per matching file). The line is the found line
// whose matched part the s item shows.
void outprefix(Printer& p, const char* line, unsigned len);
void outheader(Printer& p, const char* line, unsigned len);
// Writes the items of a compiled format.
void outfmt(Printer& p, const char* fmt, const char* line, unsigned len);
// The line-number item: p's block range.
void outlineno(Printer& p);
// The pattern item and the matched-text item.
void outpat(const Printer& p);
void outmatch(Printer& p, const char* line, unsigned len);

// While set, lines are printed without marks (a refused line has no match to mark).
inline void set_marks_off(Printer& p, bool off) { p.marks_off = off; }

// The line handed out last: its match, which getmatch maps onto the bytes printed, and the
// reader that context, head and tail lines come from.
inline void set_found(Printer& p, const Found& f) {
  p.found_given = false;
  p.reader = f.reader;
  p.input = f.input;
  p.matcher = f.matcher;
}
// The match alone (a replaced line's).
inline void set_found_match(Printer& p, const MatchPlace& place) {
  p.found = place;
  p.found_given = true;
}
// Writes bytes of the reader's buffer (found and context lines) to kOut: decoded text goes out
// as its input holds it, or, where kOut converts to UTF-8, converted, with the characters
// CP932 cannot hold as the input spells them.
void write_found(Printer& p, const char* bytes, size_t n, const char* op);
// A line not in the reader's buffer (a replaced one) and the bytes it goes out as, as the
// reader gives them for its own lines; until it is called again (null: none).
inline void set_line_bytes(Printer& p, const char* line, size_t n, const FoundBytes* fb) {
  p.given_line = line;
  p.given_len = n;
  p.given_bytes = fb;
}
// The matched part of the found line: the handed-out match, mapped onto its bytes.
struct MatchSpan {
  const char* start;
  unsigned length;
};
MatchSpan getmatch(Printer& p, const char* line, unsigned len);
// A replaced line no longer stands where the search found its match: while set, a line printed
// from `line` is marked at [offset, offset + length) of it instead (the last replacement, or
// the last match left as it was). A null line clears it.
inline void set_marked_span(Printer& p, const char* line, unsigned offset, unsigned length) {
  p.marked.line = line;
  p.marked.offset = offset;
  p.marked.length = length;
}
