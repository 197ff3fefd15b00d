// Helpers of the archive tests: a SHA-256, little-endian builders of LZH and JAR bytes, and a
// trap catcher.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "archive/arc_source.h"
#include "archive/crc16.h"
#include "run/arc_host.h"
#include "support/trap.h"
#include "testutil.h"

namespace archive_test {

using Bytes = std::vector<unsigned char>;

inline std::string sha256_hex(const unsigned char* data, size_t len) {
  static const uint32_t k[64] = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
      0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
      0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
      0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
      0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
      0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
      0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
      0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
      0xc67178f2};
  uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  auto rotr = [](uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
  Bytes msg(data, data + len);
  msg.push_back(0x80);
  while (msg.size() % 64 != 56) msg.push_back(0);
  uint64_t bits = static_cast<uint64_t>(len) * 8;
  for (int i = 7; i >= 0; i--) msg.push_back(static_cast<unsigned char>(bits >> (i * 8)));
  for (size_t off = 0; off < msg.size(); off += 64) {
    uint32_t w[64];
    for (int i = 0; i < 16; i++)
      w[i] = static_cast<uint32_t>(msg[off + 4 * i]) << 24 | msg[off + 4 * i + 1] << 16 |
             msg[off + 4 * i + 2] << 8 | msg[off + 4 * i + 3];
    for (int i = 16; i < 64; i++) {
      uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; i++) {
      uint32_t t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
      uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      hh = g; g = f; f = e; e = d + t1; d = c; c = b; b = a; a = t1 + t2;
    }
    h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e; h[5] += f; h[6] += g; h[7] += hh;
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (uint32_t v : h)
    for (int i = 28; i >= 0; i -= 4) out += hex[(v >> i) & 0xF];
  return out;
}

inline void put16(Bytes& b, unsigned v) {
  b.push_back(static_cast<unsigned char>(v));
  b.push_back(static_cast<unsigned char>(v >> 8));
}
inline void put32(Bytes& b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}
inline void append(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

// One extended header: type, data.
struct Ext {
  unsigned char type;
  std::string data;
};

// A stored (-lh0- unless told) LZH member with a header of level 0 to 3.
struct Member {
  int level = 0;
  std::string method = "-lh0-";
  std::string name = "A.TXT";   // base-header name (levels 0, 1)
  std::string data = "hello\r\n";   // the stored bytes
  std::string plain;                 // the uncompressed bytes when they differ from data
  uint32_t dos_stamp = 0x1E854C21;
  uint32_t unix_time = 800000001;
  bool with_crc = true;          // level 0: the data-CRC field
  std::vector<Ext> ext;          // levels 1 to 3
  bool header_crc = false;       // levels 1 to 3: add a type-0 header carrying the header CRC
  int size_delta = 0;            // levels 2 and 3: added to the stated total header size
  size_t pad = 0;                // levels 2 and 3: zero bytes after the extended headers
  bool crc_over_stated = false;  // levels 2 and 3: the header CRC over the stated size only
  int crc_delta = 0;             // added to the stored header CRC
  int checksum_delta = 0;        // added to the stored checksum
  int data_crc_delta = 0;        // added to the stored data CRC
  int original_size = -1;        // stored uncompressed size when not -1
};

inline Bytes lzh_member(const Member& m) {
  Bytes h;
  const std::string& plain = m.plain.empty() ? m.data : m.plain;
  uint16_t dcrc = static_cast<uint16_t>(crc16(plain.data(), plain.size()) + m.data_crc_delta);
  uint32_t orig = m.original_size < 0 ? static_cast<uint32_t>(plain.size())
                                      : static_cast<uint32_t>(m.original_size);
  std::vector<Ext> ext = m.ext;
  if (m.header_crc) ext.insert(ext.begin(), Ext{0x00, std::string("\0\0", 2)});
  size_t ext_bytes = 0;
  for (const Ext& e : ext) ext_bytes += e.data.size() + 3;
  const bool wide = m.level == 3;  // 4-byte size fields
  if (m.level >= 2) {
    put16(h, wide ? 4 : 0);  // level 2: the total size, filled in below
    append(h, m.method);
    put32(h, static_cast<uint32_t>(m.data.size()));
    put32(h, orig);
    put32(h, m.unix_time);
    h.push_back(0x20);
    h.push_back(static_cast<unsigned char>(m.level));
    put16(h, dcrc);
    h.push_back('U');
    if (wide) put32(h, 0);  // the total size, filled in below
  } else {
    h.push_back(0);  // header size, filled in below
    h.push_back(0);  // checksum
    append(h, m.method);
    put32(h, static_cast<uint32_t>(m.data.size() + (m.level == 1 ? ext_bytes : 0)));
    put32(h, orig);
    put32(h, m.dos_stamp);
    h.push_back(0x20);
    h.push_back(static_cast<unsigned char>(m.level));
    h.push_back(static_cast<unsigned char>(m.name.size()));
    append(h, m.name);
    if (m.with_crc || m.level == 1) put16(h, dcrc);
    if (m.level == 1) h.push_back('M');
  }
  size_t base = h.size();
  size_t crc_at = 0;
  for (const Ext& e : ext) {
    if (wide) {
      put32(h, static_cast<uint32_t>(e.data.size() + 5));
    } else {
      put16(h, static_cast<unsigned>(e.data.size() + 3));
    }
    h.push_back(e.type);
    if (e.type == 0x00) crc_at = h.size();
    append(h, e.data);
  }
  if (wide) {
    put32(h, 0);
  } else if (m.level > 0) {
    put16(h, 0);
  }
  if (m.level >= 2) {
    h.insert(h.end(), m.pad, 0);
    uint32_t stated = static_cast<uint32_t>(static_cast<int>(h.size()) + m.size_delta);
    for (int i = 0; i < (wide ? 4 : 2); i++)
      h[(wide ? 24 : 0) + i] = static_cast<unsigned char>(stated >> (8 * i));
  } else {
    size_t hsize = (m.level == 1 ? base + 2 : base) - 2;
    h[0] = static_cast<unsigned char>(hsize);
    unsigned sum = 0;
    for (size_t i = 2; i < hsize + 2; i++) sum += h[i];
    h[1] = static_cast<unsigned char>(sum + m.checksum_delta);
  }
  if (m.header_crc) {
    size_t covered = h.size();
    if (m.crc_over_stated && m.level >= 2)
      covered = static_cast<size_t>(static_cast<int>(covered) + m.size_delta);
    uint16_t c = static_cast<uint16_t>(crc16(h.data(), covered) + m.crc_delta);
    h[crc_at] = static_cast<unsigned char>(c);
    h[crc_at + 1] = static_cast<unsigned char>(c >> 8);
  }
  append(h, m.data);
  return h;
}

// Bits most-significant first, as the LZH decoders read them.
class BitWriter {
 public:
  BitWriter& put(uint32_t value, unsigned bits) {
    for (unsigned i = bits; i-- > 0;) {
      cur_ = static_cast<unsigned char>(cur_ << 1 | ((value >> i) & 1));
      if (++n_ == 8) {
        out_ += static_cast<char>(cur_);
        cur_ = 0;
        n_ = 0;
      }
    }
    return *this;
  }
  std::string bytes() const {
    std::string s = out_;
    if (n_) s += static_cast<char>(cur_ << (8 - n_));
    return s;
  }

 private:
  std::string out_;
  unsigned char cur_ = 0;
  unsigned n_ = 0;
};

using testutil::trapped;

// An archive in memory, read member by member with one of the readers. next() yields the
// identity it raised (nullptr when none) and tells in `more` whether a member came; content()
// reads the rest of the member in pieces of `piece` bytes, so that piece boundaries fall
// everywhere.
template <class Reader>
struct InMemory {
  std::string bytes;
  MemorySource src;
  Reader reader;
  template <class... Args>
  explicit InMemory(std::string b, Args&&... args)
      : bytes(std::move(b)), src(bytes.data(), bytes.size()), reader(src, arc_host(), std::forward<Args>(args)...) {}
  TrapId next(bool* more = nullptr, std::string* message = nullptr) {
    bool got = false;
    TrapId id = trapped([&] { got = reader.next(); }, message);
    if (more) *more = got;
    return id;
  }
  std::string content(size_t piece) {
    std::string out;
    char buf[16];
    for (;;) {
      auto n = reader.read(buf, piece);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
};

}  // namespace archive_test
