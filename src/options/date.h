// File date selection (-d) and the date text of a file. Dates are the text form of DOS time
// stamps (support/stamp.h).
#pragma once

#include <cstdint>

#include "support/stamp.h"
#include "text/mbchar.h"

// The date text of a file: a stamp text.
constexpr unsigned kDateTextSize = kStampTextSize;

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
// settings.szDateFrom and settings.szDateTo, both inclusive; an empty bound passes all, and a
// partial to-date (a year, a year and month) passes the whole of its period.
bool date_in_range(const char* text);
