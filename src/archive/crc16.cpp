/*
 * Computes a CRC-16 byte by byte through a table built at compile time; the running value stays in
 * the object, so data may come in pieces.
 */
#include "archive/crc16.h"

#include <array>

namespace {
constexpr std::array<uint16_t, 256> make_table() {
  std::array<uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; i++) {
    unsigned r = i;
    // Entry 0x80 shifts down to 1 in seven rounds; the eighth makes it 0xA001.
    for (int k = 0; k < 8; k++) r = (r & 1) ? (r >> 1) ^ 0xA001 : r >> 1;
    t[i] = static_cast<uint16_t>(r);
  }
  return t;
}
constexpr std::array<uint16_t, 256> kTable = make_table();
}  // namespace

void Crc16::update(const void* data, size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  unsigned v = value_;
  for (size_t i = 0; i < n; i++) v = kTable[(v ^ p[i]) & 0xFF] ^ (v >> 8);
  value_ = static_cast<uint16_t>(v);
}

uint16_t crc16(const void* data, size_t n) {
  Crc16 c;
  c.update(data, n);
  return c.value();
}
