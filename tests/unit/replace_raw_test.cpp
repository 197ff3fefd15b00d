// The raw mode of a literal replacement against the general path: each line is tested and
// replaced both ways, as the replacing sink does, and must give the same output, count,
// change and error; and the runs that the raw mode must not take are told apart.
#include <string>
#include <vector>

#include "pattern/raw_literal.h"
#include "pattern_env.h"
#include "replace/replace.h"
#include "testutil.h"

namespace {

std::vector<std::string> printed;
void record(Replacement& r, LineNo, const MatchPlace&) { printed.emplace_back(r.line, r.len); }

// What one way made of a line.
struct Outcome {
  const char* error = nullptr;  // the trap of the test or of the replacement
  bool matched = false;
  std::vector<std::string> out;
  uint32_t count = 0;
  bool unchanged = true;
  unsigned mark_start = 0, mark_end = 0;
  bool raw = false;       // the raw mode took the run
  bool raw_line = false;  // and the line
};

class RawReplace : public PatternTest {
 protected:
  void SetUp() override {
    PatternTest::SetUp();
    static char newtext[RPL_LINE_SIZE + RPL_SPARE];
    trpl().newtext = newtext;
  }

  // Sets the run up as the run sequence does, the raw mode allowed or not, and runs one line
  // as the search loop hands it to the sink.
  // With hinted, the test is handed where the line's first copy of the literal's bytes is, as
  // the loop hands it the prefilter's hit.
  Outcome run(const char* pattern, const std::string& spec, const std::string& line,
              bool allow_raw, const char* opts = "", bool hinted = false) {
    PatternTest::TearDown();
    SetUp();
    apply_options(opts);
    settings.fReplace = 1;
    settings.fSilent = 1;
    settings.fNoConfirm = 1;
    run_state.no_confirm = true;
    setpat(pattern);
    rpl_specs.main_pattern = pattern;
    std::string copy = spec;
    setrplc(copy.data());
    Matcher& m = tmatch();
    set_matcher_mode(m, false);
    Outcome o;
    RawLiteral lit;
    if (allow_raw && raw_replacement_fits(lit)) {
      set_raw_literal_mode(m, lit);
      o.raw = true;
    }
    printed.clear();
    set_line(line);
    if (hinted && o.raw) {
      const size_t at = line.find(lit.bytes);
      if (at != std::string::npos) {
        m.hint_line = reinterpret_cast<const unsigned char*>(cur_line);
        m.hint_at = static_cast<unsigned>(at);
        m.hint_node = and_list ? and_list : or_list;
      }
    }
    Replacement& r = trpl();
    o.error = trapped([&] {
      o.matched = line_matches(m, cur_line, cur_len);
      if (!o.matched) return;
      if (o.raw) {
        o.raw_line = replace_raw(r, m, 1, record);
        if (o.raw_line) return;
        mkwline(m, cur_line, cur_len);
      }
      replace(r, m, m.wideline, 1, record);
    });
    m.hint_line = nullptr;
    o.out = printed;
    o.count = r.count;
    o.unchanged = r.file_unchanged;
    if (r.marked) {
      o.mark_start = r.match_start;
      o.mark_end = r.match_end;
    }
    return o;
  }

  // Both ways on one line; yields whether the raw mode replaced it itself.
  bool both(const char* pattern, const std::string& spec, const std::string& line,
            const char* opts = "") {
    const Outcome general = run(pattern, spec, line, false, opts);
    const Outcome hinted = run(pattern, spec, line, true, opts, true);
    const Outcome raw = run(pattern, spec, line, true, opts);
    const std::string what = std::string(pattern) + " " + spec + " on " + line.substr(0, 40);
    EXPECT_EQ(hinted.error, raw.error) << what;
    EXPECT_EQ(hinted.out, raw.out) << what;
    EXPECT_EQ(hinted.count, raw.count) << what;
    EXPECT_EQ(hinted.mark_start, raw.mark_start) << what;
    EXPECT_TRUE(raw.raw) << what;
    EXPECT_EQ(raw.error, general.error) << what;
    EXPECT_EQ(raw.matched, general.matched) << what;
    EXPECT_EQ(raw.out, general.out) << what;
    EXPECT_EQ(raw.count, general.count) << what;
    EXPECT_EQ(raw.unchanged, general.unchanged) << what;
    EXPECT_EQ(raw.mark_start, general.mark_start) << what;
    EXPECT_EQ(raw.mark_end, general.mark_end) << what;
    return raw.raw_line;
  }
};

TEST_F(RawReplace, LinesComeOutAsTheGeneralPathMakesThem) {
  struct Case {
    const char* pattern;
    const char* spec;
    std::string line;
    bool raw_line;  // the raw mode replaces it itself
  };
  const std::string longest(MKWLINE_LIMIT - 2, 'a');
  const Case cases[] = {
      {"ファイル", "/ファイル/ﾌｧｲﾙ/", "このファイルとファイル\r\n", true},
      {"ファイル", "/ファイル/ﾌｧｲﾙ/", "ファイル\n", true},
      {"ファイル", "/ファイル/ﾌｧｲﾙ/o", "ファイルとファイル\r\n", true},
      {"ファイル", "/ファイル/ファイル/", "ファイルとファイル\r\n", true},
      {"ファイル", "/ファイル//", "ファイルとファイル\r\n", true},
      {"ファイル", "//file/", "aファイルb\r\n", true},
      {"&ファイル", "/ファイル/file/s", "x ファイル y\r\n", true},
      // A trail byte followed by the literal's first byte: the bytes are there, the
      // characters are not (0x83 0x83 is one character, 'A' one, イ one).
      {"アイ", "/アイ/x/", "\x83\x83\x41\x83\x43 アイ\r\n", true},
      {"A", "/A/b/", "ア A\r\n", true},
      {"A", "/A/b/", "\x81\x41\x81\x41\x41\r\n", true},
      // A half-width kana before a voiced mark is one character with it.
      {"ﾊ", "/ﾊ/ha/", "ﾊﾞﾊﾟﾊ\r\n", true},
      {"ｶﾊ", "/ｶﾊ/x/", "ｶﾊﾞ ｶﾊ\r\n", true},
      {"ﾞ", "/ﾞ/x/", "ﾊﾞ aﾞ ﾞﾞ\r\n", true},
      {"aa", "/aa/b/", "aaaaa\r\n", true},
      // Old's search stops at a NUL; the line's test does not.
      {"ファイル", "/ファイル/x/", std::string("a\0ファイル\r\n", 12), false},
      {"ファイル", "/ファイル/x/", std::string("ファイル\0ファイル\r\n", 19), false},
      // A lead byte before the line feed, a line too long, a result too long.
      {"ファイル", "/ファイル/x/", "ファイル\x83\n", false},
      {"a", "/a/b/", longest + "a\r\n", false},
      {"a", "/a/aaa/", std::string(4000, 'a') + "\r\n", false},
      {"a", "/a/aa/", std::string(4094, 'a') + "\r\n", true},
      {"a", "/a/b/", std::string(MKWLINE_LIMIT - 3, 'a') + "\r\n", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(both(c.pattern, c.spec, c.line), c.raw_line)
        << c.pattern << " " << c.spec << " on " << c.line.substr(0, 40);
}

TEST_F(RawReplace, CharacterStartsFollowTheLineRule) {
  struct StartCase {
    std::string line;
    unsigned pos;
    bool start;
  };
  const StartCase cases[] = {
      {"abc", 1, true},          {"\x83\x41x", 1, false},       {"\x83\x41x", 2, true},
      {"\x83\x83\x41", 1, false}, {"\x83\x83\x41", 2, true},     {"\xca\xde\xca", 1, false},
      {"\xca\xde\xca", 2, true},  {"a\xde\xde", 1, true},        {"a\xde\xde", 2, false},
      {"\xe0\x40\xfd\x40", 2, true}, {"\xfd\x40\xfd\x40", 3, false}, {"\x80\x41", 1, true},
  };
  for (const StartCase& c : cases) {
    const auto* p = reinterpret_cast<const unsigned char*>(c.line.data());
    EXPECT_EQ(raw_char_start(p, static_cast<unsigned>(c.line.size()), c.pos), c.start)
        << c.line << " at " << c.pos;
  }
}

TEST_F(RawReplace, TheByteSearchFindsTheFirstPlaceAnywhereInTheText) {
  // Places on both sides of each sixteen-byte step, first and last bytes that stand alone.
  for (size_t len = 1; len <= 40; len++) {
    for (size_t at = 0; at + 3 <= len; at++) {
      std::string text(len, 'x');
      text.replace(at, 3, "abc");
      // Decoys: the first and last bytes without the middle one.
      if (at >= 4) text.replace(0, 3, "aXc");
      const auto* h = reinterpret_cast<const unsigned char*>(text.data());
      EXPECT_EQ(find_bytes(h, len, "abc", 3), static_cast<long>(at)) << text;
      EXPECT_EQ(find_bytes(h, len, "abd", 3), -1) << text;
      EXPECT_EQ(find_bytes(h, len - 1, "abc", 3), at + 3 <= len - 1 ? static_cast<long>(at) : -1)
          << text;
    }
  }
  const auto* one = reinterpret_cast<const unsigned char*>("ab");
  EXPECT_EQ(find_bytes(one, 2, "b", 1), 1);
  EXPECT_EQ(find_bytes(one, 2, "abc", 3), -1);
}

TEST_F(RawReplace, OnlyRunsOfOneLiteralAndPlainCharactersTakeIt) {
  struct FitCase {
    const char* pattern;
    const char* spec;
    const char* opts;
    bool fits;
  };
  const FitCase cases[] = {
      {"ファイル", "/ファイル/ﾌｧｲﾙ/", "", true},
      {"ファイル", "//ﾌｧｲﾙ/o", "", true},
      {"ファイル", "/ファイル/ﾌｧｲﾙ/", "i", false},
      {"ファイル", "/ファイル/ﾌｧｲﾙ/", "j", false},
      {"ファイル", "/ファイル/ﾌｧｲﾙ/", "h", false},
      {"ファイル", "/ファイル/ﾌｧｲﾙ/", "Q", false},
      {"ファイル", "/ファイル/ﾌｧｲﾙ/h", "", false},
      {"ファイル", "/ファイル/<\\0>/", "", false},
      {"ファイル", "/イル/x/", "", false},
      {"ファ.ル", "/ファ.ル/x/", "", false},
      {"^ファイル", "/^ファイル/x/", "", false},
      {"ファイル$", "/ファイル/x/", "", false},
      {"'ファイル", "/ファイル/x/", "", false},
      {"!ファイル", "/ファイル/x/", "", true},
      {"ファイル", "/ファイル/x/k", "", false},
  };
  for (const FitCase& c : cases) {
    PatternTest::TearDown();
    SetUp();
    apply_options(c.opts);
    settings.fReplace = 1;
    settings.fSilent = 1;
    setpat(c.pattern);
    rpl_specs.main_pattern = c.pattern;
    std::string copy = c.spec;
    setrplc(copy.data());
    RawLiteral lit;
    EXPECT_EQ(raw_replacement_fits(lit), c.fits) << c.pattern << " " << c.spec << " " << c.opts;
  }
  // Two patterns, or two specifications.
  PatternTest::TearDown();
  SetUp();
  settings.fReplace = 1;
  settings.fSilent = 1;
  setpat("ファイル");
  setpat("&ファイル");
  std::string one = "/ファイル/x/";
  setrplc(one.data());
  RawLiteral lit;
  EXPECT_FALSE(raw_replacement_fits(lit));
  PatternTest::TearDown();
  SetUp();
  settings.fReplace = 1;
  settings.fSilent = 1;
  setpat("ファイル");
  std::string a = "/ファイル/x/", b = "/x/y/";
  setrplc(a.data());
  setrplc(b.data());
  EXPECT_FALSE(raw_replacement_fits(lit));
}

TEST_F(RawReplace, AQuestionTakesTheGeneralPath) {
  // Without the c letter or -s's consent the question is asked, which only replace does.
  run("ファイル", "/ファイル/x/", "ファイル\r\n", true);
  run_state.no_confirm = false;
  printed.clear();
  set_line("ファイル\r\n");
  ASSERT_TRUE(line_matches(tmatch(), cur_line, cur_len));
  EXPECT_FALSE(replace_raw(trpl(), tmatch(), 1, record));
  run_state.no_confirm = true;
  EXPECT_TRUE(replace_raw(trpl(), tmatch(), 1, record));
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_EQ(printed[0], "x\r\n");
}

}  // namespace
