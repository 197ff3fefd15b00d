// Small archives written by hand for the end-to-end tests: LZH members (stored with level-0
// headers; static-Huffman with level-2 and level-3 headers) and text-form JAR members, from the
// formats' descriptions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace e2e::arc {

inline const uint32_t kStamp = 0x1E854C21;  // 1995-04-05 9:33:02

inline uint16_t crc16(const std::string& s) {
  uint16_t c = 0;
  for (unsigned char b : s) {
    c ^= b;
    for (int i = 0; i < 8; i++) c = (c & 1) ? (c >> 1) ^ 0xA001 : c >> 1;
  }
  return c;
}
inline void put16(std::string& s, unsigned v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
inline void put32(std::string& s, uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

// One stored member with a level-0 header; `method` may name one no reader knows.
inline std::string lzh0(const std::string& name, const std::string& data, uint32_t stamp = kStamp,
                 const std::string& method = "-lh0-") {
  std::string h = method;
  put32(h, static_cast<uint32_t>(data.size()));
  put32(h, static_cast<uint32_t>(data.size()));
  put32(h, stamp);
  h += '\x20';
  h += '\0';
  h += static_cast<char>(name.size());
  h += name;
  put16(h, crc16(data));
  unsigned sum = 0;
  for (unsigned char b : h) sum += b;
  return std::string(1, static_cast<char>(h.size())) + static_cast<char>(sum & 0xFF) + h + data;
}
// The data of an -lh5-, -lh6- or -lh7- member that codes every byte of `text` (at most 65,535
// bytes) as a literal: one block whose literal code gives each byte value 8 bits.
inline std::string lh_literals(const std::string& text, unsigned window_bits) {
  std::string out;
  unsigned cur = 0, n = 0;
  auto put = [&](unsigned v, unsigned bits) {
    for (unsigned i = bits; i-- > 0;) {
      cur = cur << 1 | ((v >> i) & 1);
      if (++n == 8) {
        out += static_cast<char>(cur);
        cur = n = 0;
      }
    }
  };
  put(static_cast<unsigned>(text.size()), 16);
  // Code-length code: 2 (a long run of zeros) and 10 (length 8), one bit each.
  put(11, 5);
  put(0, 3);  // 0, 1: unused
  put(0, 3);
  put(1, 3);  // 2: 1 bit
  put(3, 2);  // 3 to 5: unused
  for (int i = 6; i < 10; i++) put(0, 3);
  put(1, 3);
  put(256, 9);                                 // literal lengths: 256 of them, each 8
  for (int i = 0; i < 256; i++) put(1, 1);
  unsigned pbit = window_bits <= 13 ? 4 : 5;   // position code: one symbol, never used
  put(0, pbit);
  put(0, pbit);
  for (unsigned char c : text) put(c, 8);
  if (n) out += static_cast<char>(cur << (8 - n));
  return out;
}

// One member with a level-2 or level-3 header: a header CRC, the name and, when given, the
// directory (levels separated by 0xFF). `size_delta` is added to the stated total size, as some
// archivers counted it.
inline std::string lzh23(int level, const std::string& dir, const std::string& name,
                         const std::string& method, const std::string& packed,
                         const std::string& plain, uint32_t unix_time, int size_delta = 0) {
  const bool wide = level == 3;
  auto size_field = [&](std::string& h, size_t v) {
    if (wide) {
      put32(h, static_cast<uint32_t>(v));
    } else {
      put16(h, static_cast<unsigned>(v));
    }
  };
  const size_t w = wide ? 4 : 2;
  std::string h;
  put16(h, wide ? 4 : 0);
  h += method;
  put32(h, static_cast<uint32_t>(packed.size()));
  put32(h, static_cast<uint32_t>(plain.size()));
  put32(h, unix_time);
  h += '\x20';
  h += static_cast<char>(level);
  put16(h, crc16(plain));
  h += 'U';
  if (wide) put32(h, 0);
  size_field(h, 3 + w);
  h += '\0';
  size_t crc_at = h.size();
  put16(h, 0);
  size_field(h, 1 + name.size() + w);
  h += '\x01';
  h += name;
  if (!dir.empty()) {
    size_field(h, 1 + dir.size() + w);
    h += '\x02';
    h += dir;
  }
  size_field(h, 0);
  size_t stated = static_cast<size_t>(static_cast<long>(h.size()) + size_delta);
  for (size_t i = 0; i < w; i++) h[(wide ? 24 : 0) + i] = static_cast<char>(stated >> (8 * i));
  uint16_t c = crc16(h);
  h[crc_at] = static_cast<char>(c & 0xFF);
  h[crc_at + 1] = static_cast<char>(c >> 8);
  return h + packed;
}

inline std::string lzh(const std::vector<std::string>& members) {
  std::string a;
  for (const std::string& m : members) a += m;
  return a + '\0';
}
// One member with a text-form JAR header.
inline std::string jar(const std::string& name, const std::string& data, uint32_t stamp = kStamp) {
  std::string h = "\r\n#JAR#\x1A" + name + "^" + std::to_string(data.size()) + "^" +
                  std::to_string(stamp);
  h.resize(64, '\0');
  return h + data;
}

}  // namespace e2e::arc
