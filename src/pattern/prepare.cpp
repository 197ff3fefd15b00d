// Line preparation: the wideline of character mode (mkwline) and the folded byte line of
// byte mode (mkbline), each with a fast path for the common case beside the plain loop.
#include "pattern/match.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pattern/replace_line.h"
#include "support/settings.h"
#include "support/trap.h"
#include "text/convert.h"
#include "text/ascii.h"
#include "text/mbchar.h"

// -i and -j folds of a line's characters, built once for the settings in force: bytes below
// 0x81, and the double-byte codes of leads 0x81-0x9F and 0xE0-0xFF.
struct FoldTable {
  int fi = -1, fj = -1;
  unsigned char single[0x81];
  mbchar pair[63 * 256];
  uint8_t kind[256];   // BK_* of every byte, for the copy of mkbline
  bool keeps_length;   // no double-byte code folds to a single byte
  // With keeps_length, byte ranges that hold every character the fold changes: single bytes
  // in [single_lo, single_hi], and double-byte codes with a lead in fold_leads (nfold_leads of
  // them, at most 2) and a trail in [trail_lo, trail_hi]. mask_fold is false when they do not fit.
  bool mask_fold;
  unsigned char single_lo, single_hi, trail_lo, trail_hi;
  unsigned char fold_leads[2];
  unsigned nfold_leads;
};

namespace {

// A line the replacement's buffer holds decodes into the wideline, and the buffer has room for
// the NUL after the line and the LF sentinel one byte further.
static_assert(RPL_LINE_SIZE <= WIDELINE_CHARS && RPL_SPARE >= 2);
static_assert(MKWLINE_LIMIT <= RPL_LINE_SIZE);

[[noreturn]] void line_error(ReplaceLine* rpl, TrapId id) {
  if (rpl) rpl->rescan = false;
  TRAP(id);
}

#if defined(__SSE2__)
// 0xFF where lo <= x <= hi.
inline __m128i in_range(__m128i x, __m128i lo, __m128i span) {
  __m128i t = _mm_sub_epi8(x, lo);
  return _mm_cmpeq_epi8(_mm_max_epu8(t, span), span);
}
// The 16 bytes at p, A-Z lowered when fold is set; yields how many of them, from the first,
// are ASCII other than a line feed (the run both line copies take at once).
inline unsigned ascii_run16(const unsigned char* p, bool fold, __m128i& v) {
  v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  unsigned bad = static_cast<unsigned>(_mm_movemask_epi8(v)) |
                 static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(0x0A))));
  unsigned good = bad ? static_cast<unsigned>(__builtin_ctz(bad)) : 16;
  if (fold && good > 0)
    v = _mm_add_epi8(v, _mm_and_si128(in_range(v, _mm_set1_epi8('A'), _mm_set1_epi8('Z' - 'A')),
                                      _mm_set1_epi8(0x20)));
  return good;
}
inline uint64_t bits16(__m128i v, unsigned k) {
  return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(v))) << (16 * k);
}
#endif

enum : uint8_t {
  BK_LEAD = 1,     // mkbline takes it with the next byte when it starts a character
  BK_CHANGES = 2,  // the fold changes some character that starts with it
  BK_STOP = 4,     // NUL or LF: the copy ends when a character starts with it
};
inline unsigned pair_index(unsigned lead, unsigned trail) {
  return (lead <= 0x9F ? lead - 0x81 : lead - 0xE0 + 31) << 8 | trail;
}

[[gnu::noinline]] void build_fold_table(FoldTable& fold_tab, bool fi, bool fj) {
  for (unsigned b = 0; b < 0x81; b++)
    fold_tab.single[b] = static_cast<unsigned char>(fi ? ascii_lower(b) : b);
  for (unsigned lead = 0x81; lead <= 0xFF; lead++) {
    if (lead > 0x9F && lead < 0xE0) continue;
    for (unsigned t = 0; t < 256; t++) {
      mbchar c = static_cast<mbchar>(lead << 8 | t);
      if (fj) c = mb_tohalf(c);
      if (fi) c = mb_tolower(c);
      fold_tab.pair[pair_index(lead, t)] = c;
    }
  }
  fold_tab.keeps_length = true;
  for (unsigned b = 0; b < 256; b++) {
    uint8_t k = 0;
    if (bline_pair(b)) k |= BK_LEAD;
    if (b == 0 || b == 0x0A) k |= BK_STOP;
    if (b < 0x81 && fold_tab.single[b] != b) k |= BK_CHANGES;
    if (bline_folds(b)) {
      for (unsigned t = 0; t < 256; t++) {
        mbchar c = fold_tab.pair[pair_index(b, t)];
        if (c != (b << 8 | t)) k |= BK_CHANGES;
        if (c <= 0xFF) fold_tab.keeps_length = false;
      }
    }
    fold_tab.kind[b] = k;
  }
  unsigned slo = 256, shi = 0, tlo = 256, thi = 0, nleads = 0;
  bool fits = fold_tab.keeps_length;
  for (unsigned b = 0; b < 0x81; b++) {
    if (fold_tab.single[b] != b) {
      slo = std::min(slo, b);
      shi = std::max(shi, b);
    }
  }
  for (unsigned b = 0x81; b <= 0x9F; b++) {
    if (!(fold_tab.kind[b] & BK_CHANGES)) continue;
    if (nleads == 2) fits = false;
    else fold_tab.fold_leads[nleads++] = static_cast<unsigned char>(b);
    for (unsigned t = 0; t < 256; t++)
      if (fold_tab.pair[pair_index(b, t)] != (b << 8 | t)) {
        tlo = std::min(tlo, t);
        thi = std::max(thi, t);
      }
  }
  if (slo > shi) slo = shi = 0;  // 0 never starts a character the copy goes on with
  if (nleads == 0) tlo = thi = 0;
  for (unsigned k = nleads; k < 2; k++)
    fold_tab.fold_leads[k] = nleads ? fold_tab.fold_leads[0] : 0;
  fold_tab.mask_fold = fits;
  fold_tab.single_lo = static_cast<unsigned char>(slo);
  fold_tab.single_hi = static_cast<unsigned char>(shi);
  fold_tab.trail_lo = static_cast<unsigned char>(tlo);
  fold_tab.trail_hi = static_cast<unsigned char>(thi);
  fold_tab.nfold_leads = nleads;
  fold_tab.fi = fi;
  fold_tab.fj = fj;
}

// Each fold's table is built once, by whichever search needs it first.
template <bool fi, bool fj>
const FoldTable& fold_table_of() {
  static const FoldTable table = [] {
    FoldTable t;
    build_fold_table(t, fi, fj);
    return t;
  }();
  return table;
}

[[gnu::noinline]] void use_fold_table(Matcher& m, bool fi, bool fj) {
  m.fold_key = fi | fj << 1;
  if (!fi)
    m.fold = fj ? &fold_table_of<false, true>() : &fold_table_of<false, false>();
  else
    m.fold = fj ? &fold_table_of<true, true>() : &fold_table_of<true, false>();
}

// The matcher keeps the table of the fold it used last.
[[gnu::always_inline]] inline const FoldTable& fold_table(Matcher& m, bool fi, bool fj) {
  if (m.fold_key != (fi | fj << 1)) use_fold_table(m, fi, fj);
  return *m.fold;
}

// The decoding of mkwline while the next two bytes are inside the limit, where none of its
// bound checks can fail. True when it took the line's LF.
template <bool fold>
bool decode_run(const unsigned char* src, unsigned limit, unsigned& i, mbchar*& w,
                const FoldTable* t) {
  unsigned k = i;
  mbchar* out = w;
  bool ended = false;
#if defined(__SSE2__)
  const bool lower = fold && t->single['A'] != 'A';
  const __m128i zero = _mm_setzero_si128();
#endif
  while (k + 1 < limit) {
    unsigned b = src[k];
    mbchar c;
#if defined(__SSE2__)
    // A run of ASCII other than LF: 16 bytes widened at once, as many kept as belong to it.
    // The wideline has room for the 16 wherever the bytes lie inside the limit.
    if (b < 0x80 && k + 16 <= limit) {
      __m128i v;
      unsigned good = ascii_run16(src + k, lower, v);
      if (good > 0) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(v, zero));
        out += good;
        k += good;
        continue;
      }
    }
#endif
    if (b < 0x81) {
      k++;
      if (b == 0x0A) {
        ended = true;
        break;
      }
      c = fold ? t->single[b] : static_cast<mbchar>(b);
    } else if (wline_double(b)) {
      unsigned tb = src[k + 1];
      c = fold ? t->pair[pair_index(b, tb)] : static_cast<mbchar>(b << 8 | tb);
      k += 2;
    } else if (is_kana_mark(src[k + 1])) {
      c = static_cast<mbchar>(b << 8 | src[k + 1]);
      k += 2;
    } else {
      c = static_cast<mbchar>(b);
      k++;
    }
    *out++ = c;
  }
  i = k;
  w = out;
  return ended;
}

// Bit masks of 64 bytes of the copy, one bit a byte; only the first `bytes` bits are meant.
struct ByteMasks {
  uint64_t lead, stop, single, fold_lead, trail;
};


ByteMasks byte_masks(const unsigned char* p, unsigned bytes, const FoldTable& t) {
  ByteMasks m{};
#if defined(__SSE2__)
  const __m128i flip = _mm_set1_epi8(0x20), lead_lo = _mm_set1_epi8(static_cast<char>(0xA1)),
                lead_span = _mm_set1_epi8(static_cast<char>(0xDC - 0xA1)),
                lf = _mm_set1_epi8(0x0A),
                s_lo = _mm_set1_epi8(static_cast<char>(t.single_lo)),
                s_span = _mm_set1_epi8(static_cast<char>(t.single_hi - t.single_lo)),
                t_lo = _mm_set1_epi8(static_cast<char>(t.trail_lo)),
                t_span = _mm_set1_epi8(static_cast<char>(t.trail_hi - t.trail_lo)),
                l0 = _mm_set1_epi8(static_cast<char>(t.fold_leads[0])),
                l1 = _mm_set1_epi8(static_cast<char>(t.fold_leads[1]));
  for (unsigned k = 0; k < 4 && 16 * k < bytes; k++) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    // 0x81-0x9F and 0xE0-0xFC, with bit 5 flipped, are one range.
    m.lead |= bits16(in_range(_mm_xor_si128(v, flip), lead_lo, lead_span), k);
    m.stop |= bits16(_mm_cmpeq_epi8(v, lf), k);
    m.single |= bits16(in_range(v, s_lo, s_span), k);
    m.fold_lead |= bits16(_mm_or_si128(_mm_cmpeq_epi8(v, l0), _mm_cmpeq_epi8(v, l1)), k);
    m.trail |= bits16(in_range(v, t_lo, t_span), k);
  }
#else
  for (unsigned k = 0; k < 64 && k < bytes; k++) {
    unsigned b = p[k];
    uint64_t bit = uint64_t{1} << k;
    if (t.kind[b] & BK_LEAD) m.lead |= bit;
    if (b == 0x0A) m.stop |= bit;
    if (b >= t.single_lo && b <= t.single_hi) m.single |= bit;
    if (b == t.fold_leads[0] || b == t.fold_leads[1]) m.fold_lead |= bit;
    if (b >= t.trail_lo && b <= t.trail_hi) m.trail |= bit;
  }
#endif
  if (t.nfold_leads == 0) m.fold_lead = 0;
  return m;
}

// The fold copy of mkbline for a fold that keeps every character's length (mask_fold), of a
// line whose walk would end at its last byte, an LF. The line is copied and only characters the
// fold may change are rewritten. Where characters start comes from the runs of lead bytes: a
// byte that cannot lead ends a character, so each run starts one, and in a run every second
// byte is a trail, as is the byte after a run of odd length. False, with the copy unfinished,
// for any other line. d has room for 64 bytes past the line.
bool fold_by_masks(const unsigned char* line, unsigned n, unsigned char* d, const FoldTable& t) {
  if (n == 0 || line[n - 1] != 0x0A) return false;
  std::memcpy(d, line, n);
  constexpr uint64_t even = 0x5555555555555555;
  bool first_is_trail = false;  // byte 0 of the block is the trail of a lead before it
  for (unsigned base = 0; base < n; base += 64) {
    const unsigned char* p = d + base;
    ByteMasks m = byte_masks(p, n - base, t);
    uint64_t valid = n - base >= 64 ? ~uint64_t{0} : (uint64_t{1} << (n - base)) - 1;
    uint64_t lead = m.lead & ~uint64_t{first_is_trail};
    uint64_t starts = lead & ~(lead << 1);
    // The runs that start at even (odd) bits, each with the bit after it.
    uint64_t even_runs = (lead + (starts & even)) ^ lead;
    uint64_t odd_runs = (lead + (starts & ~even)) ^ lead;
    uint64_t trail = (even_runs & ~even) | (odd_runs & even);
    if (first_is_trail) trail |= 1;
    uint64_t begins = ~trail & valid;
    uint64_t stops = m.stop & begins;
    uint64_t last = base + 64 >= n ? uint64_t{1} << (n - 1 - base) : 0;
    if (stops != last) return false;
    first_is_trail = (lead & begins) >> 63;
    uint64_t singles = m.single & begins;
    uint64_t pairs = m.fold_lead & begins & ((m.trail >> 1) | uint64_t{1} << 63);
    for (; singles; singles &= singles - 1) {
      unsigned q = base + static_cast<unsigned>(__builtin_ctzll(singles));
      d[q] = t.single[d[q]];
    }
    for (; pairs; pairs &= pairs - 1) {
      unsigned q = base + static_cast<unsigned>(__builtin_ctzll(pairs));
      mbchar c = t.pair[pair_index(d[q], d[q + 1])];
      d[q] = static_cast<unsigned char>(c >> 8);
      d[q + 1] = static_cast<unsigned char>(c);
    }
  }
  return true;
}

// Above 0x80 the copy tests only the upper bound of the folded leads (one compare less a byte);
// this holds that spelling to the byte-line rule.
static_assert([] {
  for (unsigned b = 0x81; b < 0x100; b++)
    if ((b <= 0x9F) != bline_folds(b)) return false;
  return true;
}());

// The fold copy of mkbline while the next two bytes are inside the line (which fits the copy).
// True when it reached the line's end (its LF).
bool fold_run(const unsigned char* line, unsigned n, unsigned& i, unsigned char* d, unsigned& o,
              unsigned& searched, const FoldTable& t) {
  unsigned k = i, m = o, lost = 0;
  bool ended = false;
  while (k + 1 < n) {
    unsigned b = line[k];
#if defined(__SSE2__)
    // A run of ASCII other than LF: 16 bytes folded at once, as many kept as belong to it.
    // The copy is never ahead of the line, so the 16 fit wherever the line's bytes do.
    if (b < 0x80 && k + 16 <= n) {
      __m128i v;
      unsigned good = ascii_run16(line + k, t.fi, v);
      if (good > 0) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + m), v);
        m += good;
        k += good;
        continue;
      }
    }
#endif
    if (b < 0x81) {
      d[m++] = t.single[b];
      k++;
      if (b == 0x0A) {
        ended = true;
        break;
      }
    } else if (b <= 0x9F) {
      mbchar c = t.pair[pair_index(b, line[k + 1])];
      k += 2;
      if (c <= 0xFF) {
        d[m++] = static_cast<unsigned char>(c);
        lost++;
      } else {
        d[m++] = static_cast<unsigned char>(c >> 8);
        d[m++] = static_cast<unsigned char>(c);
      }
    } else if (bline_pair(b)) {
      d[m++] = static_cast<unsigned char>(b);
      d[m++] = line[k + 1];
      k += 2;
    } else {
      d[m++] = static_cast<unsigned char>(b);
      k++;
    }
  }
  i = k;
  o = m;
  searched -= lost;
  return ended;
}

}  // namespace

void mkwline(Matcher& m, const char* line, unsigned len) {
  const unsigned char* src;
  ReplaceLine* const rb = m.rpl;
  const bool rescan = rb && rb->rescan;
  if (rescan) {
    src = reinterpret_cast<const unsigned char*>(rb->line);
    len = rb->len;
  } else {
    src = reinterpret_cast<const unsigned char*>(line);
  }
  if (len >= MKWLINE_LIMIT) line_error(rb, err_line_too_long);
  if (rb && settings.fReplace && !rescan) {
    std::memcpy(rb->line, src, len);
    rb->line[len] = 0;
    rb->len = len;
    src = reinterpret_cast<const unsigned char*>(rb->line);
  }
  m.line_gen++;
  mbchar* const wideline = m.wideline;
  // Bytes that may be read: the line, and in a rescan its NUL and the LF sentinel after it.
  const unsigned limit = rescan ? len + 2 : len;
  const bool fi = settings.fIgnoreCase, fj = settings.fIgnoreWidth;
  mbchar* w = wideline;
  unsigned i = 0;
  bool ended = false;
  if (m.fast_paths) {
    ended = (fi || fj) ? decode_run<true>(src, limit, i, w, &fold_table(m, fi, fj))
                       : decode_run<false>(src, limit, i, w, nullptr);
  }
  while (!ended) {
    if (i >= limit) line_error(rb, err_binary);
    unsigned b = src[i];
    mbchar c;
    if (b < 0x81) {
      i++;
      if (b == 0x0A) break;
      c = static_cast<mbchar>(fi ? ascii_lower(b) : b);
    } else if (wline_double(b)) {
      if (i + 1 >= limit) line_error(rb, err_binary);
      c = static_cast<mbchar>(b << 8 | src[i + 1]);
      i += 2;
      if (fj) c = mb_tohalf(c);
      if (fi) c = mb_tolower(c);
    } else if (i + 1 < limit && is_kana_mark(src[i + 1])) {
      c = static_cast<mbchar>(b << 8 | src[i + 1]);
      i += 2;
    } else {
      c = static_cast<mbchar>(b);
      i++;
    }
    *w++ = c;
  }
  unsigned before_lf = static_cast<unsigned>(w - wideline);
  *w++ = 0x0A;
  *w = 0;
  // The LF is the byte at i - 1; beyond the line only a rescan's sentinel may supply it.
  m.wline_len = 2 * before_lf + (i - 1 < len ? 2 : 0);
  // A rescanned line that lost its LF ends at its NUL; the LF after that is the sentinel's.
  const bool own_lf = i - 1 < len;
  m.wline_end = wideline + before_lf + 1;
  if (!own_lf && before_lf > 0 && wideline[before_lf - 1] == 0)
    m.wline_end = wideline + before_lf - 1;
  if (m.wline_len >= WLINE_LIMIT) line_error(rb, err_line_too_long);
}

bool mkbline_upto(Matcher& m, const char* text, unsigned n, unsigned upto) {
  const unsigned char* line = reinterpret_cast<const unsigned char*>(text);
  const bool fi = settings.fIgnoreCase, fj = settings.fIgnoreWidth;
  // Only where the whole line's walk would end at its own LF, unrefused: then every character
  // the copy takes is one that walk takes too.
  if (!(fi || fj) || !m.fast_paths || n >= MKBLINE_LIMIT || n < 2 || upto + 2 > n ||
      line[n - 1] != 0x0A || bline_pair(line[n - 2]))
    return false;
  unsigned char* d = fold_area(m);
  unsigned o = 0, i = 0, searched = n;
  // Every character that starts before upto, the last of them ending inside the line.
  fold_run(line, upto + 1, i, d, o, searched, fold_table(m, fi, fj));
  d[o] = 0;
  m.bline = d;
  m.bline_len = o;
  return true;
}

void mkbline(Matcher& m, const char* text, unsigned n) {
  const unsigned char* line = reinterpret_cast<const unsigned char*>(text);
  const bool fi = settings.fIgnoreCase, fj = settings.fIgnoreWidth;
  if (!fi && !fj) {
    if (n >= MKBLINE_LIMIT) TRAP(err_line_too_long);
    m.bline = line;
    m.bline_len = n;
    return;
  }
  unsigned char* d = fold_area(m);
  unsigned o = 0, searched = n, i = 0;
  bool ended = false;
  // The copy is never longer than the line, so a line that fits needs no bound on it.
  if (m.fast_paths && n <= FOLD_CAP - 1) {
    const FoldTable& t = fold_table(m, fi, fj);
    if (t.mask_fold && fold_by_masks(line, n, d, t)) {
      i = o = n;
      ended = true;
    } else {
      ended = fold_run(line, n, i, d, o, searched, t);
    }
  }
  auto put = [&](unsigned char b) {
    if (o < FOLD_CAP - 1) d[o] = b;
    o++;
  };
  while (!ended) {
    // The copy must stop inside the line; a line feed beyond it means a binary file.
    if (i >= n) TRAP(err_binary);
    unsigned b = line[i];
    if (b < 0x81) {
      put(static_cast<unsigned char>(fi ? ascii_lower(b) : b));
      i++;
      if (b == 0x0A) break;
    } else if (bline_folds(b)) {
      if (i + 1 >= n) TRAP(err_binary);
      mbchar c = static_cast<mbchar>(b << 8 | line[i + 1]);
      i += 2;
      if (fj) c = mb_tohalf(c);
      if (fi) c = mb_tolower(c);
      if (c <= 0xFF) {
        put(static_cast<unsigned char>(c));
        searched--;
      } else {
        put(static_cast<unsigned char>(c >> 8));
        put(static_cast<unsigned char>(c));
      }
    } else if (bline_pair(b)) {
      if (i + 1 >= n) TRAP(err_binary);
      put(static_cast<unsigned char>(b));
      put(line[i + 1]);
      i += 2;
    } else {
      put(static_cast<unsigned char>(b));
      i++;
    }
  }
  if (o < FOLD_CAP) d[o] = 0;
  if (searched >= MKBLINE_LIMIT) TRAP(err_line_too_long);
  m.bline = d;
  m.bline_len = std::min(searched, o);
}
