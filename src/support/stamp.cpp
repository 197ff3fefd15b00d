#include "support/stamp.h"

#include <cstdio>

namespace {
// Every field fits its width (year at most 2107, the rest below 100), so this is 19 bytes.
void format(dosstamp v, unsigned extra_second, char out[kStampTextSize]) {
  std::snprintf(out, kStampTextSize, "%4u-%02u-%02u %2u:%02u:%02u", (v >> 25) + 1980,
                (v >> 21) & 0x0F, (v >> 16) & 0x1F, (v >> 11) & 0x1F, (v >> 5) & 0x3F,
                (v & 0x1F) * 2 + extra_second);
}
}  // namespace

void stamp_text(dosstamp v, char out[kStampTextSize]) { format(v, 0, out); }

const char* stamp_text(dosstamp v) {
  static thread_local char text[kStampTextSize];
  format(v, 0, text);
  return text;
}

dosstamp stamp_parse(const char* text) {
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::sscanf(text, "%4u-%2u-%2u %2u:%2u:%2u", &year, &month, &day, &hour, &minute, &second);
  unsigned time = ((second / 2) & 0x1F) | (minute & 0x3F) << 5 | (hour & 0x1F) << 11;
  unsigned date = (day & 0x1F) | (month & 0x0F) << 5 | ((year - 1980) & 0x7F) << 9;
  return static_cast<dosstamp>(date << 16 | time);
}

void calendar_text(time_t t, const LocalTime& zone, char out[kStampTextSize]) {
  // Local time comes through stamps; the odd second a stamp cannot hold is what the round trip
  // leaves over.
  dosstamp v = zone.to_stamp(t);
  format(v, t - zone.to_calendar(v) == 1 ? 1 : 0, out);
}
