/*
 * Checks the byte-level scans that work on a begin/end pointer pair: the line feed count, the
 * long-line search and the needle search. Expected values come from a plain loop or from
 * hand-counted offsets.
 */
#include <gtest/gtest.h>

#include <string>

#include "run/prefilter.h"

namespace {

TEST(Prefilter, CountsLineFeedsAtEveryAlignment) {
  std::string s;
  // Where i % 256 is 10 the cast also yields a line feed, so the expected count is taken from the
  // bytes themselves.
  for (int i = 0; i < 5000; i++) s += (i % 7 == 0 || i % 13 == 0) ? '\n' : static_cast<char>(i);
  for (size_t from : {0u, 1u, 5u, 15u, 17u}) {
    for (size_t to : {s.size(), s.size() - 1, s.size() - 9, from + 3}) {
      uint32_t want = 0;
      for (size_t i = from; i < to; i++) want += s[i] == '\n';
      EXPECT_EQ(count_line_feeds(s.data() + from, s.data() + to), want) << from << " " << to;
    }
  }
}

TEST(Prefilter, FindsTheFirstLongLine) {
  // The limit of 11 is inclusive and counts the line feed: ten letters plus "\n" are found, nine
  // are not.
  struct {
    std::string text;
    long expect;  // offset of the long line's start, -1 for none
  } cases[] = {
      {std::string(9, 'a') + "\n", -1},
      {std::string(10, 'a') + "\n", 0},                  // 11 bytes with its line feed
      {"ab\n" + std::string(9, 'a') + "\n", -1},
      {"ab\n" + std::string(10, 'a') + "\nc\n", 3},
      {"a\nb\nc\n" + std::string(20, 'z') + "\n", 6},
  };
  for (auto& c : cases) {
    const char* got = find_long_line(c.text.data(), c.text.data() + c.text.size(), 11);
    EXPECT_EQ(got ? got - c.text.data() : -1, c.expect) << c.text;
  }
}

TEST(Prefilter, FindsTheNeedleWholeInside) {
  const std::string needle = "abc";
  LineFilter f;
  f.needle = reinterpret_cast<const unsigned char*>(needle.data());
  f.length = 3;
  std::string text = "xxabxabcx";
  EXPECT_EQ(line_filter_find(f, text.data(), text.data() + text.size()), text.data() + 5);
  EXPECT_EQ(line_filter_find(f, text.data(), text.data() + 7), nullptr);  // cut at "ab"
  // Starting at offset 6 leaves "bcx", without the needle's first byte.
  EXPECT_EQ(line_filter_find(f, text.data() + 6, text.data() + 9), nullptr);
}

}  // namespace
