#include "pattern/match.h"

#include <algorithm>
#include <climits>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "options/settings.h"
#include "output/console.h"
#include "pattern/bm_core.h"
#include "pattern/fixed.h"
#include "run/current_line.h"
#include "support/trap.h"
#include "text/convert.h"
#include "text/mbchar.h"

namespace {

// The leading 0 element, the characters, and room for a rescan's NUL and LF beyond 8192.
// 8 more, for a scan that reads 8 characters at a time up to the 0 element.
mbchar wide_store[1 + WIDELINE_CHARS + 4 + 8];
// Two 0 bytes, then the folded byte line.
constexpr unsigned FOLD_CAP = 0x2000 + 2;
unsigned char fold_store[2 + FOLD_CAP + 64];  // 64 spare for the masks of the copy

bool is_end(mbchar c) { return c == 0 || c == 0x0A || c == 0x0D || c == 0x1A; }

[[noreturn]] void line_error(TrapId id) {
  wline_rescan = false;
  TRAP(id);
}

[[noreturn]] void bad_item(patword w, const char* where, bool bracket) {
  if (bracket) con_putc('[');
  if (w > 0xFF) con_putc(w >> 8);
  con_putc(w & 0xFF);
  if (bracket) con_putc(']');
  TRAP_FATAL(err_cant_happen, where);
}

// Memo of failures, so that nested repetitions do not retry what is known to fail. For the
// repetition at program offset k, the rest of the program is known to fail at every text position
// in [low, far] when the repetition's furthest reach is far. That holds for any start on the same
// line, as long as no back-reference makes the rest depend on the tags.
// An unbounded repetition also remembers the run of text its item matches, so that starting
// again inside that run does not rescan it.
struct MemoSlot {
  uint32_t gen;
  const mbchar* far;
  const mbchar* low;
  const mbchar* run_from;
  const mbchar* run_to;
};
MemoSlot memo[COMPILE_WORDS];
uint32_t memo_gen = 0;
bool memo_on = false;     // the failure memo (no back-reference in the program)
bool reach_on = false;    // the run cache
const patword* memo_prog = nullptr;
uint32_t line_gen = 0;
uint32_t memo_line = 0;
bool memo_allowed = true;

bool has_backref(const patword* q) {
  for (; *q; q++)
    if (*q == OP_BACKREF) return true;
  return false;
}

// The memo of prog on this line; backref tells whether prog holds a back-reference.
void memo_start(const patword* prog, bool backref) {
  memo_prog = prog;
  memo_line = line_gen;
  memo_on = memo_allowed && !backref;
  reach_on = memo_allowed;
  if (++memo_gen == 0) {
    std::memset(memo, 0, sizeof memo);
    memo_gen = 1;
  }
}

void memo_begin(const patword* prog) {
  if (prog == memo_prog && memo_line == line_gen) return;
  memo_start(prog, has_backref(prog));
}

unsigned item_words(const patword* item) {
  switch (item[0]) {
    case OP_CHAR:
    case OP_CCL:
    case OP_NCCL: return 2;
    case OP_ANY: return 1;
    default:
      if (class_of_op(item[0])) return 1;
      bad_item(item[0], "amatch", true);
  }
}

// cxccl for an item known not to be null.
inline bool in_set(const patword* item, mbchar c) {
  if (is_end(c)) return false;
  if (item[1] >= ccl_count) TRAP(err_cant_happen, "cxccl");
  const cclentry& ent = ccltab[item[1]];
  bool in;
  if (ent.bits) {
    in = ccl_bit(ent.bits, c);
  } else {
    in = (ent.classes & mbctype(c)) != 0;
    // Members are kept sorted.
    if (!in && ent.members) in = std::binary_search(ent.members, ent.members + ent.nmembers, c);
  }
  return (item[0] == OP_CCL) == in;
}

inline bool item_matches(const patword* item, mbchar c) {
  switch (item[0]) {
    case OP_CHAR: return c == item[1];
    case OP_ANY: return !is_end(c);
    case OP_CCL:
    case OP_NCCL: return in_set(item, c);
    default: {
      uint16_t cls = class_of_op(item[0]);
      if (cls == 0) bad_item(item[0], "ctclosure", false);
      return mbctype(c) == cls;
    }
  }
}

const mbchar* match_here(const patword* q, const mbchar* p);

const mbchar* match_closure(const patword* q, const mbchar* p) {
  unsigned min = q[1] - 1u, max = q[2] - 1u;
  const patword* item = q + 3;
  MemoSlot* slot = nullptr;
  if (reach_on && q >= memo_prog && static_cast<unsigned>(q - memo_prog) < COMPILE_WORDS) {
    slot = &memo[q - memo_prog];
    if (slot->gen != memo_gen) *slot = {memo_gen, nullptr, nullptr, nullptr, nullptr};
  }
  const bool unbounded = max >= CLOSURE_UNBOUNDED || max < min;
  const mbchar* r;
  if (slot && unbounded) {
    // Backtracking reaches a repetition from ever earlier positions: stop the scan where the
    // known run begins.
    bool inside = slot->run_from && slot->run_from <= p && p <= slot->run_to;
    const mbchar* x = inside ? slot->run_to : p;
    while (!inside) {
      if (x == slot->run_from) {
        x = slot->run_to;
        break;
      }
      if (!item_matches(item, *x)) break;
      x++;
    }
    if (!inside) {
      slot->run_from = p;
      slot->run_to = x;
    }
    r = static_cast<unsigned>(x - p) >= min ? x : nullptr;
  } else {
    r = ctclosure(p, item, min, max);
  }
  if (r == nullptr) return nullptr;
  const patword* next = item + item_words(item);
  const mbchar* low = p + min;
  const mbchar* x = r;
  if (slot && memo_on) {
    if (slot->far != r) {
      slot->far = r;
      slot->low = r + 1;
    }
    x = std::min(r, slot->low - 1);
  } else {
    slot = nullptr;
  }
  for (; x >= low; x--) {
    const mbchar* e = match_here(next, x);
    if (e) return e;
    if (slot) slot->low = x;
  }
  return nullptr;
}

const mbchar* match_here(const patword* q, const mbchar* p) {
  for (;;) {
    patword w = *q;
    switch (w) {
      case OP_END: return p;
      case OP_CHAR:
        if (*p != q[1]) return nullptr;
        p++;
        q += 2;
        break;
      case OP_ANY:
        if (is_end(*p)) return nullptr;
        p++;
        q++;
        break;
      case OP_CCL:
      case OP_NCCL:
        if (!in_set(q, *p)) return nullptr;
        p++;
        q += 2;
        break;
      case OP_WORDB:
        if (mbctype(*p) == mbctype(p[-1])) return nullptr;
        q++;
        break;
      case OP_TAGOPEN:
        tagtab[(q[1] - '0') % 10].start = p;
        q += 2;
        break;
      case OP_TAGCLOSE:
        tagtab[(q[1] - '0') % 10].end = p;
        q += 2;
        break;
      case OP_BACKREF:
        p = tagcmp(q[1] - '0', p);
        if (p == nullptr) return nullptr;
        q += 2;
        break;
      case OP_EOL: return is_end(*p) ? p : nullptr;
      case OP_CLOSURE: return match_closure(q, p);
      default: {
        uint16_t cls = class_of_op(w);
        if (cls == 0) bad_item(w, "amatch", true);
        if (mbctype(*p) != cls) return nullptr;
        p++;
        q++;
      }
    }
  }
}

// A leading item of a program: a one-character test that match_here makes without side effects,
// so a start where it fails can be passed over without calling the matcher.
struct LeadItem {
  patword op;
  mbchar ch;              // OP_CHAR
  uint16_t cls;           // class items
  const patword* item;    // sets
  const uint64_t* bits;   // a set's bitmap, or null
  mbchar lo, hi;          // OP_CCL: its members are the codes lo to hi (lo 0: not so)
};

// lo and hi when the bitmap's members are one run of codes lo-hi above every line end.
void set_run(const uint64_t* bits, mbchar& lo, mbchar& hi) {
  lo = hi = 0;
  unsigned first = 0x10000, last = 0, count = 0;
  for (unsigned w = 0; w < 0x10000 / 64; w++) {
    if (!bits[w]) continue;
    if (first == 0x10000) first = 64 * w + static_cast<unsigned>(__builtin_ctzll(bits[w]));
    last = 64 * w + 63 - static_cast<unsigned>(__builtin_clzll(bits[w]));
    count += static_cast<unsigned>(__builtin_popcountll(bits[w]));
  }
  if (first > 0x1A && first <= last && count == last - first + 1) {
    lo = static_cast<mbchar>(first);
    hi = static_cast<mbchar>(last);
  }
}

[[gnu::always_inline]] inline bool lead_test(const LeadItem& l, mbchar c) {
  switch (l.op) {
    case OP_CHAR: return c == l.ch;
    case OP_ANY: return !is_end(c);
    case OP_CCL: return l.bits ? !is_end(c) && ccl_bit(l.bits, c) : in_set(l.item, c);
    case OP_NCCL: return l.bits ? !is_end(c) && !ccl_bit(l.bits, c) : in_set(l.item, c);
    default: return mbctype(c) == l.cls;
  }
}

constexpr unsigned MAX_LEAD = 4;

// What a program needs of a line before any start is worth trying.
struct ProgramFacts {
  mbchar first = 0;        // the literal every match starts with, or 0
  mbchar required[4] = {}; // literals outside repetitions, which every match contains
  unsigned nrequired = 0;
  LeadItem lead[MAX_LEAD] = {};  // the one-character items the program starts with
  unsigned nlead = 0;
  const patword* rest = nullptr; // the program after them
};

ProgramFacts facts_of(const patword* q) {
  ProgramFacts f;
  const patword* prog = q;
  for (; f.nlead < MAX_LEAD; q += item_words(q)) {
    LeadItem& l = f.lead[f.nlead];
    l = {*q, 0, 0, nullptr, nullptr, 0, 0};
    if (*q == OP_CHAR) {
      l.ch = q[1];
    } else if (*q == OP_CCL || *q == OP_NCCL) {
      l.item = q;
      if (q[1] < ccl_count) l.bits = ccltab[q[1]].bits;
      if (l.bits && *q == OP_CCL) set_run(l.bits, l.lo, l.hi);
    } else if (*q != OP_ANY) {
      l.cls = class_of_op(*q);
      if (l.cls == 0) break;
    }
    f.nlead++;
  }
  f.rest = q;
  q = prog;
  bool at_start = true;
  while (*q) {
    patword w = *q;
    if (w == OP_TAGOPEN || w == OP_TAGCLOSE) {
      q += 2;
      continue;
    }
    if (w == OP_CHAR) {
      if (at_start) f.first = q[1];
      if (f.nrequired < 4) f.required[f.nrequired++] = q[1];
    }
    at_start = false;
    if (w == OP_CLOSURE) {
      q += 3;
      q += item_words(q);
    } else if (w == OP_CHAR || w == OP_CCL || w == OP_NCCL || w == OP_BACKREF) {
      q += 2;
    } else {
      q++;
    }
  }
  return f;
}

// The first start from p where the program's leading items hold and accept(start, end) takes
// the end the rest of the program reaches; null when none. next(x) is the first position from x
// that passes the first leading item, or the 0 element that ends the line.
// Equal to trying match_here at every start, as the leading items have no side effects.
template <class Next, class Accept>
const mbchar* scan_starts(const mbchar* p, const ProgramFacts& f, Next next, Accept&& accept) {
  const unsigned nlead = f.nlead;
  const bool rest_empty = *f.rest == OP_END;
  for (const mbchar* x = next(p); *x; x = next(x + 1)) {
    unsigned k = 1;
    while (k < nlead && lead_test(f.lead[k], x[k])) k++;
    if (k < nlead) continue;
    const mbchar* e = rest_empty ? x + nlead : match_here(f.rest, x + nlead);
    if (accept(x, e)) return x;
  }
  return nullptr;
}

template <class First>
auto stepper(First first) {
  return [first](const mbchar* x) {
    while (*x && !first(*x)) x++;
    return x;
  };
}

// The first position from x holding a code from lo to hi (1 <= lo <= hi), or the 0 element.
const mbchar* find_run(const mbchar* x, mbchar lo, mbchar hi) {
#if defined(__SSE2__)
  // Codes compared as signed after moving 0x8000 to the bottom.
  const __m128i bias = _mm_set1_epi16(static_cast<short>(0x8000));
  const __m128i below = _mm_set1_epi16(static_cast<short>((lo - 1) ^ 0x8000));
  const __m128i above = _mm_set1_epi16(static_cast<short>((hi + 1) ^ 0x8000));
  const __m128i zero = _mm_setzero_si128();
  for (;; x += 8) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x));
    __m128i s = _mm_xor_si128(v, bias);
    __m128i in = _mm_and_si128(_mm_cmpgt_epi16(s, below), _mm_cmplt_epi16(s, above));
    if (hi == 0xFFFF) in = _mm_cmpgt_epi16(s, below);
    __m128i stop = _mm_or_si128(in, _mm_cmpeq_epi16(v, zero));
    unsigned m = static_cast<unsigned>(_mm_movemask_epi8(stop));
    if (m) return x + __builtin_ctz(m) / 2;
  }
#else
  while (*x && (*x < lo || *x > hi)) x++;
  return x;
#endif
}

const mbchar* scan_program(const mbchar* p, const ProgramFacts& f, auto&& accept) {
  const LeadItem& l = f.lead[0];
  switch (l.op) {
    case OP_CHAR: {
      mbchar ch = l.ch;
      if (ch != 0) return scan_starts(p, f, [ch](const mbchar* x) { return find_run(x, ch, ch); },
                                      accept);
      break;
    }
    case OP_CCL:
      if (l.lo) {
        mbchar lo = l.lo, hi = l.hi;
        return scan_starts(p, f, [lo, hi](const mbchar* x) { return find_run(x, lo, hi); },
                           accept);
      }
      if (l.bits) {
        const uint64_t* bits = l.bits;
        return scan_starts(
            p, f, stepper([bits](mbchar c) { return !is_end(c) && ccl_bit(bits, c); }), accept);
      }
      break;
    case OP_NCCL:
      if (l.bits) {
        const uint64_t* bits = l.bits;
        return scan_starts(
            p, f, stepper([bits](mbchar c) { return !is_end(c) && !ccl_bit(bits, c); }), accept);
      }
      break;
    default: break;
  }
  return scan_starts(p, f, stepper([&l](mbchar c) { return lead_test(l, c); }), accept);
}

// The facts of the programs searched lately, so that they are not worked out again for every
// line. Programs only come from compile, which bumps compile_generation.
struct CachedFacts {
  const patword* prog = nullptr;
  uint32_t gen = 0;
  bool backref = false;
  ProgramFacts facts;
};
CachedFacts facts_cache[8];

const CachedFacts& cached_facts(const patword* prog) {
  auto h = reinterpret_cast<uintptr_t>(prog);
  CachedFacts& c = facts_cache[(h >> 1 ^ h >> 5) & 7];
  if (c.prog != prog || c.gen != compile_generation) {
    c.facts = facts_of(prog);
    c.backref = has_backref(prog);
    c.prog = prog;
    c.gen = compile_generation;
  }
  return c;
}

bool contains(const mbchar* p, mbchar c) {
  for (; *p; p++)
    if (*p == c) return true;
  return false;
}

bool& fast_paths = fast_paths_enabled;

#if defined(__SSE2__)
// 0xFF where lo <= x <= hi.
inline __m128i in_range(__m128i x, __m128i lo, __m128i span) {
  __m128i t = _mm_sub_epi8(x, lo);
  return _mm_cmpeq_epi8(_mm_max_epu8(t, span), span);
}
inline uint64_t bits16(__m128i v, unsigned k) {
  return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(v))) << (16 * k);
}
#endif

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
enum : uint8_t {
  BK_LEAD = 1,     // mkbline takes it with the next byte when it starts a character
  BK_CHANGES = 2,  // the fold changes some character that starts with it
  BK_STOP = 4,     // NUL or LF: the copy ends when a character starts with it
};
FoldTable fold_tab;

inline unsigned pair_index(unsigned lead, unsigned trail) {
  return (lead <= 0x9F ? lead - 0x81 : lead - 0xE0 + 31) << 8 | trail;
}

[[gnu::noinline]] void build_fold_table(bool fi, bool fj) {
  for (unsigned b = 0; b < 0x81; b++)
    fold_tab.single[b] = static_cast<unsigned char>(fi && b >= 'A' && b <= 'Z' ? b + 0x20 : b);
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
    if ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) k |= BK_LEAD;
    if (b == 0 || b == 0x0A) k |= BK_STOP;
    if (b < 0x81 && fold_tab.single[b] != b) k |= BK_CHANGES;
    if (b >= 0x81 && b <= 0x9F) {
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

inline const FoldTable& fold_table(bool fi, bool fj) {
  if (fold_tab.fi != fi || fold_tab.fj != fj) build_fold_table(fi, fj);
  return fold_tab;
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
  const __m128i lf = _mm_set1_epi8(0x0A), zero = _mm_setzero_si128(),
                cap_lo = _mm_set1_epi8('A'), cap_span = _mm_set1_epi8('Z' - 'A'),
                case_bit = _mm_set1_epi8(0x20);
#endif
  while (k + 1 < limit) {
    unsigned b = src[k];
    mbchar c;
#if defined(__SSE2__)
    // A run of ASCII other than LF: 16 bytes widened at once, as many kept as belong to it.
    // The wideline has room for the 16 wherever the bytes lie inside the limit.
    if (b < 0x80 && k + 16 <= limit) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k));
      unsigned bad = static_cast<unsigned>(_mm_movemask_epi8(v)) |
                     static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
      unsigned good = bad ? static_cast<unsigned>(__builtin_ctz(bad)) : 16;
      if (good > 0) {
        if (lower) v = _mm_add_epi8(v, _mm_and_si128(in_range(v, cap_lo, cap_span), case_bit));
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
    } else if (b <= 0x9F || b >= 0xE0) {
      unsigned tb = src[k + 1];
      c = fold ? t->pair[pair_index(b, tb)] : static_cast<mbchar>(b << 8 | tb);
      k += 2;
    } else if (src[k + 1] == 0xDE || src[k + 1] == 0xDF) {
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
                lf = _mm_set1_epi8(0x0A), zero = _mm_setzero_si128(),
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
    m.stop |= bits16(_mm_or_si128(_mm_cmpeq_epi8(v, zero), _mm_cmpeq_epi8(v, lf)), k);
    m.single |= bits16(in_range(v, s_lo, s_span), k);
    m.fold_lead |= bits16(_mm_or_si128(_mm_cmpeq_epi8(v, l0), _mm_cmpeq_epi8(v, l1)), k);
    m.trail |= bits16(in_range(v, t_lo, t_span), k);
  }
#else
  for (unsigned k = 0; k < 64 && k < bytes; k++) {
    unsigned b = p[k];
    uint64_t bit = uint64_t{1} << k;
    if (t.kind[b] & BK_LEAD) m.lead |= bit;
    if (b == 0 || b == 0x0A) m.stop |= bit;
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

// The fold copy of mkbline while the next two bytes are inside the line (which fits the copy).
// True when it reached the line's end (its LF or a NUL).
bool fold_run(const unsigned char* line, unsigned n, unsigned& i, unsigned char* d, unsigned& o,
              unsigned& searched, const FoldTable& t) {
  unsigned k = i, m = o, lost = 0;
  bool ended = false;
  while (k + 1 < n) {
    unsigned b = line[k];
    if (b < 0x81) {
      if (b == 0) {
        ended = true;
        break;
      }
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
    } else if (b >= 0xE0 && b <= 0xFC) {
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

int match_wide(patnode* n) { return wsearch(wideline, n); }
int match_bytes(patnode* n) { return bmscan(n, bline, bline_len); }

}  // namespace

mbchar* const wideline = wide_store + 1;
char work_line[WORK_LINE_SIZE + 4];

void mkwline() {
  const unsigned char* src;
  unsigned len;
  bool rescan = wline_rescan;
  if (rescan) {
    src = reinterpret_cast<const unsigned char*>(work_line);
    len = work_len;
  } else {
    src = reinterpret_cast<const unsigned char*>(cur_line);
    len = cur_len;
  }
  if (len >= WORK_LINE_SIZE) line_error(err_line_too_long);
  if (settings.fReplace && !rescan) {
    std::memcpy(work_line, src, len);
    work_line[len] = 0;
    work_len = len;
    src = reinterpret_cast<const unsigned char*>(work_line);
  }
  line_gen++;
  // Bytes that may be read: the line, and in a rescan its NUL and the LF sentinel after it.
  const unsigned limit = rescan ? len + 2 : len;
  const bool fi = settings.fIgnoreCase, fj = settings.fIgnoreWidth;
  mbchar* w = wideline;
  unsigned i = 0;
  bool ended = false;
  if (fast_paths) {
    ended = (fi || fj) ? decode_run<true>(src, limit, i, w, &fold_table(fi, fj))
                       : decode_run<false>(src, limit, i, w, nullptr);
  }
  while (!ended) {
    if (i >= limit) line_error(err_binary);
    unsigned b = src[i];
    mbchar c;
    if (b < 0x81) {
      i++;
      if (b == 0x0A) break;
      c = static_cast<mbchar>(fi && b >= 'A' && b <= 'Z' ? b + 0x20 : b);
    } else if (b <= 0x9F || b >= 0xE0) {
      if (i + 1 >= limit) line_error(err_binary);
      c = static_cast<mbchar>(b << 8 | src[i + 1]);
      i += 2;
      if (fj) c = mb_tohalf(c);
      if (fi) c = mb_tolower(c);
    } else if (i + 1 < limit && (src[i + 1] == 0xDE || src[i + 1] == 0xDF)) {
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
  wline_len = 2 * before_lf + (i - 1 < len ? 2 : 0);
  if (wline_len >= 0x4000) line_error(err_line_too_long);
}

void mkbline() {
  const unsigned char* line = reinterpret_cast<const unsigned char*>(cur_line);
  unsigned n = cur_len;
  const bool fi = settings.fIgnoreCase, fj = settings.fIgnoreWidth;
  if (!fi && !fj) {
    if (n >= 0x2000) TRAP(err_line_too_long);
    bline = line;
    bline_len = n;
    return;
  }
  unsigned char* d = fold_store + 2;
  unsigned o = 0, searched = n, i = 0;
  bool ended = false;
  // The copy is never longer than the line, so a line that fits needs no bound on it.
  if (fast_paths && n <= FOLD_CAP - 1) {
    const FoldTable& t = fold_table(fi, fj);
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
    if (b == 0) break;
    if (b < 0x81) {
      put(static_cast<unsigned char>(fi && b >= 'A' && b <= 'Z' ? b + 0x20 : b));
      i++;
      if (b == 0x0A) break;
    } else if (b <= 0x9F) {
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
    } else if (b >= 0xE0 && b <= 0xFC) {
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
  if (searched >= 0x2000) TRAP(err_line_too_long);
  // After a NUL nothing was copied, and nothing is searched.
  bline = d;
  bline_len = std::min(searched, o);
}

int chkbound(const mbchar* s, const mbchar* e) {
  if ((cur_flags & PF_HEADB) && mbctype(s[-1]) == mbctype(*s)) return 1;
  if ((cur_flags & PF_TAILB) && mbctype(e[-1]) == mbctype(*e)) return 1;
  return 0;
}

int cxccl(const patword* item, mbchar c) {
  if (item == nullptr) TRAP(err_cant_happen, "cxccl:Null pu_pat");
  return in_set(item, c);
}

const mbchar* tagcmp(int n, const mbchar* p) {
  const tagentry& t = tagtab[n % 10];
  if (t.start == nullptr || t.end == nullptr || t.end < t.start) return nullptr;
  for (const mbchar* s = t.start; s < t.end; s++, p++)
    if (*s == 0 || *s != *p) return nullptr;
  return p;
}

const mbchar* ctclosure(const mbchar* p, const patword* item, unsigned min, unsigned max) {
  for (unsigned i = 0; i < min; i++, p++)
    if (!item_matches(item, *p)) return nullptr;
  unsigned extra = max >= min ? max - min : UINT_MAX;
  while (extra && item_matches(item, *p)) {
    p++;
    extra--;
  }
  return p;
}

const mbchar* amatch(const patword* q, const mbchar* p) {
  memo_begin(q);
  return match_here(q, p);
}

int wsearch(const mbchar* p, patnode* node) {
  const uint32_t flags = node->flags;
  cur_flags = flags;
  const mbchar* s = nullptr;
  const mbchar* e = nullptr;
  if (node->skip) {
    unsigned m = node->length;
    unsigned off = static_cast<unsigned>(p - wideline) * 2;
    if (off > wline_len || m > wline_len - off) return 0;
    unsigned n = wline_len - off;
    const patword* pat = node->program();
    unsigned chars = m / 2;
    if (flags & PF_BOL) {
      if (std::memcmp(p, pat, m) == 0 && chkbound(p, p + chars) == 0) s = p;
    } else if (m == 0) {
      for (const mbchar* x = p; *x; x++) {
        if (chkbound(x, x) == 0) {
          s = x;
          break;
        }
      }
    } else {
      long c = bm_find<true>(reinterpret_cast<const unsigned char*>(p), n,
                             reinterpret_cast<const unsigned char*>(pat), m, node->skip,
                             [p, chars](unsigned cand) {
                               const mbchar* x = p + cand / 2;
                               return chkbound(x, x + chars) == 0;
                             });
      if (c >= 0) s = p + c / 2;
    }
    if (s == nullptr) return 0;
    e = s + chars;
  } else {
    const patword* prog = node->program();
    // A plain program has no end-of-line item: its $ is honoured here.
    const bool want_eol = (flags & PF_EOL) && !(flags & PF_REGEX);
    auto accept = [&](const mbchar* x, const mbchar* end) {
      return end && chkbound(x, end) == 0 && (!want_eol || is_end(*end));
    };
    if (flags & PF_BOL) {
      memo_begin(prog);
      e = match_here(prog, p);
      if (accept(p, e)) s = p;
    } else {
      const CachedFacts& c = cached_facts(prog);
      if (prog != memo_prog || memo_line != line_gen) memo_start(prog, c.backref);
      const ProgramFacts& f = c.facts;
      for (unsigned k = 0; k < f.nrequired; k++)
        if (!contains(p, f.required[k])) return 0;
      if (fast_paths && f.nlead > 0) {
        s = scan_program(p, f, [&](const mbchar* x, const mbchar* end) {
          e = end;
          return accept(x, end);
        });
      } else {
        for (const mbchar* x = p; *x; x++) {
          if (f.first && *x != f.first) continue;
          e = match_here(prog, x);
          if (accept(x, e)) {
            s = x;
            break;
          }
        }
      }
    }
    if (s == nullptr) return 0;
  }
  tagtab[0].start = s;
  tagtab[0].end = e;
  node->matched = 1;
  return 1;
}

void set_fast_paths_for_test(bool enabled) { fast_paths_enabled = enabled; }

void set_match_memo_for_test(bool enabled) {
  memo_allowed = enabled;
  memo_prog = nullptr;
}

void set_matcher_mode(bool byte_mode) {
  if (byte_mode) {
    prepare_line = mkbline;
    match_pattern = match_bytes;
    program_matcher = nullptr;
  } else {
    prepare_line = mkwline;
    match_pattern = match_wide;
    program_matcher = amatch;
  }
}
