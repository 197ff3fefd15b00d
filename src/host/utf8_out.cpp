// CP932 to UTF-8 on the way out: every byte and every pair looked up in a table that iconv
// fills once, so that output costs a look-up and a store per character.
#include <iconv.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <bit>
#include <cstdint>
#include <cstring>

#include "host/internal.h"

namespace host::detail {
namespace {

// The UTF-8 form of the unit that starts with a byte 0x80-0xFF, looked up with the byte after
// it: up to three bytes out, and how many bytes in it takes (one, or two for a pair).
struct Unit {
  char b[3];
  uint8_t out : 4;
  uint8_t in : 4;
};
static_assert(sizeof(Unit) == 4);

struct Table {
  Unit unit[128 * 256];  // [first byte - 0x80][next byte]
};

Unit as_is(const unsigned char* p, unsigned n) {
  Unit u{};
  for (unsigned k = 0; k < n; k++) u.b[k] = static_cast<char>(p[k]);
  u.out = static_cast<uint8_t>(n);
  u.in = static_cast<uint8_t>(n);
  return u;
}

// What iconv makes of one CP932 character (one or two bytes); a character it refuses, or one
// without a UTF-8 form of at most three bytes, goes out as its own bytes.
Unit converted(iconv_t cd, const unsigned char* p, unsigned n) {
  if (cd == reinterpret_cast<iconv_t>(-1)) return as_is(p, n);
  char buf[8];
  char* in = reinterpret_cast<char*>(const_cast<unsigned char*>(p));
  size_t in_left = n;
  char* dst = buf;
  size_t out_left = sizeof buf;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &in, &in_left, &dst, &out_left) == static_cast<size_t>(-1) || in_left != 0)
    return as_is(p, n);
  const size_t len = sizeof buf - out_left;
  if (len == 0 || len > 3) return as_is(p, n);
  Unit u{};
  std::memcpy(u.b, buf, len);
  u.out = static_cast<uint8_t>(len);
  u.in = static_cast<uint8_t>(n);
  return u;
}

// The length of the UTF-8 sequence that starts with byte b (0 for a byte that starts none).
unsigned utf8_length(unsigned char b) {
  return b < 0x80 ? 1 : b < 0xC0 ? 0 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF8 ? 4 : 0;
}

// The pairs of one lead byte with every trail byte, asked of iconv in one call (a refused pair
// is set aside and the call goes on after it): each pair makes one character. Where the answer
// does not split into one character a pair, each pair is asked alone.
void fill_row(iconv_t cd, unsigned char lead, Unit* row) {
  unsigned char in[512];
  unsigned char trail[256];
  unsigned pairs = 0;
  for (unsigned t = 0; t < 256; t++) {
    if (!is_trail(static_cast<unsigned char>(t))) continue;
    in[2 * pairs] = lead;
    in[2 * pairs + 1] = static_cast<unsigned char>(t);
    trail[pairs++] = static_cast<unsigned char>(t);
  }
  bool split = cd != reinterpret_cast<iconv_t>(-1);
  unsigned k = 0;  // the pair iconv is at
  while (split && k < pairs) {
    char out[256 * 4];
    char* src = reinterpret_cast<char*>(in + 2 * k);
    size_t src_left = 2 * (pairs - k);
    char* dst = out;
    size_t dst_left = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    const bool failed = iconv(cd, &src, &src_left, &dst, &dst_left) == static_cast<size_t>(-1);
    const size_t used = 2 * (pairs - k) - src_left;
    if (used % 2 != 0 || (failed && src_left == 0)) {
      split = false;
      break;
    }
    const unsigned done = k + static_cast<unsigned>(used / 2);
    const unsigned char* u = reinterpret_cast<unsigned char*>(out);
    const unsigned char* u_end = reinterpret_cast<unsigned char*>(dst);
    for (; k < done && split; k++) {
      const unsigned len = u < u_end ? utf8_length(*u) : 0;
      if (len == 0 || len > static_cast<size_t>(u_end - u)) {
        split = false;
        break;
      }
      const unsigned char pair[2] = {lead, trail[k]};
      if (len > 3) {
        row[trail[k]] = as_is(pair, 2);
      } else {
        Unit& e = row[trail[k]];
        e = Unit{};
        std::memcpy(e.b, u, len);
        e.out = static_cast<uint8_t>(len);
        e.in = 2;
      }
      u += len;
    }
    if (!split || u != u_end) {
      split = false;
      break;
    }
    if (failed) {  // the pair at k is refused
      const unsigned char pair[2] = {lead, trail[k]};
      row[trail[k]] = as_is(pair, 2);
      k++;
    }
  }
  if (split) return;
  for (unsigned j = 0; j < pairs; j++) {
    const unsigned char pair[2] = {lead, trail[j]};
    row[trail[j]] = converted(cd, pair, 2);
  }
}

const Table& build() {
  static Table t;
  iconv_t cd = iconv_open("UTF-8", "CP932");
  for (unsigned c = 0x80; c < 0x100; c++) {
    const unsigned char b = static_cast<unsigned char>(c);
    Unit single;
    if (c >= 0xA1 && c <= 0xDF) {  // half-width katakana, U+FF61 to U+FF9F
      const unsigned u = 0xFF61 + (c - 0xA1);
      single.b[0] = static_cast<char>(0xE0 | u >> 12);
      single.b[1] = static_cast<char>(0x80 | (u >> 6 & 0x3F));
      single.b[2] = static_cast<char>(0x80 | (u & 0x3F));
      single.out = 3;
      single.in = 1;
    } else if (is_lead(b)) {
      single = as_is(&b, 1);  // a lead byte without its trail
    } else {
      single = converted(cd, &b, 1);
    }
    Unit* row = t.unit + (c - 0x80) * 256;
    for (unsigned next = 0; next < 256; next++) row[next] = single;
    if (is_lead(b)) fill_row(cd, b, row);
  }
  if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  return t;
}

const Table& table() {
  static const Table& t = build();
  return t;
}

// How many bytes at s are plain ASCII (with lf, no CR either), copying at least those to d;
// d has room for 16 more bytes whenever 16 are left at s.
inline size_t plain_prefix(const unsigned char* s, const unsigned char* end, char* d, bool lf) {
  size_t k = 0;
#if defined(__SSE2__)
  while (end - s - k >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k));
    unsigned m = static_cast<unsigned>(_mm_movemask_epi8(v));
    if (lf) m |= static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + k), v);
    if (m != 0) return k + static_cast<size_t>(std::countr_zero(m));
    k += 16;
  }
#endif
  while (s + k < end && s[k] < 0x80 && !(lf && s[k] == '\r')) {
    d[k] = static_cast<char>(s[k]);
    k++;
  }
  return k;
}

}  // namespace

char* TermConverter::feed(const char* p, size_t n, char* d, bool lf) {
  if (n == 0) return d;
  // Made at the first byte above ASCII: output that is all ASCII never asks iconv.
  const Unit* unit = nullptr;
  const auto* s = reinterpret_cast<const unsigned char*>(p);
  const auto* end = s + n;
  if (cr_) {
    cr_ = false;
    if (*s != '\n') *d++ = '\r';
  }
  if (has_carry_) {
    has_carry_ = false;
    const unsigned char lead = static_cast<unsigned char>(carry_);
    if (is_trail(*s)) {
      if (!unit) unit = table().unit;
    const Unit& u = unit[(lead - 0x80) * 256 + *s];
      std::memcpy(d, &u, 4);
      d += u.out;
      s++;
    } else {
      *d++ = carry_;
    }
  }
  while (s < end) {
    // ASCII goes through sixteen bytes at a time, up to the first byte that is not plain
    // (0x80 and above, and with lf a CR): they are stored whole and the pointers step past the
    // plain ones.
    const size_t plain = plain_prefix(s, end, d, lf);
    s += plain;
    d += plain;
    if (s == end) break;
    unsigned c = *s;
    if (c < 0x80) {
      if (c == '\r' && lf) {
        if (s + 1 == end) {
          cr_ = true;
          break;
        }
        if (s[1] == '\n') {
          s++;
          continue;
        }
      }
      *d++ = static_cast<char>(c);
      s++;
      continue;
    }
    if (!unit) unit = table().unit;
    // A run of characters above ASCII. Steps of one or two bytes go by branches, not by the
    // table's word, so that the next look-up need not wait for this one.
    do {
      if (is_lead(static_cast<unsigned char>(c))) {
        if (s + 1 == end) {
          has_carry_ = true;
          carry_ = static_cast<char>(c);
          return d;
        }
        if (is_trail(s[1])) {
          const Unit& u = unit[(c - 0x80) * 256 + s[1]];
          std::memcpy(d, &u, 4);
          d += u.out;
          s += 2;
          continue;
        }
      }
      const Unit& u = unit[(c - 0x80) * 256];  // next byte 0: never a trail
      std::memcpy(d, &u, 4);
      d += u.out;
      s++;
    } while (s < end && (c = *s) >= 0x80);
  }
  return d;
}

void TermConverter::feed(const char* p, size_t n, std::string& out) {
  const size_t base = out.size();
  out.resize(base + room(n));
  char* d = feed(p, n, out.data() + base);
  out.resize(static_cast<size_t>(d - out.data()));
}

void TermConverter::finish(std::string& out) {
  if (cr_) out += '\r';
  if (has_carry_) out += carry_;
  cr_ = false;
  has_carry_ = false;
}

}  // namespace host::detail
