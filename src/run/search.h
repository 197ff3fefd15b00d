// The per-file search: open one input, run the guarded line loop, test each line against the
// AND and OR lists, hand matches to the printer, enforce -^, count, and report the file.
#pragma once

#include <cstdint>

#include "host/host.h"
#include "run/lineno.h"

// Searches one file, or standard input for a null or empty path. Yields 0, or -1 when the file
// cannot be opened.
int search_file(const char* path);

// The guarded line loop over the already opened input (files, standard input, archive
// members). Yields the number of matching lines.
LineNo search_lines();

// True when the current line satisfies the conditions (AND list, OR list, NOT marks, -v).
bool line_matches();

// The file's result line on the console, the -l / -l- names and the -c count.
void report_file(LineNo count);

// Writes the display name ("archive/" member or the file, then a line feed). Given kErr it
// goes to the console.
void put_display_name(host::Stream s);
