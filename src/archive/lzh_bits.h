// The bit reader and the static Huffman tables of the LZH decoders.
#pragma once

#include <array>
#include <cstdint>

#include "archive/arc_source.h"
#include "support/trap.h"

// Bits most-significant first from the archive stream, at most `budget` bytes of it (the
// member's data); past the budget, or past the end of the file, zero bits are supplied, a
// short tail of them: a member that needs more than kTailBytes of them is damaged, since zero
// bits could decode a size of gigabytes for minutes.
class BitReader {
 public:
  static constexpr uint32_t kTailBytes = 1024;

  void start(ArcStream* in, uint32_t budget) {
    in_ = in;
    budget_ = budget;
    tail_ = 0;
    buf_ = 0;
    count_ = 0;
  }
  // The next n bits (n <= 32) without consuming them.
  unsigned peek(unsigned n) {
    if (count_ < n) fill();
    return n ? static_cast<unsigned>(buf_ >> (64 - n)) : 0;
  }
  void skip(unsigned n) {
    if (count_ < n) fill();
    buf_ <<= n;
    count_ -= n;
  }
  unsigned get(unsigned n) {
    unsigned v = peek(n);
    skip(n);
    return v;
  }
  // One whole byte, bypassing the bit buffer (the byte-oriented method).
  unsigned byte() { return next_byte(); }

 private:
  unsigned next_byte() {
    int c = -1;
    if (budget_ != 0) {
      budget_--;
      c = in_->getc();
    }
    if (c >= 0) return static_cast<unsigned>(c);
    if (++tail_ > kTailBytes) TRAP(err_archive_broken);
    return 0;
  }
  void fill() {
    while (count_ <= 56) {
      buf_ |= static_cast<uint64_t>(next_byte()) << (56 - count_);
      count_ += 8;
    }
  }

  ArcStream* in_ = nullptr;
  uint32_t budget_ = 0;
  uint32_t tail_ = 0;  // zero bytes supplied so far
  uint64_t buf_ = 0;   // left-aligned
  unsigned count_ = 0;  // valid bits in buf_
};

// A canonical Huffman code (codes by increasing length, then by symbol) decoded through one
// lookup of table_bits bits; longer codes fall back to a per-length search.
class HuffTable {
 public:
  static constexpr unsigned kMaxSymbols = 512;
  static constexpr unsigned kMaxBits = 12;

  // False when the lengths (0 = unused, at most 16) do not make a complete code.
  bool build(const uint8_t* lengths, unsigned n, unsigned table_bits);
  // A code of one symbol and zero bits.
  void single(unsigned symbol, unsigned table_bits);

  unsigned decode(BitReader& in) const {
    unsigned e = table_[in.peek(bits_)];
    if ((e & kLenMask) != kLong) {
      in.skip(e & kLenMask);
      return e >> kSymShift;
    }
    return decode_long(in);
  }

 private:
  static constexpr unsigned kSymShift = 5;
  static constexpr unsigned kLenMask = 31;
  static constexpr unsigned kLong = 31;  // entry marks a code longer than the table

  unsigned decode_long(BitReader& in) const;

  unsigned bits_ = 0;
  std::array<uint16_t, 1u << kMaxBits> table_{};
  uint16_t first_[17] = {};   // first code of each length
  uint16_t count_[17] = {};   // codes of each length
  uint16_t index_[17] = {};   // where each length starts in sorted_
  uint16_t sorted_[kMaxSymbols] = {};
};
