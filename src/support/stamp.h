// DOS time stamps, the type of member and file dates, and their text form:
// what file and member dates look like everywhere (the -d selection and the -m header too).
#pragma once

#include <cstdint>
#include <ctime>

// Date in the high 16 bits (year - 1980, month, day), time in the low 16 (hour, minute,
// second / 2).
using dosstamp = uint32_t;

// "%4u-%02u-%02u %2u:%02u:%02u": 19 characters, kept in 20-byte fields.
constexpr unsigned kStampTextSize = 20;

// The text form into a field of the caller's.
void stamp_text(dosstamp v, char out[kStampTextSize]);
// The same in a buffer of the calling thread's that its next call overwrites (messages).
const char* stamp_text(dosstamp v);
// The stamp of a text in that form; fields are masked to their widths.
dosstamp stamp_parse(const char* text);

// Local time as the system keeps it: the stamp of calendar seconds, and the calendar seconds
// of a stamp.
struct LocalTime {
  dosstamp (*to_stamp)(time_t t);
  time_t (*to_calendar)(dosstamp v);
};

// The local date and time of calendar seconds as stamp text, to the second.
void calendar_text(time_t t, const LocalTime& zone, char out[kStampTextSize]);
