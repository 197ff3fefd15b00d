// The current input (a file, standard input or an archive member) and the run counters.
// One instance of each for the run; the per-file loop fills them for files, the archive walk
// for members, and the printer and the reader read them.
#pragma once

#include <cstdint>

#include "support/lineno.h"

// Paths on this host are longer than DOS ones; the fields hold a whole path.
constexpr unsigned kNameSize = 4096;

inline char cur_name[kNameSize];    // the file as found; empty for standard input
inline char arc_name[kNameSize];    // the archive being searched; empty outside archives
inline char file_date[20];          // "%4u-%02u-%02u %2u:%02u:%02u" when a date was needed
inline int in_fd = 0;               // the open input's descriptor, 0 for standard input
inline bool walk_name = false;      // the name was found by a wildcard search, not typed
// Bytes the reader may take; kUnknownSize for standard input, which is read to its end.
constexpr uint64_t kUnknownSize = UINT64_MAX;
inline uint64_t file_size = 0;
inline LineNo line_no = 0;        // number of the current line, from 1
inline LineNo lines_in_file = 0;  // matching lines of this input
inline bool first_match_pending = false;
inline LineNo first_match_line = 0;
inline LineNo pass_matches = 0;     // matching lines since the file specification began

// Set when the last line loop ended through a handled trap (the input was not read to its end).
inline bool loop_trapped = false;

// Run counters, reported by the run summary.
inline uint16_t files_searched = 0;
inline uint16_t files_matched = 0;
inline uint16_t files_replaced = 0;
inline LineNo lines_matched = 0;
