// The replacement's two records: what the -o specifications set while the options are read
// (the run's, like the settings), and what the replacement of one search's lines changes (the
// search's own: the line being replaced, pattern/replace_line.h, its new text, the match, the
// per-file count). The line buffers are allocated once by the line-reader set-up when -o is
// given (alloc_work_areas). The reader's own line is never written.
#pragma once

#include <cstdint>

#include <string>
#include <vector>

#include "input/decode_step.h"
#include "pattern/replace_line.h"
#include "support/lineno.h"
#include "text/mbchar.h"
#include "writeback/writeback.h"

struct Printer;

struct rplspec;

// The specifications in the order given, and the run-wide switches they turn on (c and w go to
// the settings they share with -s and -w). Written only while the options are read.
struct ReplaceSpecs {
  rplspec* first = nullptr;
  rplspec* last = nullptr;
  bool all_lines = false;      // a: refused lines are output unchanged too
  bool each_match = false;     // k: the line goes out after each replacement, not at the end
  bool matched_only = false;   // m: a line no Old matched is not output
  bool replaced_only = false;  // r: a line without an accepted replacement is not output
  // x, w: the output replaces the searched file; archive members can never be written back.
  bool write_back = false;
  const char* main_pattern = nullptr;  // the first argument as written (an empty Old takes it)
  // The one specification as the raw mode applies it (raw_replacement_fits fills it, once
  // every specification is read): New as a line spells it, and Old and New as a UTF-8 input
  // does when Old reads one way there.
  struct Raw {
    std::string with;
    bool once = false;
    bool changes = false;  // New differs from Old
    int old_cp932 = 0, new_cp932 = 0;  // their lengths in CP932
    bool utf8 = false;
    std::string old_utf8, new_utf8;
  } raw;
};

inline ReplaceSpecs rpl_specs;

// The replacement of one search's lines; the search owns it, and its matcher's `rpl` points at
// it (the line preparation copies each line to be replaced into `line`).
struct Replacement : ReplaceLine {
  char* newtext = nullptr;  // the replacement text and the rest of the line after the match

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
  // The line as it goes out in its own encoding, made from orig and line_from; the
  // ISO-2022-JP shift before each of orig's bytes, as the splice works it out.
  FoundBytes spliced;
  std::vector<uint8_t> shift_at;
  // The file being replaced, for the one note per file of a replacement its encoding cannot
  // hold.
  const char* file_name = "";
  bool unheld_told = false;
  // A line of this file reached the replacement without its input's bytes.
  bool bytes_lost = false;
  // Under write-back the work file begins with the byte order mark the file began with.
  bool bom_due = false;
  // Refused lines passed over untested, in the input's own bytes.
  std::string refused_raw;
  // A UTF-8 line replaced in its own bytes: those bytes, and the line as it goes out.
  std::string raw_line, raw_replaced;
  // The search's printer, which the replaced lines go out through; the sink sets it.
  Printer* printer = nullptr;
  // Under x or w, the file being rewritten.
  WriteBack wb;
};

struct MatchPlace;
// How a replaced line leaves: the record's line (with its line end, as the line now is), its
// number and where the replacement's last search matched.
using ReplaceOutputFn = void (*)(Replacement& r, LineNo line_no, const MatchPlace& place);
