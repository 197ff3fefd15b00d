#include "text/jcode.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

bool wide_lead(unsigned b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// The JIS row and cell of a CP932 code in rows 1-84 (and the user-defined first half, rows
// 85-94), the inverse of cp932_of_jis; false for the codes outside them.
bool jis_of_cp932(unsigned c, unsigned* row, unsigned* cell) {
  unsigned s1 = c >> 8, s2 = c & 0xFF;
  if (s1 >= 0xF0 && s1 <= 0xF4) {
    unsigned t = s2 >= 0x80 ? s2 - 0x80 + 63 : s2 - 0x40;
    unsigned k = (s1 - 0xF0) * 188 + t;
    *row = 85 + k / 94;
    *cell = 1 + k % 94;
    return true;
  }
  if (!((s1 >= 0x81 && s1 <= 0x9F) || (s1 >= 0xE0 && s1 <= 0xEF)) || s2 < 0x40 || s2 == 0x7F ||
      s2 > 0xFC)
    return false;
  unsigned r = (s1 <= 0x9F ? s1 - 0x70 : s1 - 0xB0) * 2;
  if (s2 >= 0x9F) {
    *cell = s2 - 0x7E - 0x20;
  } else {
    r -= 1;
    *cell = s2 - (s2 >= 0x80 ? 0x20 : 0x1F) - 0x20;
  }
  *row = r - 0x20;
  return *row >= 1 && *row <= 84;
}

}  // namespace

// Writes decoded text into room made for it beforehand (at most two bytes for each byte in).
struct DecodeSink {
  char* dst;
  std::vector<uint32_t>* from;
  uint32_t base;
  [[gnu::always_inline]] void put(unsigned code, size_t at) {
    const uint32_t o = base + static_cast<uint32_t>(at);
    if (code >= 0x100) {
      *dst++ = static_cast<char>(code >> 8);
      if (from) from->push_back(o);
    }
    *dst++ = static_cast<char>(code & 0xFF);
    if (from) from->push_back(o);
  }
  // A run of ASCII, which every decoder but UTF-16's copies as it is.
  void copy(const unsigned char* p, size_t at, size_t n) {
    std::memcpy(dst, p + at, n);
    dst += n;
    if (from)
      for (size_t k = 0; k < n; k++) from->push_back(base + static_cast<uint32_t>(at + k));
  }
};

namespace {
// The length of the run of ASCII bytes at p (at most n), a word at a time.
size_t ascii_run(const unsigned char* p, size_t n) {
  size_t k = 0;
  while (k + 8 <= n) {
    uint64_t w;
    std::memcpy(&w, p + k, 8);
    if (w & 0x8080808080808080u) break;
    k += 8;
  }
  while (k < n && p[k] < 0x80) k++;
  return k;
}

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
  unsigned kana = 0;   // EUC-JP: characters of the punctuation and kana rows
  size_t stop = 0;     // where a reading that ends at its first error ended
};

// With `first`, ends at the first error: whether the reading is valid is all that is asked.
Reading read_utf8(const unsigned char* p, size_t n, bool whole, bool first) {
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
      if (first) return r.stop = i, r;
      i += static_cast<size_t>(-len);
    } else if (len == 0) {
      r.errors++;
      if (first) return r.stop = i, r;
      i += utf8_bad_len(p + i, n - i);
    } else {
      r.multi++;
      i += static_cast<size_t>(len);
    }
  }
  return r;
}

// With `first`, ends at the first error: whether the reading is valid is all that is asked.
Reading read_eucjp(const unsigned char* p, size_t n, bool whole, bool first) {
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
      if (b == 0xA1 || b == 0xA4 || b == 0xA5) r.kana++;
      i += 2;
    } else {
      r.errors++, i++;
      if (first) return r.stop = i, r;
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

// With `first`, ends at the first error: whether the reading is valid is all that is asked.
Reading read_cp932(const unsigned char* p, size_t n, bool whole, bool first) {
  Reading r;
  for (size_t i = 0; i < n;) {
    if (i + 8 <= n) {  // runs of ASCII, a word at a time
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      if ((w & 0x8080808080808080u) == 0) {
        i += 8;
        continue;
      }
    }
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
      if (first) return r.stop = i, r;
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

namespace {
bool jis_escape_at(const unsigned char* p) {
  const unsigned a = p[1], b = p[2];
  return (a == '$' && (b == 'B' || b == '@')) || (a == '(' && (b == 'J' || b == 'I' || b == 'B'));
}

// The first byte at or above 0x80 or ESC in [p, p + n), or n.
size_t first_high_or_esc(const unsigned char* p, size_t n) {
  size_t k = 0;
#if defined(__SSE2__)
  const __m128i esc = _mm_set1_epi8(0x1B);
  for (; k + 64 <= n; k += 64) {
    const auto* q = reinterpret_cast<const __m128i*>(p + k);
    const __m128i a = _mm_loadu_si128(q), b = _mm_loadu_si128(q + 1);
    const __m128i c = _mm_loadu_si128(q + 2), d = _mm_loadu_si128(q + 3);
    const __m128i hi = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
    const __m128i e = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(a, esc), _mm_cmpeq_epi8(b, esc)),
                                   _mm_or_si128(_mm_cmpeq_epi8(c, esc), _mm_cmpeq_epi8(d, esc)));
    if (_mm_movemask_epi8(_mm_or_si128(hi, e)) != 0) break;
  }
#endif
  while (k < n && p[k] < 0x80 && p[k] != 0x1B) k++;
  return k;
}
}  // namespace

size_t undecided_run(const unsigned char* p, size_t n) {
  for (size_t k = 0;;) {
    k += first_high_or_esc(p + k, n - k);
    if (k == n || p[k] >= 0x80 || k + 2 >= n || jis_escape_at(p + k)) return k;
    k++;
  }
}

Detection detect_text_code(const unsigned char* p, size_t n, bool whole, bool at_start) {
  if (at_start) {
    if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) return {TextCode::utf8, 3};
    if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) return {TextCode::utf16le, 2};
    if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) return {TextCode::utf16be, 2};
  }
  // ASCII reads alike in every encoding: the readings start at the first byte above it.
  const size_t start = ascii_run(p, n);
  if (start == n) return {has_jis_escape(p, n) ? TextCode::jis : TextCode::ascii, 0};
  p += start;
  n -= start;
  // Validity first, each reading ending at its first error. Where UTF-8 and EUC-JP have both
  // failed, Shift-JIS needs reading only as far as they got (and a little on): a Shift-JIS
  // input is told within its first few kanji.
  Reading u = read_utf8(p, n, whole, true);
  if (u.errors == 0 && u.multi > 0) return {TextCode::utf8, 0};
  Reading e = read_eucjp(p, n, whole, true);
  const size_t enough = e.errors == 0 ? n : std::min(n, std::max(u.stop, e.stop) + 16);
  Reading s = read_cp932(p, enough, whole && enough == n, true);
  if (e.errors != 0 && s.errors != 0) {
    u = read_utf8(p, n, whole, false);
    e = read_eucjp(p, n, whole, false);
    s = read_cp932(p, n, whole, false);
  }
  if (e.errors == 0 && s.errors == 0) {
    // Shift-JIS made only of half-width kana is rarer than EUC-JP kana and punctuation that
    // read so; EUC-JP kanji alone that read so stay Shift-JIS half-width kana.
    if (s.multi == 0 ? e.kana > 0 : e.score > s.score) return {TextCode::eucjp, 0};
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

uint32_t ucs_of_cp932(unsigned code) {
  static const auto* table = [] {
    auto* t = new std::array<uint16_t, 0x10000>{};
    for (unsigned u = 0; u < 0x80; u++) (*t)[u] = static_cast<uint16_t>(u);
    // The JIS forms map to CP932 too; going back, the CP932 form is the one.
    const unsigned jis_forms[] = {0x301C, 0x2016, 0x2212, 0x00A2, 0x00A3, 0x00AC, 0x2014};
    for (const auto& p : kUcsPairs)
      if (std::find(std::begin(jis_forms), std::end(jis_forms), p[0]) == std::end(jis_forms))
        (*t)[p[1]] = p[0];
    return t;
  }();
  return code < 0x10000 ? (*table)[code] : 0;
}

namespace {
// The JIS forms of characters CP932 holds in another form, and the CP932 code of each.
constexpr uint16_t kJisForms[][2] = {{0x301C, 0x8160}, {0x2016, 0x8161}, {0x2212, 0x817C},
                                     {0x00A2, 0x8191}, {0x00A3, 0x8192}, {0x00AC, 0x81CA},
                                     {0x2014, 0x815C}};
}  // namespace

std::vector<uint32_t> ucs_forms_of_cp932(unsigned code) {
  std::vector<uint32_t> forms;
  if (uint32_t u = ucs_of_cp932(code); u != 0 || code == 0) forms.push_back(u);
  if (forms.empty()) return forms;
  for (const auto& f : kJisForms)
    if (f[1] == code) forms.push_back(f[0]);
  return forms;
}

bool has_ss3_form(unsigned code) {
  for (const auto& p : kSs3Pairs)
    if (p[1] == code) return true;
  return false;
}

void put_utf8(uint32_t u, std::string& out) {
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | u >> 6);
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else if (u < 0x10000) {
    out += static_cast<char>(0xE0 | u >> 12);
    out += static_cast<char>(0x80 | (u >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | u >> 18);
    out += static_cast<char>(0x80 | (u >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (u >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
}

std::string encode_cp932(TextCode code, const char* text, size_t n) {
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  uint8_t set = 0;  // ISO-2022-JP: 0 ASCII, 1 JIS X 0208, 2 half-width kana
  auto to_set = [&](uint8_t want) {
    if (set == want) return;
    out += want == 0 ? "\x1B(B" : want == 1 ? "\x1B$B" : "\x1B(I";
    set = want;
  };
  for (size_t i = 0; i < n;) {
    unsigned c = p[i];
    size_t len = 1;
    if (wide_lead(c) && i + 1 < n) c = c << 8 | p[i + 1], len = 2;
    i += len;
    switch (code) {
      case TextCode::ascii:
      case TextCode::sjis:
        out.append(text + i - len, len);
        break;
      case TextCode::utf8:
      case TextCode::utf16le:
      case TextCode::utf16be: {
        uint32_t u = ucs_of_cp932(c);
        if (u == 0 && c != 0) u = '?';
        if (code == TextCode::utf8) {
          put_utf8(u, out);
        } else {
          char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
          out += code == TextCode::utf16le ? lo : hi;
          out += code == TextCode::utf16le ? hi : lo;
        }
        break;
      }
      case TextCode::eucjp:
      case TextCode::jis: {
        const bool euc = code == TextCode::eucjp;
        unsigned row = 0, cell = 0;
        if (c >= 0xA1 && c <= 0xDF) {
          if (euc) {
            out += '\x8E';
            out += static_cast<char>(c);
          } else {
            to_set(2);
            out += static_cast<char>(c - 0x80);
          }
          break;
        }
        if (len == 2 && jis_of_cp932(c, &row, &cell)) {
          if (!euc) to_set(1);
          out += static_cast<char>(row + (euc ? 0xA0 : 0x20));
          out += static_cast<char>(cell + (euc ? 0xA0 : 0x20));
          break;
        }
        if (!euc) to_set(0);
        out += len == 1 && c < 0x80 ? static_cast<char>(c) : '?';
        break;
      }
    }
  }
  if (code == TextCode::jis) to_set(0);
  return out;
}

std::string jis_escape_in_effect(const char* raw, size_t n) {
  std::string esc;
  for (size_t i = 0; i < n; i++) {
    if (raw[i] == 0x0E) esc = "\x0E";
    if (raw[i] == 0x0F) esc.clear();
    if (raw[i] != 0x1B || i + 2 >= n) continue;
    const char a = raw[i + 1], c = raw[i + 2];
    if (a == '(' && (c == 'B' || c == 'J')) esc.clear();
    else if ((a == '$' && (c == 'B' || c == '@')) || (a == '(' && c == 'I')) esc.assign(raw + i, 3);
    else if (a == '$' && c == '(' && i + 3 < n) esc.assign(raw + i, 4);
  }
  return esc;
}

namespace {
// The escape or shift at raw[0, n): its length (0: none) and the state it sets (0xFF: none).
size_t jis_escape(const char* raw, size_t n, uint8_t* set) {
  *set = 0xFF;
  if (n == 0) return 0;
  if (raw[0] == 0x0E || raw[0] == 0x0F) {
    *set = raw[0] == 0x0E ? 2 : 0;
    return 1;
  }
  if (raw[0] != 0x1B || n < 3) return 0;
  const char a = raw[1], c = raw[2];
  if (a == '$' && (c == 'B' || c == '@')) return *set = 1, 3;
  if (a == '(' && (c == 'B' || c == 'J')) return *set = 0, 3;
  if (a == '(' && c == 'I') return *set = 2, 3;
  if (a == '&' && c == '@') return 3;
  if (a == '$' && c == '(' && n >= 4) {
    if (raw[3] == 'D') return *set = 3, 4;
    if (raw[3] == 'O' || raw[3] == 'P' || raw[3] == 'Q') return *set = 4, 4;
  }
  return 0;
}

// The EUC-JP three-byte code of a CP932 character, or 0.
unsigned ss3_of_cp932(unsigned code) {
  for (const auto& p : kSs3Pairs)
    if (p[1] == code) return p[0];
  return 0;
}
}  // namespace

uint8_t jis_state_after(const char* raw, size_t n, uint8_t s) {
  for (size_t i = 0; i < n;) {
    uint8_t set;
    const size_t len = jis_escape(raw + i, n - i, &set);
    if (len == 0) {
      i++;
      continue;
    }
    if (set != 0xFF) s = set;
    i += len;
  }
  return s;
}

std::string jis_escape_of(uint8_t s) {
  switch (s) {
    case 0: return "\x1B(B";
    case 1: return "\x1B$B";
    case 2: return "\x1B(I";
    case 3: return "\x1B$(D";
    default: return "\x1B$(Q";
  }
}

size_t jis_escapes_at(const char* raw, size_t n) {
  size_t i = 0;
  uint8_t set;
  while (size_t len = jis_escape(raw + i, n - i, &set)) i += len;
  return i;
}

bool code_holds(TextCode code, unsigned c) {
  if (c < 0x80) return true;
  unsigned row = 0, cell = 0;
  if (!reads_as_is(code) && ucs_of_cp932(c) == 0) return false;  // no character at all
  switch (code) {
    case TextCode::ascii:
    case TextCode::sjis:
      return true;
    case TextCode::utf8:
    case TextCode::utf16le:
    case TextCode::utf16be:
      return ucs_of_cp932(c) != 0;
    case TextCode::eucjp:
      if (c >= 0xA1 && c <= 0xDF) return true;
      return (c > 0xFF && jis_of_cp932(c, &row, &cell) && row <= 84) || ss3_of_cp932(c) != 0;
    case TextCode::jis:
      // JIS X 0208 alone: not the NEC row 13 nor the rows past 84 that CP932 adds.
      return c > 0xFF && jis_of_cp932(c, &row, &cell) && row != 13 && row <= 84;
  }
  return false;
}

void put_cp932_char(TextCode code, unsigned c, std::string& out) {
  if (code == TextCode::eucjp && c > 0xFF && !code_holds(TextCode::jis, c)) {
    unsigned row = 0, cell = 0;
    if (jis_of_cp932(c, &row, &cell) && row == 13) {
      out += static_cast<char>(row + 0xA0);
      out += static_cast<char>(cell + 0xA0);
    } else if (const unsigned k = ss3_of_cp932(c)) {
      out += '\x8F';
      out += static_cast<char>(k >> 8);
      out += static_cast<char>(k & 0xFF);
    } else {
      out += '?';
    }
    return;
  }
  char t[2];
  size_t n = 0;
  if (c > 0xFF) t[n++] = static_cast<char>(c >> 8);
  t[n++] = static_cast<char>(c);
  out += encode_cp932(code, t, n);
}

uint16_t cp932_of_ss3(unsigned b1, unsigned b2) {
  const uint16_t key = static_cast<uint16_t>(b1 << 8 | b2);
  auto* end = std::end(kSs3Pairs);
  auto* it = std::lower_bound(std::begin(kSs3Pairs), end, key,
                              [](const uint16_t (&pr)[2], uint16_t k) { return pr[0] < k; });
  return it != end && (*it)[0] == key ? (*it)[1] : 0;
}

size_t TextDecoder::decode(const unsigned char* p, size_t n, bool last, std::string& out,
                           std::vector<uint32_t>* from, uint32_t base) {
  const size_t before = out.size();
  out.resize(before + 2 * n + 2);
  DecodeSink sink{out.data() + before, from, base};
  const size_t used = decode_into(sink, p, n, last);
  out.resize(static_cast<size_t>(sink.dst - out.data()));
  return used;
}

namespace {
// The common characters of a line decoded with no offsets asked for, written through a local
// pointer (a store through the sink's would make every character load the sink again): ASCII
// and, in UTF-8, three-byte characters of the BMP's Japanese blocks, in EUC-JP two-byte JIS
// X 0208 codes. Stops before any other byte, which the caller decodes; yields the bytes used.
size_t ascii_into(const unsigned char* p, size_t n, char*& d) {
  if (n > 1 && p[1] < 0x80) {
    const size_t k = ascii_run(p, n);
    std::memcpy(d, p, k);
    d += k;
    return k;
  }
  *d++ = static_cast<char>(p[0]);
  return 1;
}

void put_code(char*& d, unsigned c) {
  if (c >= 0x100) *d++ = static_cast<char>(c >> 8);
  *d++ = static_cast<char>(c & 0xFF);
}

size_t utf8_common(const unsigned char* p, size_t n, char*& dst, const std::array<uint16_t, 0x10000>& table) {
  char* d = dst;
  size_t i = 0;
  while (i < n) {
    const unsigned c = p[i];
    if (c < 0x80) {
      i += ascii_into(p + i, n - i, d);
      continue;
    }
    if (c < 0xE1 || c > 0xEF || c == 0xED || i + 2 >= n || !cont(p[i + 1]) || !cont(p[i + 2])) break;
    const uint16_t v = table[(c & 0x0Fu) << 12 | (p[i + 1] & 0x3Fu) << 6 | (p[i + 2] & 0x3Fu)];
    put_code(d, v ? v : kNoCp932);
    i += 3;
  }
  dst = d;
  return i;
}

size_t euc_common(const unsigned char* p, size_t n, char*& dst) {
  char* d = dst;
  size_t i = 0;
  while (i < n) {
    const unsigned c = p[i];
    if (c < 0x80) {
      i += ascii_into(p + i, n - i, d);
      continue;
    }
    if (!euc_byte(c) || i + 1 >= n || !euc_byte(p[i + 1])) break;
    put_code(d, cp932_of_jis(c - 0xA0, p[i + 1] - 0xA0u));
    i += 2;
  }
  dst = d;
  return i;
}
}  // namespace

size_t TextDecoder::decode_into(DecodeSink& sink, const unsigned char* p, size_t n, bool last) {
  size_t i = 0;
  switch (code_) {
    case TextCode::ascii:
    case TextCode::sjis:
      sink.copy(p, 0, n);
      return n;

    case TextCode::utf8: {
      const auto& table = ucs_table();
      while (i < n) {
        if (sink.from == nullptr) {
          i += utf8_common(p + i, n - i, sink.dst, table);
          if (i >= n) break;
        }
        if (p[i] < 0x80) {
          const size_t k = ascii_run(p + i, n - i);
          sink.copy(p, i, k);
          i += k;
          continue;
        }
        // The common case first: a three-byte character of the BMP's Japanese blocks.
        if (p[i] >= 0xE1 && p[i] <= 0xEF && p[i] != 0xED && i + 2 < n && cont(p[i + 1]) &&
            cont(p[i + 2])) {
          const uint32_t u = (p[i] & 0x0Fu) << 12 | (p[i + 1] & 0x3Fu) << 6 | (p[i + 2] & 0x3Fu);
          const uint16_t c = table[u];
          sink.put(c ? c : kNoCp932, i);
          i += 3;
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
    }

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
        if (sink.from == nullptr) {
          i += euc_common(p + i, n - i, sink.dst);
          if (i >= n) break;
        }
        unsigned b = p[i];
        if (b < 0x80) {
          const size_t k = ascii_run(p + i, n - i);
          sink.copy(p, i, k);
          i += k;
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

    case TextCode::jis: {
      // An escape (or shift) belongs to the character after it: a line's bytes then begin
      // with the escapes that set up its first character.
      size_t esc_at = SIZE_MAX;
      auto put = [&](unsigned c, size_t at) {
        sink.put(c, esc_at < at ? esc_at : at);
        esc_at = SIZE_MAX;
      };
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
            if (esc_at == SIZE_MAX) esc_at = i;
            i += len;
            continue;
          }
          put(b, i);
          i++;
          continue;
        }
        if (b == 0x0E || b == 0x0F) {  // shift out to the kana and back
          jis_set_ = b == 0x0E ? 2 : 0;
          if (esc_at == SIZE_MAX) esc_at = i;
          i++;
          continue;
        }
        if (b >= 0x80) {
          put(kBadBytes, i);
          i++;
          continue;
        }
        if (jis_set_ == 0 || !jis_byte(b)) {
          put(b, i);
          i++;
          continue;
        }
        if (jis_set_ == 2) {
          put(b <= 0x5F ? b + 0x80 : kBadBytes, i);
          i++;
          continue;
        }
        if (i + 1 >= n && !last) return i;
        if (i + 1 >= n || !jis_byte(p[i + 1])) {
          put(kBadBytes, i);
          i++;
          continue;
        }
        uint16_t c = jis_set_ == 1   ? cp932_of_jis(b - 0x20, p[i + 1] - 0x20u)
                     : jis_set_ == 3 ? cp932_of_ss3(b | 0x80, p[i + 1] | 0x80u)
                                     : 0;
        put(c ? c : kNoCp932, i);
        i += 2;
      }
      return n;
    }
  }
  return n;
}
