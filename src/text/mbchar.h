// One Shift-JIS character (mbchar), the byte-type table, the string cursor and the character
// classes on which word boundaries and class escapes rest.
#pragma once

#include <cstdint>

// A single byte is its own value; a double-byte character is lead * 256 + trail; a half-width
// kana joined with its voiced or semi-voiced mark is kana * 256 + mark.
using mbchar = uint16_t;

// sjis_ctype bits.
enum : uint8_t {
  SJ_HKANA = 0x01,  // half-width katakana 0xA6-0xDF
  SJ_HPUNCT = 0x02, // half-width katakana punctuation 0xA1-0xA5
  SJ_LEAD = 0x04,   // lead byte of a double-byte character
  SJ_TRAIL = 0x08,  // may be a trail byte
};
extern const uint8_t sjis_ctype[256];

inline bool is_lead(unsigned char b) { return sjis_ctype[b] & SJ_LEAD; }
inline bool is_trail(unsigned char b) { return sjis_ctype[b] & SJ_TRAIL; }
// 0xA1-0xDF: a byte that may take a voiced or semi-voiced mark after it.
inline bool is_hkana_byte(unsigned char b) { return sjis_ctype[b] & (SJ_HKANA | SJ_HPUNCT); }

// Names and paths: a lead byte pairs only with a real trail byte. A stray lead byte (text that
// is not Shift-JIS) then stands alone, so it never swallows a separator, a dot, a wildcard or
// the terminator. s[1] must be readable (a NUL-terminated string is enough).
inline bool mb_pairs(const unsigned char* s) { return is_lead(s[0]) && is_trail(s[1]); }
inline bool mb_pairs(const char* s) { return mb_pairs(reinterpret_cast<const unsigned char*>(s)); }

// The text-line decoding rule: how the wideline splits a line into characters. The mapping of
// matches back to bytes and the replacement's character steps must split it the same way.
// A byte 0x81-0x9F or 0xE0-0xFF takes the next byte with it, whatever that is; a byte
// 0xA0-0xDF takes the next one when it is a voiced or semi-voiced mark; any other byte is a
// character of its own.
// They take byte values as unsigned, so that a decoder's own tests of the same byte fold into
// theirs.
constexpr bool wline_double(unsigned b) { return b <= 0x9F ? b >= 0x81 : b >= 0xE0; }
constexpr bool wline_kana(unsigned b) { return b >= 0xA0 && b <= 0xDF; }
constexpr bool is_kana_mark(unsigned b) { return b == 0xDE || b == 0xDF; }

// The byte-line rule of byte mode: lead bytes take the next byte with them, and only the pairs
// led by 0x81-0x9F are folded under -i and -j (a result up to 0xFF becomes one byte); every
// other byte is copied as it is. The folded copy and the mapping of its matches back to the
// line must agree on it. bline_pair is is_lead spelt out for the hot loops (the text tests hold
// the two together).
constexpr bool bline_folds(unsigned b) { return b >= 0x81 && b <= 0x9F; }
constexpr bool bline_pair(unsigned b) { return bline_folds(b) || (b >= 0xE0 && b <= 0xFC); }

// Full-width forms of the characters that patterns and option words give a meaning.
constexpr mbchar Z_SPACE = 0x8140, Z_TOUTEN = 0x8141, Z_COMMA = 0x8143, Z_DOT = 0x8144,
                 Z_QUEST = 0x8148, Z_EXCL = 0x8149, Z_BACKQUOTE = 0x814D, Z_CARET = 0x814F,
                 Z_SLASH = 0x815E, Z_APOS = 0x8166, Z_LBRACKET = 0x816D, Z_RBRACKET = 0x816E,
                 Z_RBRACE = 0x8170, Z_PLUS = 0x817B, Z_MINUS = 0x817C, Z_GT = 0x8184,
                 Z_YEN = 0x818F, Z_DOLLAR = 0x8190, Z_HASH = 0x8194, Z_AMP = 0x8195,
                 Z_STAR = 0x8196, Z_AT = 0x8197;

// A walk over a NUL-terminated string it does not own.
struct mbcursor {
  const unsigned char* start;
  const unsigned char* cur;
  uint16_t lastlen;  // bytes of the last advancing read; 0 = no step back possible
};

// Null (and nothing done) when either argument is null.
mbcursor* mbc_init(mbcursor* c, const char* s);
// The character at the cursor, 0 at the end; advance != 0 moves past it.
mbchar mbc_getc(mbcursor* c, int advance);
// Undoes the last advancing read: 0, or -1 when there is none (or c is null).
int mbc_ungetc(mbcursor* c);
// 1 at the terminating NUL, 0 before it, -1 for a null cursor.
int mbc_eos(const mbcursor* c);

// Character classes: exactly one value for every mbchar (0 for the line-ending characters).
enum : uint16_t {
  CT_CTRL = 0x001,
  CT_HSYM = 0x002,
  CT_HALPHA = 0x004,
  CT_HDIGIT = 0x008,
  CT_HKANA = 0x010,
  CT_HIRA = 0x020,
  CT_KATA = 0x040,
  CT_ZALPHA = 0x080,
  CT_ZDIGIT = 0x100,
  CT_ZSYM = 0x200,
  CT_KANJI = 0x400,
};

// Classes of the single bytes 0x00-0xDF.
extern const uint16_t mb_sbctype[0xE0];

// Called for every character of every candidate match, hence inline: one look-up for single
// bytes, a few range tests for double-byte codes.
inline uint16_t mbctype(mbchar c) {
  if (c < 0xE0) return mb_sbctype[c];
  if (c <= 0xFF) return CT_HSYM;
  // The two stand-ins of decoded text (text/jcode.h) belong to no class.
  if (c >= 0xE000) return (c | 1) == 0xEB41 ? 0 : CT_KANJI;
  if (c >= 0xA000) return CT_HKANA;  // kana joined with its mark
  if (c >= 0x889F) return CT_KANJI;
  if (c < 0x8140 || c > 0x8640) return CT_ZSYM;
  if (c < 0x8200) {
    if (c == 0x8140) return CT_CTRL;
    if (c == 0x815B) return CT_KATA;
    if (c >= 0x8152 && c <= 0x815A) return CT_KANJI;
    return CT_ZSYM;
  }
  if (c < 0x8300) {
    if (c >= 0x829F && c <= 0x82F1) return CT_HIRA;
    if (c >= 0x8260 && c <= 0x829A) return CT_ZALPHA;
    if (c >= 0x824F && c <= 0x8258) return CT_ZDIGIT;
    return CT_ZSYM;
  }
  if (c < 0x8400) return (c >= 0x8340 && c <= 0x8396) ? CT_KATA : CT_ZSYM;
  if (c >= 0x8500 && c < 0x8600) {
    if ((c >= 0x8560 && c <= 0x8579) || (c >= 0x8581 && c <= 0x859A)) return CT_ZALPHA;
    if (c >= 0x854F && c <= 0x8558) return CT_ZDIGIT;
    return CT_ZSYM;
  }
  return c == 0x8640 ? CT_CTRL : CT_ZSYM;
}
