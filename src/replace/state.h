// The replacement's run state, one record: its line buffers, allocated once by the line-reader
// set-up when -o is given (alloc_work_areas), and the switches the run takes from -o. The line
// preparation copies each line to be replaced into `line`; the replacement rewrites it there
// and the printer is handed it from there, so the reader's own line is never written.
#pragma once

// Room for a line with its line end; each buffer holds RPL_LINE_SIZE + RPL_SPARE bytes, the
// spare for the NUL after the line and the LF sentinel one byte after that NUL.
constexpr unsigned RPL_LINE_SIZE = 8192;
constexpr unsigned RPL_SPARE = 4;

struct RplState {
  char* line = nullptr;     // the line being replaced, NUL-terminated
  unsigned len = 0;         // its length in bytes, without the NUL
  bool rescan = false;      // the line preparation decodes `line` as it stands (len bytes)
  char* newtext = nullptr;  // the replacement text and the rest of the line after the match
  // Set by the write-back switches of -o (x, w): archive members can never be written back.
  bool write_back = false;
};

inline RplState rpl;
