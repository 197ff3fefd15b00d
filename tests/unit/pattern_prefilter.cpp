#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "pattern/byte_seq.h"
#include "pattern/literal_search.h"
#include "pattern/literal_set.h"
#include "pattern/prefilter.h"
#include "text/mbchar.h"

namespace {

TEST(Prefilter, CountsLineFeedsAtEveryAlignment) {
  std::string s;
  for (int i = 0; i < 5000; i++) s += (i % 7 == 0 || i % 13 == 0) ? '\n' : static_cast<char>(i);
  // Nothing but line feeds: every byte lane of the vector counts fills up before it is summed.
  s += std::string(20000, '\n');
  for (size_t from : {0u, 1u, 5u, 15u, 17u, 31u}) {
    for (size_t to : {s.size(), s.size() - 1, s.size() - 9, s.size() - 33, from + 3, size_t{5000}}) {
      uint32_t want = 0;
      for (size_t i = from; i < to; i++) want += s[i] == '\n';
      EXPECT_EQ(count_line_feeds(s.data() + from, s.data() + to), want) << from << " " << to;
    }
  }
}

TEST(Prefilter, FindsTheFirstLongLine) {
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
  LiteralSearch search;
  search.add("abc");
  search.prepare();
  LineFilter f;
  f.search = &search;
  std::string text = "xxabxabcx";
  EXPECT_EQ(line_filter_find(f, text.data(), text.data() + text.size()), text.data() + 5);
  EXPECT_EQ(line_filter_find(f, text.data(), text.data() + 7), nullptr);  // cut at "ab"
  EXPECT_EQ(line_filter_find(f, text.data() + 6, text.data() + 9), nullptr);
}

// The next line to read: the one holding a string, or an earlier one that testing reports.
TEST(Prefilter, NextLineToReadIsTheFirstThatMayMatterToTesting) {
  LiteralSearch search;
  search.add("abc");
  search.prepare();
  struct {
    std::string text;
    bool check_binary;
    long expect;  // offset of the line's start; the text's length when there is none
  } cases[] = {
      {"xx\nyy\nzabc\nabc\n", true, 6},
      {"abc\n", true, 0},
      {"xx\nyy\n", true, 6},
      {"xx\n0123456789\nabc\n", true, 3},  // 11 bytes with its line feed: too long
      {"xx\ny\x81\nabc\n", true, 3},
      {"xx\ny\x81\nabc\n", false, 6},
      {"xx\nabc\n0123456789\n", true, 3},
  };
  for (auto& c : cases) {
    LineFilter f;
    f.search = &search;
    f.long_line = 11;
    f.check_binary = c.check_binary;
    const char* b = c.text.data();
    EXPECT_EQ(line_filter_next(f, b, b + c.text.size()) - b, c.expect) << c.text;
  }
}

// The line the string is found in starts just after the last line feed before it, however far
// back that is: lines of every length, the string at every place in its line.
TEST(Prefilter, TheNextLineStartsAfterTheLastLineFeedBeforeTheString) {
  LiteralSearch search;
  search.add("abc");
  search.prepare();
  std::mt19937 rng(29);
  for (int round = 0; round < 3000; round++) {
    std::string text;
    for (size_t k = 0, lines = 1 + rng() % 6; k < lines; k++) {
      for (size_t i = 0, len = rng() % 70; i < len; i++) text.push_back("xy \r"[rng() % 4]);
      if (rng() % 3 == 0) text.insert(text.size() - text.size() % (1 + rng() % 9), "abc");
      text.push_back('\n');
    }
    LineFilter f;
    f.search = &search;
    f.long_line = 1000;
    const char* b = text.data();
    const size_t at = text.find("abc");
    const size_t want = at == std::string::npos ? text.size() : text.rfind('\n', at) + 1;
    ASSERT_EQ(static_cast<size_t>(line_filter_next(f, b, b + text.size()) - b), want) << round;
  }
}

// The next line to read with the line feeds before it counted, in the one pass where the
// processor has it: the same line as the three scans one after the other, on random texts of
// short and long lines, lead bytes and line feeds at every alignment.
TEST(Prefilter, CountingTheLinesPassedOverFindsTheSameNextLine) {
  LiteralSearch search;
  search.add("\x01\x02");  // in some texts, once: the next line is that one, or an earlier one
  search.prepare();
  std::mt19937 rng(23);
  const unsigned char bytes[] = {'a', '\r', 0x81, 0x9F, 0xA0, 0xE0, 0xFC, 0xFD, 0xFF, 0x40};
  int reported = 0;
  for (int round = 0; round < 3000; round++) {
    std::string text;
    const size_t lines = 1 + rng() % 12;
    for (size_t k = 0; k < lines; k++) {
      // Mostly short lines; some reach the limit, exactly or by far.
      const size_t len = rng() % 8 == 0 ? 70 + rng() % 200 : rng() % 40;
      for (size_t i = 0; i < len; i++) {
        // Lead bytes are rare, so that most texts hold none before a line feed.
        text.push_back(static_cast<char>(rng() % 30 == 0 ? bytes[2 + rng() % 8] : bytes[rng() % 2]));
      }
      text.push_back('\n');
    }
    // The string somewhere in a line, in half of the texts.
    const char* hit_line = nullptr;
    if (round % 2 == 1) {
      const size_t at = rng() % text.size();
      text.insert(at, "\x01\x02");
      const size_t start = text.rfind('\n', at == 0 ? 0 : at - 1);
      hit_line = text.data() + (at == 0 || start == std::string::npos ? 0 : start + 1);
    }
    for (const bool binary : {false, true}) {
      for (const bool byte_mode : {false, true}) {
        LineFilter f;
        f.search = &search;
        f.long_line = 100 + static_cast<unsigned>(rng() % 100);
        f.check_binary = binary;
        f.byte_mode = byte_mode;
        const char* b = text.data();
        const char* e = b + text.size();
        const char* want = hit_line ? hit_line : e;
        if (const char* l = find_long_line(b, want, f.long_line)) want = l;
        if (binary)
          if (const char* l = find_lead_before_lf(b, want, byte_mode)) want = l;
        uint32_t counted = 0;
        const char* got = line_filter_next(f, b, e, &counted);
        ASSERT_EQ(got - b, want - b) << round << " " << binary << byte_mode;
        ASSERT_EQ(counted, count_line_feeds(b, want)) << round;
        EXPECT_EQ(line_filter_next(f, b, e), want);
        reported += want != (hit_line ? hit_line : e);
      }
    }
  }
  // Both outcomes were met often.
  EXPECT_GT(reported, 1500);
  EXPECT_LT(reported, 10000);
}

TEST(Prefilter, FindsALeadByteBeforeALineFeed) {
  struct {
    std::string text;
    bool byte_mode;
    long expect;
  } cases[] = {
      {"ab\r\ncd\r\n", true, -1},
      {"ab\r\nc\x81\nd\n", true, 4},
      {"\nab\x9F\n", true, 1},
      {"ab\xFD\n", true, -1},
      {"ab\xFD\n", false, 0},
      {"\x81\n", true, 0},
      {std::string(40, 'a') + "\n" + std::string(30, 'b') + "\xE0\n", true, 41},
      {std::string(40, 'a') + "\xA0\n", false, -1},
      // Long enough for the vector scan: lines ending in LF alone and in CR LF.
      {std::string(100, 'a') + "\n" + std::string(50, 'b') + "\x9F\n", true, 101},
      {std::string(70, 'a') + "\r\n" + std::string(50, 'b') + "\xFE\n", false, 72},
      {std::string(70, 'a') + "\r\n" + std::string(50, 'b') + "\xFE\n", true, -1},
      {std::string(90, '\n') + "\x81\r\n\xE0\r\n", true, -1},
  };
  for (auto& c : cases) {
    const char* got = find_lead_before_lf(c.text.data(), c.text.data() + c.text.size(), c.byte_mode);
    EXPECT_EQ(got ? got - c.text.data() : -1, c.expect) << c.text;
  }
}

// Every byte before a line feed, at places that the 64-byte, the 32-byte and the plain loop
// reach: it is reported exactly when it is a lead of the mode's rule.
TEST(Prefilter, TellsEveryLeadByteBeforeALineFeed) {
  for (const size_t before : {5, 40, 100, 170})
    for (const bool byte_mode : {false, true})
      for (unsigned b = 0; b < 256; b++) {
        if (b == '\n') continue;
        const std::string text = std::string(before, 'a') + "\n" + std::string(before, 'c') +
                                 static_cast<char>(b) + "\n" + std::string(before, 'z') + "\n";
        const char* got = find_lead_before_lf(text.data(), text.data() + text.size(), byte_mode);
        const bool lead = byte_mode ? bline_pair(b) : wline_double(b);
        EXPECT_EQ(got ? got - text.data() : -1, lead ? static_cast<long>(before + 1) : -1)
            << before << " " << byte_mode << " " << b;
      }
}

// The vector scan of the literal set against a plain search, on random texts and strings that
// share first bytes, at every alignment and with hits cut by the end of the text; and the
// tags of every string inside, on texts shorter and longer than a block, with strings added
// twice under other tags.
TEST(Prefilter, LiteralSetFindsWhatAPlainSearchFinds) {
  std::mt19937 rng(12);
  const char alphabet[] = {'a', 'b', 'A', '\x82', '\x60', '\x81', '\n', '\0', 'z'};
  auto text_of = [&](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; i++) s.push_back(alphabet[rng() % sizeof alphabet]);
    return s;
  };
  for (int round = 0; round < 600; round++) {
    LiteralSet set;
    std::vector<std::string> lits;
    std::vector<uint64_t> tags;
    // Now and then more strings than the buckets are joined for, by their bytes.
    unsigned count = round % 50 == 21 ? 100 + rng() % 100 : 1 + rng() % 20;
    for (unsigned k = 0; k < count; k++) {
      // Short strings, ones past the eight bytes compared in one step, and now and then one
      // that reaches too far for a padded block.
      size_t longest = round % 3 == 0 ? 2 : round % 3 == 1 ? 5 : 12;
      std::string s = round % 50 == 7 ? text_of(120 + rng() % 30) : text_of(1 + rng() % longest);
      // Two-byte strings among longer ones, as a word in both widths.
      if (round % 6 == 4) s = text_of(k == 0 || rng() % 2 ? 2 : 3 + rng() % 4);
      if (round % 50 == 21) s = text_of(3 + rng() % 4);
      uint64_t tag = uint64_t{1} << (rng() % 64);
      if (k > 0 && rng() % 4 == 0) s = lits[rng() % lits.size()];
      lits.push_back(s);
      tags.push_back(tag);
      set.add(s, tag);
    }
    // Every other round tests the places a sample's byte counts choose.
    unsigned freq[256];
    for (auto& f : freq) f = rng() % 100;
    set.build(round % 2 ? freq : nullptr);
    // Random bytes with the strings put in, whole or with one byte changed.
    std::string text = text_of(round % 50 == 7 ? 100 + rng() % 60 : rng() % (round % 4 ? 300 : 40));
    for (unsigned k = rng() % 4; k > 0; k--) {
      std::string piece = lits[rng() % lits.size()];
      if (rng() % 2) piece[rng() % 2 ? piece.size() - 1 : rng() % piece.size()] ^= 1;
      text.insert(rng() % (text.size() + 1), piece);
    }
    for (size_t from = 0; from < std::min<size_t>(text.size(), 40); from += 1 + rng() % 7) {
      const char* b = text.data() + from;
      const char* e = text.data() + text.size() - rng() % 3 * (text.size() > from + 3);
      const char* want = nullptr;
      uint64_t want_tags = 0, first_tags = 0;
      for (const char* p = b; p < e; p++)
        for (size_t k = 0; k < lits.size(); k++)
          if (static_cast<size_t>(e - p) >= lits[k].size() &&
              text.compare(p - text.data(), lits[k].size(), lits[k]) == 0) {
            if (!want) want = p;
            if (want == p) first_tags |= tags[k];
            want_tags |= tags[k];
          }
      for (unsigned bits : {512u, 256u, 0u}) {
        LiteralSet::set_widest_for_test(bits);
        ASSERT_EQ(set.find(b, e), want) << round << " " << bits;
        if (want) {
          ASSERT_EQ(set.hit_tags(), first_tags) << round << " " << bits;
        }
        ASSERT_EQ(set.collect(b, e), want_tags) << round << " " << bits;
      }
      LiteralSet::set_widest_for_test(512);
      ASSERT_EQ(set.find_plain(b, e), want) << round;
      if (want) {
        ASSERT_EQ(set.hit_tags(), first_tags) << round;
      }
      ASSERT_EQ(set.collect_plain(b, e), want_tags) << round;
    }
  }
}

// The same for a run of byte classes: classes of every shape (ranges, scattered bytes, one
// byte), runs longer than the vector step, texts cut at every alignment.
TEST(Prefilter, ByteSeqFindsWhatAPlainSearchFinds) {
  std::mt19937 rng(5);
  for (int round = 0; round < 300; round++) {
    ByteSeq seq;
    std::vector<std::vector<bool>> classes;
    unsigned len = 1 + rng() % 14;
    for (unsigned k = 0; k < len; k++) {
      bool m[256] = {};
      unsigned shape = rng() % 3;
      unsigned lo = rng() % 256, hi = std::min(255u, lo + static_cast<unsigned>(rng() % 64));
      for (unsigned b = 0; b < 256; b++)
        m[b] = shape == 0 ? (b >= lo && b <= hi) : shape == 1 ? rng() % 4 == 0 : b == lo;
      if (!seq.add(m)) break;
      classes.emplace_back(m, m + 256);
    }
    std::string text;
    unsigned n = rng() % 400;
    for (unsigned i = 0; i < n; i++) {
      // Mostly bytes the classes take, so that runs occur.
      unsigned k = rng() % classes.size(), b = rng() % 256;
      for (unsigned tries = 0; tries < 8 && rng() % 5 && !classes[k][b]; tries++) b = rng() % 256;
      text.push_back(static_cast<char>(b));
    }
    for (size_t from = 0; from < std::min<size_t>(text.size(), 33); from += 1 + rng() % 11) {
      const char* b = text.data() + from;
      const char* e = text.data() + text.size();
      const char* want = nullptr;
      for (const char* p = b; !want && static_cast<size_t>(e - p) >= classes.size(); p++) {
        bool all = true;
        for (size_t j = 0; j < classes.size() && all; j++)
          all = classes[j][static_cast<unsigned char>(p[j])];
        if (all) want = p;
      }
      ASSERT_EQ(seq.find(b, e), want) << round;
      ASSERT_EQ(seq.find_plain(b, e), want) << round;
    }
  }
}

// The one search over strings or classes: whichever searcher it picks (one string, several, a
// class run), the first place and the tags of the strings there are a plain search's.
TEST(Prefilter, LiteralSearchFindsWhatAPlainSearchFinds) {
  std::mt19937 rng(11);
  const char alphabet[] = {'a', 'b', '\x82', '\xa0', 'c'};
  for (int round = 0; round < 600; round++) {
    std::vector<std::string> lits;
    std::vector<uint64_t> tags;
    const size_t count = 1 + rng() % 3;
    for (size_t k = 0; k < count; k++) {
      std::string w;
      for (unsigned i = 0, n = 1 + rng() % 4; i < n; i++) w += alphabet[rng() % 5];
      lits.push_back(w);
      tags.push_back(uint64_t{1} << (rng() % 4));
    }
    std::string text;
    // Some texts long enough for several 32-byte blocks of the two-byte scan.
    for (unsigned i = 0, n = rng() % (round % 3 ? 120 : 400); i < n; i++) text += alphabet[rng() % 5];
    unsigned freq[256] = {};
    for (unsigned char c : text) freq[c]++;
    LiteralSearch search;
    for (size_t k = 0; k < count; k++) search.add(lits[k], tags[k]);
    search.prepare(round % 2 ? freq : nullptr);
    bool distinct = false;
    for (auto& w : lits) distinct |= w != lits[0];
    ASSERT_EQ(search.several(), distinct) << round;
    for (size_t from = 0; from <= text.size(); from += 1 + rng() % 9) {
      const char* b = text.data() + from;
      const char* e = text.data() + text.size();
      const char* want = nullptr;
      uint64_t want_tags = 0;
      for (const char* p = b; p < e && !want; p++)
        for (size_t k = 0; k < count; k++)
          if (static_cast<size_t>(e - p) >= lits[k].size() &&
              text.compare(static_cast<size_t>(p - text.data()), lits[k].size(), lits[k]) == 0) {
            want = p;
            want_tags |= tags[k];
          }
      LiteralHit got = search.find(b, e);
      ASSERT_EQ(got.at, want) << round;
      if (want) {
        ASSERT_EQ(got.tags, want_tags) << round;
        // The first added of the strings that stand there, whole before the end.
        size_t first = 0;
        while (first < count && (static_cast<size_t>(e - want) < lits[first].size() ||
                                 text.compare(static_cast<size_t>(want - text.data()),
                                              lits[first].size(), lits[first]) != 0))
          first++;
        ASSERT_LT(first, count) << round;
        ASSERT_EQ(search.literal(search.which(want, e)), lits[first]) << round;
      }
    }
    // A class run instead: the byte-class scan's answer.
    ByteSeq run;
    bool members[256] = {};
    members[static_cast<unsigned char>(lits[0][0])] = true;
    ASSERT_TRUE(run.add(members));
    search.add_classes(run);
    search.prepare(freq);
    ASSERT_FALSE(search.several());
    const char* b = text.data();
    const char* e = b + text.size();
    ASSERT_EQ(search.find(b, e).at, run.find(b, e)) << round;
    ASSERT_EQ(search.size(), 0u);
    ASSERT_EQ(search.which(b, e), 0u);
  }
}

}  // namespace
