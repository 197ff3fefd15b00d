// The replacement's run state, one record: the line being replaced (pattern/replace_line.h),
// the specifications, the switches the run takes from -o, the per-file count, and the line
// buffers, allocated once by the line-reader set-up when -o is given (alloc_work_areas). The
// reader's own line is never written.
#pragma once

#include <cstdint>

#include <vector>

#include "input/decode_step.h"
#include "pattern/replace_line.h"
#include "support/lineno.h"
#include "text/mbchar.h"

struct rplspec;

struct MatchPlace;
// How a replaced line leaves: its bytes (with its line end, as the line now is), its number and
// where the replacement's last search matched.
using ReplaceOutputFn = void (*)(const char* line, unsigned len, LineNo line_no,
                                 const MatchPlace& place);

struct RplState : ReplaceLine {
  char* newtext = nullptr;  // the replacement text and the rest of the line after the match

  // The specifications in the order given, and the run-wide switches they turn on (c and w
  // go to the settings they share with -s and -w).
  rplspec* first = nullptr;
  rplspec* last = nullptr;
  bool all_lines = false;      // a: refused lines are output unchanged too
  bool each_match = false;     // k: the line goes out after each replacement, not at the end
  bool matched_only = false;   // m: a line no Old matched is not output
  bool replaced_only = false;  // r: a line without an accepted replacement is not output
  // x, w: the output replaces the searched file; archive members can never be written back.
  bool write_back = false;
  const char* main_pattern = nullptr;  // the first argument as written (an empty Old takes it)
  ReplaceOutputFn output = nullptr;

  uint32_t count = 0;          // accepted replacements in this file
  bool file_unchanged = true;  // raised per file; cleared when a line really changes

  // The match being replaced: byte offsets in `line`, the end of the replacement in newtext.
  unsigned match_start = 0;
  unsigned match_end = 0;
  unsigned new_end = 0;
  // [match_start, match_end) is a match of this line (the replacement once it is accepted).
  bool marked = false;
  uint32_t conv = 0;  // conversion bits of the -o text being applied
  // The search position in the wideline and the byte offset in `line` that goes with it.
  const mbchar* pos = nullptr;
  unsigned pos_byte = 0;

  // A line of an input in another encoding (or of ASCII, written in UTF-8) goes out in that
  // encoding: where each byte of line and newtext came from in the input's bytes of the line
  // (replace/splice.h), and those bytes.
  bool tracked = false;
  std::vector<uint32_t> line_from;
  std::vector<uint32_t> new_from;
  FoundBytes orig;
  // The file being replaced, for the one note per file of a replacement its encoding cannot
  // hold.
  const char* file_name = "";
  bool unheld_told = false;
  // A line of this file reached the replacement without its input's bytes.
  bool bytes_lost = false;
};

inline RplState rpl;
