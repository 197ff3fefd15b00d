// The current line of the line reader, as the matchers and the printer see it: cur_line points
// into the line buffer at the line's first byte, cur_len is its length with its line end.
// The buffer guarantees a line feed and a 0 after the last line, so scans may stop on them.
#pragma once

inline char* cur_line = nullptr;
inline unsigned cur_len = 0;
