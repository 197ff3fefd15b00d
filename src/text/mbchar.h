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

struct mbcursor {
  const unsigned char* start;
  const unsigned char* cur;
  uint16_t lastlen;
};

mbcursor* mbc_init(mbcursor* c, const char* s);
mbchar mbc_getc(mbcursor* c, int advance);
int mbc_ungetc(mbcursor* c);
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
uint16_t mbctype(mbchar c);
