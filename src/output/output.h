// The printer: found lines with their prefix, marks and header, and the output destination.
//
// The per-file loop pushes lines here (outline, outheader); the printer reads the current line
// (run/current_line.h), the current file's name and date, and the match position the pattern
// engine left, and writes through the host layer only: composed text through the output
// stream (host::write_text), found lines and matched bytes raw (host::write_raw). The host
// keeps both in one buffer, so their order needs no flushing here.
#pragma once

#include <cstdint>

// Set at run start when standard output is the console and neither -s, -o nor an output
// file is in effect: found lines then go out without write-error checks.
inline bool console_mode = false;
// Set once an output file is the destination; console mode is then never entered.
inline bool out_to_file = false;

// The block range the line-number item prints.
inline uint32_t ulStartLnno = 0;
inline uint32_t ulEndLnno = 0;

// Run start: opens the output file the last ">" or ">>" argument named (settings.pucOutFile,
// fOutAppend), raising err_open with "出力ﾌｧｲﾙ" when it cannot be opened; then decides console
// mode and switches -w off when standard output is the console.
void output_start();

// With L = 0 resets the per-file state and yields 1. Otherwise prints the current line as
// found line L (prefix, marks, context) and yields the number of the last line it printed or
// consumed, from which the caller goes on.
uint32_t outline(uint32_t L);
// Writes the current line, marked when -\ asks for it.
void putline();
// The prefix of -n; the header of -m (once per matching file).
void outprefix();
void outheader();
// Writes the items of a compiled format.
void outfmt(const char* fmt);
// The line-number item.
void outlineno();
// The pattern item and the matched-text item.
void outpat();
void outmatch();

// The matched part of the current line.
struct MatchSpan {
  const char* start;
  unsigned length;
};
MatchSpan getmatch();
