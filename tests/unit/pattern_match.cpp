#include <random>

#include "pattern/plain.h"
#include "pattern_env.h"

namespace {

class Match : public PatternTest {};

// Sets up pat as the only pattern in character mode and searches the line text + LF.
// Yields the match as character positions, or (-1, -1).
std::pair<int, int> wide_match(const char* pat, const char* opts, const std::string& text) {
  apply_options(opts);
  settings.fFixed = 0;
  run_state.fixed = settings.fFixed != 0;
  setpat(nullptr);
  setpat(pat);
  set_text_line(text);
  mkwline(tmatch(), cur_line, cur_len);
  if (!wsearch(tmatch(), tmatch().wideline, or_list)) return {-1, -1};
  EXPECT_TRUE(is_marked(tmatch().result, or_list));
  return {static_cast<int>(tmatch().result.tags[0].start - tmatch().wideline), static_cast<int>(tmatch().result.tags[0].end - tmatch().wideline)};
}

// The plain matcher on the line and pattern that wide_match left: the same match as `got`, and
// after a match the same tags 1 to `tags`.
void expect_plain_agrees(std::pair<int, int> got, int tags) {
  Matcher& m = tmatch();
  tagentry fast[10];
  std::copy(m.result.tags, m.result.tags + 10, fast);
  std::pair<int, int> plain{-1, -1};
  if (plain_wsearch(m, m.wideline, or_list))
    plain = {static_cast<int>(m.result.tags[0].start - m.wideline),
             static_cast<int>(m.result.tags[0].end - m.wideline)};
  ASSERT_EQ(plain, got) << "plain matcher";
  if (got.first >= 0)
    for (int t = 1; t <= tags; t++) {
      ASSERT_EQ(m.result.tags[t].start, fast[t].start) << "plain matcher, tag " << t;
      ASSERT_EQ(m.result.tags[t].end, fast[t].end) << "plain matcher, tag " << t;
    }
}

struct MatchCase {
  const char* pat;
  const char* opts;
  const char* line;  // without its LF
  int start, end;    // characters; -1 for no match
};

const MatchCase match_cases[] = {
    {"abc", "", "xxabcxx", 2, 5},
    {"abc", "Q", "xxabcxx", 2, 5},
    {"abc", "", "xxabxx", -1, -1},
    {"a.c", "", "abbc abc", 5, 8},
    {"ab.", "", "ab\r", -1, -1},
    {"b\\r", "", "ab\r", 1, 4},
    {"x*", "", "abc", 0, 0},
    {"a*b", "", "aaab", 0, 4},
    {"a+", "", "baaab", 1, 4},
    {"ba?a", "", "xba", 1, 3},
    {"[0-9]+", "", "ab123c", 2, 5},
    {"[^0-9]+", "", "12ab3", 2, 4},
    {"[^a]", "", "aa", -1, -1},  // the LF is never a member of a negated set
    {"\\d\\{2,3\\}", "", "1 12345", 2, 5},
    {"a\\{2\\}", "", "abaaa", 2, 4},
    {".*X", "", "aXbXc", 0, 4},
    {"a.*", "", "xabc\r", 1, 4},
    {"a.c$", "", "abc\r", 0, 3},
    {"a.c$", "", "abcd", -1, -1},
    {"abc$", "", "xabc\r", 1, 6},  // a plain $ is CR LF
    {"abc$", "", "xabc", -1, -1},
    {"abc$", "Q", "abcd\r", -1, -1},
    {"abc$", "Q", "abc\r", 0, 3},
    {"^abc", "", "abcabc", 0, 3},
    {"^bc", "", "abc", -1, -1},
    {"^b.", "", "abc", -1, -1},
    {"^a.", "", "abc", 0, 2},
    {"a", "t", "aa", 1, 2},
    {"ab", "ht", "abc", -1, -1},
    {"ab", "ht", "ab,", 0, 2},
    {"`ab`", "", "abc ab", 4, 6},
    {"`a.`", "", "abc ab", 4, 6},
    {"a`1", "", "ab a1", 3, 5},
    {"a`b", "", "ab", -1, -1},
    {"漢\\ひ+", "", "ひら漢ひらカ", 2, 5},
    {"\\zc+", "", "abc漢字def", 3, 5},
    {"\\zk\\{2\\}", "", "カタカナ", 0, 2},
    {"\\k+", "", "aｶﾞｷ", 1, 3},
    {"[\\a\\zh]+", "", "1aあb漢", 1, 4},
    {"ABC", "i", "xAbC", 1, 4},
    {"ａｂｃ", "i", "ＡＢＣ", 0, 3},
    {"abc", "i", "ＡＢＣ", -1, -1},
    {"abc", "ij", "ＡＢＣ", 0, 3},
    {"ABC", "j", "ＡＢＣ", 0, 3},
    {"abc", "j", "ＡＢＣ", -1, -1},
    {"a.c", "ij", "ＡｘＣ", 0, 3},
    {"ｱﾞ", "", "xｱﾞ", 1, 2},
    {"ガ", "j", "xｶﾞ", 1, 2},
    {"\\(a*\\)b\\1", "", "aabaa", 0, 5},
    {"\\(a*\\)b\\1$", "", "aaba\r", 1, 4},
    {"\\(ab\\)\\(cd\\)\\2\\1", "", "xabcdcdab", 1, 9},
    {"'abc", "", "abc", 0, 3},  // the NOT mark is the caller's business
};

TEST_F(Match, CharacterModeTable) {
  for (const MatchCase& tc : match_cases) {
    SCOPED_TRACE(std::string(tc.pat) + " / " + tc.opts + " / " + tc.line);
    std::string msg;
    std::pair<int, int> got{-2, -2};
    EXPECT_EQ(trapped([&] { got = wide_match(tc.pat, tc.opts, tc.line); }, &msg), nullptr) << msg;
    EXPECT_EQ(got, std::make_pair(tc.start, tc.end));
    expect_plain_agrees(got, 9);
  }
}

// A NUL is a character of the line: each node, by its fast scans and its plain loops alike,
// searches past it; no character item takes it, and the end is still the line's LF.
TEST_F(Match, ANulIsPassedLikeAnyCharacter) {
  const std::string z(1, '\0'), many(5000, 'a');
  const struct {
    const char* pat;
    const char* opts;
    std::string line;
    int start, end;
  } cases[] = {
      {"abc", "", "x" + z + "abc", 2, 5},
      {"abc", "Q", "x" + z + "abc", 2, 5},
      {"abc", "Q", z + z + "abc" + z, 2, 5},
      {"ファイル", "Q", "a" + z + "ファイル", 2, 6},
      {"abc", "Q", z + many + "abc", 5001, 5004},
      {"a.c", "", "a" + z + "c abc", 4, 7},  // . takes no NUL
      {"[^x]c", "", z + "c bc", 3, 5},
      {"b+", "", z + "abb", 2, 4},
      {"[0-9]+", "", "x" + z + many + "12", 5002, 5004},
      {"\\(b\\)\\1", "", "b" + z + "bb", 2, 4},
      {"c\\r", "", "ab" + z + "c\r", 3, 6},
      {"abc", "Q", "ab" + z + "c", -1, -1},
  };
  for (const bool fast : {true, false}) {
    for (const auto& tc : cases) {
      SCOPED_TRACE(std::string(tc.pat) + " / " + tc.opts + " / " + std::to_string(tc.start) +
                   (fast ? " fast" : " plain loops"));
      tmatch().fast_paths = fast;
      std::string msg;
      std::pair<int, int> got{-2, -2};
      EXPECT_EQ(trapped([&] { got = wide_match(tc.pat, tc.opts, tc.line); }, &msg), nullptr)
          << msg;
      EXPECT_EQ(got, std::make_pair(tc.start, tc.end));
      expect_plain_agrees(got, 1);
    }
  }
  tmatch().fast_paths = true;
}

TEST_F(Match, TagsFollowTheBacktrackingOrder) {
  ASSERT_EQ(wide_match("\\(.*\\)X\\(.*\\)", "", "aXbXc"), std::make_pair(0, 5));
  EXPECT_EQ(tmatch().result.tags[1].start - tmatch().wideline, 0);
  EXPECT_EQ(tmatch().result.tags[1].end - tmatch().wideline, 3);
  EXPECT_EQ(tmatch().result.tags[2].start - tmatch().wideline, 4);
  EXPECT_EQ(tmatch().result.tags[2].end - tmatch().wideline, 5);
  ASSERT_EQ(wide_match("x\\(ab\\)*", "", "xabbbc"), std::make_pair(0, 5));
  EXPECT_EQ(tmatch().result.tags[1].end - tmatch().result.tags[1].start, 4);
  ASSERT_EQ(wide_match("\\(a*\\)\\(a*\\)", "", "aaa"), std::make_pair(0, 3));
  EXPECT_EQ(tmatch().result.tags[1].end - tmatch().wideline, 3);
  EXPECT_EQ(tmatch().result.tags[2].start - tmatch().wideline, 3);
}

TEST_F(Match, StartPositionLaterInTheLine) {
  apply_options("");
  setpat("^b");
  set_text_line("abab");
  mkwline(tmatch(), cur_line, cur_len);
  EXPECT_EQ(wsearch(tmatch(), tmatch().wideline + 1, or_list), 1);
  EXPECT_EQ(tmatch().result.tags[0].start - tmatch().wideline, 1);
  EXPECT_EQ(wsearch(tmatch(), tmatch().wideline + 2, or_list), 0);
  setpat(nullptr);
  setpat("b");
  EXPECT_EQ(wsearch(tmatch(), tmatch().wideline + 2, or_list), 1);
  EXPECT_EQ(tmatch().result.tags[0].start - tmatch().wideline, 3);
}

// Nested repetitions on a long line: finished by the failure memo, not by luck.
TEST_F(Match, NestedRepetitionsDoNotExplode) {
  std::string as(8000, 'a');
  EXPECT_EQ(wide_match(".*.*.*X", "", as), std::make_pair(-1, -1));
  EXPECT_EQ(wide_match(".*.*.*X", "", "X" + as), std::make_pair(0, 1));
  EXPECT_EQ(wide_match(".*a.*a.*a.*X", "", "X" + as), std::make_pair(-1, -1));
  EXPECT_EQ(wide_match("\\a*\\a*\\a*\\d", "", as + "b"), std::make_pair(-1, -1));
  EXPECT_EQ(wide_match("\\(.*\\).*.*\\a$", "", as + "\r"), std::make_pair(0, 8000));
  EXPECT_EQ(tmatch().result.tags[1].end - tmatch().wideline, 7999);
}

// Matches pat in line with the failure memo off, then on (which also turns on the run cache
// and the back-reference tails): the match and tags 1 to `tags` must be the same. The compile
// state is reset after, for the next program.
void expect_same_with_memo(const std::string& pat, const std::string& line, int tags) {
  set_match_memo_for_test(tmatch(), false);
  auto plain = wide_match(pat.c_str(), "", line);
  tagentry plain_tags[10];
  std::copy(tmatch().result.tags, tmatch().result.tags + 10, plain_tags);
  set_match_memo_for_test(tmatch(), true);
  auto memo = wide_match(pat.c_str(), "", line);
  ASSERT_EQ(memo, plain);
  if (memo.first >= 0)
    for (int t = 1; t <= tags; t++) {
      ASSERT_EQ(tmatch().result.tags[t].start, plain_tags[t].start) << t;
      ASSERT_EQ(tmatch().result.tags[t].end, plain_tags[t].end) << t;
    }
  expect_plain_agrees(memo, tags);
  compile_reset_for_test();
  pool_reset_for_test();
  pool_init(4096);
}

// Programs of a small alphabet on short lines: with and without the memo, every match and
// every tag must be the same.
TEST_F(Match, MemoKeepsEveryResult) {
  const char* atoms[] = {"a", "b", ".", "[ab]", "\\a", "`"};
  const char* reps[] = {"", "", "*", "+", "?", "\\{1,2\\}"};
  std::mt19937 rng(1234);
  for (int round = 0; round < 3000; round++) {
    std::string pat;
    int items = 1 + rng() % 5;
    bool tag_open = false;
    int tags = 0;
    for (int i = 0; i < items; i++) {
      if (!tag_open && tags < 2 && rng() % 4 == 0) {
        pat += "\\(";
        tag_open = true;
        tags++;
      }
      const char* atom = atoms[rng() % 6];
      pat += atom;
      if (std::string(atom) != "`") pat += reps[rng() % 6];
      if (tag_open && rng() % 2) {
        pat += "\\)";
        tag_open = false;
      }
    }
    if (tag_open) pat += "\\)";
    std::string line;
    for (int i = 0, n = rng() % 10; i < n; i++) line += "ab "[rng() % 3];
    SCOPED_TRACE(pat + " / " + line);
    expect_same_with_memo(pat, line, tags);
    if (HasFatalFailure()) return;
  }
}

// Bounded repetitions take their reach from the run cache, a repetition that ends a tag
// repeated by a back-reference and followed by literals tries only the places where those
// literals stand, and one followed by a literal tries only the literal's places: with and
// without, every match and every tag must be the same.
TEST_F(Match, RunCacheAndBackReferenceTailsKeepEveryResult) {
  const char* atoms[] = {"a", "b", ".", "[ab]", "c"};
  const char* reps[] = {"", "*", "+", "\\{1,3\\}", "\\{0,2\\}", "\\{2,9\\}"};
  // A literal then the back-reference (\(a*\)c\1b): only the places of the literal are tried.
  const char* tails[] = {"b", "bc", "c", "ab", "b.", "c*", "", "c\\1", "b\\1c", "cb\\1", "c\\1b*"};
  std::mt19937 rng(4321);
  for (int round = 0; round < 4000; round++) {
    std::string pat;
    if (rng() % 3 == 0) pat += atoms[rng() % 5];
    pat += "\\(";
    for (int i = 0, n = rng() % 3; i < n; i++) pat += atoms[rng() % 5];
    pat += std::string(atoms[rng() % 5]) + reps[1 + rng() % 5];
    pat += rng() % 4 ? "\\)\\1" : "\\)";
    pat += tails[rng() % 11];
    if (rng() % 3 == 0) pat += std::string(atoms[rng() % 5]) + reps[rng() % 6];
    std::string line;
    for (int i = 0, n = rng() % 24; i < n; i++) line += "aabbc "[rng() % 6];
    SCOPED_TRACE(pat + " / " + line);
    expect_same_with_memo(pat, line, 1);
    if (HasFatalFailure()) return;
  }
}

// The cases that were quadratic (a bounded repetition rescanning its run from every start) and
// cubic (a back-reference tried at every split of every start) on long lines.
TEST_F(Match, LongRunsAndBackReferenceTailsFinish) {
  std::string as(8000, 'a');
  EXPECT_EQ(wide_match("a\\{1,8000\\}bc", "", as), std::make_pair(-1, -1));
  EXPECT_EQ(wide_match("a\\{1,8000\\}bc", "", as + "bc"), std::make_pair(0, 8002));
  EXPECT_EQ(wide_match("a\\{2,5\\}bc", "", as + "bc"), std::make_pair(7995, 8002));
  std::string mixed;
  for (int i = 0; i < 7000; i++) mixed += "aab"[i % 3 == 2 ? 2 : 0];
  EXPECT_EQ(wide_match("\\(.*\\)\\1bc", "", mixed), std::make_pair(-1, -1));
  EXPECT_EQ(wide_match("\\(.*\\)\\1bc", "", mixed + "xyxybc"), std::make_pair(7000, 7006));
  EXPECT_EQ(tmatch().result.tags[1].end - tmatch().result.tags[1].start, 2);
  // A literal between the tag and its back-reference: only the literal's places are tried.
  EXPECT_EQ(wide_match("\\(a*\\)c\\1b", "", as + "cb"), std::make_pair(8000, 8002));
  EXPECT_EQ(wide_match("\\(a*\\)c\\1b", "", as + "caab"), std::make_pair(7998, 8004));
  EXPECT_EQ(tmatch().result.tags[1].end - tmatch().result.tags[1].start, 2);
}

TEST_F(Match, PlainSearchAgreesWithTheMatcher) {
  std::mt19937 rng(99);
  const char* pieces[] = {"a", "b", "ア", "ｱ", "漢", " "};
  for (int round = 0; round < 2000; round++) {
    std::string pat, line;
    for (int i = 0, n = 1 + rng() % 3; i < n; i++) pat += pieces[rng() % 6];
    for (int i = 0, n = rng() % 12; i < n; i++) line += pieces[rng() % 6];
    const char* opts = rng() % 2 ? "ht" : "";
    SCOPED_TRACE(pat + " / " + line + " / " + opts);
    auto fixed = wide_match(pat.c_str(), opts, line);
    expect_plain_agrees(fixed, 0);
    std::string o = std::string(opts) + "Q";
    auto prog = wide_match(pat.c_str(), o.c_str(), line);
    ASSERT_EQ(fixed, prog);
    expect_plain_agrees(prog, 0);
    pool_reset_for_test();
    pool_init(4096);
  }
}

TEST_F(Match, WidelineDecoding) {
  apply_options("j");
  set_text_line("Ａｱﾞｶﾞ漢\r");
  mkwline(tmatch(), cur_line, cur_len);
  std::vector<mbchar> got(tmatch().wideline, tmatch().wideline + 6);
  EXPECT_EQ(got, (std::vector<mbchar>{'A', 0xB1DE, 0xB6DE, 0x8ABF, '\r', '\n'}));
  EXPECT_EQ(tmatch().wideline[6], 0);
  EXPECT_EQ(tmatch().wideline[-1], 0);
  EXPECT_EQ(tmatch().wline_len, 12u);
}

struct LineErrorCase {
  std::string line;  // the whole line with its own end, if any
  TrapId error;
};

TEST_F(Match, LineLimitsAndBinaryLines) {
  const LineErrorCase cases[] = {
      {std::string(8190, 'a') + "\n", nullptr},
      {std::string(8191, 'a') + "\n", err_line_too_long},
      {std::string(4095, '\x88') + "\x9F\n", nullptr},
      {"abc", err_binary},        // no LF of its own: the one after it is beyond the line
      {"a\x82\n", err_binary},    // the lead byte takes the LF
      {std::string("a\0b\n", 4), nullptr},
  };
  for (const LineErrorCase& tc : cases) {
    SCOPED_TRACE(tc.line.size());
    apply_options("");
    set_line(tc.line);
    EXPECT_EQ(trapped([] { mkwline(tmatch(), cur_line, cur_len); }), tc.error);
    apply_options("i");
    set_line(tc.line);
    TrapId want = tc.line.size() >= 0x2000 ? err_line_too_long : tc.error;
    EXPECT_EQ(trapped([] { mkbline(tmatch(), cur_line, cur_len); }), want);
  }
}

TEST_F(Match, ReplacementCopyAndRescan) {
  apply_options("");
  settings.fReplace = 1;
  set_text_line("abc");
  mkwline(tmatch(), cur_line, cur_len);
  EXPECT_EQ(std::string(trpl().line), "abc\n");
  EXPECT_EQ(trpl().len, 4u);
  EXPECT_EQ(tmatch().wline_len, 8u);
  // A replacement took the LF: the line ends at its NUL, the sentinel LF follows.
  std::memcpy(trpl().line, "xy\0\n", 4);
  trpl().len = 2;
  trpl().rescan = true;
  EXPECT_EQ(trapped([] { mkwline(tmatch(), cur_line, cur_len); }), nullptr);
  trpl().rescan = false;
  EXPECT_EQ(tmatch().wideline[0], 'x');
  EXPECT_EQ(tmatch().wideline[3], '\n');
  EXPECT_EQ(tmatch().wline_len, 6u);
  std::memcpy(trpl().line, "xy\0z\0", 5);
  trpl().rescan = true;
  EXPECT_EQ(trapped([] { mkwline(tmatch(), cur_line, cur_len); }), err_binary);
  EXPECT_FALSE(trpl().rescan);
}

TEST_F(Match, SlotsRunTheChosenMode) {
  apply_options("");
  setpat("ab.");
  set_matcher_mode(tmatch(), false);
  set_text_line("xabc");
  tmatch().prepare(tmatch(), cur_line, cur_len);
  EXPECT_EQ(tmatch().match(tmatch(), or_list), 1);
  EXPECT_EQ(tmatch().result.tags[0].start - tmatch().wideline, 1);
  setpat(nullptr);
  settings.fFixed = 1;
  run_state.fixed = settings.fFixed != 0;
  setpat("ab.");
  set_matcher_mode(tmatch(), true);
  set_text_line("xab.");
  tmatch().prepare(tmatch(), cur_line, cur_len);
  EXPECT_EQ(tmatch().match(tmatch(), or_list), 1);
  EXPECT_EQ(tmatch().result.start, 1u);
  EXPECT_EQ(tmatch().result.end, 4u);
}

}  // namespace
