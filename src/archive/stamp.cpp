#include "archive/stamp.h"

#include <cstdio>

#include "host/host.h"

void calendar_text(time_t t, char out[kStampTextSize]) {
  // The host converts to local time through DOS stamps; the odd second a stamp cannot hold is
  // what the round trip leaves over.
  dosstamp v = host::unix_to_dos(t);
  unsigned extra = t - host::dos_to_unix(v) == 1 ? 1 : 0;
  std::snprintf(out, kStampTextSize, "%4u-%02u-%02u %2u:%02u:%02u", (v >> 25) + 1980,
                (v >> 21) & 0xF, (v >> 16) & 0x1F, (v >> 11) & 0x1F, (v >> 5) & 0x3F,
                (v & 0x1F) * 2 + extra);
}
