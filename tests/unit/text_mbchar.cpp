#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/convert.h"
#include "text/mbchar.h"

namespace {

struct Range {
  unsigned lo, hi, value;
};

// Ranges in ascending order that must cover [0, end) without gaps.
void expect_partition(const std::vector<Range>& ranges, unsigned end,
                      unsigned (*fn)(unsigned), const char* what) {
  unsigned next = 0;
  for (const Range& r : ranges) {
    ASSERT_EQ(r.lo, next) << what << ": gap in the test's own ranges";
    for (unsigned c = r.lo; c <= r.hi; c++) {
      ASSERT_EQ(fn(c), r.value) << what << " of 0x" << std::hex << c;
    }
    next = r.hi + 1;
  }
  ASSERT_EQ(next, end);
}

TEST(Mbchar, ByteTypeTable) {
  const std::vector<Range> ranges = {
      {0x00, 0x3F, 0x00}, {0x40, 0x7E, 0x08}, {0x7F, 0x7F, 0x00}, {0x80, 0x80, 0x08},
      {0x81, 0x9F, 0x0C}, {0xA0, 0xA0, 0x08}, {0xA1, 0xA5, 0x0A}, {0xA6, 0xDF, 0x09},
      {0xE0, 0xFC, 0x0C}, {0xFD, 0xFF, 0x00},
  };
  expect_partition(ranges, 0x100, [](unsigned b) -> unsigned { return sjis_ctype[b]; },
                   "sjis_ctype");
}

// The full-width specials that patterns and options know are the ones -j folds to half width.
TEST(Mbchar, FullWidthSpecialsMatchTheConversions) {
  const struct {
    mbchar half, full;
  } pairs[] = {
      {' ', Z_SPACE},     {',', Z_COMMA},   {'.', Z_DOT},      {'?', Z_QUEST},
      {'!', Z_EXCL},      {'`', Z_BACKQUOTE}, {'^', Z_CARET},  {'/', Z_SLASH},
      {'\'', Z_APOS},     {'[', Z_LBRACKET}, {']', Z_RBRACKET}, {'}', Z_RBRACE},
      {'+', Z_PLUS},      {'-', Z_MINUS},   {'>', Z_GT},       {'\\', Z_YEN},
      {'$', Z_DOLLAR},    {'#', Z_HASH},    {'&', Z_AMP},      {'*', Z_STAR},
      {'@', Z_AT},        {0xA4, Z_TOUTEN},
  };
  for (const auto& p : pairs) EXPECT_EQ(mb_tohalf(p.full), p.half) << std::hex << p.full;
}

// The byte line pairs exactly the lead bytes of the table; the wideline pairs them and
// 0xFD-0xFF too.
TEST(Mbchar, DecodingRulesAgreeWithTheTable) {
  for (unsigned b = 0; b < 256; b++) {
    EXPECT_EQ(bline_pair(b), is_lead(static_cast<unsigned char>(b))) << std::hex << b;
    EXPECT_EQ(wline_double(b), is_lead(static_cast<unsigned char>(b)) || b >= 0xFD) << std::hex << b;
  }
}

TEST(Mbchar, ClassOfEveryCode) {
  const std::vector<Range> ranges = {
      {0x00, 0x00, 0},           {0x01, 0x09, CT_CTRL},       {0x0A, 0x0A, 0},
      {0x0B, 0x0C, CT_CTRL},     {0x0D, 0x0D, 0},             {0x0E, 0x19, CT_CTRL},
      {0x1A, 0x1A, 0},           {0x1B, 0x20, CT_CTRL},       {0x21, 0x2F, CT_HSYM},
      {0x30, 0x39, CT_HDIGIT},   {0x3A, 0x40, CT_HSYM},       {0x41, 0x5A, CT_HALPHA},
      {0x5B, 0x60, CT_HSYM},     {0x61, 0x7A, CT_HALPHA},     {0x7B, 0xA5, CT_HSYM},
      {0xA6, 0xDF, CT_HKANA},    {0xE0, 0xFF, CT_HSYM},       {0x100, 0x813F, CT_ZSYM},
      {0x8140, 0x8140, CT_CTRL}, {0x8141, 0x8151, CT_ZSYM},   {0x8152, 0x815A, CT_KANJI},
      {0x815B, 0x815B, CT_KATA}, {0x815C, 0x824E, CT_ZSYM},   {0x824F, 0x8258, CT_ZDIGIT},
      {0x8259, 0x825F, CT_ZSYM}, {0x8260, 0x829A, CT_ZALPHA}, {0x829B, 0x829E, CT_ZSYM},
      {0x829F, 0x82F1, CT_HIRA}, {0x82F2, 0x833F, CT_ZSYM},   {0x8340, 0x8396, CT_KATA},
      {0x8397, 0x854E, CT_ZSYM}, {0x854F, 0x8558, CT_ZDIGIT}, {0x8559, 0x855F, CT_ZSYM},
      {0x8560, 0x8579, CT_ZALPHA}, {0x857A, 0x8580, CT_ZSYM}, {0x8581, 0x859A, CT_ZALPHA},
      {0x859B, 0x863F, CT_ZSYM}, {0x8640, 0x8640, CT_CTRL},   {0x8641, 0x889E, CT_ZSYM},
      {0x889F, 0x9FFF, CT_KANJI}, {0xA000, 0xDFFF, CT_HKANA}, {0xE000, 0xEB3F, CT_KANJI},
      // The stand-ins of decoded text for what CP932 cannot hold.
      {0xEB40, 0xEB41, 0}, {0xEB42, 0xFFFF, CT_KANJI},
  };
  expect_partition(ranges, 0x10000, [](unsigned c) -> unsigned { return mbctype(c); },
                   "mbctype");
}

// Reads a whole string with advancing reads.
std::vector<mbchar> read_all(const std::string& s) {
  mbcursor c;
  mbc_init(&c, s.c_str());
  std::vector<mbchar> out;
  for (mbchar ch; (ch = mbc_getc(&c, 1)) != 0;) out.push_back(ch);
  return out;
}

TEST(Mbchar, ReadingRule) {
  struct Case {
    const char* bytes;
    std::vector<mbchar> chars;
  } cases[] = {
      {"", {}},
      {"ab", {'a', 'b'}},
      {"\x82\xA0", {0x82A0}},                     // あ
      {"\x81\x40z", {0x8140, 'z'}},               // full-width space
      {"\xE0\x40\xFC\xFC", {0xE040, 0xFCFC}},     // last lead byte
      {"\x81\x01", {0x8101}},                     // any non-zero trail byte
      {"\x82", {}},                               // lone lead byte before the NUL
      {"a\x82", {'a'}},
      {"\xB6\xDE", {0xB6DE}},                     // ｶﾞ
      {"\xB1\xDE", {0xB1, 0xDE}},                 // ｱﾞ stays two
      {"\xCA\xDF", {0xCADF}},                     // ﾊﾟ
      {"\xB6\xDF", {0xB6, 0xDF}},                 // ｶﾟ stays two
      {"\xB3\xDE\xC4\xDE\xCE\xDF", {0xB3DE, 0xC4DE, 0xCEDF}},
      {"\xB5\xDE\xC5\xDE\xC9\xDE\xCF\xDF", {0xB5, 0xDE, 0xC5, 0xDE, 0xC9, 0xDE, 0xCF, 0xDF}},
      {"\xDE\xDE", {0xDE, 0xDE}},
      {"\xA0\xDE\xFD\xFE\xFF", {0xA0, 0xDE, 0xFD, 0xFE, 0xFF}},  // not lead bytes here
      {"\x85\x60\x86\x40", {0x8560, 0x8640}},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(read_all(k.bytes), k.chars) << "bytes: " << testing::PrintToString(k.bytes);
  }
}

// The cursor joins a half-width kana with its mark exactly where a full-width voiced or
// semi-voiced katakana exists, which is where mb_tofull has a rule for the pair.
TEST(Mbchar, JoinsExactlyTheVoicedKana) {
  for (unsigned b = 0xA1; b <= 0xDF; b++) {
    for (unsigned mark : {0xDEu, 0xDFu}) {
      const char s[3] = {static_cast<char>(b), static_cast<char>(mark), 0};
      mbchar pair = static_cast<mbchar>(b << 8 | mark);
      bool joined = read_all(s).size() == 1;
      EXPECT_EQ(joined, mb_tofull(pair) != pair) << std::hex << pair;
      if (joined) {
        EXPECT_EQ(read_all(s)[0], pair);
      }
    }
  }
}

TEST(Mbchar, PeekAndStepBack) {
  mbcursor c;
  const char* s = "a\x82\xA0" "b";
  ASSERT_EQ(mbc_init(&c, s), &c);
  EXPECT_EQ(mbc_ungetc(&c), -1);  // nothing read yet
  EXPECT_EQ(mbc_getc(&c, 1), 'a');
  EXPECT_EQ(c.lastlen, 1);
  EXPECT_EQ(mbc_getc(&c, 0), 0x82A0);  // a peek moves nothing
  EXPECT_EQ(c.lastlen, 1);
  EXPECT_EQ(mbc_ungetc(&c), 0);  // so this undoes the "a"
  EXPECT_EQ(mbc_getc(&c, 1), 'a');
  EXPECT_EQ(mbc_getc(&c, 1), 0x82A0);
  EXPECT_EQ(c.lastlen, 2);
  EXPECT_EQ(mbc_ungetc(&c), 0);
  EXPECT_EQ(mbc_ungetc(&c), -1);  // only once in a row
  EXPECT_EQ(mbc_getc(&c, 1), 0x82A0);
  EXPECT_EQ(mbc_eos(&c), 0);
  EXPECT_EQ(mbc_getc(&c, 1), 'b');
  EXPECT_EQ(mbc_eos(&c), 1);
  // At the end reads stay at 0 and leave nothing to step back over.
  EXPECT_EQ(mbc_getc(&c, 1), 0);
  EXPECT_EQ(mbc_getc(&c, 1), 0);
  EXPECT_EQ(c.cur, reinterpret_cast<const unsigned char*>(s) + 4);
  EXPECT_EQ(mbc_ungetc(&c), -1);
  EXPECT_EQ(c.start, reinterpret_cast<const unsigned char*>(s));
  // Re-initialising starts over.
  mbc_init(&c, s);
  EXPECT_EQ(mbc_getc(&c, 1), 'a');
}

TEST(Mbchar, LoneLeadByteIsTheEnd) {
  mbcursor c;
  mbc_init(&c, "\x82");
  EXPECT_EQ(mbc_getc(&c, 1), 0);
  EXPECT_EQ(c.lastlen, 0);
  EXPECT_EQ(mbc_ungetc(&c), -1);
  EXPECT_EQ(mbc_eos(&c), 0);  // the cursor stands on the lead byte, not the NUL
}

TEST(Mbchar, NullArguments) {
  mbcursor c{};
  EXPECT_EQ(mbc_init(nullptr, "x"), nullptr);
  EXPECT_EQ(mbc_init(&c, nullptr), nullptr);
  EXPECT_EQ(c.cur, nullptr);  // left untouched
  EXPECT_EQ(mbc_getc(nullptr, 1), 0);
  EXPECT_EQ(mbc_ungetc(nullptr), -1);
  EXPECT_EQ(mbc_eos(nullptr), -1);
}

}  // namespace
