// The harness's own conversions: a wrong sj() would make every byte comparison meaningless.
#include "harness.h"

namespace {
using e2e::sj;

TEST(Harness, ShiftJisConversion) {
  struct {
    const char* utf8;
    const char* cp932;
  } cases[] = {
      {"abc", "abc"},
      {"漢字", "\x8A\xBF\x8E\x9A"},
      {"ｶﾞ", "\xB6\xDE"},
      {"表", "\x95\x5C"},
      {"　", "\x81\x40"},
      {"a\x82\xA0z", "a\x82\xA0z"},  // raw bytes pass through
      {"▼\r\n", "\x81\xA5\r\n"},
  };
  for (auto& c : cases) EXPECT_EQ(sj(c.utf8), c.cp932) << c.utf8;
  EXPECT_EQ(e2e::show(sj("漢字 ｶﾞ\\")), "漢字 ｶﾞ\\\\");
  EXPECT_EQ(e2e::show("\x81"), "\\x81");
}

TEST(Harness, MasksElapsedTime) {
  EXPECT_EQ(e2e::mask(sj("x\t作業時間：1分20秒\r\n")), sj("x\t作業時間：*秒\r\n"));
}
}  // namespace
