#include "text/jcode.h"

#include <algorithm>
#include <array>

namespace {
#include "text/jcode_tables.inc"

// The Unicode table as one look-up per character, built on first use (UTF input only).
const std::array<uint16_t, 0x10000>& ucs_table() {
  static const auto* table = [] {
    auto* t = new std::array<uint16_t, 0x10000>{};
    for (unsigned u = 0; u < 0x80; u++) (*t)[u] = static_cast<uint16_t>(u);
    for (const auto& p : kUcsPairs) (*t)[p[0]] = p[1];
    return t;
  }();
  return *table;
}

// JIS X 0208 row and cell (1-94 each) as CP932. Rows 85-94 are the user-defined area there, as
// the EUC-JP that goes with CP932 has them; the second half of that area is in SS3.
uint16_t cp932_of_jis(unsigned row, unsigned cell) {
  if (row >= 85) {
    unsigned k = (row - 85) * 94 + (cell - 1);
    unsigned t = k % 188;
    return static_cast<uint16_t>((0xF0 + k / 188) << 8 | (t < 63 ? 0x40 + t : 0x80 + (t - 63)));
  }
  unsigned j1 = row + 0x20, j2 = cell + 0x20;
  unsigned s1 = ((j1 + 1) >> 1) + (j1 < 0x5F ? 0x70 : 0xB0);
  unsigned s2 = j2 + ((j1 & 1) ? (j2 < 0x60 ? 0x1F : 0x20) : 0x7E);
  return static_cast<uint16_t>(s1 << 8 | s2);
}

struct Sink {
  std::string& out;
  std::vector<uint32_t>* from;
  uint32_t base;
  void put(unsigned code, size_t at) {
    const uint32_t o = base + static_cast<uint32_t>(at);
    if (code >= 0x100) {
      out.push_back(static_cast<char>(code >> 8));
      if (from) from->push_back(o);
    }
    out.push_back(static_cast<char>(code & 0xFF));
    if (from) from->push_back(o);
  }
};

bool cont(unsigned char b) { return (b & 0xC0) == 0x80; }

// The length of the valid UTF-8 sequence at p (limited to n bytes): 0 when the bytes there
// cannot be the start of one; -k when the k bytes there are a valid start cut off by n.
int utf8_len(const unsigned char* p, size_t n, uint32_t* cp) {
  unsigned c = p[0];
  int len;
  unsigned lo = 0x80, hi = 0xBF;
  if (c < 0x80) {
    *cp = c;
    return 1;
  } else if (c >= 0xC2 && c <= 0xDF) {
    len = 2, *cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, *cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, *cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (int i = 1; i < len; i++) {
    if (static_cast<size_t>(i) >= n) return -i;
    unsigned b = p[i];
    if (i == 1 ? (b < lo || b > hi) : !cont(p[i])) return 0;
    *cp = *cp << 6 | (b & 0x3F);
  }
  return len;
}

// Bytes of an invalid UTF-8 sequence taken as one: its first byte, and the continuation bytes
// that still fitted its start.
size_t utf8_bad_len(const unsigned char* p, size_t n) {
  uint32_t cp;
  size_t k = 1;
  while (k < n && k < 4 && cont(p[k]) && utf8_len(p, k + 1, &cp) < 0) k++;
  return k;
}

bool euc_byte(unsigned b) { return b >= 0xA1 && b <= 0xFE; }
bool jis_byte(unsigned b) { return b >= 0x21 && b <= 0x7E; }

// Strict readings of a sample, counting what each finds.
struct Reading {
  unsigned errors = 0;
  unsigned multi = 0;  // characters of more than one byte
  unsigned score = 0;  // how much the reading looks like Japanese text in that encoding
};

Reading read_utf8(const unsigned char* p, size_t n, bool whole) {
  Reading r;
  for (size_t i = 0; i < n;) {
    if (p[i] < 0x80) {
      i++;
      continue;
    }
    uint32_t cp;
    int len = utf8_len(p + i, n - i, &cp);
    if (len < 0) {
      if (!whole) break;
      r.errors++;
      i += static_cast<size_t>(-len);
    } else if (len == 0) {
      r.errors++;
      i += utf8_bad_len(p + i, n - i);
    } else {
      r.multi++;
      i += static_cast<size_t>(len);
    }
  }
  return r;
}

Reading read_eucjp(const unsigned char* p, size_t n, bool whole) {
  Reading r;
  for (size_t i = 0; i < n;) {
    unsigned b = p[i];
    if (b < 0x80) {
      i++;
      continue;
    }
    size_t need = b == 0x8F ? 3 : 2;
    if (i + need > n && !whole) break;
    if (b == 0x8E && i + 1 < n && p[i + 1] >= 0xA1 && p[i + 1] <= 0xDF) {
      r.multi++, r.score += 2, i += 2;
    } else if (b == 0x8F && i + 2 < n && euc_byte(p[i + 1]) && euc_byte(p[i + 2])) {
      r.multi++, i += 3;
    } else if (euc_byte(b) && i + 1 < n && euc_byte(p[i + 1])) {
      // Symbols, kana and the first kanji level are what EUC-JP text is mostly made of.
      r.multi++;
      r.score += b <= 0xA5 || (b >= 0xB0 && b <= 0xCF) ? 2 : b >= 0xD0 && b <= 0xF4 ? 1 : 0;
      i += 2;
    } else {
      r.errors++, i++;
    }
  }
  return r;
}

// CP932's lead bytes: the JIS rows, NEC row 13, the user-defined area and the IBM rows.
bool cp932_lead(unsigned b) {
  return (b >= 0x81 && b <= 0x84) || (b >= 0x87 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEA) ||
         (b >= 0xED && b <= 0xEE) || (b >= 0xF0 && b <= 0xFC);
}
bool cp932_trail(unsigned b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }

Reading read_cp932(const unsigned char* p, size_t n, bool whole) {
  Reading r;
  for (size_t i = 0; i < n;) {
    unsigned b = p[i];
    if (b < 0x80 || (b >= 0xA1 && b <= 0xDF)) {
      i++;
      continue;
    }
    if (i + 1 >= n && !whole) break;
    if (cp932_lead(b) && i + 1 < n && cp932_trail(p[i + 1])) {
      r.multi++;
      // An 8E pair that is an EUC-JP half-width kana counts for EUC-JP, not here; the first
      // kanji level and the kana rows are what Shift-JIS text is mostly made of.
      if (b == 0x8E && p[i + 1] >= 0xA1 && p[i + 1] <= 0xDF) {
      } else if (b <= 0x9F) {
        r.score += 2;
      } else if (b <= 0xEA) {
        r.score += 1;
      }
      i += 2;
    } else {
      r.errors++, i++;
    }
  }
  return r;
}

bool has_jis_escape(const unsigned char* p, size_t n) {
  for (size_t i = 0; i + 2 < n; i++) {
    if (p[i] != 0x1B) continue;
    unsigned a = p[i + 1], b = p[i + 2];
    if ((a == '$' && (b == 'B' || b == '@')) || (a == '(' && (b == 'J' || b == 'I' || b == 'B')))
      return true;
  }
  return false;
}
}  // namespace

const char* text_code_name(TextCode c) {
  switch (c) {
    case TextCode::ascii: return "ASCII";
    case TextCode::sjis: return "Shift_JIS";
    case TextCode::utf8: return "UTF-8";
    case TextCode::eucjp: return "EUC-JP";
    case TextCode::jis: return "ISO-2022-JP";
    case TextCode::utf16le: return "UTF-16LE";
    case TextCode::utf16be: return "UTF-16BE";
  }
  return "?";
}

Detection detect_text_code(const unsigned char* p, size_t n, bool whole) {
  if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) return {TextCode::utf8, 3};
  if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) return {TextCode::utf16le, 2};
  if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) return {TextCode::utf16be, 2};
  if (std::none_of(p, p + n, [](unsigned char b) { return b >= 0x80; }))
    return {has_jis_escape(p, n) ? TextCode::jis : TextCode::ascii, 0};
  const Reading u = read_utf8(p, n, whole);
  if (u.errors == 0 && u.multi > 0) return {TextCode::utf8, 0};
  const Reading e = read_eucjp(p, n, whole);
  const Reading s = read_cp932(p, n, whole);
  if (e.errors == 0 && s.errors == 0) {
    // Shift-JIS made only of half-width kana is far rarer than EUC-JP that reads so.
    if (s.multi == 0 || e.score > s.score) return {TextCode::eucjp, 0};
    return {TextCode::sjis, 0};
  }
  if (s.errors == 0) return {TextCode::sjis, 0};
  if (e.errors == 0) return {TextCode::eucjp, 0};
  // Nothing reads cleanly: the reading with the fewest errors, Shift-JIS on a tie.
  if (s.errors <= u.errors && s.errors <= e.errors) return {TextCode::sjis, 0};
  if (u.errors <= e.errors) return {TextCode::utf8, 0};
  return {TextCode::eucjp, 0};
}

uint16_t cp932_of_ucs(uint32_t u) { return u < 0x10000 ? ucs_table()[u] : 0; }

uint16_t cp932_of_ss3(unsigned b1, unsigned b2) {
  const uint16_t key = static_cast<uint16_t>(b1 << 8 | b2);
  auto* end = std::end(kSs3Pairs);
  auto* it = std::lower_bound(std::begin(kSs3Pairs), end, key,
                              [](const uint16_t (&pr)[2], uint16_t k) { return pr[0] < k; });
  return it != end && (*it)[0] == key ? (*it)[1] : 0;
}

size_t TextDecoder::decode(const unsigned char* p, size_t n, bool last, std::string& out,
                           std::vector<uint32_t>* from, uint32_t base) {
  Sink sink{out, from, base};
  size_t i = 0;
  switch (code_) {
    case TextCode::ascii:
    case TextCode::sjis:
      for (; i < n; i++) sink.put(p[i], i);
      return n;

    case TextCode::utf8:
      while (i < n) {
        if (p[i] < 0x80) {
          sink.put(p[i], i);
          i++;
          continue;
        }
        uint32_t cp;
        int len = utf8_len(p + i, n - i, &cp);
        if (len < 0 && !last) return i;
        if (len <= 0) {
          sink.put(kBadBytes, i);
          i += len < 0 ? static_cast<size_t>(-len) : utf8_bad_len(p + i, n - i);
          continue;
        }
        uint16_t c = cp932_of_ucs(cp);
        sink.put(c ? c : kNoCp932, i);
        i += static_cast<size_t>(len);
      }
      return n;

    case TextCode::utf16le:
    case TextCode::utf16be: {
      const bool le = code_ == TextCode::utf16le;
      auto unit = [&](size_t at) {
        return le ? unsigned{p[at]} | unsigned{p[at + 1]} << 8 : unsigned{p[at]} << 8 | p[at + 1];
      };
      while (i < n) {
        if (n - i < 2) {
          if (!last) return i;
          sink.put(kBadBytes, i);
          return n;
        }
        unsigned w = unit(i);
        if (w >= 0xD800 && w <= 0xDBFF) {
          if (n - i < 4 && !last) return i;
          if (n - i >= 4) {
            unsigned w2 = unit(i + 2);
            if (w2 >= 0xDC00 && w2 <= 0xDFFF) {
              sink.put(kNoCp932, i);  // CP932 holds nothing outside the BMP
              i += 4;
              continue;
            }
          }
          sink.put(kBadBytes, i);
        } else if (w >= 0xDC00 && w <= 0xDFFF) {
          sink.put(kBadBytes, i);
        } else {
          uint16_t c = cp932_of_ucs(w);
          sink.put(c || w == 0 ? c : kNoCp932, i);
        }
        i += 2;
      }
      return n;
    }

    case TextCode::eucjp:
      while (i < n) {
        unsigned b = p[i];
        if (b < 0x80) {
          sink.put(b, i);
          i++;
          continue;
        }
        size_t need = b == 0x8F ? 3 : 2;
        if (n - i < need && !last && (b == 0x8E || b == 0x8F || euc_byte(b))) return i;
        if (b == 0x8E && i + 1 < n && p[i + 1] >= 0xA1 && p[i + 1] <= 0xDF) {
          sink.put(p[i + 1], i);
          i += 2;
        } else if (b == 0x8F && i + 2 < n && euc_byte(p[i + 1]) && euc_byte(p[i + 2])) {
          uint16_t c = cp932_of_ss3(p[i + 1], p[i + 2]);
          sink.put(c ? c : kNoCp932, i);
          i += 3;
        } else if (euc_byte(b) && i + 1 < n && euc_byte(p[i + 1])) {
          sink.put(cp932_of_jis(b - 0xA0, p[i + 1] - 0xA0u), i);
          i += 2;
        } else {
          sink.put(kBadBytes, i);
          i++;
        }
      }
      return n;

    case TextCode::jis:
      while (i < n) {
        unsigned b = p[i];
        if (b == 0x1B) {
          // Escapes switch the set and stand for no character.
          size_t len = 0;
          uint8_t set = jis_set_;
          auto at = [&](size_t k) { return i + k < n ? p[i + k] : -1; };
          int a = at(1), c = at(2);
          if (a == '$' && (c == 'B' || c == '@')) len = 3, set = 1;
          else if (a == '(' && (c == 'B' || c == 'J')) len = 3, set = 0;
          else if (a == '(' && c == 'I') len = 3, set = 2;
          else if (a == '&' && c == '@') len = 3;
          else if (a == '$' && c == '(') {
            int d = at(3);
            if (d == 'D') len = 4, set = 3;
            else if (d == 'O' || d == 'P' || d == 'Q') len = 4, set = 4;
            else if (d < 0 && !last) return i;
          } else if (c < 0 && !last) {
            return i;
          }
          if (len > 0) {
            jis_set_ = set;
            i += len;
            continue;
          }
          sink.put(b, i);
          i++;
          continue;
        }
        if (b == 0x0E || b == 0x0F) {  // shift out to the kana and back
          jis_set_ = b == 0x0E ? 2 : 0;
          i++;
          continue;
        }
        if (b >= 0x80) {
          sink.put(kBadBytes, i);
          i++;
          continue;
        }
        if (jis_set_ == 0 || !jis_byte(b)) {
          sink.put(b, i);
          i++;
          continue;
        }
        if (jis_set_ == 2) {
          sink.put(b <= 0x5F ? b + 0x80 : kBadBytes, i);
          i++;
          continue;
        }
        if (i + 1 >= n && !last) return i;
        if (i + 1 >= n || !jis_byte(p[i + 1])) {
          sink.put(kBadBytes, i);
          i++;
          continue;
        }
        uint16_t c = jis_set_ == 1   ? cp932_of_jis(b - 0x20, p[i + 1] - 0x20u)
                     : jis_set_ == 3 ? cp932_of_ss3(b | 0x80, p[i + 1] | 0x80u)
                                     : 0;
        sink.put(c ? c : kNoCp932, i);
        i += 2;
      }
      return n;
  }
  return n;
}
