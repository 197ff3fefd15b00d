// File date selection (-d), and the text form of a DOS time stamp that file and member dates
// take everywhere.
#pragma once

#include <cstdint>

#include "text/mbchar.h"

// DOS time stamp: date in the high 16 bits (year - 1980, month, day), time in the low 16
// (hour, minute, second / 2).
using dosstamp = uint32_t;

// "%4u-%02u-%02u %2u:%02u:%02u": 19 characters, kept in 20-byte fields.
constexpr unsigned kDateTextSize = 20;

// The text form, in one static buffer that the next call overwrites.
const char* stamp_text(dosstamp v);
// The stamp of a text in that form; fields are masked to their widths.
dosstamp stamp_parse(const char* text);

// The -d argument, read from c standing just after the letter d: fills settings.szDateFrom and
// settings.szDateTo (both empty when no bound is given). Yields false when the next character
// is neither a digit nor "-" (it is stepped back over, and -d then acts as -m); true
// otherwise. The character at which the to-date stops is stepped back over, so further option
// letters may follow.
bool date_arg(mbcursor* c);

// Fills field (kDateTextSize bytes) with the date text of the open file fd; raises
// err_no_stamp when its stamp cannot be read.
void file_date_read(int fd, char* field);
extern const char err_no_stamp[];

// True when the first 10 characters (the calendar date) of a date text lie within
// settings.szDateFrom and settings.szDateTo, both inclusive; an empty bound passes all.
bool date_in_range(const char* text);
