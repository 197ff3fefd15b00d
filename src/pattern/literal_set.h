// Several byte strings searched for at once, for the line prefilter: the first place in a text
// where one of them starts with all its bytes inside. The strings fall into up to 8 buckets;
// the low and high nibbles of three of their bytes (the rarest places they all have, or the
// first three) give each position a bucket mask, 32 positions at a time, and only positions
// whose mask is not empty are compared whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class LiteralSet {
 public:
  void clear();
  // Strings must not be empty. A string added again keeps its one place, and its tags (bits
  // the caller gives meaning to) are joined.
  void add(const std::string& s, uint64_t tags = 0);
  // After the last add, before the first find. With byte counts of a sample, the places of
  // the bytes that are tested first are those whose bytes are rarest.
  void build(const unsigned* freq = nullptr);
  size_t size() const { return lits_.size(); }
  const std::string& literal(size_t i) const { return lits_[i]; }
  const char* find(const char* from, const char* to) const;
  // The tags of the strings at the place the last find found.
  uint64_t hit_tags() const { return hit_tags_; }
  // The tags of every string that lies whole inside [from, to), joined.
  uint64_t collect(const char* from, const char* to) const;

  // For the differential tests: the same result without the vector scan.
  const char* find_plain(const char* from, const char* to) const;
  uint64_t collect_plain(const char* from, const char* to) const;
  // Test hook: the widest vector scan find may use, in bits (512, 256; 0 for none).
  static void set_widest_for_test(unsigned bits);

 private:
  friend struct LiteralScan;
  bool verify(const unsigned char* at, const unsigned char* end, unsigned buckets) const;
  uint64_t tags_at(const unsigned char* at, const unsigned char* end, unsigned buckets) const;
  // Calls take(i) for each string i of the buckets that stands whole at `at`, until take
  // yields true; yields whether it did.
  template <class Take>
  bool each_at(const unsigned char* at, const unsigned char* end, unsigned buckets, Take&& take) const;

  std::vector<std::string> lits_;
  std::vector<uint64_t> tags_;
  uint64_t all_tags_ = 0;
  mutable uint64_t hit_tags_ = 0;
  // Each string's first eight bytes (fewer for a shorter one: the mask says which), as the
  // processor loads them.
  struct Head {
    uint64_t bytes, mask;
  };
  std::vector<Head> head_;
  std::vector<uint16_t> bucket_[8];
  unsigned depth_ = 0;  // fingerprint bytes: 1 to 3, at most the shortest string
  unsigned at_[3] = {0, 1, 2};  // their places in the strings, below the shortest length
  unsigned reach_ = 0;  // the furthest of them
  size_t minlen_ = 0;
  // Bytes the last find went over; wide blocks are used only after a long stretch without hit.
  static constexpr size_t kWideGap = 16384;
  mutable size_t gap_ = kWideGap;
  alignas(32) uint8_t lo_[3][16] = {};
  alignas(32) uint8_t hi_[3][16] = {};
  // The same, repeated for each 128-bit lane of a 512-bit register.
  alignas(64) uint8_t lo4_[3][64] = {};
  alignas(64) uint8_t hi4_[3][64] = {};
};
