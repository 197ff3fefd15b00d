// The per-file search: open one input, run the guarded line loop, test each line against the
// AND and OR lists, hand matches to the printer, enforce -^, count, and report the file.
#pragma once

#include <cstdint>

#include "host/host.h"
#include "input/input.h"
#include "input/reader.h"
#include "output/printer.h"
#include "pattern/match.h"
#include "replace/state.h"
#include "run/around.h"
#include "support/lineno.h"

// What one search of one input mutates, each part owned here: the search hands the parts to
// the layers that work on them.
struct Search {
  Matcher matcher;
  Reader reader;
  Input input;
  SearchCounters counters;
  // Under -o the matcher's rpl points here.
  Replacement replacement;
  // What printing this search's lines changes; handed to the sink with every line.
  Printer printer;
  // Under -t, the line counters of the input.
  TailRing tail;
  // A piece of a file searched by a worker: the file's first match, and its line before it,
  // are the parent's to mark.
  bool in_piece = false;
  // In a piece read on past its end for -k: its last line, the later ones context only.
  LineNo piece_last = UINT64_MAX;
};

// -k in a piece: where the blocks of the lines before it stand at its first line.
struct PieceContext {
  uint64_t read_from = 0;  // the reader's first byte: `pre` lines before the piece
  uint64_t read_to = 0;    // its end: past the piece by the lines after-context may take
  unsigned pre = 0;        // lines before the piece, read for before-context only
  // The last line printed before the piece, counted from its first line (0): from 0 on, that
  // many lines and one more of the piece are after-context already printed.
  int64_t entry = -1;
  LineNo last = UINT64_MAX;  // the piece's last line
};

// Searches one file, or standard input for a null or empty path, through s. Yields 0, or -1
// when the file cannot be opened.
int search_file(Search& s, const char* path);

// The guarded line loop over the already opened input (files, standard input, archive
// members). Yields the number of matching lines.
LineNo search_lines(Search& s);

// search_lines for an input that has an action of its own (its command, the extraction of a
// member): a per-pass limit that the input reaches is held back, *pass_limit set and the count
// yielded, so that the caller acts on the input and then raises err_pass_limit itself.
LineNo search_lines_holding_limit(Search& s, bool* pass_limit);
// In a worker: the lines of the current input's len bytes from byte from (a piece cut after
// a line feed), numbered from first, read in the code (and with the byte order mark) the
// input's start told, without the input's result; yields the lines read.
// ctx (-k): the blocks before the piece, and how far its reading goes beyond it.
LineNo search_piece(Search& s, uint64_t from, uint64_t len, LineNo first, TextCode code,
                    unsigned bom, const PieceContext* ctx = nullptr);
// In the parent, after the pieces: the rest of the current input from byte from (where a
// piece met the first byte that tells its encoding), its lines numbered from first, adding to
// the input's counts; matched says a line of the pieces matched. Yields the lines read.
LineNo search_rest(Search& s, uint64_t from, LineNo first, bool matched);
// In the parent, after the pieces: under -k, the rest of the current input from a piece on
// whose blocks before stood otherwise than it took them to, as ctx tells them.
void search_context_rest(Search& s, const PieceContext& ctx, LineNo first, TextCode code,
                         unsigned bom, bool matched);

// True when the line satisfies the conditions (AND list, OR list, NOT marks, -v).
bool line_matches(Matcher& m, const char* line, unsigned len);

// The file's result line on the console, the -l / -l- names and the -c count.
void report_file(Search& s, LineNo count);

// Writes the display name ("archive/" member or the file, then a line feed). Given kErr it
// goes to the console.
void put_display_name(const Input& in, host::Stream s);
// The same for a member of arc_name (empty outside archives) named name.
void put_display_name(const char* arc_name, const char* name, host::Stream s);
