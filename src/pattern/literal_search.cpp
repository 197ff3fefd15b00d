#include "pattern/literal_search.h"

#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {
// A byte that comes more often than once in this many bytes of the sample makes the search by
// it stop too often: the string is then looked for by two of its bytes.
constexpr double kPairGap = 512;

#if defined(__x86_64__)
bool detect_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
const bool one_avx2 = detect_avx2();

// The first start in [p, last] where s (m bytes, last = end - m) stands, 32 starts at a time:
// where the bytes at offsets i1 and i2 of a start agree with s's, the start is compared in
// full. Reads nothing at or past end. Null when none is found: *rest is then where the starts
// not yet looked at begin (null when none is left).
[[gnu::target("avx2")]] const unsigned char* pair_scan(const unsigned char* p,
                                                      const unsigned char* last,
                                                      const unsigned char* end,
                                                      const unsigned char* s, size_t m,
                                                      unsigned i1, unsigned i2,
                                                      const unsigned char** rest) {
  const __m256i b1 = _mm256_set1_epi8(static_cast<char>(s[i1]));
  const __m256i b2 = _mm256_set1_epi8(static_cast<char>(s[i2]));
  const unsigned hi = i1 > i2 ? i1 : i2;
  const unsigned char* c = p;
  for (; end - c >= static_cast<ptrdiff_t>(hi) + 32; c += 32) {
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + i1));
    const __m256i v2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + i2));
    auto mask = static_cast<unsigned>(_mm256_movemask_epi8(
        _mm256_and_si256(_mm256_cmpeq_epi8(v1, b1), _mm256_cmpeq_epi8(v2, b2))));
    for (; mask != 0; mask &= mask - 1) {
      const unsigned char* cand = c + __builtin_ctz(mask);
      if (cand > last) {
        *rest = nullptr;
        return nullptr;
      }
      if (std::memcmp(cand, s, m) == 0) return cand;
    }
  }
  *rest = c <= last ? c : nullptr;
  return nullptr;
}
#endif
}  // namespace

void LiteralSearch::clear() {
  classes_ = false;
  set_.clear();
  seq_.clear();
  one_.clear();
  one_tags_ = 0;
  rare_ = 0;
}

void LiteralSearch::add(const std::string& s, uint64_t tags) {
  set_.add(s, tags);
  if (!s.empty()) one_tags_ |= tags;
}

void LiteralSearch::prepare(const unsigned* freq) {
  one_.clear();
  rare_ = rare2_ = 0;
  pair_ = false;
  if (classes_) return;
  set_.build(freq);
  if (set_.size() != 1) return;
  one_ = set_.literal(0);
  if (!freq) return;
  auto count = [&](unsigned i) { return freq[static_cast<unsigned char>(one_[i])]; };
  for (unsigned i = 1; i < one_.size(); i++)
    if (count(i) < count(rare_)) rare_ = i;
  if (one_.size() < 2) return;
  rare2_ = rare_ == 0 ? 1 : 0;
  for (unsigned i = 0; i < one_.size(); i++)
    if (i != rare_ && count(i) < count(rare2_)) rare2_ = i;
  double total = 0;
  for (unsigned b = 0; b < 256; b++) total += freq[b];
#if defined(__x86_64__)
  pair_ = one_avx2 && total / (count(rare_) + 1.0) < kPairGap;
#endif
}

LiteralHit LiteralSearch::find(const char* from, const char* to) const {
  if (classes_) return {seq_.find(from, to), 0};
  if (one_.empty()) {
    const char* at = set_.find(from, to);
    return {at, at ? set_.hit_tags() : 0};
  }
  const size_t m = one_.size();
  if (static_cast<size_t>(to - from) < m) return {};
  const auto* p = reinterpret_cast<const unsigned char*>(from);
  const auto* end = reinterpret_cast<const unsigned char*>(to);
#if defined(__x86_64__)
  if (pair_) {
    const unsigned char* rest;
    const auto* s = reinterpret_cast<const unsigned char*>(one_.data());
    if (const unsigned char* c = pair_scan(p, end - m, end, s, m, rare_, rare2_, &rest))
      return {reinterpret_cast<const char*>(c), one_tags_};
    if (rest == nullptr) return {};
    p = rest;  // the last starts, fewer than 32, as below
  }
#endif
  const unsigned r = rare_;
  const auto rb = static_cast<unsigned char>(one_[r]);
  // Candidate starts run from p to end - m; the rare byte sits r bytes into each.
  const unsigned char* scan = p + r;
  const unsigned char* scan_end = end - m + r + 1;
  while (scan < scan_end) {
    scan = static_cast<const unsigned char*>(
        std::memchr(scan, rb, static_cast<size_t>(scan_end - scan)));
    if (scan == nullptr) return {};
    const unsigned char* c = scan - r;
    if (std::memcmp(c, one_.data(), m) == 0) return {reinterpret_cast<const char*>(c), one_tags_};
    scan++;
  }
  return {};
}

size_t LiteralSearch::which(const char* at, const char* to) const {
  if (classes_ || at == nullptr) return size();
  const auto room = static_cast<size_t>(to - at);
  for (size_t i = 0; i < set_.size(); i++) {
    const std::string& s = set_.literal(i);
    if (s.size() <= room && std::memcmp(at, s.data(), s.size()) == 0) return i;
  }
  return size();
}
