/*
 * Builds canonical Huffman decoding tables from code lengths. Codes of up to bits_ bits resolve by
 * one table lookup; longer ones are marked kLong there and found by decode_long(), which searches
 * length by length.
 */
#include "archive/lzh_bits.h"

#include "support/trap.h"

bool HuffTable::build(const uint8_t* lengths, unsigned n, unsigned table_bits) {
  if (n > kMaxSymbols || table_bits > kMaxBits) return false;
  uint16_t count[17] = {};
  for (unsigned i = 0; i < n; i++) {
    if (lengths[i] > 16) return false;
    count[lengths[i]]++;
  }
  // Unused symbols have length 0 and must not shift the first code.
  count[0] = 0;
  uint32_t sum = 0;
  for (unsigned l = 1; l <= 16; l++) sum += static_cast<uint32_t>(count[l]) << (16 - l);
  // Only a complete code passes: lengths 1, 2, 2 give 32768 + 16384 + 16384 = 65536.
  if (sum != 1u << 16) return false;

  bits_ = table_bits;
  unsigned code = 0, index = 0;
  for (unsigned l = 1; l <= 16; l++) {
    code = (code + count[l - 1]) << 1;
    first_[l] = static_cast<uint16_t>(code);
    count_[l] = count[l];
    index_[l] = static_cast<uint16_t>(index);
    index += count[l];
  }
  uint16_t next[17];
  for (unsigned l = 1; l <= 16; l++) next[l] = index_[l];
  for (unsigned s = 0; s < n; s++)
    if (lengths[s]) sorted_[next[lengths[s]]++] = static_cast<uint16_t>(s);

  for (unsigned l = 1; l <= 16; l++) {
    for (unsigned k = 0; k < count_[l]; k++) {
      unsigned c = first_[l] + k;
      if (l <= bits_) {
        uint16_t e = static_cast<uint16_t>(sorted_[index_[l] + k] << kSymShift | l);
        // A short code fills every slot it prefixes: with 3 table bits, code 10 fills slots 4 and
        // 5.
        unsigned from = c << (bits_ - l), span = 1u << (bits_ - l);
        for (unsigned j = 0; j < span; j++) table_[from + j] = e;
      } else {
        table_[c >> (l - bits_)] = kLong;
      }
    }
  }
  return true;
}

void HuffTable::single(unsigned symbol, unsigned table_bits) {
  bits_ = table_bits;
  // The length part stays 0, as a lone symbol has no code bits.
  uint16_t e = static_cast<uint16_t>(symbol << kSymShift);
  for (unsigned j = 0; j < (1u << bits_); j++) table_[j] = e;
}

unsigned HuffTable::decode_long(BitReader& in) const {
  unsigned code = in.peek(16);
  for (unsigned l = bits_ + 1; l <= 16; l++) {
    unsigned c = code >> (16 - l);
    if (c >= first_[l] && c - first_[l] < count_[l]) {
      in.skip(l);
      return sorted_[index_[l] + c - first_[l]];
    }
  }
  TRAP(err_archive_broken);  // a complete code always matches; kept as a guard
}
