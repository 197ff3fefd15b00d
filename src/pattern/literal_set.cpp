#include "pattern/literal_set.h"

#include <algorithm>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

void LiteralSet::clear() {
  lits_.clear();
  tags_.clear();
  all_tags_ = 0;
  for (auto& b : bucket_) b.clear();
  depth_ = 0;
  minlen_ = 0;
}

void LiteralSet::add(const std::string& s, uint64_t tags) {
  if (s.empty()) return;
  all_tags_ |= tags;
  auto at = std::find(lits_.begin(), lits_.end(), s);
  if (at != lits_.end()) {
    tags_[static_cast<size_t>(at - lits_.begin())] |= tags;
    return;
  }
  lits_.push_back(s);
  tags_.push_back(tags);
}

void LiteralSet::build(const unsigned* freq) {
  for (auto& b : bucket_) b.clear();
  std::memset(lo_, 0, sizeof lo_);
  std::memset(hi_, 0, sizeof hi_);
  std::memset(lo4_, 0, sizeof lo4_);
  std::memset(hi4_, 0, sizeof hi4_);
  if (lits_.empty()) return;
  minlen_ = lits_[0].size();
  for (auto& s : lits_) minlen_ = std::min(minlen_, s.size());
  depth_ = static_cast<unsigned>(std::min<size_t>(3, minlen_));
  for (unsigned d = 0; d < 3; d++) at_[d] = d;
  if (freq && minlen_ > depth_) {
    // How often a place's bytes occur, over the distinct bytes the strings have there.
    std::vector<std::pair<double, unsigned>> cost;
    for (unsigned j = 0; j < minlen_; j++) {
      bool seen[256] = {};
      double c = 0;
      for (auto& s : lits_) {
        auto b = static_cast<unsigned char>(s[j]);
        if (!seen[b]) c += freq[b];
        seen[b] = true;
      }
      cost.emplace_back(c, j);
    }
    std::stable_sort(cost.begin(), cost.end());
    for (unsigned d = 0; d < depth_; d++) at_[d] = cost[d].second;
    std::sort(at_, at_ + depth_);
  }
  reach_ = at_[depth_ - 1];
  head_.clear();
  for (auto& s : lits_) {
    Head h{0, 0};
    const size_t n = std::min<size_t>(8, s.size());
    unsigned char ones[8] = {};
    std::memset(ones, 0xFF, n);
    std::memcpy(&h.bytes, s.data(), n);
    std::memcpy(&h.mask, ones, 8);
    head_.push_back(h);
  }
  // Strings that agree at the tested places form a group. Groups are joined two at a time
  // into the 8 buckets, each time the two whose joined masks take in the least weight of byte
  // tuples that neither took before; the weight of a byte is how often the sample holds it.
  // Very many groups are put in buckets in the order of their bytes instead.
  struct Group {
    uint16_t lo[3] = {}, hi[3] = {};  // nibbles taken at each tested place, as bits
    std::vector<uint16_t> members;
  };
  std::vector<Group> groups;
  {
    auto key = [this](uint16_t i) {
      std::string k;
      for (unsigned d = 0; d < depth_; d++) k.push_back(lits_[i][at_[d]]);
      return k;
    };
    std::vector<uint16_t> order(lits_.size());
    for (size_t i = 0; i < order.size(); i++) order[i] = static_cast<uint16_t>(i);
    std::vector<std::string> keys(lits_.size());
    for (uint16_t i : order) keys[i] = key(i);
    std::stable_sort(order.begin(), order.end(),
                     [&keys](uint16_t a, uint16_t b) { return keys[a] < keys[b]; });
    for (size_t k = 0; k < order.size(); k++) {
      if (k == 0 || keys[order[k]] != keys[order[k - 1]]) groups.emplace_back();
      Group& g = groups.back();
      const std::string& s = lits_[order[k]];
      g.members.push_back(order[k]);
      for (unsigned d = 0; d < depth_; d++) {
        auto c = static_cast<unsigned char>(s[at_[d]]);
        g.lo[d] |= static_cast<uint16_t>(1u << (c & 15));
        g.hi[d] |= static_cast<uint16_t>(1u << (c >> 4));
      }
    }
  }
  constexpr size_t kJoinedGroups = 64;
  if (groups.size() > 8 && groups.size() <= kJoinedGroups) {
    double r[256];
    double total = 0;
    for (unsigned b = 0; b < 256; b++) total += freq ? freq[b] + 1.0 : 1.0;
    for (unsigned b = 0; b < 256; b++) r[b] = (freq ? freq[b] + 1.0 : 1.0) / total;
    auto weight = [this, &r](const uint16_t* lo, const uint16_t* hi) {
      double w = 1;
      for (unsigned d = 0; d < depth_; d++) {
        double x = 0;
        for (unsigned h = hi[d]; h; h &= h - 1)
          for (unsigned l = lo[d]; l; l &= l - 1)
            x += r[__builtin_ctz(h) << 4 | __builtin_ctz(l)];
        w *= x;
      }
      return w;
    };
    auto joined = [&](const Group& a, const Group& b) {
      uint16_t lo[3], hi[3];
      for (unsigned d = 0; d < 3; d++) {
        lo[d] = a.lo[d] | b.lo[d];
        hi[d] = a.hi[d] | b.hi[d];
      }
      return weight(lo, hi);
    };
    const size_t n = groups.size();
    std::vector<double> own(n), cost(n * n);
    for (size_t a = 0; a < n; a++) own[a] = weight(groups[a].lo, groups[a].hi);
    for (size_t a = 0; a < n; a++)
      for (size_t b = a + 1; b < n; b++) cost[a * n + b] = joined(groups[a], groups[b]) - own[a] - own[b];
    std::vector<bool> gone(n);
    for (size_t left = n; left > 8; left--) {
      size_t ba = 0, bb = 0;
      double best = 0;
      bool any = false;
      for (size_t a = 0; a < n; a++) {
        if (gone[a]) continue;
        for (size_t b = a + 1; b < n; b++)
          if (!gone[b] && (!any || cost[a * n + b] < best)) {
            best = cost[a * n + b];
            ba = a;
            bb = b;
            any = true;
          }
      }
      Group& g = groups[ba];
      for (unsigned d = 0; d < 3; d++) {
        g.lo[d] |= groups[bb].lo[d];
        g.hi[d] |= groups[bb].hi[d];
      }
      g.members.insert(g.members.end(), groups[bb].members.begin(), groups[bb].members.end());
      gone[bb] = true;
      own[ba] = weight(g.lo, g.hi);
      for (size_t c = 0; c < n; c++) {
        if (gone[c] || c == ba) continue;
        const size_t x = std::min(c, ba), y = std::max(c, ba);
        cost[x * n + y] = joined(groups[x], groups[y]) - own[x] - own[y];
      }
    }
    std::vector<Group> kept;
    for (size_t a = 0; a < n; a++)
      if (!gone[a]) kept.push_back(std::move(groups[a]));
    groups = std::move(kept);
  } else if (groups.size() > 8) {
    // The groups in the order of their bytes, in 8 runs of about the same count of strings.
    std::vector<Group> runs(8);
    const size_t per = (lits_.size() + 7) / 8;
    size_t placed = 0;
    for (auto& g : groups) {
      Group& into = runs[std::min<size_t>(7, placed / per)];
      for (unsigned d = 0; d < 3; d++) {
        into.lo[d] |= g.lo[d];
        into.hi[d] |= g.hi[d];
      }
      into.members.insert(into.members.end(), g.members.begin(), g.members.end());
      placed += g.members.size();
    }
    groups = std::move(runs);
  }
  for (size_t b = 0; b < groups.size(); b++) {
    bucket_[b] = groups[b].members;
    for (unsigned d = 0; d < depth_; d++)
      for (unsigned x = 0; x < 16; x++) {
        if (groups[b].lo[d] >> x & 1) lo_[d][x] |= static_cast<uint8_t>(1u << b);
        if (groups[b].hi[d] >> x & 1) hi_[d][x] |= static_cast<uint8_t>(1u << b);
      }
  }
  for (unsigned d = 0; d < 3; d++)
    for (unsigned k = 0; k < 64; k++) {
      lo4_[d][k] = lo_[d][k & 15];
      hi4_[d][k] = hi_[d][k & 15];
    }
}

template <class Take>
bool LiteralSet::each_at(const unsigned char* at, const unsigned char* end, unsigned buckets,
                         Take&& take) const {
  const size_t room = static_cast<size_t>(end - at);
  auto each = [&](auto&& here) {
    for (; buckets; buckets &= buckets - 1)
      for (uint16_t i : bucket_[__builtin_ctz(buckets)])
        if (here(lits_[i], head_[i]) && take(i)) return true;
    return false;
  };
  if (room < 8)
    return each([&](const std::string& s, const Head&) {
      return s.size() <= room && std::memcmp(at, s.data(), s.size()) == 0;
    });
  // Strings are compared by their first eight bytes in one step, the rest after.
  uint64_t w;
  std::memcpy(&w, at, 8);
  return each([&](const std::string& s, const Head& h) {
    return (w & h.mask) == h.bytes &&
           (s.size() <= 8 ||
            (s.size() <= room && std::memcmp(at + 8, s.data() + 8, s.size() - 8) == 0));
  });
}

bool LiteralSet::verify(const unsigned char* at, const unsigned char* end,
                        unsigned buckets) const {
  // Tagged strings are all compared, for the tags of a hit.
  if (all_tags_ == 0) return each_at(at, end, buckets, [](uint16_t) { return true; });
  bool found = false;
  uint64_t got = 0;
  each_at(at, end, buckets, [&](uint16_t i) {
    found = true;
    got |= tags_[i];
    return false;
  });
  if (found) hit_tags_ = got;
  return found;
}

uint64_t LiteralSet::tags_at(const unsigned char* at, const unsigned char* end,
                             unsigned buckets) const {
  uint64_t got = 0;
  each_at(at, end, buckets, [&](uint16_t i) {
    got |= tags_[i];
    return false;
  });
  return got;
}

uint64_t LiteralSet::collect_plain(const char* from, const char* to) const {
  const auto* p = reinterpret_cast<const unsigned char*>(from);
  const auto* end = reinterpret_cast<const unsigned char*>(to);
  uint64_t got = 0;
  if (lits_.empty() || static_cast<size_t>(end - p) < minlen_) return 0;
  for (const unsigned char* last = end - minlen_; p <= last && got != all_tags_; p++) {
    unsigned b = 0xFF;
    for (unsigned d = 0; d < depth_; d++) {
      unsigned c = p[at_[d]];
      b &= lo_[d][c & 15] & hi_[d][c >> 4];
    }
    if (b) got |= tags_at(p, end, b);
  }
  return got;
}

const char* LiteralSet::find_plain(const char* from, const char* to) const {
  const auto* p = reinterpret_cast<const unsigned char*>(from);
  const auto* end = reinterpret_cast<const unsigned char*>(to);
  if (lits_.empty() || static_cast<size_t>(end - p) < minlen_) return nullptr;
  for (const unsigned char* last = end - minlen_; p <= last; p++) {
    unsigned b = 0xFF;
    for (unsigned d = 0; d < depth_; d++) {
      unsigned c = p[at_[d]];
      b &= lo_[d][c & 15] & hi_[d][c >> 4];
    }
    if (b && verify(p, end, b)) return reinterpret_cast<const char*>(p);
  }
  return nullptr;
}

namespace {
unsigned detect_widest() {
#if defined(__x86_64__)
  // Static initialisers may run before the run-time library has looked at the processor.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512bw") ? 512 : __builtin_cpu_supports("avx2") ? 256 : 0;
#else
  return 0;
#endif
}
unsigned widest = detect_widest();
const unsigned widest_here = widest;
#if defined(__x86_64__)
// Loads that stop at a text's end without faulting, for the scan of one line.
const bool masked_loads = widest >= 512 && __builtin_cpu_supports("avx512vl");
#endif
}  // namespace

void LiteralSet::set_widest_for_test(unsigned bits) { widest = std::min(bits, widest_here); }

#if defined(__x86_64__)
struct LiteralScan {
  // The nibble tables of the tested places, one 128-bit copy in each lane.
  template <unsigned depth>
  [[gnu::target("avx2"), gnu::always_inline]] static inline void tables256(const LiteralSet& s,
                                                                         __m256i* lo,
                                                                         __m256i* hi) {
#pragma GCC unroll 3
    for (unsigned d = 0; d < depth; d++) {
      lo[d] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(s.lo_[d])));
      hi[d] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(s.hi_[d])));
    }
  }
  // The bucket masks of 32 places, from the bytes v[d] at each tested place d.
  template <unsigned depth>
  [[gnu::target("avx2"), gnu::always_inline]] static inline __m256i masks256(const __m256i* lo,
                                                                           const __m256i* hi,
                                                                           const __m256i* v) {
    const __m256i nib = _mm256_set1_epi8(0x0F);
    __m256i m = _mm256_set1_epi8(-1);
#pragma GCC unroll 3
    for (unsigned d = 0; d < depth; d++) {
      __m256i l = _mm256_shuffle_epi8(lo[d], _mm256_and_si256(v[d], nib));
      __m256i h = _mm256_shuffle_epi8(hi[d], _mm256_and_si256(_mm256_srli_epi16(v[d], 4), nib));
      m = _mm256_and_si256(m, _mm256_and_si256(l, h));
    }
    return m;
  }
  // Of the places `bits` of the block at b (with their bucket masks), the first where a string
  // stands whole, or null.
  static const unsigned char* first_verified(const LiteralSet& s, const unsigned char* b,
                                             const unsigned char* end, const uint8_t* masks,
                                             uint64_t bits) {
    for (; bits; bits &= bits - 1) {
      auto j = static_cast<unsigned>(__builtin_ctzll(bits));
      if (s.verify(b + j, end, masks[j])) return b + j;
    }
    return nullptr;
  }
  // The tags of the strings that stand whole at the places `bits` of the block at b.
  static uint64_t tags_in(const LiteralSet& s, const unsigned char* b, const unsigned char* end,
                          const uint8_t* masks, uint64_t bits) {
    uint64_t got = 0;
    for (; bits; bits &= bits - 1) {
      auto j = static_cast<unsigned>(__builtin_ctzll(bits));
      got |= s.tags_at(b + j, end, masks[j]);
    }
    return got;
  }

  // run and run64 go over the places from p on, 32 or 64 at a time while every load stays
  // inside [p, end); they yield where the plain loop must go on, or set *hit.
  //
  // The first block from p on (32 places) where some place's mask is not empty, or where the
  // plain loop must go on; no call inside, so that the tables stay in registers.
  template <unsigned depth>
  [[gnu::target("avx2")]] static const unsigned char* next256(const LiteralSet& s,
                                                              const unsigned char* p,
                                                              const unsigned char* end,
                                                              __m256i* found) {
    __m256i lo[depth], hi[depth];
    tables256<depth>(s, lo, hi);
    size_t at[depth];
    for (unsigned d = 0; d < depth; d++) at[d] = s.at_[d];
    const ptrdiff_t need = static_cast<ptrdiff_t>(32 + s.reach_);
    for (; end - p >= need; p += 32) {
      __m256i v[depth];
#pragma GCC unroll 3
      for (unsigned d = 0; d < depth; d++)
        v[d] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at[d]));
      const __m256i m = masks256<depth>(lo, hi, v);
      if (!_mm256_testz_si256(m, m)) {
        *found = m;
        return p;
      }
    }
    *found = _mm256_setzero_si256();
    return p;
  }
  template <unsigned depth>
  [[gnu::target("avx2")]] static const unsigned char* run(const LiteralSet& s,
                                                          const unsigned char* p,
                                                          const unsigned char* end,
                                                          const unsigned char** hit) {
    alignas(32) uint8_t masks[32];
    for (;;) {
      __m256i m;
      p = next256<depth>(s, p, end, &m);
      if (_mm256_testz_si256(m, m)) return p;
      _mm256_store_si256(reinterpret_cast<__m256i*>(masks), m);
      auto bits = ~static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(m, _mm256_setzero_si256())));
      if ((*hit = first_verified(s, p, end, masks, bits))) return p;
      p += 32;
    }
  }
  // The same, 64 places at a time.
  template <unsigned depth>
  [[gnu::target("avx512f,avx512bw")]] static const unsigned char* next512(
      const LiteralSet& s, const unsigned char* p, const unsigned char* end, __m512i* found,
      uint64_t* bits) {
    const __m512i nib = _mm512_set1_epi8(0x0F);
    __m512i lo[depth], hi[depth];
    size_t at[depth];
#pragma GCC unroll 3
    for (unsigned d = 0; d < depth; d++) {
      lo[d] = _mm512_load_si512(s.lo4_[d]);
      hi[d] = _mm512_load_si512(s.hi4_[d]);
      at[d] = s.at_[d];
    }
    const ptrdiff_t need = static_cast<ptrdiff_t>(64 + s.reach_);
    for (; end - p >= need; p += 64) {
      __m512i m = _mm512_set1_epi8(-1);
#pragma GCC unroll 3
      for (unsigned d = 0; d < depth; d++) {
        __m512i v = _mm512_loadu_si512(p + at[d]);
        __m512i l = _mm512_shuffle_epi8(lo[d], _mm512_and_si512(v, nib));
        __m512i h = _mm512_shuffle_epi8(hi[d], _mm512_and_si512(_mm512_srli_epi16(v, 4), nib));
        m = _mm512_and_si512(m, _mm512_and_si512(l, h));
      }
      uint64_t b = _mm512_test_epi8_mask(m, m);
      if (b) {
        *found = m;
        *bits = b;
        return p;
      }
    }
    *bits = 0;
    return p;
  }
  template <unsigned depth>
  [[gnu::target("avx512f,avx512bw")]] static const unsigned char* run64(
      const LiteralSet& s, const unsigned char* p, const unsigned char* end,
      const unsigned char** hit) {
    alignas(64) uint8_t masks[64];
    for (;;) {
      __m512i m;
      uint64_t bits;
      p = next512<depth>(s, p, end, &m, &bits);
      if (bits == 0) return p;
      _mm512_store_si512(masks, m);
      if ((*hit = first_verified(s, p, end, masks, bits))) return p;
      p += 64;
    }
  }
  template <unsigned depth>
  static const unsigned char* scan(const LiteralSet& s, const unsigned char* p,
                                   const unsigned char* end, const unsigned char** hit) {
    // The wide blocks pay only where hits are far apart: where they come close together the
    // processor's wide units cost more than they save.
    if (widest >= 512 && s.gap_ >= LiteralSet::kWideGap) {
      p = run64<depth>(s, p, end, hit);
      if (*hit) return p;
    }
    return run<depth>(s, p, end, hit);
  }
  // The place masks of the 32 places from b on; the places whose mask is not empty, as bits.
  template <unsigned depth>
  [[gnu::target("avx2"), gnu::always_inline]] static inline unsigned block256(
      const LiteralSet& s, const unsigned char* b, uint8_t* masks) {
    __m256i lo[depth], hi[depth], v[depth];
    tables256<depth>(s, lo, hi);
#pragma GCC unroll 3
    for (unsigned d = 0; d < depth; d++)
      v[d] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + s.at_[d]));
    const __m256i m = masks256<depth>(lo, hi, v);
    _mm256_store_si256(reinterpret_cast<__m256i*>(masks), m);
    return ~static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(m, _mm256_setzero_si256())));
  }
  // collect over [p, end), or false when the text is too short for a block and too long for
  // the padded copy.
  template <unsigned depth>
  [[gnu::target("avx2")]] static bool collect256(const LiteralSet& s, const unsigned char* p,
                                                 const unsigned char* end, uint64_t* tags) {
    alignas(32) uint8_t masks[32];
    const size_t n = static_cast<size_t>(end - p);
    const size_t need = 32 + s.reach_;
    uint64_t got = 0;
    if (n < need) {
      // Every place that can hold a string is in the first block (reach_ < minlen_): a zeroed
      // copy lets it be loaded without reading past the text.
      alignas(32) unsigned char pad[256];
      if (n + need > sizeof pad) return false;
      std::memcpy(pad, p, n);
      std::memset(pad + n, 0, need);
      unsigned bits = block256<depth>(s, pad, masks);
      if (n < 32) bits &= (1u << n) - 1;
      *tags = tags_in(s, pad, pad + n, masks, bits);
      return true;
    }
    // Blocks that load inside the text; the last one ends where loads must, overlapping the
    // one before, whose places it leaves out.
    const unsigned char* last = end - need;
    for (;;) {
      const unsigned char* b = p < last ? p : last;
      got |= tags_in(s, b, end, masks, block256<depth>(s, b, masks) & (~0u << (p - b)));
      if (b == last || got == s.all_tags_) break;
      p += 32;
    }
    *tags = got;
    return true;
  }
  // collect over [p, end) with loads that leave out the bytes past end.
  template <unsigned depth>
  [[gnu::target("avx2,avx512f,avx512bw,avx512vl")]] static uint64_t collect_masked(
      const LiteralSet& s, const unsigned char* p, const unsigned char* end) {
    __m256i lo[depth], hi[depth];
    tables256<depth>(s, lo, hi);
    alignas(32) uint8_t masks[32];
    uint64_t got = 0;
    const size_t n = static_cast<size_t>(end - p);
    for (size_t off = 0; off < n; off += 32) {
      const size_t left = n - off;
      __m256i v[depth];
#pragma GCC unroll 3
      for (unsigned d = 0; d < depth; d++) {
        const size_t room = left > s.at_[d] ? left - s.at_[d] : 0;
        const __mmask32 k = room >= 32 ? ~__mmask32{0} : (__mmask32{1} << room) - 1;
        v[d] = _mm256_maskz_loadu_epi8(k, room ? p + off + s.at_[d] : p);
      }
      const __m256i m = masks256<depth>(lo, hi, v);
      unsigned bits = _mm256_test_epi8_mask(m, m);
      if (left < 32) bits &= (1u << left) - 1;
      if (bits == 0) continue;
      _mm256_store_si256(reinterpret_cast<__m256i*>(masks), m);
      got |= tags_in(s, p + off, end, masks, bits);
      if (got == s.all_tags_) break;
    }
    return got;
  }
  static bool collect_dispatch(const LiteralSet& s, const unsigned char* p,
                               const unsigned char* end, uint64_t* tags) {
    if (masked_loads && widest >= 512) {
      switch (s.depth_) {
        case 1: *tags = collect_masked<1>(s, p, end); return true;
        case 2: *tags = collect_masked<2>(s, p, end); return true;
        default: *tags = collect_masked<3>(s, p, end); return true;
      }
    }
    switch (s.depth_) {
      case 1: return collect256<1>(s, p, end, tags);
      case 2: return collect256<2>(s, p, end, tags);
      default: return collect256<3>(s, p, end, tags);
    }
  }
  static const unsigned char* dispatch(const LiteralSet& s, const unsigned char* p,
                                       const unsigned char* end, const unsigned char** hit) {
    switch (s.depth_) {
      case 1: return scan<1>(s, p, end, hit);
      case 2: return scan<2>(s, p, end, hit);
      default: return scan<3>(s, p, end, hit);
    }
  }
};

#endif

const char* LiteralSet::find(const char* from, const char* to) const {
#if defined(__x86_64__)
  if (widest >= 256 && !lits_.empty()) {
    const unsigned char* hit = nullptr;
    const unsigned char* rest = LiteralScan::dispatch(
        *this, reinterpret_cast<const unsigned char*>(from),
        reinterpret_cast<const unsigned char*>(to), &hit);
    gap_ = static_cast<size_t>((hit ? hit : reinterpret_cast<const unsigned char*>(to)) -
                               reinterpret_cast<const unsigned char*>(from));
    if (hit) return reinterpret_cast<const char*>(hit);
    from = reinterpret_cast<const char*>(rest);
  }
#endif
  return find_plain(from, to);
}

uint64_t LiteralSet::collect(const char* from, const char* to) const {
#if defined(__x86_64__)
  uint64_t got;
  if (widest >= 256 && !lits_.empty() &&
      LiteralScan::collect_dispatch(*this, reinterpret_cast<const unsigned char*>(from),
                                    reinterpret_cast<const unsigned char*>(to), &got))
    return got;
#endif
  return collect_plain(from, to);
}
