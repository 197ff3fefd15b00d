// Mapping a reported match back to the bytes of the line as read.
#include <gtest/gtest.h>

#include <string>

#include "output/match_map.h"

namespace {

// Positions s and e count bytes of the folded line; offset and length count bytes of the line as
// read. -i keeps widths, but -j does not: ＡＢcd is searched as the one-byte ABcd, so 1 to 3 starts
// after the two bytes of Ａ and covers Ｂ and c, giving offset 2 and length 3. Voiced ガ becomes two
// half-width bytes and so shifts nothing. A range beyond the line is cut to its end, with length
// 0.
TEST(OutputMatchMap, ByteMode) {
  struct Case {
    const char* note;
    std::string line;
    unsigned s, e;
    bool fold_case, fold_width;
    unsigned offset, length;
  } cases[] = {
      {"plain", "abcdef\n", 2, 4, false, false, 2, 2},
      {"plain kanji", "漢字abc\n", 4, 5, false, false, 4, 1},
      {"-i keeps widths", "ＡＢc\n", 2, 4, true, false, 2, 2},
      {"-i single bytes", "ABCdef\n", 1, 3, true, false, 1, 2},
      {"-j full width folds to one byte", "ＡＢcd\n", 1, 3, false, true, 2, 3},
      {"-j match from the start", "ＡＢcd\n", 0, 2, false, true, 0, 4},
      {"-i -j", "ａＢc\n", 1, 3, true, true, 2, 3},
      {"-j kanji stays two", "漢Ａ\n", 2, 3, false, true, 2, 2},
      {"-j voiced kana becomes a pair", "ガA\n", 2, 3, false, true, 2, 1},
      {"-j lead 0xE0 stays two", "\xE0\x40Ｚ\n", 2, 3, false, true, 2, 2},
      {"-j half-width kana one byte", "ｱＡ\n", 1, 2, false, true, 1, 2},
      {"-j match takes the line end", "Ａ\r\n", 1, 3, false, true, 2, 2},
      {"empty match", "abc\n", 1, 1, false, false, 1, 0},
      {"stale range past the line", "abc\n", 9, 12, false, false, 4, 0},
      {"stale range past the line, -j", "Ａbc\n", 9, 12, false, true, 5, 0},
      {"end before start", "abc\n", 2, 1, false, false, 2, 0},
      {"lead byte at the very end", "a\x81", 1, 3, false, true, 1, 1},
  };
  for (const Case& c : cases) {
    ByteSpan b = map_byte_match(c.line.data(), static_cast<unsigned>(c.line.size()), c.s, c.e,
                                c.fold_case, c.fold_width);
    EXPECT_EQ(b.offset, c.offset) << c.note;
    EXPECT_EQ(b.length, c.length) << c.note;
  }
}

// Here s and e count characters, and no fold flags are passed. A half-width kana and its mark are
// one character: in aｶﾞ漢b, 1 to 3 is that pair and the kanji, four bytes from offset 1. An end
// past the line is cut back, so 2 to 9 on "ab\n" covers just the LF.
TEST(OutputMatchMap, CharacterMode) {
  struct Case {
    const char* note;
    std::string line;
    unsigned s, e;
    unsigned offset, length;
  } cases[] = {
      {"single bytes", "abcdef\n", 2, 4, 2, 2},
      {"kana pair and kanji", "aｶﾞ漢b\n", 1, 3, 1, 4},
      {"after the pair", "aｶﾞ漢b\n", 3, 4, 5, 1},
      {"kana without mark", "ｱA\n", 1, 2, 1, 1},
      {"lead 0xFF takes two", "\xFF\x41z\n", 1, 2, 2, 1},
      {"0x80 is one byte", "\x80z\n", 1, 2, 1, 1},
      {"up to the line end", "ab\r\n", 1, 4, 1, 3},
      {"past the line end", "ab\n", 2, 9, 2, 1},
      {"stale positions", "ab\n", 50, 60, 3, 0},
      {"mark at the very end", "a\xB1", 1, 2, 1, 1},
  };
  for (const Case& c : cases) {
    ByteSpan b = map_char_match(c.line.data(), static_cast<unsigned>(c.line.size()), c.s, c.e);
    EXPECT_EQ(b.offset, c.offset) << c.note;
    EXPECT_EQ(b.length, c.length) << c.note;
  }
}
}  // namespace
