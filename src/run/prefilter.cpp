#include "run/prefilter.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "options/settings.h"
#include "pattern/fixed.h"
#include "pattern/match.h"

bool line_filter_setup(LineFilter& f) {
  f = LineFilter{};
  // Only where skipping a line cannot change what happens to it: one plain condition that a
  // line must contain as raw bytes, and no option that looks at lines that do not match.
  if (prepare_line != mkbline || settings.fIgnoreCase || settings.fIgnoreWidth) return false;
  if (and_list != nullptr || or_list == nullptr || or_list->next != nullptr) return false;
  if ((or_list->flags & PF_NOT) || or_list->length == 0) return false;
  if (settings.fInvert || settings.fReplace || settings.fContext) return false;
  if (settings.ulLastLine != 0x7FFFFFFF) return false;
  f.needle = or_list->bytes();
  f.length = or_list->length;
  f.long_line = MKBLINE_LIMIT;
  // Line numbers show in the result lines, the prefix and header formats and commands.
  f.count_lines = !settings.fSilent || settings.fPrefix || settings.fHeader ||
                  settings.fExecute || settings.fHead || settings.fTail;
  return true;
}

namespace {
void choose_rare(LineFilter& f, const unsigned char* s, size_t n) {
  unsigned freq[256] = {};
  for (size_t i = 0; i < n; i++) freq[s[i]]++;
  unsigned best = 0;
  for (unsigned i = 1; i < f.length; i++)
    if (freq[f.needle[i]] < freq[f.needle[best]]) best = i;
  f.rare = best;
  f.rare_chosen = true;
}
}  // namespace

const char* line_filter_find(LineFilter& f, const char* from, const char* to) {
  const size_t m = f.length;
  if (static_cast<size_t>(to - from) < m) return nullptr;
  const auto* p = reinterpret_cast<const unsigned char*>(from);
  const auto* end = reinterpret_cast<const unsigned char*>(to);
  if (!f.rare_chosen) choose_rare(f, p, static_cast<size_t>(end - p));
  const unsigned r = f.rare;
  const unsigned char rb = f.needle[r];
  // Candidate starts run from p to end - m; the rare byte sits r bytes into each.
  const unsigned char* scan = p + r;
  const unsigned char* scan_end = end - m + r + 1;
  while (scan < scan_end) {
    scan = static_cast<const unsigned char*>(std::memchr(scan, rb, static_cast<size_t>(scan_end - scan)));
    if (scan == nullptr) return nullptr;
    const unsigned char* c = scan - r;
    if (std::memcmp(c, f.needle, m) == 0) return reinterpret_cast<const char*>(c);
    scan++;
  }
  return nullptr;
}

uint32_t count_line_feeds(const char* from, const char* to) {
  const auto* p = reinterpret_cast<const unsigned char*>(from);
  const auto* end = reinterpret_cast<const unsigned char*>(to);
  uint64_t total = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time; each byte lane counts up to 255 line feeds before it is summed.
  const __m128i lf = _mm_set1_epi8('\n'), zero = _mm_setzero_si128();
  while (end - p >= 16) {
    __m128i lanes = zero;
    for (int k = 0; k < 255 && end - p >= 16; k++, p += 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(v, lf));
    }
    __m128i sums = _mm_sad_epu8(lanes, zero);
    total += static_cast<uint64_t>(_mm_cvtsi128_si64(sums)) +
             static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
#endif
  // Eight bytes at a time: a byte equal to LF becomes 0, and zero bytes are counted exactly
  // (the carry-free form: no false hits from neighbouring bytes).
  constexpr uint64_t kLF = 0x0A0A0A0A0A0A0A0AULL, k7F = 0x7F7F7F7F7F7F7F7FULL;
  while (end - p >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    uint64_t x = w ^ kLF;
    uint64_t t = ((x & k7F) + k7F) | x;  // high bit set in every byte that is not zero
    // One 0x01 per line feed; the multiplication adds the eight bytes into the top one.
    total += (((~t & ~k7F) >> 7) * 0x0101010101010101ULL) >> 56;
    p += 8;
  }
  for (; p < end; p++) total += *p == '\n';
  return static_cast<uint32_t>(total);
}

const char* find_long_line(const char* from, const char* to, unsigned limit) {
  // A line of `limit` bytes or more holds at least limit - 1 bytes before its line feed, so
  // every window of limit - 1 bytes that starts at a line start must contain a line feed.
  const size_t window = limit - 1;
  const char* p = from;
  while (static_cast<size_t>(to - p) > window) {
    const void* lf = memrchr(p, '\n', window);
    if (lf == nullptr) return p;
    p = static_cast<const char*>(lf) + 1;
  }
  return nullptr;
}
