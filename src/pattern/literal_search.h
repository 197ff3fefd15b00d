// The searches for literal bytes. Inside one line, find_string looks for one string whose
// places the caller accepts or not, by memchr, a pair scan or Boyer-Moore. Over a text of many
// lines, LiteralSearch looks for what every match must hold: add the strings (each with tags the
// caller gives meaning to) or the byte classes of a run, prepare, then find. It picks the
// searcher: one string by its rarest byte and a compare, several strings through the literal
// set's vector scan, a run of classes through the byte-class scan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pattern/bm_core.h"
#include "pattern/byte_seq.h"
#include "pattern/literal_set.h"

// The first window of pat (2 to 16 bytes) in t for which accept(offset) holds, or -1: the
// windows whose first and last bytes agree with pat's are found 16 at a time, and then compared
// and tried in order, as bm_find tries them. Nothing past t + n is read.
template <class Accept>
long pair_find(const unsigned char* t, unsigned n, const unsigned char* pat, unsigned m,
               Accept&& accept) {
  auto try_at = [&](unsigned c) {
    return std::memcmp(t + c + 1, pat + 1, m - 2) == 0 && accept(c);
  };
  unsigned i = 0;
#if defined(__SSE2__)
  if (n >= m + 15) {
    const __m128i first = _mm_set1_epi8(static_cast<char>(pat[0]));
    const __m128i last = _mm_set1_epi8(static_cast<char>(pat[m - 1]));
    auto hits = [&](unsigned at) {
      __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + at));
      __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + at + m - 1));
      return static_cast<unsigned>(
          _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
    };
    for (; i + m + 15 <= n; i += 16)
      for (unsigned h = hits(i); h; h &= h - 1)
        if (try_at(i + __builtin_ctz(h))) return i + __builtin_ctz(h);
    // The last windows: a block that ends at the end, less what was seen.
    if (i + m <= n) {
      unsigned at = n - m - 15;
      for (unsigned h = hits(at) & (~0u << (i - at)); h; h &= h - 1)
        if (try_at(at + __builtin_ctz(h))) return at + __builtin_ctz(h);
    }
    return -1;
  }
#endif
  for (; i + m <= n; i++)
    if (t[i] == pat[0] && t[i + m - 1] == pat[m - 1] && try_at(i)) return i;
  return -1;
}

// The first window of pat (m >= 1 bytes, with its shift table skip) in t (n >= m bytes) for
// which accept(offset) holds, or -1. One byte is found by memchr and, with fast, up to 16 by
// the pair scan; longer strings, and every string when aligned (the bytes of a wideline: odd
// offsets split a character), by Boyer-Moore.
template <bool aligned, class Accept>
long find_string(const unsigned char* t, unsigned n, const unsigned char* pat, unsigned m,
                 const uint16_t* skip, bool fast, Accept&& accept) {
  if constexpr (!aligned) {
    if (m == 1) {
      for (const unsigned char* h = t;
           (h = static_cast<const unsigned char*>(std::memchr(h, pat[0], n - (h - t)))) != nullptr;
           h++)
        if (accept(static_cast<unsigned>(h - t))) return h - t;
      return -1;
    }
    if (m <= 16 && fast) return pair_find(t, n, pat, m, accept);
  }
  return bm_find<aligned>(t, n, pat, m, skip, accept);
}

struct LiteralHit {
  const char* at = nullptr;  // where a string starts with all its bytes inside, or null
  uint64_t tags = 0;         // the tags of the strings that start there
};

class LiteralSearch {
 public:
  void clear();
  // Strings must not be empty; one added again keeps its place and joins its tags.
  void add(const std::string& s, uint64_t tags = 0);
  // The byte classes of a run, searched instead of any string.
  void add_classes(const ByteSeq& run) {
    classes_ = true;
    seq_ = run;
  }
  // After the last add, before the first find. With byte counts of a sample, the bytes that
  // are looked for first are the rarest.
  void prepare(const unsigned* freq = nullptr);

  // The strings searched: none for a class run.
  size_t size() const { return classes_ ? 0 : set_.size(); }
  // The class run searched, or null.
  const ByteSeq* classes() const { return classes_ ? &seq_ : nullptr; }
  const std::string& literal(size_t i) const { return set_.literal(i); }
  // Whether the strings are told apart: several of them, so that collect can say which lie in
  // a stretch of text.
  bool several() const { return !classes_ && set_.size() > 1; }

  LiteralHit find(const char* from, const char* to) const;
  // Which string a find found at `at` (the first added of those standing whole there, before
  // to); size() when none does, and always for a class run. Asked after the find, so that the
  // scan does not pay for it.
  size_t which(const char* at, const char* to) const;
  // With several(): the tags of every string that lies whole inside [from, to), joined.
  uint64_t collect(const char* from, const char* to) const { return set_.collect(from, to); }

 private:
  bool classes_ = false;
  LiteralSet set_;
  ByteSeq seq_;
  // One string alone: its bytes, tags, and the place of its rarest byte. When even that byte
  // is common, the places of two bytes are compared for 32 starts at a time (pair_).
  std::string one_;
  uint64_t one_tags_ = 0;
  unsigned rare_ = 0;
  unsigned rare2_ = 0;
  bool pair_ = false;
};
