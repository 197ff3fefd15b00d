#include <random>

#include "pattern_env.h"

namespace {

class Fixed : public PatternTest {};

// Sets up pat in byte mode and searches the line text + LF; yields the byte range or (-1, -1).
std::pair<int, int> byte_match(const char* pat, const char* opts, const std::string& text) {
  apply_options(opts);
  settings.fFixed = 1;
  run_state.fixed = settings.fFixed != 0;
  setpat(nullptr);
  setpat(pat);
  set_text_line(text);
  mkbline(tmatch(), cur_line, cur_len);
  if (!bmscan(tmatch(), or_list, tmatch().bline, tmatch().bline_len)) return {-1, -1};
  EXPECT_TRUE(is_marked(tmatch().result, or_list));
  return {static_cast<int>(tmatch().result.start), static_cast<int>(tmatch().result.end)};
}

struct ByteCase {
  const char* pat;
  const char* opts;
  const char* line;  // without its LF
  int start, end;    // bytes of the searched line; -1 for no match
};

// Offsets count bytes, so each two-byte character moves them by two. In "漢漢字 漢字" the hit at 2 is
// refused because ` wants a word start, and the next one lies at 3 * 2 + 1 = 7. A closing $ stands
// for CR LF, so abc$ found at 1 ends at 1 + 3 + 2 = 6.
const ByteCase byte_cases[] = {
    {"a.c", "", "abc a.c", 4, 7},
    {"a.c", "", "abc", -1, -1},
    {"^abc", "", "abcx", 0, 3},
    {"^abc", "", "xabc", -1, -1},
    {"^^a", "", "a", 0, 1},
    {"abc$", "", "xabc\r", 1, 6},
    {"abc$", "", "xabc", -1, -1},
    {"a$b", "", "a$b", 0, 3},
    {"\\(a\\)", "", "(a)", 0, 3},
    {"b\\r", "", "ab\r", 1, 4},
    {"\\x41\\s\\t\\zs\\zq", "", "xA \t　zq", 1, 8},
    {"ア", "", "ｃA", -1, -1},  // the only hit starts on a trail byte
    {"ア", "", "ｃAア", 3, 5},
    {"A", "", "ｃA", 2, 3},
    {"a", "t", "aa", 1, 2},
    {"ab", "ht", "abc", -1, -1},
    {"ab", "ht", "ab,", 0, 2},
    {"`ab`", "", "abc ab", 4, 6},
    {"`漢字", "", "漢漢字 漢字", 7, 11},
    {"漢字`", "", "漢字漢 漢字", 7, 11},
    {"abc", "i", "ＡＢＣ", -1, -1},
    {"ａｂｃ", "i", "xＡＢＣ", 1, 7},
    {"abc", "ij", "xＡＢＣ", 1, 4},
    {"ABC", "i", "xaBc", 1, 4},
    {"ABC", "j", "ＡＢＣ", 0, 3},
    {"ｶﾞ", "j", "ガ", 0, 2},
    {"`", "", "abc", 0, 0},
    {"`", "", "\r", -1, -1},
    {"needle in", "", "a long haystack with a needle in it", 23, 32},
    {"aab", "", "aaaab", 2, 5},
    {"'abc", "", "xabc", 1, 4},
};

TEST_F(Fixed, ByteModeTable) {
  for (const ByteCase& tc : byte_cases) {
    SCOPED_TRACE(std::string(tc.pat) + " / " + tc.opts + " / " + tc.line);
    std::string msg;
    // No search yields -2, so a trap before the assignment cannot pass for "no match".
    std::pair<int, int> got{-2, -2};
    EXPECT_EQ(trapped([&] { got = byte_match(tc.pat, tc.opts, tc.line); }, &msg), nullptr) << msg;
    EXPECT_EQ(got, std::make_pair(tc.start, tc.end));
  }
}

TEST_F(Fixed, QmakepatFlagsAndError) {
  apply_options("q");
  uint32_t flags = 0;
  EXPECT_STREQ(qmakepat("`^a.*$", &flags), "a.*\r\n");
  EXPECT_EQ(flags, PF_HEADB | PF_BOL | PF_EOL);
  flags = 0;
  // The marks count only at the ends of a pattern: in the middle, ^ and ` stay in the text and set
  // no flag.
  EXPECT_STREQ(qmakepat("a^`b", &flags), "a^`b");
  EXPECT_EQ(flags, 0u);
  flags = 0;
  EXPECT_STREQ(qmakepat("^ab`", &flags), "ab");
  EXPECT_EQ(flags, PF_BOL | PF_TAILB);
  std::string msg;
  EXPECT_EQ(trapped([&] { qmakepat("a\\x", &flags); }, &msg), err_qpat_hex);
  EXPECT_EQ(msg, "qmakepat:\\xの後が変です｡");
}

TEST_F(Fixed, MkskipTable) {
  apply_options("");
  // A shift is the distance from a byte's last occurrence to the final index 4: a at 3 gives 1, c
  // at 2 gives 2, and an absent byte gives the whole length 5. The final b holds the sentinel
  // instead, so its real shift, 4 - 1 = 3, is kept in slot 256.
  uint16_t* t = mkskip("abcab", 5);
  EXPECT_EQ(t['a'], 1);
  EXPECT_EQ(t['b'], BM_SENTINEL);  // the last byte
  EXPECT_EQ(t[256], 3);            // its own shift, from the b at index 1
  EXPECT_EQ(t['c'], 2);
  EXPECT_EQ(t['z'], 5);
}

TEST_F(Fixed, SetpatListsAndNodes) {
  // The h option gives both checked nodes PF_HEADB. New nodes go to the front of their list, so
  // "or" precedes "main", and the empty pattern adds none.
  apply_options("h");
  setpat("main");
  setpat("!'or");
  setpat("＆and");
  setpat("&'a.c");
  setpat("");
  ASSERT_NE(or_list, nullptr);
  EXPECT_STREQ(or_list->source, "or");
  EXPECT_EQ(or_list->flags, PF_NOT | PF_HEADB);
  EXPECT_STREQ(or_list->next->source, "main");
  EXPECT_EQ(or_list->next->next, nullptr);
  ASSERT_NE(and_list, nullptr);
  EXPECT_STREQ(and_list->source, "a.c");
  EXPECT_EQ(and_list->skip, nullptr);  // a program
  EXPECT_EQ(and_list->length, 5u);  // 字a 任 字c
  EXPECT_EQ(and_list->flags, PF_NOT | PF_REGEX | PF_HEADB);
  EXPECT_STREQ(and_list->next->source, "and");
  EXPECT_NE(and_list->next->skip, nullptr);  // a search string of three characters
  EXPECT_EQ(and_list->next->length, 6u);
  setpat(nullptr);
  EXPECT_EQ(or_list, nullptr);
  EXPECT_EQ(and_list, nullptr);
}

// The pattern echo's marks: each matched node once, whatever the order the nodes of an OR
// set match in, past the nodes that have an entry of their own (the first 64) too, and marked
// again once the echo took its mark off.
TEST_F(Fixed, MarksEachMatchedNodeOnce) {
  apply_options("q");
  char word[8];
  for (int i = 0; i < 70; i++) {
    std::snprintf(word, sizeof word, "%sw%02d", i == 0 ? "" : "!", i);
    setpat(word);
  }
  auto match_line = [](const char* text) {
    set_text_line(text);
    mkbline(tmatch(), cur_line, cur_len);
    const patnode* hit = nullptr;
    for (patnode* n = or_list; n && !hit; n = n->next)
      if (bmscan(tmatch(), n, tmatch().bline, tmatch().bline_len)) hit = n;
    return hit;
  };
  const char* lines[] = {"w03", "w69", "w03", "w00", "w69", "w68", "w00", "w68", "w03"};
  std::vector<const patnode*> hits;
  for (const char* l : lines) {
    const patnode* n = match_line(l);
    ASSERT_NE(n, nullptr) << l;
    ASSERT_STREQ(n->source, l);
    hits.push_back(n);
  }
  MatchResult& r = tmatch().result;
  EXPECT_EQ(r.marked.size(), 4u);
  for (const patnode* n : hits) EXPECT_TRUE(is_marked(r, n)) << n->source;
  for (const patnode* n : {hits[0], hits[1]}) {
    EXPECT_TRUE(take_mark(r, n)) << n->source;
    EXPECT_FALSE(take_mark(r, n)) << n->source;
    EXPECT_FALSE(is_marked(r, n)) << n->source;
    EXPECT_EQ(match_line(n->source), n);
    EXPECT_TRUE(is_marked(r, n)) << n->source;
  }
  EXPECT_EQ(r.marked.size(), 4u);
  // New patterns in the same matcher: their nodes are new to the marks.
  setpat(nullptr);
  setpat("w03");
  EXPECT_FALSE(is_marked(r, or_list));
  EXPECT_EQ(match_line("w03"), or_list);
  EXPECT_TRUE(is_marked(r, or_list));
  clear_marks(r);
  EXPECT_TRUE(r.marked.empty());
  EXPECT_EQ(match_line("w03"), or_list);
  EXPECT_TRUE(is_marked(r, or_list));
}

TEST_F(Fixed, PmakepatAppendsCrLfAndRefusesItems) {
  patword prog[] = {OP_CHAR, 'a', OP_CHAR, 0x82A0, 0};
  EXPECT_EQ(words_of(pmakepat(prog, PF_EOL)), (std::vector<patword>{'a', 0x82A0, 0x0D, 0x0A}));
  patword bad[] = {OP_CHAR, 'a', OP_ANY, 0};
  std::string msg;
  EXPECT_EQ(trapped([&] { pmakepat(bad, 0); }, &msg), err_cant_happen);
  EXPECT_EQ(msg, "This can't happen!...pmakepat\n");
}

// The tuned loop against a plain search: the first offset where the bytes are equal and the
// offset is a character boundary (and the boundary flags hold).
TEST_F(Fixed, AgreesWithPlainSearch) {
  std::mt19937 rng(7);
  // Several pieces share bytes: ア ends in the byte of A, and ｃ followed by A contains the bytes of
  // ア. This makes hits on trail bytes frequent.
  const char* pieces[] = {"a", "A", "ア", "ｃ", "漢", " ", "ｱ", "\x81\x81"};
  for (int round = 0; round < 3000; round++) {
    std::string pat, line;
    for (int i = 0, n = 1 + rng() % 3; i < n; i++) pat += pieces[rng() % 8];
    for (int i = 0, n = rng() % 20; i < n; i++) line += pieces[rng() % 8];
    SCOPED_TRACE(pat + " / " + line);
    auto got = byte_match(pat.c_str(), "", line);
    std::string full = line + "\n";
    int want = -1;
    // boundary jumps from character to character and passes at when at is a trail byte. For ｃA it
    // goes from 0 to 2, so offset 1 is never accepted.
    for (size_t at = 0, boundary = 0; at + pat.size() <= full.size(); at++) {
      while (boundary < at) boundary += is_lead(full[boundary]) ? 2 : 1;
      if (boundary == at && full.compare(at, pat.size(), pat) == 0) {
        want = static_cast<int>(at);
        break;
      }
    }
    ASSERT_EQ(got.first, want);
    pool_reset_for_test();
    pool_init(4096);
  }
}

TEST_F(Fixed, FoldedLineLengths) {
  apply_options("j");
  set_text_line("ＡＢc漢");
  mkbline(tmatch(), cur_line, cur_len);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(tmatch().bline), tmatch().bline_len), "ABc漢\n");
  EXPECT_EQ(tmatch().bline[-1], 0);
  EXPECT_EQ(tmatch().bline[-2], 0);
  apply_options("i");
  set_text_line(std::string(0x1FFF, 'a'));
  EXPECT_EQ(trapped([] { mkbline(tmatch(), cur_line, cur_len); }), err_line_too_long);
  apply_options("");
  EXPECT_EQ(trapped([] { mkbline(tmatch(), cur_line, cur_len); }), err_line_too_long);
  set_text_line(std::string(0x1FFE, 'a'));
  EXPECT_EQ(trapped([] { mkbline(tmatch(), cur_line, cur_len); }), nullptr);
  // Each folded character shortens the searched line by one byte.
  apply_options("j");
  set_text_line("Ａ" + std::string(0x1FFD, 'a'));  // 0x2000 bytes read
  EXPECT_EQ(trapped([] { mkbline(tmatch(), cur_line, cur_len); }), nullptr);
  EXPECT_EQ(tmatch().bline_len, 0x1FFFu);
}

}  // namespace
