// Reading -o specifications and applying them to lines: what the line becomes, how often it is
// output, what is counted, and the errors of both.
#include <string>
#include <vector>

#include "pattern_env.h"
#include "replace/replace.h"
#include "testutil.h"
#include "text/convert.h"

namespace {

// Filled by record and read by the tests; SetUp empties it, so what it holds belongs to one case
// unless a test runs several lines in a row.
std::vector<std::string> printed;
// Copies exactly r.len bytes at the time of the call, so the line end, or its absence, is compared
// too, and a line that is output twice leaves both of its states.
void record(Replacement& r, LineNo, const MatchPlace&) { printed.emplace_back(r.line, r.len); }

class Replace : public PatternTest {
 protected:
  // Tests also call this themselves to begin a new case without a TearDown between, so whatever
  // one case could leave to the next has to be reset here.
  void SetUp() override {
    PatternTest::SetUp();
    // Static because trpl() keeps a bare pointer to it, which must stay valid after SetUp returns.
    static char newtext[RPL_LINE_SIZE + RPL_SPARE];
    trpl().newtext = newtext;
    replace_reset_for_test();
    printed.clear();
  }
  void TearDown() override {
    replace_reset_for_test();
    PatternTest::TearDown();
  }
};

// Settings for a case: the pattern_env letters, plus s (silent, so no report) always.
void prepare(const char* opts) {
  // The options go first because the settings below must win over them. They must also be in place
  // before a specification is read: with q, setrplc itself fails with err_rpl_klrq.
  apply_options(opts);
  settings.fReplace = 1;
  settings.fSilent = 1;
  settings.fNoConfirm = 1;
  // run_state holds its own copy of the setting, so a test that changes fNoConfirm after prepare
  // must set this again as well.
  run_state.no_confirm = settings.fNoConfirm != 0;
  set_matcher_mode(tmatch(), false);
}

void add_specs(const std::vector<std::string>& specs) {
  for (const std::string& s : specs) {
    // setrplc takes writable text, hence a copy. It is gone after each turn of the loop, so
    // nothing kept from a specification may point into it.
    std::string copy = s;
    setrplc(copy.data());
  }
}

// Runs the current specifications over one line (given with its line end).
int run_line(const std::string& line) {
  // The order matters: mkwline decodes cur_line, which set_line fills, and replace works on the
  // decoded wideline. No main pattern is tested first, so replace also sees lines without a match.
  // The result is 0, or -1 when a confirmation quits.
  set_line(line);
  mkwline(tmatch(), cur_line, cur_len);
  return replace(trpl(), tmatch(), tmatch().wideline, 1, record);
}

struct LineCase {
  std::vector<std::string> specs;
  const char* opts;
  std::string line;
  std::vector<std::string> out;  // what is output, in order
  unsigned count;
};

TEST_F(Replace, LinesBecomeWhatTheSpecificationsSay) {
  // Specifications run one after the other over the whole line and their counts add up: with /a/b/
  // and /b/c/, "ab" becomes "bb" (1), then "cc" (2 more), so 3. An old that can match nothing,
  // such as x*, is replaced once at the start of "abc". Under i the template's own letters come
  // out in lower case, while \0 with u still gives capitals.
  const LineCase cases[] = {
      {{"/a/b/"}, "", "aaa\r\n", {"bbb\r\n"}, 3},
      {{"/^a/b/"}, "", "aaa\r\n", {"baa\r\n"}, 1},
      {{"/a/b/o"}, "", "aaa\r\n", {"baa\r\n"}, 1},
      {{"/x*/y/"}, "", "abc\r\n", {"yabc\r\n"}, 1},
      {{"/abc/xyz/"}, "", "1abc2abc\r\n", {"1xyz2xyz\r\n"}, 2},
      {{"/ab//"}, "", "xabyab\r\n", {"xy\r\n"}, 2},
      {{"/ab/"}, "", "xaby\r\n", {"xy\r\n"}, 1},
      {{",a/b,c,"}, "", "a/b a/b\r\n", {"c c\r\n"}, 2},
      {{"/\\(a\\)\\(b\\)/\\2\\1/"}, "", "abab\r\n", {"baba\r\n"}, 2},
      {{"/ab/\\0\\0/"}, "", "xab\r\n", {"xabab\r\n"}, 1},
      {{"/abc/\\0/u"}, "i", "xAbCx\r\n", {"xABCx\r\n"}, 1},
      {{"/abc/XYZ/"}, "i", "ABC\r\n", {"xyz\r\n"}, 1},
      // \r is the line end: the line loses its CR LF.
      {{"/\\r//"}, "", "ab\r\n", {"ab"}, 1},
      {{"/b*/y/"}, "", "bbc\r\n", {"yc\r\n"}, 1},
      {{"/abc$/x/"}, "", "abcabc\r\n", {"abcx\r\n"}, 1},
      // Two specifications: the second sees what the first made.
      {{"/a/b/", "/b/c/"}, "", "ab\r\n", {"cc\r\n"}, 3},
      {{"/ab/x/", "/^x/y/"}, "", "abab\r\n", {"yx\r\n"}, 3},
      // Conversions of the copied text and of the template's own characters.
      {{"/ｶﾀｶﾅ/\\0/z"}, "", "ｶﾀｶﾅ\r\n", {"カタカナ\r\n"}, 1},
      {{"/カタカナ/\\0/h"}, "", "カタカナ\r\n", {"ｶﾀｶﾅ\r\n"}, 1},
      {{"/カタ/\\0/hz"}, "", "カタ\r\n", {"ｶﾀ\r\n"}, 1},
      {{"/ab/\\0/ul"}, "", "ab\r\n", {"AB\r\n"}, 1},
      {{"/AB/\\0/l"}, "", "AB\r\n", {"ab\r\n"}, 1},
      {{"/カナ/\\0/ﾋ"}, "", "カナ\r\n", {"かな\r\n"}, 1},
      {{"/かな/\\0/ｶ"}, "", "かな\r\n", {"カナ\r\n"}, 1},
      {{"/かな/\\0/ﾋｶ"}, "", "かな\r\n", {"かな\r\n"}, 1},
      {{"/a b/\\0/z"}, "", "a b\r\n", {"ａ　ｂ\r\n"}, 1},
      {{"/a b/\\0/zs"}, "", "a b\r\n", {"ａ ｂ\r\n"}, 1},
      {{"/x/ab/U"}, "", "x\r\n", {"AB\r\n"}, 1},
      {{"/x/ab/Ｕ"}, "", "x\r\n", {"AB\r\n"}, 1},
      // A kanji whose trail byte is a backslash or a letter is one character, never split.
      {{"/\\\\/x/"}, "", "表\\\r\n", {"表x\r\n"}, 1},
      {{"/a/x/"}, "", "\x82\x61" "a\r\n", {"\x82\x61x\r\n"}, 1},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.specs[0]);
    SetUp();
    prepare(c.opts);
    add_specs(c.specs);
    EXPECT_EQ(run_line(c.line), 0);
    EXPECT_EQ(printed, c.out);
    EXPECT_EQ(trpl().count, c.count);
    // Expected true only where the output equals the input. /かな/\0/ with both ﾋ and ｶ is such a
    // case: it counts one replacement, yet the line ends as it began.
    EXPECT_EQ(trpl().file_unchanged, c.out == std::vector<std::string>{c.line});
  }
}

TEST_F(Replace, OutputSwitchesDecideWhenTheLineGoesOut) {
  prepare("");
  add_specs({"/a/b/k"});
  run_line("aa\r\n");
  // With k the line goes out after each match, the later matches still unreplaced: first "ba",
  // then "bb", and no further copy at the end.
  EXPECT_EQ(printed, (std::vector<std::string>{"ba\r\n", "bb\r\n"}));

  SetUp();
  prepare("");
  add_specs({"/q/b/m"});
  run_line("aa\r\n");
  // With m a line in which old is not found is not output at all.
  EXPECT_TRUE(printed.empty());

  // r: a match that was refused is no replacement.
  SetUp();
  prepare("");
  add_specs({"/a/b/r"});
  run_line("xx\r\n");
  EXPECT_TRUE(printed.empty());
  // Same specification, no reset between: printed is still empty from the line before, so the
  // single entry below can only come from this one.
  run_line("a\r\n");
  EXPECT_EQ(printed, std::vector<std::string>{"b\r\n"});
}

// The count and the change are separate: two matches are replaced and counted, but the bytes stay
// the same, so the file still passes as unchanged.
TEST_F(Replace, IdenticalReplacementsCountButChangeNothing) {
  prepare("");
  add_specs({"/abc/abc/"});
  run_line("abcabc\r\n");
  EXPECT_EQ(trpl().count, 2u);
  EXPECT_TRUE(trpl().file_unchanged);
  EXPECT_EQ(printed, std::vector<std::string>{"abcabc\r\n"});
}

TEST_F(Replace, LinesThatOutgrowTheBuffersAreRefused) {
  prepare("");
  add_specs({"/a/\\0\\0/"});
  std::string message;
  // 5000 characters doubled: 10000 bytes cannot fit.
  std::string line(5000, 'a');
  EXPECT_EQ(trapped([&] { run_line(line + "\r\n"); }, &message), err_rpl_toolong);
  // What fits is replaced to the byte.
  SetUp();
  prepare("");
  add_specs({"/a/\\0\\0/"});
  // 4094 characters doubled are 8188 bytes, and CR LF makes the 8190 expected below.
  std::string fits(4094, 'a');
  EXPECT_EQ(trapped([&] { run_line(fits + "\r\n"); }), nullptr);
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_EQ(printed[0].size(), 8190u);

  // The longest line the reader hands on, rewritten and decoded again by a second spec.
  SetUp();
  prepare("");
  add_specs({"/a/b/", "/b/c/"});
  // With CR LF this is RPL_LINE_SIZE - 1 bytes, which leaves one byte of that size over.
  std::string longest(RPL_LINE_SIZE - 3, 'a');
  EXPECT_EQ(trapped([&] { run_line(longest + "\r\n"); }), nullptr);
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_EQ(printed[0], std::string(RPL_LINE_SIZE - 3, 'c') + "\r\n");

  SetUp();
  prepare("");
  add_specs({"/a/.b/"});
  // add_specs stands outside trapped, so this template is accepted when read and the error comes
  // only when the line is run.
  EXPECT_EQ(trapped([&] { run_line("a\r\n"); }), err_rpl_template);
}

TEST_F(Replace, TheConfirmationAnswersDecideEachMatch) {
  struct AnswerCase {
    const char* keys;
    std::vector<std::string> specs;
    const char* line;
    std::vector<std::string> out;
    int result;
    bool no_confirm_after;
  };
  // Each match takes one answer, in either case of letter. n leaves "a" and y replaces the next,
  // giving "ab"; ? is no answer, so another key is read for the same match. s ends the whole line,
  // the second specification included: were that one to ask, the used-up answers would give -1. C
  // accepts this match and all later ones without asking. q drops the line even though its first
  // match was already replaced.
  const AnswerCase cases[] = {
      {"ny", {"/a/b/"}, "aa\r\n", {"ab\r\n"}, 0, false},
      {"Y?n", {"/a/b/"}, "aa\r\n", {"ba\r\n"}, 0, false},
      {"s", {"/a/b/", "/a/c/"}, "aa\r\n", {"aa\r\n"}, 0, false},
      {"C", {"/a/b/", "/b/c/"}, "aa\r\n", {"cc\r\n"}, 0, true},
      {"yq", {"/a/b/"}, "aa\r\n", {}, -1, false},
      {"", {"/a/b/"}, "aa\r\n", {}, -1, false},  // the end of the answers quits
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.keys);
    SetUp();
    prepare("");
    settings.fNoConfirm = 0;
    run_state.no_confirm = settings.fNoConfirm != 0;
    add_specs(c.specs);
    int result = 0;
    // Feeds the keys as input and keeps the questions off the test's own output.
    testutil::Captured got = testutil::capture([&] { result = run_line(c.line); }, c.keys);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(printed, c.out);
    EXPECT_EQ(run_state.no_confirm, c.no_confirm_after);
  }
}

TEST_F(Replace, TheQuestionShowsTheLineBeforeAndAfter) {
  prepare("");
  settings.fNoConfirm = 0;
  run_state.no_confirm = settings.fNoConfirm != 0;
  add_specs({"/b/XY/"});
  // z is no answer: a second key is read, but the question is not printed again. The replaced line
  // is shown before anything is decided.
  testutil::Captured got = testutil::capture([&] { run_line("abc\r\n"); }, "zc");
  EXPECT_EQ(got.err,
            "置換前:\r\nabc\r\n置換後:\r\naXYc\r\n"
            "置換しますか？:Y(es)/N(o)/S(kip)/Q(uit)/C(ontinue)\a\aContinue\r\n"
            "以後、確認なしに変換していきます。\r\n");
}

TEST_F(Replace, TheCountIsReportedPerFile) {
  prepare("");
  settings.fSilent = 0;
  settings.fMessages = 1;
  trpl().count = 3;
  testutil::Captured got = testutil::capture([] { report_replacements(trpl()); });
  EXPECT_EQ(got.err, "3 ｹ所ﾊﾟﾀｰﾝを置換しました｡\r\n");
  // Reporting also clears the count, so the next file starts from zero; the second report below
  // therefore says that nothing was replaced.
  EXPECT_EQ(trpl().count, 0u);
  got = testutil::capture([] { report_replacements(trpl()); });
  EXPECT_EQ(got.err, "ﾊﾟﾀｰﾝの置換は行いませんでした｡\r\n");
}

// --- Reading specifications ---------------------------------------------------------------

TEST_F(Replace, SpecificationsAreReadWithEveryDelimiterAndLetter) {
  struct SpecCase {
    const char* spec;
    const char* opts;
    uint32_t flags;  // bits expected among RF_* and PF_ONCE
    bool deletes;
  };
  // The first character is the delimiter, whatever its width: ／ is one, and so is ｶﾞ, a kana
  // together with its voiced mark. An empty or missing new leaves tmpl null, which means deletion.
  // An old anchored with ^ gets PF_ONCE without the letter o.
  const SpecCase cases[] = {
      {"/abc/xyz/", "", 0, false},
      {"/abc//", "", 0, true},
      {"/abc/", "", 0, true},
      {"／abc／xyz／u", "", RF_UPPER, false},
      {"ｶﾞabcｶﾞxyzｶﾞl", "", RF_LOWER, false},
      {"/a/b/zhulsoﾋｶ", "", RF_FULL | RF_HALF | RF_UPPER | RF_LOWER | RF_KEEPSP | PF_ONCE |
                                 RF_HIRA | RF_KATA, false},
      {"/a/b/ＺＨ", "", RF_FULL | RF_HALF, false},
      {"/^a/b/", "", PF_ONCE, false},
  };
  for (const SpecCase& c : cases) {
    SCOPED_TRACE(c.spec);
    SetUp();
    prepare(c.opts);
    add_specs({c.spec});
    // Stops the test here, as the checks below dereference the specification.
    ASSERT_NE(rpl_specs.first, nullptr);
    const uint32_t mask = RF_FULL | RF_HALF | RF_UPPER | RF_LOWER | RF_KEEPSP | RF_HIRA | RF_KATA |
                          PF_ONCE;
    EXPECT_EQ(rpl_specs.first->flags & mask, c.flags);
    EXPECT_EQ(rpl_specs.first->tmpl == nullptr, c.deletes);
  }
}

TEST_F(Replace, RunWideLettersHoldForEverySpecification) {
  prepare("");
  // prepare set this to 1; it is cleared so that the check below proves the letter c sets it.
  settings.fNoConfirm = 0;
  run_state.no_confirm = settings.fNoConfirm != 0;
  add_specs({"/a/b/akmrc", "/c/d/"});
  // Checked after a second specification without letters, which must not clear what the first one
  // set.
  EXPECT_TRUE(rpl_specs.all_lines && rpl_specs.each_match && rpl_specs.matched_only &&
              rpl_specs.replaced_only);
  EXPECT_EQ(settings.fNoConfirm, 1);
  EXPECT_FALSE(rpl_specs.write_back);
  add_specs({"/e/f/W"});
  EXPECT_TRUE(rpl_specs.write_back);
  EXPECT_EQ(settings.fTee, 1);
  EXPECT_EQ(settings.fNeedDate, 1);
}

TEST_F(Replace, AnEmptyOldTakesTheMainPatternOrTheWholeLine) {
  prepare("");
  // The specification's old is empty, so this pattern stands in for it: b+ takes "bb" as one
  // match.
  rpl_specs.main_pattern = "b+";
  add_specs({"//X/"});
  run_line("abbc\r\n");
  EXPECT_EQ(printed, std::vector<std::string>{"aXc\r\n"});

  SetUp();
  prepare("");
  // A main pattern of ＊ makes the empty old match the whole line, but not its line end.
  rpl_specs.main_pattern = "＊";
  add_specs({"//X/"});
  run_line("abbc\r\n");
  EXPECT_EQ(printed, std::vector<std::string>{"X\r\n"});
}

TEST_F(Replace, TheReportTellsWhatEachSpecificationDoes) {
  prepare("");
  settings.fSilent = 0;
  // No line is run: the report is written while the specification is read. Its order is fixed and
  // does not follow the letters, since c comes last here but is reported first. The once-per-line
  // message comes from ^, as there is no o.
  testutil::Captured got = testutil::capture([] { add_specs({"/^a/b/lzsmraxc"}); });
  EXPECT_EQ(got.err,
            "確認せずに連続してﾊﾟﾀｰﾝの置き換えを実行します:\r\n"
            "大文字を小文字に変換します｡\r\n半角を全角に変換します｡\r\n空白は変換しません｡\r\n"
            "置換用ﾊﾟﾀｰﾝがﾏｯﾁしない行は出力しません｡\r\n１行につき１回しか置換しません｡\r\n"
            "置換を実行しない行は出力しません｡\r\nﾊﾟﾀｰﾝがﾏｯﾁしない行も出力します｡\r\n"
            "元のﾌｧｲﾙに出力します｡\r\n");
}

TEST_F(Replace, BadSpecificationsEndTheRun) {
  struct BadCase {
    const char* spec;
    const char* opts;
    TrapId id;
    const char* message;  // nullptr: not checked
  };
  const BadCase cases[] = {
      {"", "", err_rpl_nospec, nullptr},
      {"/", "", err_rpl_noold, nullptr},
      {"/abc", "", err_rpl_odd, "setrplc:置換ﾊﾟﾀｰﾝの指定が変です! /abc"},
      {"/abc/xyz/q", "", err_rpl_suboption, nullptr},
      {"/ab/\\1/", "", err_pat_tagno, "chktagno:ﾀｸﾞ番号が合いません!:\\1 > 0"},
      {"/\\(ab/x/", "", err_pat_paren, nullptr},
      {"/a/b/", "q", err_rpl_klrq, nullptr},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.spec);
    SetUp();
    prepare(c.opts);
    std::string message;
    std::string copy = c.spec;
    // trapped is the inner call, so the error is caught before it could leave capture.
    testutil::Captured got =
        testutil::capture([&] { EXPECT_EQ(trapped([&] { setrplc(copy.data()); }, &message), c.id); });
    if (c.message) {
      EXPECT_EQ(message, c.message);
    }
  }
  // The unknown letter is shown before the error.
  prepare("");
  std::string copy = "/a/b/q";
  testutil::Captured got = testutil::capture([&] { trapped([&] { setrplc(copy.data()); }); });
  EXPECT_EQ(got.err, "q");
}

// With no specification added, the list is as SetUp left it, and replace takes that as a broken
// precondition, caught by fatal_trapped, instead of passing the line through.
TEST_F(Replace, NoSpecificationAtAllIsAnInternalError) {
  prepare("");
  set_line("a\r\n");
  mkwline(tmatch(), cur_line, cur_len);
  EXPECT_EQ(fatal_trapped([] { replace(trpl(), tmatch(), tmatch().wideline, 1, record); }), err_cant_happen);
}

TEST_F(Replace, CharactersAreSteppedByTheLineRule) {
  struct StepCase {
    const char* bytes;
    unsigned len;
    mbchar c;
  };
  // A two-byte character has its first byte in the high half: 0x82 and 0xA0 give 0x82A0. 0xB6
  // joins a following 0xDE, the voiced mark, but stands alone before x.
  const StepCase cases[] = {
      {"a", 1, 'a'},         {"\x80", 1, 0x80},          {"\x82\xa0", 2, 0x82A0},
      {"\xe0\x40", 2, 0xE040}, {"\xb6\xde", 2, 0xB6DE}, {"\xb6x", 1, 0xB6},
      {"\xa0\xdf", 2, 0xA0DF}, {"\xfd\x40", 2, 0xFD40},
  };
  for (const StepCase& c : cases) {
    mbchar got = 0;
    // The distance moved is the number of bytes the character takes.
    EXPECT_EQ(nextmbc(c.bytes, &got) - c.bytes, static_cast<long>(c.len)) << c.bytes;
    EXPECT_EQ(got, c.c);
  }
}

}  // namespace
