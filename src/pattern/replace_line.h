// The line a replacement works on, as the line preparation sees it. The replacer's record
// (replace/state.h) holds it first: the preparation copies each line to be replaced into
// `line`, the replacement rewrites it there and the printer is handed it from there.
#pragma once

// Room for a line with its line end; each buffer holds RPL_LINE_SIZE + RPL_SPARE bytes, the
// spare for the NUL after the line and the LF sentinel one byte after that NUL.
constexpr unsigned RPL_LINE_SIZE = 8192;
constexpr unsigned RPL_SPARE = 4;

struct ReplaceLine {
  char* line = nullptr;  // the line being replaced, NUL-terminated
  unsigned len = 0;      // its length in bytes, without the NUL
  bool rescan = false;   // the line preparation decodes `line` as it stands (len bytes)
};
