#include "pattern/prefilter.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>
#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pattern/byte_seq.h"
#include "pattern/compile.h"
#include "pattern/fixed.h"
#include "pattern/literal_search.h"
#include "pattern/literals.h"
#include "pattern/match.h"
#include "pattern/raw_literal.h"
#include "support/settings.h"
#include "text/mbchar.h"

namespace {
// Caps on what is searched: strings per pattern when several patterns share the set, and in all.
constexpr size_t kTotalCap = 256;
}  // namespace

// A search's plan: what the filter searches, kept while the settings and patterns stay the
// same.
struct LinePlan {
  std::string key;
  bool usable = false;
  LineFilter base;
  std::vector<std::vector<Stretch>> needs;  // per necessary pattern, its stretches
  size_t cap = kJoinCap;                    // spellings per pattern
  bool built = false;
  LiteralSearch search;
  ByteSeq seq;  // searched instead of strings when it is longer than any of them
  bool use_seq = false;
  LiteralSearch strings;  // with the run: the strings chosen as if there were none
  // Every string is tagged with the OR patterns it stands for (bit k: the k-th).
  bool tagged = false;
  // The one pattern searched, when it is a byte string searched as it stands.
  const patnode* sole = nullptr;
  std::string sole_bytes;  // its string as the lines spell it
};

LinePlan* new_line_plan() { return new LinePlan; }
void free_line_plan(LinePlan* p) { delete p; }

namespace {

void put_key(std::string& k, const void* p, size_t n) {
  k.append(static_cast<const char*>(p), n);
}

std::string plan_key(const Matcher& m) {
  std::string k;
  const bool byte_mode = m.prepare == mkbline;
  // Any other preparation (a test's) is never filtered; the raw mode is character mode.
  if (!byte_mode && m.prepare != mkwline && !is_raw_literal_mode(m)) return "other";
  const uint32_t v[] = {byte_mode,
                        static_cast<uint32_t>(settings.fIgnoreCase),
                        static_cast<uint32_t>(settings.fIgnoreWidth),
                        static_cast<uint32_t>(settings.fInvert),
                        static_cast<uint32_t>(settings.fReplace),
                        static_cast<uint32_t>(settings.ulLastLine),
                        static_cast<uint32_t>(settings.ulLastLine >> 32),
                        static_cast<uint32_t>(settings.fSilent),
                        static_cast<uint32_t>(settings.fPrefix),
                        static_cast<uint32_t>(settings.fHeader),
                        static_cast<uint32_t>(settings.fExecute),
                        static_cast<uint32_t>(settings.fHead),
                        static_cast<uint32_t>(settings.fTail),
                        compile_generation,
                        ccl_count};
  put_key(k, v, sizeof v);
  for (const patnode* list : {and_list, or_list}) {
    for (const patnode* n = list; n; n = n->next) {
      const uint32_t h[] = {n->flags, n->length, n->skip != nullptr};
      put_key(k, h, sizeof h);
      if (n->search == nullptr) continue;
      size_t bytes = byte_mode ? n->length : 2 * (ustrlen(n->program()) + 1);
      put_key(k, n->search, bytes);
    }
    k.push_back('|');
  }
  return k;
}

bool make_plan(LinePlan& plan, const Matcher& m) {
  plan.needs.clear();
  plan.built = false;
  plan.search.clear();
  plan.use_seq = false;
  plan.tagged = false;
  plan.sole = nullptr;
  plan.sole_bytes.clear();
  if (settings.fInvert) return false;
  if (settings.ulLastLine != kNoLastLine) return false;
  const bool byte_mode = m.prepare == mkbline;
  if (!byte_mode && m.prepare != mkwline && !is_raw_literal_mode(m)) return false;
  const bool fold = settings.fIgnoreCase || settings.fIgnoreWidth;
  // The patterns that a skipped line must fail first.
  std::vector<const patnode*> need;
  if (and_list) {
    need.push_back(and_list);
  } else {
    for (const patnode* n = or_list; n; n = n->next) need.push_back(n);
  }
  if (need.empty()) return false;
  for (const patnode* n : need)
    if (n->search == nullptr) return false;
  const FoldMode fold_mode{byte_mode, settings.fIgnoreCase != 0, settings.fIgnoreWidth != 0};
  if (fold && !fold_sound(fold_mode)) return false;
  plan.cap = std::max<size_t>(1, kTotalCap / need.size());
  size_t least = 0;  // the fewest strings the plan can get by with
  for (const patnode* n : need) {
    if (n->flags & PF_NOT) return false;
    if (n->skip && n->length == 0) return false;
    std::vector<Stretch> sts = pattern_stretches(n, byte_mode, fold ? &fold_mode : nullptr);
    if (!byte_mode && !fold && need.size() == 1 && !n->skip) {
      size_t longest = 0;
      for (auto& st : sts) {
        size_t bytes = 0;
        for (auto& pos : st) {
          size_t shortest = SIZE_MAX;
          for (auto& sp : pos.spell) shortest = std::min(shortest, sp.size());
          bytes += shortest;
        }
        longest = std::max(longest, bytes);
      }
      if (class_run(n, plan.seq) > std::max<size_t>(longest, 1)) {
        plan.use_seq = true;
        plan.needs.push_back(std::move(sts));
        break;
      }
    }
    if (sts.empty()) return false;
    size_t fewest = SIZE_MAX;
    for (auto& st : sts)
      for (auto& pos : st) fewest = std::min(fewest, pos.spell.size());
    least += fewest;
    plan.needs.push_back(std::move(sts));
  }
  if (least > kTotalCap) return false;
  // An OR set of literals: a search that fails leaves nothing behind that a later search or
  // the printer reads, so a line's test may pass over the patterns none of whose strings it
  // holds. A program's failed attempts may leave tags set.
  plan.tagged = !and_list && need.size() > 1 && need.size() <= 64 && !plan.use_seq;
  if (need.size() == 1 && byte_mode && !fold && need[0]->skip && !plan.use_seq) {
    plan.sole = need[0];
    plan.sole_bytes.assign(reinterpret_cast<const char*>(need[0]->bytes()), need[0]->length);
  } else if (need.size() == 1 && is_raw_literal_mode(m) && !plan.use_seq) {
    // The raw mode tests the line's own bytes for its literal.
    plan.sole = need[0];
    plan.sole_bytes = m.raw->bytes;
  }
  for (const patnode* n : need)
    if (!byte_mode && n->skip == nullptr) plan.tagged = false;
  LineFilter& f = plan.base;
  f = LineFilter{};
  f.plan = &plan;
  f.pending = true;
  f.long_line = byte_mode ? MKBLINE_LIMIT : MKWLINE_LIMIT;
  f.check_binary = fold || !byte_mode;
  f.byte_mode = byte_mode;
  const patnode* one = and_list ? (and_list->next || or_list ? nullptr : and_list)
                                 : (or_list && !or_list->next ? or_list : nullptr);
  // A match is at most two raw bytes for each of its folded ones, and starts at or before the
  // string found. Marks past the copy (boundaries) and replacement are left to the whole line.
  if (byte_mode && fold && one && !settings.fReplace &&
      !(one->flags & (PF_NOT | PF_HEADB | PF_TAILB)))
    f.fold_reach = 2 * one->length;
  // Line numbers show in the result lines, the prefix and header formats and commands; a
  // replacement's notes name them and write-back checks that no line went missing.
  f.count_lines = !settings.fSilent || settings.fPrefix || settings.fHeader ||
                  settings.fExecute || settings.fHead || settings.fTail || settings.fReplace;
  return true;
}

// The stretch window with the fewest expected hits, from the byte counts of a sample.
void choose_strings(LinePlan& plan, const unsigned* freq, size_t total, LiteralSearch& into) {
  std::vector<double> r(256);
  for (unsigned b = 0; b < 256; b++) r[b] = (freq[b] + 1.0) / (static_cast<double>(total) + 256.0);
  auto weight = [&r](const Position& pos) {
    double w = 0;
    for (auto& s : pos.spell) {
      double x = 1;
      for (unsigned char c : s) x *= r[c];
      w += x;
    }
    return w;
  };
  for (size_t which = 0; which < plan.needs.size(); which++) {
    auto& sts = plan.needs[which];
    const Stretch* best_st = nullptr;
    size_t best_a = 0, best_b = 0;
    double best = 0;
    for (auto& st : sts) {
      for (size_t a = 0; a < st.size(); a++) {
        double score = 1;
        size_t count = 1;
        for (size_t b = a; b < st.size(); b++) {
          if (b > a && (!st[b].joins || !st[a].joins || count * st[b].spell.size() > plan.cap))
            break;
          count *= st[b].spell.size();
          score *= weight(st[b]);
          if (!best_st || score < best || (score == best && b - a > best_b - best_a)) {
            best_st = &st;
            best_a = a;
            best_b = b;
            best = score;
          }
        }
      }
    }
    if (best_st == nullptr) continue;
    // Every spelling of the window: the product of its characters' spellings.
    std::vector<std::string> all{""};
    for (size_t k = best_a; k <= best_b; k++) {
      std::vector<std::string> next;
      for (auto& head : all)
        for (auto& s : (*best_st)[k].spell) next.push_back(head + s);
      all = std::move(next);
    }
    const uint64_t tag = plan.tagged ? uint64_t{1} << which : 0;
    for (auto& s : all) into.add(s, tag);
  }
}

void count_bytes(unsigned* freq, const char* from, const char* to) {
  const auto* p = reinterpret_cast<const unsigned char*>(from);
  const auto* end = reinterpret_cast<const unsigned char*>(to);
  for (; p < end; p++) freq[*p]++;
}

// The first buffer of the run decides which strings are searched and by which byte.
void finish_plan(LinePlan& plan, const char* from, const char* to) {
  // A sample is enough to tell rare bytes from common ones.
  if (to - from > (1 << 16)) to = from + (1 << 16);
  unsigned freq[256] = {};
  count_bytes(freq, from, to);
  plan.strings.clear();
  if (plan.use_seq)
    plan.search.add_classes(plan.seq);
  else
    choose_strings(plan, freq, static_cast<size_t>(to - from), plan.search);
  plan.search.prepare(freq);
  LineFilter& f = plan.base;
  f.raw_strings = nullptr;
  if (plan.use_seq) {
    // A decoded input passes over the lines that hold none of the run's strings before
    // decoding them: the run itself is searched in the decoded text.
    choose_strings(plan, freq, static_cast<size_t>(to - from), plan.strings);
    plan.strings.prepare(freq);
    if (plan.strings.size() != 0) f.raw_strings = &plan.strings;
  }
  f.pending = false;
  f.search = &plan.search;
  f.or_masks = plan.tagged && plan.search.several();
  const patnode* n = plan.sole;
  f.exact = n && plan.search.size() == 1 && plan.search.literal(0) == plan.sole_bytes ? n : nullptr;
  plan.built = true;
}

}  // namespace

bool line_filter_setup(LineFilter& f, Matcher& m) {
  if (m.line_plan == nullptr) m.line_plan = new_line_plan();
  LinePlan& plan = *m.line_plan;
  std::string key = plan_key(m);
  if (key != plan.key) {
    plan.key = std::move(key);
    plan.usable = make_plan(plan, m);
  }
  if (!plan.usable) {
    f = LineFilter{};
    return false;
  }
  f = plan.base;
  if (is_raw_literal_mode(m) && m.raw->utf8_longest != 0) f.stand_in = m.raw;
  return true;
}

const char* line_filter_find(LineFilter& f, const char* from, const char* to) {
  if (f.pending) {
    LinePlan& plan = *f.plan;
    if (!plan.built) finish_plan(plan, from, to);
    const RawLiteral* stand_in = f.stand_in;
    f = plan.base;
    f.stand_in = stand_in;
  }
  LiteralHit h = f.search->find(from, to);
  f.hit = h.at;
  f.hit_tags = h.tags;
  return h.at;
}

bool line_filter_or_candidates(const LineFilter& f, const char* line, unsigned len, uint64_t* may) {
  if (!f.or_masks || len < 2 || len >= f.long_line) return false;
  if (f.check_binary) {
    unsigned b = static_cast<unsigned char>(line[len - 2]);
    if (f.byte_mode ? bline_pair(b) : wline_double(b)) return false;
  }
  if (f.hit && f.hit >= line && f.hit < line + len)
    *may = f.hit_tags | f.search->collect(f.hit + 1, line + len);
  else
    *may = f.search->collect(line, line + len);
  return true;
}

#if defined(__x86_64__)
namespace {
bool detect_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
const bool lf_avx2 = detect_avx2();
const bool lf_avx512 = __builtin_cpu_supports("avx512bw");

// Line feeds 32 bytes at a time; each byte lane counts up to 255 before it is summed.
[[gnu::target("avx2")]] uint64_t count_lf_wide(const unsigned char*& p, const unsigned char* end) {
  const __m256i lf = _mm256_set1_epi8('\n'), zero = _mm256_setzero_si256();
  uint64_t total = 0;
  while (end - p >= 32) {
    __m256i lanes = zero;
    for (int k = 0; k < 255 && end - p >= 32; k++, p += 32) {
      __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      lanes = _mm256_sub_epi8(lanes, _mm256_cmpeq_epi8(v, lf));
    }
    __m256i sums = _mm256_sad_epu8(lanes, zero);
    total += static_cast<uint64_t>(_mm256_extract_epi64(sums, 0)) +
             static_cast<uint64_t>(_mm256_extract_epi64(sums, 1)) +
             static_cast<uint64_t>(_mm256_extract_epi64(sums, 2)) +
             static_cast<uint64_t>(_mm256_extract_epi64(sums, 3));
  }
  return total;
}
}  // namespace
#endif

uint32_t count_line_feeds(const char* from, const char* to) {
  const auto* p = reinterpret_cast<const unsigned char*>(from);
  const auto* end = reinterpret_cast<const unsigned char*>(to);
  uint64_t total = 0;
#if defined(__x86_64__)
  if (lf_avx2) total += count_lf_wide(p, end);
#endif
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

#if defined(__x86_64__)
namespace {
// Line feeds not after a carriage return, 32 places at a time; each is then looked at alone.
// Yields where the plain loop goes on, or sets *found.
[[gnu::target("avx2")]] const unsigned char* bare_lf_scan(const unsigned char* i,
                                                          const unsigned char* end,
                                                          bool byte_mode,
                                                          const unsigned char** found) {
  const __m256i lf = _mm256_set1_epi8('\n'), cr = _mm256_set1_epi8('\r');
  for (; end - i >= 32; i += 32) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(i));
    __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(i - 1));
    auto m = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, lf))) &
             ~static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(before, cr)));
    for (; m; m &= m - 1) {
      unsigned b = i[__builtin_ctz(m) - 1];
      if (byte_mode ? bline_pair(b) : wline_double(b)) {
        *found = i + __builtin_ctz(m);
        return i;
      }
    }
  }
  return i;
}

// The same, 64 places at a time.
[[gnu::target("avx512f,avx512bw")]] const unsigned char* bare_lf_scan64(const unsigned char* i,
                                                                       const unsigned char* end,
                                                                       bool byte_mode,
                                                                       const unsigned char** found) {
  const __m512i lf = _mm512_set1_epi8('\n'), cr = _mm512_set1_epi8('\r');
  for (; end - i >= 64; i += 64) {
    uint64_t m = _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(i), lf) &
                 ~_mm512_cmpeq_epi8_mask(_mm512_loadu_si512(i - 1), cr);
    for (; m; m &= m - 1) {
      unsigned b = i[__builtin_ctzll(m) - 1];
      if (byte_mode ? bline_pair(b) : wline_double(b)) {
        *found = i + __builtin_ctzll(m);
        return i;
      }
    }
  }
  return i;
}
}  // namespace
#endif

const char* find_lead_before_lf(const char* from, const char* to, bool byte_mode) {
  const auto* p = reinterpret_cast<const unsigned char*>(from);
  const auto* end = reinterpret_cast<const unsigned char*>(to);
  // A line feed at a line's first byte has nothing before it in its line.
  const unsigned char* i = p + 1;
  auto lead = [byte_mode](unsigned b) { return byte_mode ? bline_pair(b) : wline_double(b); };
  const unsigned char* found = nullptr;
#if defined(__x86_64__)
  if (lf_avx512 && i < end) i = bare_lf_scan64(i, end, byte_mode, &found);
  if (lf_avx2 && !found && i < end) i = bare_lf_scan(i, end, byte_mode, &found);
#endif
  for (; !found && i < end; i++)
    if (*i == '\n' && lead(i[-1])) found = i;
  if (!found) return nullptr;
  const void* before = memrchr(p, '\n', static_cast<size_t>(found - p));
  return before ? static_cast<const char*>(before) + 1 : from;
}

#if defined(__x86_64__)
namespace {
// find_long_line, find_lead_before_lf and count_line_feeds in one pass over the whole lines
// [from, to), 64 bytes at a time: the start of the first line that is at least limit bytes
// long with its line feed or (with leads) whose line feed follows a lead byte, else to; the
// line feeds before it go to *lines.
[[gnu::target("avx512f,avx512bw")]] const char* reported_line64(const char* from, const char* to,
                                                                unsigned limit, bool leads,
                                                                bool byte_mode, uint64_t* lines) {
  const auto* p = reinterpret_cast<const unsigned char*>(from);
  const auto* end = reinterpret_cast<const unsigned char*>(to);
  const __m512i lf = _mm512_set1_epi8('\n');
  // Leads: 0x81-0x9F, and 0xE0 up to 0xFF (0xFC in byte mode); with bit 5 flipped they are
  // one range from 0xA1.
  const __m512i flip = _mm512_set1_epi8(0x20), lead_lo = _mm512_set1_epi8(static_cast<char>(0xA1)),
                lead_span = _mm512_set1_epi8(static_cast<char>((byte_mode ? 0xDC : 0xDF) - 0xA1));
  const unsigned char* line_start = p;
  uint64_t count = 0, carry = 0;
  auto at = [&](const unsigned char* q) {
    *lines = count;
    return reinterpret_cast<const char*>(q);
  };
  for (const unsigned char* i = p; i < end; i += 64) {
    const size_t n = std::min<size_t>(64, static_cast<size_t>(end - i));
    const uint64_t valid = n == 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
    const __m512i v = _mm512_maskz_loadu_epi8(valid, i);
    const uint64_t feeds = _mm512_cmpeq_epi8_mask(v, lf) & valid;
    uint64_t bad = 0;
    if (leads) {
      const uint64_t lead = _mm512_cmple_epu8_mask(
          _mm512_sub_epi8(_mm512_xor_si512(v, flip), lead_lo), lead_span);
      bad = feeds & (lead << 1 | carry);
      carry = lead >> 63;
    }
    if (feeds == 0) {
      if (static_cast<size_t>(i + n - line_start) >= limit - 1) return at(line_start);
      continue;
    }
    const unsigned first = static_cast<unsigned>(__builtin_ctzll(feeds));
    if (static_cast<size_t>(i + first - line_start) + 1 >= limit || (bad & 1ull << first))
      return at(line_start);
    if (bad) {
      // Lines that start in this block are shorter than it.
      const unsigned b = static_cast<unsigned>(__builtin_ctzll(bad));
      const uint64_t before = feeds & ((uint64_t{1} << b) - 1);
      count += static_cast<uint64_t>(__builtin_popcountll(before));
      return at(i + 64 - __builtin_clzll(before));
    }
    count += static_cast<uint64_t>(__builtin_popcountll(feeds));
    line_start = i + 64 - __builtin_clzll(feeds);
  }
  return at(end);
}
}  // namespace
#endif

const char* line_filter_next(LineFilter& f, const char* from, const char* to, uint32_t* lines) {
  const char* stop = to;
  if (const char* hit = line_filter_find(f, from, to)) {
    const void* lf = memrchr(from, '\n', static_cast<size_t>(hit - from));
    stop = lf ? static_cast<const char*>(lf) + 1 : from;
  }
  // Lines that testing would report are handed out like any other.
#if defined(__x86_64__)
  if (lf_avx512 && lines != nullptr) {
    uint64_t n = 0;
    stop = reported_line64(from, stop, f.long_line, f.check_binary, f.byte_mode, &n);
    *lines = static_cast<uint32_t>(n);
    return stop;
  }
#endif
  if (const char* longl = find_long_line(from, stop, f.long_line)) stop = longl;
  if (f.check_binary)
    if (const char* bin = find_lead_before_lf(from, stop, f.byte_mode)) stop = bin;
  if (lines != nullptr) *lines = count_line_feeds(from, stop);
  return stop;
}
