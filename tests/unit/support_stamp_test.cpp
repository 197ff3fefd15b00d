// DOS time stamps and their text form.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "support/stamp.h"

namespace {

dosstamp make_stamp(unsigned y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s) {
  return ((y - 1980) << 9 | mo << 5 | d) << 16 | (h << 11 | mi << 5 | s / 2);
}

TEST(Stamp, TextAndParse) {
  struct Case {
    dosstamp stamp;
    const char* text;
  } cases[] = {
      {0x1E854C21, "1995-04-05  9:33:02"},
      {make_stamp(1995, 4, 5, 9, 3, 6), "1995-04-05  9:03:06"},
      {make_stamp(1980, 1, 1, 0, 0, 0), "1980-01-01  0:00:00"},
      {make_stamp(2107, 12, 31, 23, 59, 58), "2107-12-31 23:59:58"},
      {make_stamp(2024, 2, 29, 10, 0, 0), "2024-02-29 10:00:00"},
      {0, "1980-00-00  0:00:00"},
      // Fields a DOS clock never writes still print in their widths.
      {0xFFFFFFFF, "2107-15-31 31:63:62"},
  };
  for (const Case& k : cases) {
    const char* text = stamp_text(k.stamp);
    EXPECT_STREQ(text, k.text);
    EXPECT_EQ(std::strlen(text), kStampTextSize - 1);
    char field[kStampTextSize];
    std::memset(field, 'x', sizeof field);
    stamp_text(k.stamp, field);
    EXPECT_STREQ(field, k.text);
    EXPECT_EQ(stamp_parse(k.text), k.stamp) << k.text;
  }
}

// Two threads that format stamps at once each read their own text.
TEST(StampThreads, EachThreadReadsItsOwnText) {
  const dosstamp stamps[2] = {make_stamp(1995, 4, 5, 9, 3, 6), make_stamp(2024, 2, 29, 10, 0, 0)};
  const char* const texts[2] = {"1995-04-05  9:03:06", "2024-02-29 10:00:00"};
  int wrong[2] = {0, 0};
  auto run = [&](int k) {
    for (int i = 0; i < 20000; i++) {
      char field[kStampTextSize];
      stamp_text(stamps[k], field);
      if (std::strcmp(stamp_text(stamps[k]), texts[k]) != 0 || std::strcmp(field, texts[k]) != 0)
        wrong[k]++;
    }
  };
  std::thread a(run, 0), b(run, 1);
  a.join();
  b.join();
  EXPECT_EQ(wrong[0], 0);
  EXPECT_EQ(wrong[1], 0);
}

TEST(Stamp, ParseMasksAndRounds) {
  struct Case {
    const char* text;
    dosstamp stamp;
  } cases[] = {
      {"1995-04-05  9:33:03", 0x1E854C21},                         // odd seconds round down
      {"2108-01-01  0:00:00", make_stamp(1980, 1, 1, 0, 0, 0)},    // year modulo 128
      {"1995-17-05  9:33:02", make_stamp(1995, 1, 5, 9, 33, 2)},   // month to 4 bits
      {"1995-04-05 33:33:02", make_stamp(1995, 4, 5, 1, 33, 2)},   // hour to 5 bits
      {"1995-04-05  9:65:02", make_stamp(1995, 4, 5, 9, 1, 2)},    // minute to 6 bits
      {"1995-04-05  9:33:66", make_stamp(1995, 4, 5, 9, 33, 2)},   // second / 2 to 5 bits
  };
  for (const Case& k : cases) EXPECT_EQ(stamp_parse(k.text), k.stamp) << k.text;
  // A text cut short keeps the fields it has.
  EXPECT_EQ(stamp_parse("1995-04-05") >> 16, make_stamp(1995, 4, 5, 0, 0, 0) >> 16);
  EXPECT_EQ(stamp_parse("") & 0xFFFF, 0u);
}

}  // namespace
