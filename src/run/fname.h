// File-name matching on Shift-JIS text: the name part of a path, a DOS name pattern against a
// name ("*", "?", "."), a path pattern against a path, and the -e exclusion test built on them.
//
// The comparisons yield 0 for a match and a negative or positive value otherwise, in the manner
// of a string comparison. A double-byte character compares as one 16-bit code; single-byte
// letters compare without regard to case.
#pragma once

// The last component of a path or stored name: just after the last "/" or "\" (not a trail
// byte; both separate directories), else after a leading drive "X:", else the path itself.
// Null for a null path.
const char* fname_part(const char* path);

int fname_cmp(const char* pattern, const char* name);

// The directory parts compare literally ("/" and "\" as the same separator), the name parts with
// fname_cmp.
int path_cmp(const char* pattern, const char* path);

// True when some entry of the -e list matches: an entry without a directory or drive is tested
// against the name part of the path, any other entry against the whole path. Does not look at
// fExclude; the caller does.
bool is_excluded(const char* path);
