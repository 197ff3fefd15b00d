// Member time stamps as text. The DOS stamp type and its text form (stamp_text, stamp_parse)
// live with the date selection; this adds the text of calendar seconds.
#pragma once

#include <ctime>

#include "options/date.h"

constexpr unsigned kStampTextSize = kDateTextSize;

// The local date and time of calendar seconds as stamp text, to the second.
void calendar_text(time_t t, char out[kStampTextSize]);
