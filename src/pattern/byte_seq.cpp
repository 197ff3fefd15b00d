#include "pattern/byte_seq.h"

#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

void ByteSeq::clear() {
  chars.clear();
  cls_.clear();
  tables_.clear();
  std::memset(lo_, 0, sizeof lo_);
  std::memset(hi_, 0, sizeof hi_);
}

bool ByteSeq::add(const bool* members) {
  if (cls_.size() >= kMaxBytes) return false;
  std::vector<bool> t(members, members + 256);
  size_t k = 0;
  while (k < tables_.size() && tables_[k] != t) k++;
  if (k == tables_.size()) {
    if (k >= kMaxClasses) return false;
    tables_.push_back(t);
    for (unsigned b = 0; b < 256; b++) {
      if (!members[b]) continue;
      lo_[b & 15] |= static_cast<uint8_t>(1u << k);
      hi_[b >> 4] |= static_cast<uint8_t>(1u << k);
    }
  }
  cls_.push_back(static_cast<uint8_t>(k));
  return true;
}

bool ByteSeq::exact(const unsigned char* at) const {
  for (size_t j = 0; j < cls_.size(); j++)
    if (!tables_[cls_[j]][at[j]]) return false;
  return true;
}

const char* ByteSeq::find_plain(const char* from, const char* to) const {
  const auto* p = reinterpret_cast<const unsigned char*>(from);
  const auto* end = reinterpret_cast<const unsigned char*>(to);
  const size_t n = cls_.size();
  if (n == 0) return from;
  for (; static_cast<size_t>(end - p) >= n; p++)
    if (exact(p)) return reinterpret_cast<const char*>(p);
  return nullptr;
}

#if defined(__x86_64__)
struct ByteSeqScan {
  [[gnu::target("avx2")]] static const unsigned char* run(const ByteSeq& s,
                                                          const unsigned char* p,
                                                          const unsigned char* end,
                                                          const unsigned char** hit) {
    const size_t n = s.cls_.size();
    const __m256i nib = _mm256_set1_epi8(0x0F);
    const __m256i lo = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(s.lo_)));
    const __m256i hi = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(s.hi_)));
    __m256i bit[ByteSeq::kMaxBytes];
    for (size_t j = 0; j < n; j++) bit[j] = _mm256_set1_epi8(static_cast<char>(1u << s.cls_[j]));
    for (; static_cast<size_t>(end - p) >= 32 + n - 1; p += 32) {
      unsigned all = ~0u;
      for (size_t j = 0; j < n && all; j++) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + j));
        __m256i c = _mm256_and_si256(_mm256_shuffle_epi8(lo, _mm256_and_si256(v, nib)),
                                     _mm256_shuffle_epi8(hi, _mm256_and_si256(_mm256_srli_epi16(v, 4), nib)));
        all &= static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(c, bit[j]), bit[j])));
      }
      for (; all; all &= all - 1) {
        const unsigned char* at = p + __builtin_ctz(all);
        if (s.exact(at)) {
          *hit = at;
          return p;
        }
      }
    }
    return p;
  }
};

namespace {
bool detect_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
const bool seq_avx2 = detect_avx2();
}
#endif

const char* ByteSeq::find(const char* from, const char* to) const {
#if defined(__x86_64__)
  if (seq_avx2 && !cls_.empty()) {
    const unsigned char* hit = nullptr;
    const unsigned char* rest = ByteSeqScan::run(*this, reinterpret_cast<const unsigned char*>(from),
                                                 reinterpret_cast<const unsigned char*>(to), &hit);
    if (hit) return reinterpret_cast<const char*>(hit);
    from = reinterpret_cast<const char*>(rest);
  }
#endif
  return find_plain(from, to);
}
