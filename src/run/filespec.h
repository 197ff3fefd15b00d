// Expansion of one file specification into the files it names.
#pragma once

// Expands and searches one specification; nested is 1 for a subdirectory reached by -a.
// Yields 0 when something was searched, -1 when nothing was found.
int grepfile(const char* spec, int nested);
