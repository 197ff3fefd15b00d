// Small archives written by hand for the end-to-end tests: stored level-0 LZH members and
// text-form JAR members, from the formats' descriptions.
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
