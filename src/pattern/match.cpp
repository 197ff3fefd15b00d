// The matcher of character mode: wsearch over the wideline, the backtracking amatch with its
// caches, and the matcher slots.
#include "pattern/match.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pattern/fixed.h"
#include "pattern/prefilter.h"
#include "pattern/literal_search.h"
#include "pattern/raw_literal.h"
#include "support/console.h"
#include "support/settings.h"
#include "support/trap.h"
#include "text/mbchar.h"

namespace {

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

// A repetition that ends a tag which is repeated at once by a back-reference and followed by
// literals (\(...*\)\1bc): the rest can only match at x when its literals stand at
// x + (x - tag start), so only the x whose literals are there are tried, highest first, from a
// list of the line's places where they stand. Equal to trying every x from the highest down.
struct TailPlaces {
  uint32_t gen = 0;
  const patword* at = nullptr;
  std::vector<long> places;  // wideline offsets, ascending
};

// A repetition whose rest begins with a literal (after any tag marks, which only record
// places): the rest can only match at an x that holds that literal, so where the failure memo is
// off (a back-reference) only those x are tried, highest first, from a list of the line's places
// of the literal. The x passed over fail at their first test; the tag marks they would have set
// are set again on any path that succeeds.
struct LiteralPlaces {
  uint32_t gen = 0;
  std::vector<long> places;  // wideline offsets, ascending
};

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

// The facts of the programs searched lately, so that they are not worked out again for every
// line. Programs only come from compile, which bumps compile_generation.
struct CachedFacts {
  const patword* prog = nullptr;
  uint32_t gen = 0;
  bool backref = false;
  ProgramFacts facts;
};
}  // namespace

// The leading 0 element, the characters, and room for a rescan's NUL and LF beyond 8192.
// 8 more, for a scan that reads 8 characters at a time up to the 0 element.
constexpr unsigned WIDE_STORE = 1 + WIDELINE_CHARS + 4 + 8;

struct MatcherCaches {
  MemoSlot memo[COMPILE_WORDS] = {};
  uint32_t memo_gen = 0;
  bool memo_on = false;     // the failure memo (no back-reference in the program)
  bool reach_on = false;    // the run cache
  const patword* memo_prog = nullptr;
  uint32_t memo_line = 0;
  TailPlaces tail_places;
  std::vector<LiteralPlaces> literal_places;  // by the rest's offset in the program
  CachedFacts facts_cache[8];
  // Both lines start where a cache line does, as the static arrays before them did: the wide
  // loops of mkwline ran a fifth slower with the wideline at the offset the heap gave it.
  alignas(64) mbchar wide_store[WIDE_STORE] = {};
  // Two 0 bytes, then the folded byte line; 64 spare for the masks of the copy.
  alignas(64) unsigned char fold_store[2 + FOLD_CAP + 64] = {};
};

Matcher::Matcher() : caches(new MatcherCaches) {
  wideline = caches->wide_store + 1;
  wline_end = wideline;
}
Matcher::~Matcher() {
  delete caches;
  delete raw;
  free_line_plan(line_plan);
}

unsigned char* fold_area(Matcher& m) { return m.caches->fold_store + 2; }

namespace {

bool is_end(mbchar c) { return c == 0 || c == 0x0A || c == 0x0D || c == 0x1A; }

[[noreturn]] void bad_item(patword w, const char* where, bool bracket) {
  if (bracket) con_putc('[');
  if (w > 0xFF) con_putc(w >> 8);
  con_putc(w & 0xFF);
  if (bracket) con_putc(']');
  TRAP_FATAL(err_cant_happen, where);
}


bool has_backref(const patword* q) {
  for (; *q; q++)
    if (*q == OP_BACKREF) return true;
  return false;
}

void forget_line_lists(MatcherCaches& c);

// The memo of prog on this line; backref tells whether prog holds a back-reference.
void memo_start(Matcher& m, const patword* prog, bool backref) {
  MatcherCaches& c = *m.caches;
  c.memo_prog = prog;
  c.memo_line = m.line_gen;
  c.memo_on = m.memo_allowed && !backref;
  c.reach_on = m.memo_allowed;
  if (++c.memo_gen == 0) {
    std::memset(c.memo, 0, sizeof c.memo);
    forget_line_lists(c);
    c.memo_gen = 1;
  }
}

void memo_begin(Matcher& m, const patword* prog) {
  if (prog == m.caches->memo_prog && m.caches->memo_line == m.line_gen) return;
  memo_start(m, prog, has_backref(prog));
}

// char_item_words, for an item known to be one.
unsigned item_words(const patword* item) {
  if (item[0] != OP_CHAR && item[0] != OP_CCL && item[0] != OP_NCCL && item[0] != OP_ANY &&
      class_of_op(item[0]) == 0)
    bad_item(item[0], "amatch", true);
  return char_item_words(item);
}

// cxccl for an item known not to be null.
inline bool in_set(const patword* item, mbchar c) {
  if (is_end(c)) return false;
  if (set_of(item) >= ccl_count) TRAP(err_cant_happen, "cxccl");
  const cclentry& ent = ccltab[set_of(item)];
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
    case OP_CHAR: return c == char_of(item);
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

const mbchar* match_here(Matcher& m, const patword* q, const mbchar* p);


// The tag's start when next is such a tail and the places are ready, else null.
const mbchar* backref_tail(Matcher& m, const patword* next, const mbchar* p) {
  MatcherCaches& c = *m.caches;
  if (!c.reach_on) return nullptr;
  const patword* ref = next + 2;
  const patword* lit = ref + 2;
  if (next[0] != OP_TAGCLOSE || ref[0] != OP_BACKREF || tag_of(next) != tag_of(ref) ||
      lit[0] != OP_CHAR)
    return nullptr;
  const tagentry& t = m.result.tags[tag_of(next)];
  if (t.start == nullptr || t.start > p) return nullptr;
  // The rest must leave the tag's start alone while the places are tried.
  for (const patword* q = lit + 2; *q; q += item_words_at(q))
    if ((*q == OP_TAGOPEN || *q == OP_TAGCLOSE) && tag_of(q) == tag_of(next)) return nullptr;
  TailPlaces& tail_places = c.tail_places;
  if (tail_places.gen != c.memo_gen || tail_places.at != next) {
    tail_places.gen = c.memo_gen;
    tail_places.at = next;
    tail_places.places.clear();
    const mbchar* wideline = m.wideline;
    const mbchar c1 = char_of(lit);
    const bool two = lit[2] == OP_CHAR;
    const mbchar c2 = two ? char_of(lit + 2) : 0;
    for (const mbchar* x = wideline; x < m.wline_end; x++)
      if (*x == c1 && (!two || x[1] == c2)) tail_places.places.push_back(x - wideline);
  }
  return t.start;
}

const mbchar* try_backref_tail(Matcher& m, const patword* next, const mbchar* start,
                               const mbchar* low, const mbchar* r) {
  const mbchar* wideline = m.wideline;
  const long s = start - wideline, lo = low - wideline, hi = r - wideline;
  const auto& pl = m.caches->tail_places.places;
  // x runs from r down to low; its literals would stand at 2x - s.
  auto it = std::upper_bound(pl.begin(), pl.end(), 2 * hi - s);
  while (it != pl.begin()) {
    const long q = *--it;
    if (q < 2 * lo - s) break;
    if ((q - s) % 2 != 0) continue;
    const mbchar* e = match_here(m, next, wideline + (q + s) / 2);
    if (e) return e;
  }
  return nullptr;
}


// The places of the rest's leading literal when next begins with one, else null.
const std::vector<long>* literal_after(Matcher& m, const patword* next) {
  MatcherCaches& c = *m.caches;
  if (!c.reach_on || next < c.memo_prog || next - c.memo_prog >= static_cast<long>(COMPILE_WORDS))
    return nullptr;
  const patword* q = next;
  while (*q == OP_TAGOPEN || *q == OP_TAGCLOSE) q += 2;
  if (*q != OP_CHAR) return nullptr;
  if (c.literal_places.empty()) c.literal_places.resize(COMPILE_WORDS);
  LiteralPlaces& lp = c.literal_places[static_cast<size_t>(next - c.memo_prog)];
  if (lp.gen != c.memo_gen) {
    lp.gen = c.memo_gen;
    lp.places.clear();
    const mbchar* wideline = m.wideline;
    for (const mbchar* x = wideline; x < m.wline_end; x++)
      if (*x == char_of(q)) lp.places.push_back(x - wideline);
  }
  return &lp.places;
}

// When the generation count wraps, no list may pass for the new line's.
void forget_line_lists(MatcherCaches& c) {
  c.tail_places.gen = 0;
  for (auto& lp : c.literal_places) lp.gen = 0;
}

const mbchar* match_closure(Matcher& m, const patword* q, const mbchar* p) {
  MatcherCaches& c = *m.caches;
  const patword* const memo_prog = c.memo_prog;
  const uint32_t memo_gen = c.memo_gen;
  const bool reach_on = c.reach_on;
  unsigned min = closure_min(q), max = closure_max(q);
  const patword* item = closure_item(q);
  MemoSlot* slot = nullptr;
  if (reach_on && q >= memo_prog && static_cast<unsigned>(q - memo_prog) < COMPILE_WORDS) {
    slot = &c.memo[q - memo_prog];
    if (slot->gen != memo_gen) *slot = {memo_gen, nullptr, nullptr, nullptr, nullptr};
  }
  const bool unbounded = max >= CLOSURE_UNBOUNDED || max < min;
  const mbchar* r;
  if (slot) {
    // Backtracking reaches a repetition from ever earlier positions: stop the scan where the
    // known run begins. A bounded repetition takes as much of the run as its bound allows.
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
    const auto run = static_cast<unsigned>(x - p);
    r = run < min ? nullptr : unbounded ? x : p + std::min(run, max);
  } else {
    r = ctclosure(p, item, min, max);
  }
  if (r == nullptr) return nullptr;
  const patword* next = item + item_words(item);
  const mbchar* low = p + min;
  const mbchar* x = r;
  if (slot && c.memo_on) {
    if (slot->far != r) {
      slot->far = r;
      slot->low = r + 1;
    }
    x = std::min(r, slot->low - 1);
  } else {
    if (const mbchar* start = backref_tail(m, next, p))
      return try_backref_tail(m, next, start, low, r);
    if (const std::vector<long>* places = literal_after(m, next)) {
      const mbchar* wideline = m.wideline;
      const long lo = low - wideline;
      for (auto it = std::upper_bound(places->begin(), places->end(), r - wideline);
           it != places->begin() && *(it - 1) >= lo; --it)
        if (const mbchar* e = match_here(m, next, wideline + *(it - 1))) return e;
      return nullptr;
    }
    slot = nullptr;
  }
  for (; x >= low; x--) {
    const mbchar* e = match_here(m, next, x);
    if (e) return e;
    if (slot) slot->low = x;
  }
  return nullptr;
}

const mbchar* match_here(Matcher& m, const patword* q, const mbchar* p) {
  tagentry* const tagtab = m.result.tags;
  for (;;) {
    patword w = *q;
    switch (w) {
      case OP_END: return p;
      case OP_CHAR:
        if (*p != char_of(q)) return nullptr;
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
        tagtab[tag_of(q)].start = p;
        q += 2;
        break;
      case OP_TAGCLOSE:
        tagtab[tag_of(q)].end = p;
        q += 2;
        break;
      case OP_BACKREF:
        p = tagcmp(m, static_cast<int>(tag_of(q)), p);
        if (p == nullptr) return nullptr;
        q += 2;
        break;
      case OP_EOL: return is_end(*p) ? p : nullptr;
      case OP_CLOSURE: return match_closure(m, q, p);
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


ProgramFacts facts_of(const patword* q) {
  ProgramFacts f;
  const patword* prog = q;
  for (; f.nlead < MAX_LEAD; q += item_words(q)) {
    LeadItem& l = f.lead[f.nlead];
    l = {*q, 0, 0, nullptr, nullptr, 0, 0};
    if (*q == OP_CHAR) {
      l.ch = char_of(q);
    } else if (*q == OP_CCL || *q == OP_NCCL) {
      l.item = q;
      if (set_of(q) < ccl_count) l.bits = ccltab[set_of(q)].bits;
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
      if (at_start) f.first = char_of(q);
      if (f.nrequired < 4) f.required[f.nrequired++] = char_of(q);
    }
    at_start = false;
    if (w == OP_CLOSURE) {
      q = closure_item(q);
      q += item_words(q);
    } else {
      q += item_words_at(q);
    }
  }
  return f;
}

// The first start from p where the program's leading items hold and accept(start, end) takes
// the end the rest of the program reaches; null when none. next(x) is the first position from x
// that passes the first leading item, or a 0 element (a NUL of the line, which no item takes,
// or the one that ends it).
// Equal to trying match_here at every start, as the leading items have no side effects.
template <class Next, class Accept>
const mbchar* scan_starts(Matcher& m, const mbchar* p, const ProgramFacts& f, Next next,
                          Accept&& accept) {
  const unsigned nlead = f.nlead;
  const bool rest_empty = *f.rest == OP_END;
  const mbchar* const end = m.wline_end;
  for (const mbchar* x = next(p); x < end; x = next(x + 1)) {
    if (*x == 0) continue;
    unsigned k = 1;
    while (k < nlead && lead_test(f.lead[k], x[k])) k++;
    if (k < nlead) continue;
    const mbchar* e = rest_empty ? x + nlead : match_here(m, f.rest, x + nlead);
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

const mbchar* scan_program(Matcher& m, const mbchar* p, const ProgramFacts& f, auto&& accept) {
  const LeadItem& l = f.lead[0];
  switch (l.op) {
    case OP_CHAR: {
      mbchar ch = l.ch;
      if (ch != 0) return scan_starts(m, p, f, [ch](const mbchar* x) { return find_run(x, ch, ch); },
                                      accept);
      break;
    }
    case OP_CCL:
      if (l.lo) {
        mbchar lo = l.lo, hi = l.hi;
        return scan_starts(m, p, f, [lo, hi](const mbchar* x) { return find_run(x, lo, hi); },
                           accept);
      }
      if (l.bits) {
        const uint64_t* bits = l.bits;
        return scan_starts(
            m, p, f, stepper([bits](mbchar c) { return !is_end(c) && ccl_bit(bits, c); }), accept);
      }
      break;
    case OP_NCCL:
      if (l.bits) {
        const uint64_t* bits = l.bits;
        return scan_starts(
            m, p, f, stepper([bits](mbchar c) { return !is_end(c) && !ccl_bit(bits, c); }), accept);
      }
      break;
    default: break;
  }
  return scan_starts(m, p, f, stepper([&l](mbchar c) { return lead_test(l, c); }), accept);
}


const CachedFacts& cached_facts(MatcherCaches& mc, const patword* prog) {
  auto h = reinterpret_cast<uintptr_t>(prog);
  CachedFacts& c = mc.facts_cache[(h >> 1 ^ h >> 5) & 7];
  if (c.prog != prog || c.gen != compile_generation) {
    c.facts = facts_of(prog);
    c.backref = has_backref(prog);
    c.prog = prog;
    c.gen = compile_generation;
  }
  return c;
}

bool contains(const mbchar* p, const mbchar* end, mbchar c) {
  for (; p < end; p++)
    if (*p == c) return true;
  return false;
}

int match_wide(Matcher& m, patnode* n) { return wsearch(m, m.wideline, n); }
int match_bytes(Matcher& m, patnode* n) { return bmscan(m, n, m.bline, m.bline_len); }

}  // namespace


int chkbound(const Matcher& m, const mbchar* s, const mbchar* e) {
  const uint32_t cur_flags = m.result.flags;
  if ((cur_flags & PF_HEADB) && mbctype(s[-1]) == mbctype(*s)) return 1;
  if ((cur_flags & PF_TAILB) && mbctype(e[-1]) == mbctype(*e)) return 1;
  return 0;
}

int cxccl(const patword* item, mbchar c) {
  if (item == nullptr) TRAP(err_cant_happen, "cxccl:Null pu_pat");
  return in_set(item, c);
}

const mbchar* tagcmp(const Matcher& m, int n, const mbchar* p) {
  const tagentry& t = m.result.tags[n % 10];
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

const mbchar* amatch(Matcher& m, const patword* q, const mbchar* p) {
  memo_begin(m, q);
  return match_here(m, q, p);
}

int wsearch(Matcher& m, const mbchar* p, patnode* node) {
  const uint32_t flags = node->flags;
  m.result.flags = flags;
  const mbchar* const wideline = m.wideline;
  const unsigned wline_len = m.wline_len;
  const mbchar* s = nullptr;
  const mbchar* e = nullptr;
  if (node->skip) {
    unsigned len = node->length;
    unsigned off = static_cast<unsigned>(p - wideline) * 2;
    if (off > wline_len || len > wline_len - off) return 0;
    unsigned n = wline_len - off;
    const patword* pat = node->program();
    unsigned chars = len / 2;
    if (flags & PF_BOL) {
      if (std::memcmp(p, pat, len) == 0 && chkbound(m, p, p + chars) == 0) s = p;
    } else if (len == 0) {
      for (const mbchar* x = p; x < m.wline_end; x++) {
        if (chkbound(m, x, x) == 0) {
          s = x;
          break;
        }
      }
    } else {
      long c = find_string<true>(reinterpret_cast<const unsigned char*>(p), n,
                                 reinterpret_cast<const unsigned char*>(pat), len, node->skip,
                                 m.fast_paths, [&m, p, chars](unsigned cand) {
                                   const mbchar* x = p + cand / 2;
                                   return chkbound(m, x, x + chars) == 0;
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
      return end && chkbound(m, x, end) == 0 && (!want_eol || is_end(*end));
    };
    if (flags & PF_BOL) {
      memo_begin(m, prog);
      e = match_here(m, prog, p);
      if (accept(p, e)) s = p;
    } else {
      const CachedFacts& c = cached_facts(*m.caches, prog);
      if (prog != m.caches->memo_prog || m.caches->memo_line != m.line_gen)
        memo_start(m, prog, c.backref);
      const ProgramFacts& f = c.facts;
      for (unsigned k = 0; k < f.nrequired; k++)
        if (!contains(p, m.wline_end, f.required[k])) return 0;
      if (m.fast_paths && f.nlead > 0) {
        s = scan_program(m, p, f, [&](const mbchar* x, const mbchar* end) {
          e = end;
          return accept(x, end);
        });
      } else {
        for (const mbchar* x = p; x < m.wline_end; x++) {
          if (f.first && *x != f.first) continue;
          e = match_here(m, prog, x);
          if (accept(x, e)) {
            s = x;
            break;
          }
        }
      }
    }
    if (s == nullptr) return 0;
  }
  m.result.tags[0].start = s;
  m.result.tags[0].end = e;
  mark_matched(m.result, node);
  return 1;
}

void set_match_memo_for_test(Matcher& m, bool enabled) {
  m.memo_allowed = enabled;
  m.caches->memo_prog = nullptr;
}

void set_matcher_mode(Matcher& m, bool byte_mode) {
  if (byte_mode) {
    m.prepare = mkbline;
    m.match = match_bytes;
  } else {
    m.prepare = mkwline;
    m.match = match_wide;
  }
}
