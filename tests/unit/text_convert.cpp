#include <gtest/gtest.h>

#include <iconv.h>

#include <string>
#include <vector>

#include "text/ascii.h"
#include "text/convert.h"
#include "text/mbchar.h"

namespace {

using Fn = mbchar (*)(mbchar);

// A run of codes lo..hi mapped in order onto to, to + 1, ...
struct Shift {
  unsigned lo, hi, to;
};

// Checks every code: inside a shift it maps along, inside a skipped range it is left to other
// tests, everywhere else it is unchanged.
void expect_shifts(Fn fn, const char* name, const std::vector<Shift>& shifts,
                   const std::vector<Shift>& skipped = {}) {
  for (unsigned c = 0; c <= 0xFFFF; c++) {
    bool skip = false;
    for (const Shift& s : skipped) skip |= c >= s.lo && c <= s.hi;
    if (skip) continue;
    unsigned want = c;
    for (const Shift& s : shifts) {
      if (c >= s.lo && c <= s.hi) want = s.to + (c - s.lo);
    }
    ASSERT_EQ(fn(static_cast<mbchar>(c)), want) << name << " of 0x" << std::hex << c;
  }
}

TEST(Convert, Case) {
  expect_shifts(mb_tolower, "mb_tolower",
                {{0x41, 0x5A, 0x61}, {0x8260, 0x8279, 0x8281}, {0x8560, 0x8579, 0x8281}});
  expect_shifts(mb_toupper, "mb_toupper",
                {{0x61, 0x7A, 0x41}, {0x8281, 0x829A, 0x8260}, {0x8581, 0x859A, 0x8260}});
}

// The byte fold of names, keys and options: A-Z and nothing else, whatever the value.
TEST(Convert, AsciiLower) {
  expect_shifts([](mbchar c) { return static_cast<mbchar>(ascii_lower(c)); }, "ascii_lower",
                {{0x41, 0x5A, 0x61}});
  for (unsigned c = 0; c <= 0xFFFF; c++)
    EXPECT_EQ(ascii_alpha(c), (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) << c;
}

TEST(Convert, OptionFold) {
  expect_shifts(mb_optfold, "mb_optfold",
                {{0x41, 0x5A, 0x61},
                 {0x824F, 0x8258, 0x30},
                 {0x854F, 0x8558, 0x30},
                 {0x8260, 0x8280, 0x61},
                 {0x8281, 0x829A, 0x61},
                 {0x8560, 0x8579, 0x61},
                 {0x8581, 0x859A, 0x61}});
}

TEST(Convert, Tokata) {
  expect_shifts(mb_tokata, "mb_tokata", {{0x829F, 0x82DD, 0x8340}, {0x82DE, 0x82F1, 0x8380}});
}

TEST(Convert, TohalfRanges) {
  // The two tables are checked below.
  expect_shifts(mb_tohalf, "mb_tohalf",
                {{0x824F, 0x8258, 0x30},
                 {0x8260, 0x8279, 0x41},
                 {0x8281, 0x829A, 0x61},
                 {0x853F, 0x857D, 0x20},
                 {0x8581, 0x859E, 0x61},
                 {0x859F, 0x85DD, 0xA1},
                 {0x8640, 0x8640, 0x20}},
                {{0x8140, 0x8197, 0}, {0x8340, 0x8396, 0}});
}

TEST(Convert, TohalfSymbols) {
  // Every code of 0x8140-0x8197 that has a half-width form; the others stay unchanged.
  const std::vector<std::pair<mbchar, mbchar>> forms = {
      {0x8140, 0x20}, {0x8141, 0xA4}, {0x8142, 0xA1}, {0x8143, 0x2C}, {0x8144, 0x2E},
      {0x8145, 0xA5}, {0x8146, 0x3A}, {0x8147, 0x3B}, {0x8148, 0x3F}, {0x8149, 0x21},
      {0x814A, 0xDE}, {0x814B, 0xDF}, {0x814D, 0x60}, {0x814F, 0x5E}, {0x8150, 0x7E},
      {0x8151, 0x5F}, {0x815B, 0xB0}, {0x815E, 0x2F}, {0x8162, 0x7C}, {0x8165, 0x27},
      {0x8166, 0x27}, {0x8167, 0x22}, {0x8168, 0x22}, {0x8169, 0x28}, {0x816A, 0x29},
      {0x816B, 0x5B}, {0x816C, 0x5D}, {0x816D, 0x5B}, {0x816E, 0x5D}, {0x816F, 0x7B},
      {0x8170, 0x7D}, {0x8171, 0x3C}, {0x8172, 0x3E}, {0x8173, 0x3C}, {0x8174, 0x3E},
      {0x8175, 0xA2}, {0x8176, 0xA3}, {0x8177, 0xA2}, {0x8178, 0xA3}, {0x8179, 0x5B},
      {0x817A, 0x5D}, {0x817B, 0x2B}, {0x817C, 0x2D}, {0x8181, 0x3D}, {0x8183, 0x3C},
      {0x8184, 0x3E}, {0x818B, 0xDF}, {0x818F, 0x5C}, {0x8190, 0x24}, {0x8193, 0x25},
      {0x8194, 0x23}, {0x8195, 0x26}, {0x8196, 0x2A}, {0x8197, 0x40},
  };
  for (unsigned c = 0x8140; c <= 0x8197; c++) {
    mbchar want = static_cast<mbchar>(c);
    for (auto [code, half] : forms) {
      if (code == c) want = half;
    }
    EXPECT_EQ(mb_tohalf(static_cast<mbchar>(c)), want) << std::hex << c;
  }
}

// Spot checks of each table and of the edge cases named for the conversions.
TEST(Convert, Cases) {
  struct Case {
    Fn fn;
    const char* name;
    mbchar in, out;
  } cases[] = {
      {mb_tolower, "tolower", 0x8560, 0x8281},
      {mb_tolower, "tolower", 0x8581, 0x8581},
      {mb_toupper, "toupper", 0x8581, 0x8260},
      {mb_tohalf, "tohalf", 0x8341, 0xB1},    // ア
      {mb_tohalf, "tohalf", 0x8393, 0xDD},    // ン
      {mb_tohalf, "tohalf", 0x834B, 0xB6DE},  // ガ
      {mb_tohalf, "tohalf", 0x8370, 0xCADF},  // パ
      {mb_tohalf, "tohalf", 0x837C, 0xCEDF},  // ポ
      {mb_tohalf, "tohalf", 0x8394, 0xB3DE},  // ヴ
      {mb_tohalf, "tohalf", 0x8340, 0xA7},    // ァ
      {mb_tohalf, "tohalf", 0x8362, 0xAF},    // ッ
      {mb_tohalf, "tohalf", 0x8383, 0xAC},    // ャ
      {mb_tohalf, "tohalf", 0x8387, 0xAE},    // ョ
      {mb_tohalf, "tohalf", 0x838E, 0xDC},    // ヮ
      {mb_tohalf, "tohalf", 0x838F, 0xDC},    // ワ
      {mb_tohalf, "tohalf", 0x8390, 0xB2},    // ヰ
      {mb_tohalf, "tohalf", 0x8391, 0xB4},    // ヱ
      {mb_tohalf, "tohalf", 0x8392, 0xA6},    // ヲ
      {mb_tohalf, "tohalf", 0x8395, 0xB6},    // ヵ
      {mb_tohalf, "tohalf", 0x8396, 0xB9},    // ヶ
      {mb_tohalf, "tohalf", 0x837F, 0x837F},  // no character: left as it is
      {mb_tohalf, "tohalf", 0x816B, '['},     // 〔
      {mb_tohalf, "tohalf", 0x816D, '['},     // ［
      {mb_tohalf, "tohalf", 0x814D, '`'},
      {mb_tohalf, "tohalf", 0x8640, ' '},
      {mb_tohalf, "tohalf", 0x8140, ' '},
      {mb_tohalf, "tohalf", 0x82A0, 0x82A0},  // あ
      {mb_tohalf, "tohalf", 0x889F, 0x889F},  // 亜
      {mb_tohalf, "tohalf", 0xB6DE, 0xB6DE},
      {mb_tofull, "tofull", 0x1F, 0x1F},
      {mb_tofull, "tofull", ' ', 0x8140},
      {mb_tofull, "tofull", '@', 0x8197},
      {mb_tofull, "tofull", 'A', 0x8260},
      {mb_tofull, "tofull", 'Z', 0x8279},
      {mb_tofull, "tofull", 'a', 0x8281},
      {mb_tofull, "tofull", 'z', 0x829A},
      {mb_tofull, "tofull", '[', 0x816D},
      {mb_tofull, "tofull", '~', 0x8150},
      {mb_tofull, "tofull", '`', '`'},
      {mb_tofull, "tofull", 0x7F, 0x7F},
      {mb_tofull, "tofull", 0xA0, 0xA0},
      {mb_tofull, "tofull", 0xA1, 0x8142},  // ｡
      {mb_tofull, "tofull", 0xA6, 0x8392},  // ｦ
      {mb_tofull, "tofull", 0xB1, 0x8341},  // ｱ
      {mb_tofull, "tofull", 0xB6, 0x834A},  // ｶ
      {mb_tofull, "tofull", 0xC2, 0x8363},  // ﾂ
      {mb_tofull, "tofull", 0xCA, 0x836E},  // ﾊ
      {mb_tofull, "tofull", 0xDC, 0x838F},  // ﾜ
      {mb_tofull, "tofull", 0xDD, 0x8393},  // ﾝ
      {mb_tofull, "tofull", 0xDE, 0x818D},  // ﾞ
      {mb_tofull, "tofull", 0xDF, 0x818B},  // ﾟ
      {mb_tofull, "tofull", 0xE0, 0xE0},
      {mb_tofull, "tofull", 0xB3DE, 0x8394},  // ｳﾞ
      {mb_tofull, "tofull", 0xB6DE, 0x834B},  // ｶﾞ
      {mb_tofull, "tofull", 0xC4DE, 0x8368},  // ﾄﾞ
      {mb_tofull, "tofull", 0xCADE, 0x836F},  // ﾊﾞ
      {mb_tofull, "tofull", 0xCEDE, 0x837B},  // ﾎﾞ
      {mb_tofull, "tofull", 0xCADF, 0x8370},  // ﾊﾟ
      {mb_tofull, "tofull", 0xCEDF, 0x837C},  // ﾎﾟ
      {mb_tofull, "tofull", 0xB1DE, 0xB1DE},  // ｱﾞ
      {mb_tofull, "tofull", 0xB6DF, 0xB6DF},  // ｶﾟ
      {mb_tofull, "tofull", 0xC5DE, 0xC5DE},  // ﾅﾞ
      {mb_tofull, "tofull", 0x8341, 0x8341},
      {mb_tohira, "tohira", 0x8394, 0x8394},  // ヴ
      {mb_tohira, "tohira", 0xB3DE, 0xB3DE},  // ｳﾞ
      {mb_tohira, "tohira", 0x8340, 0x829F},  // ァ
      {mb_tohira, "tohira", 0x837E, 0x82DD},  // ミ
      {mb_tohira, "tohira", 0x8380, 0x82DE},  // ム
      {mb_tohira, "tohira", 0x8393, 0x82F1},  // ン
      {mb_tohira, "tohira", 0x8395, 0x8395},  // ヵ
      {mb_tohira, "tohira", 0x8396, 0x8396},  // ヶ
      {mb_tohira, "tohira", 0x815B, 0x815B},  // ー
      {mb_tohira, "tohira", 0xB6DE, 0x82AA},  // ｶﾞ → が
      {mb_tohira, "tohira", 0xCADF, 0x82CF},  // ﾊﾟ → ぱ
      {mb_tohira, "tohira", 0xB1, 0x82A0},    // ｱ → あ
      {mb_tohira, "tohira", 0xA6, 0x82F0},    // ｦ → を
      {mb_tohira, "tohira", 0xB0, 0x815B},    // ｰ → ー
      {mb_tohira, "tohira", 0xDE, 0x818D},    // ﾞ → ″
      {mb_tohira, "tohira", 0xA1, 0xA1},      // ｡ is no kana
      {mb_tohira, "tohira", 0x82A0, 0x82A0},
      {mb_tohira, "tohira", 'A', 'A'},
      {mb_tokata, "tokata", 0x829F, 0x8340},  // ぁ
      {mb_tokata, "tokata", 0x82F1, 0x8393},  // ん
      {mb_optfold, "optfold", 0x826E, 'o'},   // Ｏ
      {mb_optfold, "optfold", 0x828F, 'o'},   // ｏ
      {mb_optfold, "optfold", 'O', 'o'},
      {mb_optfold, "optfold", 0x8254, '5'},   // ５
      {mb_optfold, "optfold", 0x8280, 0x81},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(k.fn(k.in), k.out) << k.name << " of 0x" << std::hex << k.in;
  }
}

TEST(Convert, Hexval) {
  struct Range {
    unsigned lo, hi;
    int first;
  };
  const std::vector<Range> digits = {
      {'0', '9', 0},          {'a', 'f', 10},         {'A', 'F', 10},
      {0x824F, 0x8258, 0},    {0x854F, 0x8558, 0},    {0x8260, 0x8265, 10},
      {0x8281, 0x8286, 10},   {0x8560, 0x8565, 10},   {0x8581, 0x8586, 10},
  };
  for (unsigned c = 0; c <= 0xFFFF; c++) {
    int want = -1;
    for (const Range& r : digits) {
      if (c >= r.lo && c <= r.hi) want = r.first + static_cast<int>(c - r.lo);
    }
    ASSERT_EQ(mb_hexval(static_cast<mbchar>(c)), want) << std::hex << c;
  }
}

// Width conversion round trips: ASCII through full width, half-width kana through full width,
// full-width katakana through half width.
TEST(Convert, WidthRoundTrips) {
  for (mbchar c = 0x20; c <= 0x7E; c++) {
    if (c == '`') continue;
    mbchar full = mb_tofull(c);
    EXPECT_GT(full, 0xFF) << std::hex << c;
    EXPECT_EQ(mb_tohalf(full), c) << std::hex << c;
  }
  for (mbchar c = 0xA1; c <= 0xDF; c++) {
    if (c == 0xDE) continue;  // ″ has no half-width form
    EXPECT_EQ(mb_tohalf(mb_tofull(c)), c) << std::hex << c;
  }
  // Katakana without a half-width form of their own come back as the plain one.
  const std::vector<std::pair<mbchar, mbchar>> merged = {
      {0x838E, 0x838F}, {0x8390, 0x8343}, {0x8391, 0x8347}, {0x8395, 0x834A}, {0x8396, 0x8350},
  };
  for (mbchar k = 0x8340; k <= 0x8396; k++) {
    if (k == 0x837F) continue;
    mbchar half = mb_tohalf(k);
    EXPECT_EQ(mbctype(half), CT_HKANA) << std::hex << k;
    mbchar want = k;
    for (auto [from, to] : merged) {
      if (from == k) want = to;
    }
    EXPECT_EQ(mb_tofull(half), want) << std::hex << k;
  }
}

// Unicode code point of a Shift-JIS character, by the C library's converter.
unsigned unicode_of(mbchar c) {
  iconv_t cd = iconv_open("UTF-32LE", "CP932");
  if (cd == reinterpret_cast<iconv_t>(-1)) return 0;
  char in[2];
  size_t inlen = 0;
  if (c > 0xFF) in[inlen++] = static_cast<char>(c >> 8);
  in[inlen++] = static_cast<char>(c & 0xFF);
  unsigned char out[4] = {};
  char* ip = in;
  char* op = reinterpret_cast<char*>(out);
  size_t outlen = sizeof out;
  size_t r = iconv(cd, &ip, &inlen, &op, &outlen);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1) || outlen != 0) return 0;
  return out[0] | out[1] << 8 | out[2] << 16 | static_cast<unsigned>(out[3]) << 24;
}

// In Unicode each katakana lies 0x60 above its hiragana: an oracle independent of the code
// arithmetic across the gap at 0x837F.
TEST(Convert, KanaKindsAgreeWithUnicode) {
  if (unicode_of(0x8341) != 0x30A2) GTEST_SKIP() << "no CP932 converter";
  for (mbchar k = 0x8340; k <= 0x8393; k++) {
    if (k == 0x837F) continue;
    mbchar h = mb_tohira(k);
    EXPECT_EQ(unicode_of(h) + 0x60, unicode_of(k)) << std::hex << k;
    EXPECT_EQ(mbctype(h), CT_HIRA) << std::hex << k;
    EXPECT_EQ(mb_tokata(h), k) << std::hex << k;
  }
}

}  // namespace
