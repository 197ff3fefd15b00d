// The current input (a file, standard input or an archive member) and its counters, and the
// counters of a search over many inputs. The search owns one of each: the per-file loop fills
// the input for files, the archive walk for members; the printer is handed it with each line.
#pragma once

#include <cstdint>

#include "support/lineno.h"

// Paths on this host are longer than DOS ones; the fields hold a whole path.
constexpr unsigned kNameSize = 4096;
// Bytes the reader may take; kUnknownSize for standard input, which is read to its end.
constexpr uint64_t kUnknownSize = UINT64_MAX;

struct Input {
  char name[kNameSize] = {};      // the file as found; empty for standard input
  char arc_name[kNameSize] = {};  // the archive being searched; empty outside archives
  char date[20] = {};             // "%4u-%02u-%02u %2u:%02u:%02u" when a date was needed
  int fd = 0;                     // the open input's descriptor, 0 for standard input
  bool walk_name = false;         // the name was found by a wildcard search, not typed
  uint64_t size = 0;              // bytes the reader may take, or kUnknownSize
  LineNo line_no = 0;             // number of the current line, from 1
  LineNo lines_in_file = 0;       // matching lines of this input
  bool first_match_pending = false;
  LineNo first_match_line = 0;
  // Set when the last line loop ended through a handled trap (the input was not read to its
  // end).
  bool loop_trapped = false;
};

// Counters over the inputs, reported by the run summary.
struct SearchCounters {
  uint16_t files_searched = 0;
  uint16_t files_matched = 0;
  LineNo lines_matched = 0;
  LineNo pass_matches = 0;  // matching lines since the file specification began
};
