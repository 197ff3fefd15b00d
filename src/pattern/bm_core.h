// The tuned Boyer-Moore loop shared by the byte search and the search over wideline bytes.
#pragma once

#include "pattern/fixed.h"
#include "pattern/match.h"

// A scan that has not met the sentinel stops with i < n + m <= 2n (no pattern is searched in a
// shorter text), so the sentinel must lie above twice the longest text of either mode.
static_assert(BM_SENTINEL > 2 * WLINE_LIMIT && BM_SENTINEL > 2 * MKBLINE_LIMIT,
              "a sentinel hit could be taken for the end of the text");

// The first window of pat (m >= 2 bytes) in t (n >= m bytes) for which accept(offset) holds, or
// -1. With aligned, windows at odd offsets are skipped (they split a wideline character).
template <bool aligned, class Accept>
long bm_find(const unsigned char* t, unsigned n, const unsigned char* pat, unsigned m,
             const uint16_t* skip, Accept&& accept) {
  const unsigned skip2 = skip[256];
  unsigned i = m - 1;
  for (;;) {
    // One look-up and one addition per window; the last byte's entry is the sentinel.
    while (i < n) i += skip[t[i]];
    if (i < BM_SENTINEL) return -1;
    i -= BM_SENTINEL;
    unsigned c = i - (m - 1);
    if (aligned && (c & 1)) {
      i += 1;
      continue;
    }
    unsigned j = m - 1;
    while (j > 0 && t[c + j - 1] == pat[j - 1]) j--;
    if (j == 0 && accept(c)) return static_cast<long>(c);
    i += skip2;
  }
}
