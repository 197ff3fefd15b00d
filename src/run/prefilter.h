// The line prefilter of byte mode: when a line can only match by containing one byte string,
// the reader looks for that string across the whole buffer and skips the lines in between,
// counting them, instead of handing out and testing every line.
#pragma once

#include <cstdint>

struct LineFilter {
  const unsigned char* needle = nullptr;
  unsigned length = 0;
  unsigned rare = 0;        // index of the needle byte searched for first
  bool rare_chosen = false; // chosen per input from the bytes of its first buffer
  // Lines this long or longer are never skipped: testing them raises the line-too-long error.
  unsigned long_line = 0;
  // Whether anything shows line numbers; when nothing does, skipped lines are not counted.
  bool count_lines = true;
};

// Decides, from the settings and the pattern lists, whether the lines of this run can be
// filtered; fills f and yields true when they can.
bool line_filter_setup(LineFilter& f);

// The first place in [from, to) where the needle starts with the whole needle inside, or null.
const char* line_filter_find(LineFilter& f, const char* from, const char* to);

// Number of line feeds in [from, to).
uint32_t count_line_feeds(const char* from, const char* to);

// Start of the first line in [from, to) (which starts at a line start and ends just after a
// line feed) that is at least `limit` bytes long with its line feed, or null.
const char* find_long_line(const char* from, const char* to, unsigned limit);
