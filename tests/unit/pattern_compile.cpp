/*
 * Checks the pattern compiler against expected program words, flags, character sets and error
 * messages. The table-driven tests set the options of a case, compile its pattern and compare what
 * comes out, while the others cover buffer limits, clearing modes, analysis, the debug dump and
 * character folding. Settings, the tag count and the set table are shared between calls, so
 * results depend on when clr_compile or compile_reset_for_test runs. With a null buffer, compile
 * builds no program and reports through its return value and flags whether the pattern needs the
 * regular-expression matcher.
 */
#include <cstdlib>

#include "pattern_env.h"
#include "support/console.h"

namespace {

// Repetition bounds are stored one higher than their value: \{2,4\} becomes 3 and 5, and * becomes
// 1 and U. A minimum of zero therefore never looks like the zero word that ends a program.
constexpr patword C = OP_CHAR, U = CLOSURE_UNBOUNDED + 1;

struct CompileCase {
  const char* pat;
  const char* opts;
  // The expected program without its closing zero, which words_of drops as well.
  std::vector<patword> words;
  uint32_t flags;
};

// A repetition header of three words goes in front of the item it repeats. In x\(ab\)* the item is
// b, so the header lands inside the tag. With nothing repeatable before it, as in *a or after the
// first star of a**, the operator is a literal. A closing $ sets PF_EOL alone in a literal
// pattern, but a regular expression such as a.c$ also gets an OP_EOL word. A backquote is a flag
// at either end and OP_WORDB in the middle.
const CompileCase compile_cases[] = {
    {"abc", "", {C, 'a', C, 'b', C, 'c'}, 0},
    {"^abc$", "", {C, 'a', C, 'b', C, 'c'}, PF_BOL | PF_ONCE | PF_EOL},
    {"a.c$", "", {C, 'a', OP_ANY, C, 'c', OP_EOL}, PF_REGEX | PF_EOL},
    {"a$b", "", {C, 'a', C, '$', C, 'b'}, 0},
    {"$", "", {}, PF_EOL},
    {"a^", "", {C, 'a', C, '^'}, 0},
    {"a*", "", {OP_CLOSURE, 1, U, C, 'a'}, PF_REGEX},
    {"a+", "", {OP_CLOSURE, 2, U, C, 'a'}, PF_REGEX},
    {"a?", "", {OP_CLOSURE, 1, 2, C, 'a'}, PF_REGEX},
    {"a\\{2,\\}", "", {OP_CLOSURE, 3, U, C, 'a'}, PF_REGEX},
    {"a\\{2,4\\}", "", {OP_CLOSURE, 3, 5, C, 'a'}, PF_REGEX},
    {"a\\{3\\}", "", {OP_CLOSURE, 4, 4, C, 'a'}, PF_REGEX},
    {"a\\{２、３\\}", "", {OP_CLOSURE, 3, 4, C, 'a'}, PF_REGEX},
    {"\\{2\\}", "", {C, '{', C, '2', C, '}'}, 0},
    {"*a", "", {C, '*', C, 'a'}, 0},
    {"a**", "", {OP_CLOSURE, 1, U, C, 'a', C, '*'}, PF_REGEX},
    {"a+?", "", {OP_CLOSURE, 2, U, C, 'a', C, '?'}, PF_REGEX},
    {"x\\(ab\\)*", "", {C, 'x', OP_TAGOPEN, '1', C, 'a', OP_CLOSURE, 1, U, C, 'b', OP_TAGCLOSE, '1'},
     PF_REGEX},
    // A tag open cannot be repeated: the operator after it is a literal.
    {"\\(*\\)", "", {OP_TAGOPEN, '1', C, '*', OP_TAGCLOSE, '1'}, PF_REGEX},
    {"\\(a\\)\\1*", "", {OP_TAGOPEN, '1', C, 'a', OP_TAGCLOSE, '1', OP_BACKREF, '1', C, '*'},
     PF_REGEX},
    {"ＡＢＣ＊", "", {C, 0x8260, C, 0x8261, OP_CLOSURE, 1, U, C, 0x8262}, PF_REGEX},
    {"ＡＢＣ＊", "j", {C, 'A', C, 'B', OP_CLOSURE, 1, U, C, 'C'}, PF_REGEX},
    {"ABC", "i", {C, 'a', C, 'b', C, 'c'}, 0},
    {"ＡＢ", "i", {C, 0x8281, C, 0x8282}, 0},
    {"ＡＢ", "ij", {C, 'a', C, 'b'}, 0},
    {"\\zs\\s\\S\\t", "", {C, 0x8140, C, ' ', C, ' ', C, '\t'}, 0},
    {"\\r", "", {C, 0x0D, C, 0x0A}, 0},
    {"\\r*", "", {C, 0x0D, C, 0x0A, C, '*'}, 0},
    {"\\0", "", {C, '0'}, 0},
    {"\\0", "T", {OP_BACKREF, '0'}, PF_REGEX},
    {"`a", "T", {C, '`', C, 'a'}, 0},
    {"abc\\", "", {C, 'a', C, 'b', C, 'c'}, 0},
    {"\\.\\*\\[\\\\", "", {C, '.', C, '*', C, '[', C, '\\'}, 0},
    {"`abc`", "", {C, 'a', C, 'b', C, 'c'}, PF_HEADB | PF_TAILB},
    {"a`b", "", {C, 'a', OP_WORDB, C, 'b'}, PF_REGEX},
    {"\\x41\\x82a0\\xＦ", "", {C, 'A', C, 0x82A0, C, 0x0F}, 0},
    {"\\x41", "i", {C, 'a'}, 0},
    {"\\a\\c\\d\\p\\k\\カ\\ひ\\片\\英\\数\\記\\漢", "",
     {OP_HALPHA, OP_CTRL, OP_HDIGIT, OP_HSYM, OP_HKANA, OP_HKANA, OP_HIRA, OP_KATA, OP_ZALPHA,
      OP_ZDIGIT, OP_ZSYM, OP_KANJI},
     PF_REGEX},
    {"\\A\\Ｄ", "", {OP_HALPHA, OP_HDIGIT}, PF_REGEX},
    {"\\za\\zc\\zd\\zh\\zk\\zp", "", {OP_ZALPHA, OP_KANJI, OP_ZDIGIT, OP_HIRA, OP_KATA, OP_ZSYM},
     PF_REGEX},
    {"\\zq", "", {C, 'z', C, 'q'}, 0},
    {"ｱﾞｶﾞ", "", {C, 0xB1DE, C, 0xB6DE}, 0},
    {"．＋", "", {OP_CLOSURE, 2, U, OP_ANY}, PF_REGEX},
    {"＾ａ＄", "", {C, 0x8281}, PF_BOL | PF_ONCE | PF_EOL},
};

class Compile : public PatternTest {};

TEST_F(Compile, ProgramsAndFlags) {
  for (const CompileCase& tc : compile_cases) {
    SCOPED_TRACE(tc.pat);
    // Rebuilds the settings from their defaults, so letters of the previous case, template mode
    // included, do not linger.
    apply_options(tc.opts);
    patword buf[COMPILE_WORDS];
    uint32_t flags = 0;
    std::string msg;
    EXPECT_EQ(trapped([&] {
                compile(tc.pat, buf, COMPILE_WORDS, &flags);
                // Forgets the tags of this case. The loop has no other reset, and the tagged cases
                // further down expect their numbering to start at '1' again.
                clr_compile(TagCheck::clear);
              }, &msg),
              nullptr)
        << msg;
    // The buffer starts uninitialised, so this comparison also relies on compile having written
    // the closing zero.
    EXPECT_EQ(words_of(buf), tc.words);
    EXPECT_EQ(flags, tc.flags);
  }
}

struct SetCase {
  const char* pat;
  const char* opts;
  patword op;
  // In ascending code order, whatever the order in the pattern: [\zq] gives q before z.
  std::vector<mbchar> members;
  // Classes such as \a stay as CT_ bits here and are not expanded into members.
  uint16_t classes;
};

// A ] directly after [ or [^ is a member, not the end. A range may run backwards: [9-0] equals
// [0-9], and in [x-]] the first ] is the far end of a range, giving the 28 characters from ] to x.
const SetCase set_cases[] = {
    {"[]a]", "", OP_CCL, {']', 'a'}, 0},
    {"[^0-9]", "", OP_NCCL, {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0},
    {"[9-0]", "", OP_CCL, {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0},
    {"[\\a\\zh]", "", OP_CCL, {}, CT_HALPHA | CT_HIRA},
    {"[-a]", "", OP_CCL, {'-', 'a'}, 0},
    {"[^]]", "", OP_NCCL, {']'}, 0},
    {"[x-]]", "", OP_CCL, {']', '^', '_', '`', 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j',
                           'k', 'l', 'm', 'n', 'o', 'p', 'q', 'r', 's', 't', 'u', 'v', 'w', 'x'},
     0},
    {"[\\x41-C\\zs\\t\\]]", "", OP_CCL, {'\t', 'A', 'B', 'C', ']', 0x8140}, 0},
    {"[\\zq]", "", OP_CCL, {'q', 'z'}, 0},
    {"[ＡＢ]", "i", OP_CCL, {0x8281, 0x8282}, 0},
    {"［ａ-ｃ］", "j", OP_CCL, {'a', 'b', 'c'}, 0},
    {"[\\d\\漢ｶﾞ]", "", OP_CCL, {0xB6DE}, CT_HDIGIT | CT_KANJI},
};

TEST_F(Compile, CharacterSets) {
  for (const SetCase& tc : set_cases) {
    SCOPED_TRACE(tc.pat);
    // Empties the set table, so that the set of each case gets number 1.
    compile_reset_for_test();
    apply_options(tc.opts);
    patword buf[COMPILE_WORDS];
    uint32_t flags = 0;
    compile(tc.pat, buf, COMPILE_WORDS, &flags);
    ASSERT_EQ(words_of(buf), (std::vector<patword>{tc.op, 1}));
    // The first set takes the count from 0 to 2, leaving slot 0 out: a set number is a word of the
    // program, and zero would end it.
    ASSERT_EQ(ccl_count, 2u);
    const cclentry& e = ccltab[1];
    std::vector<mbchar> got;
    // A set made of classes alone has a null member list, hence the test of m before it is read.
    for (const mbchar* m = e.members; m && *m; m++) got.push_back(*m);
    EXPECT_EQ(got, tc.members);
    EXPECT_EQ(e.members == nullptr, tc.members.empty());
    EXPECT_EQ(e.classes, tc.classes);
    EXPECT_EQ(flags, PF_REGEX);
  }
}

TEST_F(Compile, SetsAreNumberedOverTheRun) {
  patword buf[COMPILE_WORDS];
  uint32_t flags = 0;
  compile("[a][b]", buf, COMPILE_WORDS, &flags);
  EXPECT_EQ(words_of(buf), (std::vector<patword>{OP_CCL, 1, OP_CCL, 2}));
  // Ten more sets take numbers 3 to 12, while buf keeps just the program of the last call.
  for (int i = 0; i < 10; i++) compile("[c]", buf, COMPILE_WORDS, &flags);
  EXPECT_EQ(words_of(buf), (std::vector<patword>{OP_CCL, 12}));
  // An early set must still be intact after the table has grown.
  EXPECT_EQ(ccltab[2].members[0], 'b');
  EXPECT_EQ(ccltab[12].members[0], 'c');
}

struct ErrorCase {
  const char* pat;
  const char* opts;
  // Null means that the pattern must compile without an error.
  const char* message;
};

// In [] the bracket counts as a member, so the set is never closed. \x00 gets the same message as
// \x with no digits. A back reference may not exceed the tags opened so far: \(a\)\2 fails because
// 2 > 1.
const ErrorCase error_cases[] = {
    {"\\x", "", "\\Xの後がありません!"},
    {"a\\x00", "", "\\Xの後がありません!"},
    {"[\\xg]", "", "\\Xの後がありません!"},
    {"a\\{2", "", "\\{が対応がとれていません"},
    {"a\\{2,3}", "", "\\{が対応がとれていません"},
    {"a\\{2\\]", "", "\\{が対応がとれていません"},
    {"[abc", "", "文字クラスが変です"},
    {"[a\\", "", "文字クラスが変です"},
    {"[]", "", "文字クラスが変です"},
    {"[a-", "", "文字クラスが変です"},
    {"[\\x1-\\xffff]", "", "expanddash:buffer overflow!"},
    {"\\(\\(\\(\\(\\(\\(\\(\\(\\(\\(", "", "ﾀｸﾞが9個を越えました"},
    {"a\\)", "", "ｶｯｺが対応していません"},
    {"\\(a", "", "ｶｯｺが対応していません"},
    {"\\(a\\)\\2", "", "chktagno:ﾀｸﾞ番号が合いません!:\\2 > 1"},
    {"\\1", "", "chktagno:ﾀｸﾞ番号が合いません!:\\1 > 0"},
    {"\\(a\\)\\1", "", nullptr},
};

TEST_F(Compile, ErrorMessages) {
  for (const ErrorCase& tc : error_cases) {
    SCOPED_TRACE(tc.pat);
    // When compile traps, clr_compile below is skipped, so tags and sets left by the previous case
    // have to be dropped here.
    compile_reset_for_test();
    apply_options(tc.opts);
    patword buf[COMPILE_WORDS];
    uint32_t flags = 0;
    std::string msg;
    // Both calls share one trap, so the message is caught whichever of them raises it.
    TrapId id = trapped([&] {
      compile(tc.pat, buf, COMPILE_WORDS, &flags);
      clr_compile(TagCheck::clear);
    }, &msg);
    if (tc.message == nullptr) {
      EXPECT_EQ(id, nullptr) << msg;
    } else {
      EXPECT_NE(id, nullptr);
      EXPECT_EQ(msg, tc.message);
    }
  }
}

TEST_F(Compile, TooLongForTheBuffer) {
  patword buf[COMPILE_WORDS];
  uint32_t flags = 0;
  std::string msg;
  std::string fits(COMPILE_WORDS / 2 - 1, 'a');  // 2048 words and the terminator
  EXPECT_EQ(trapped([&] { compile(fits.c_str(), buf, COMPILE_WORDS, &flags); }), nullptr);
  // 1024 characters at two words each.
  EXPECT_EQ(ustrlen(buf), COMPILE_WORDS - 2);
  // One more character needs 2050 words, which fills the buffer and leaves no room for the closing
  // zero.
  std::string too_long = fits + "a";
  EXPECT_EQ(trapped([&] { compile(too_long.c_str(), buf, COMPILE_WORDS, &flags); }, &msg),
            err_too_long);
  EXPECT_EQ(msg, "\nパターン : 長すぎます\n");
  // A repetition header that would not fit is refused the same way.
  std::string star = fits + "*";
  // The header adds three words to the 2048 already there.
  EXPECT_EQ(trapped([&] { compile(star.c_str(), buf, COMPILE_WORDS, &flags); }), err_too_long);
  // In test mode there is no buffer to fill.
  std::string huge(5000, 'a');
  EXPECT_EQ(trapped([&] { compile(huge.c_str(), nullptr, 0, &flags); }), nullptr);
}

TEST_F(Compile, ClrCompileModes) {
  patword buf[COMPILE_WORDS];
  uint32_t flags = 0;
  std::string msg;
  // Mode 2 keeps the tag count, so a later \2 is accepted; mode 1 forgets it.
  compile("\\(a\\)\\(b\\)", buf, COMPILE_WORDS, &flags);
  clr_compile(TagCheck::check_only);
  // Outside template mode \0 would compile to a literal 0 instead of a back reference.
  tmpl_mode = true;
  EXPECT_EQ(trapped([&] { compile("\\2\\0", buf, COMPILE_WORDS, &flags); }), nullptr);
  tmpl_mode = false;
  clr_compile(TagCheck::clear);
  EXPECT_EQ(trapped([&] { compile("\\1", buf, COMPILE_WORDS, &flags); }, &msg), err_pat_tagno);
  compile_reset_for_test();
  // 3 is not one of the modes, which clr_compile reports as an internal error.
  EXPECT_EQ(fatal_trapped([&] { clr_compile(static_cast<TagCheck>(3)); }, &msg), err_cant_happen);
  EXPECT_EQ(msg, "This can't happen!...clr_compile\n");
  EXPECT_EQ(trapped([&] { ustrcpy(nullptr, buf); }, &msg), err_cant_happen);
  EXPECT_EQ(msg, "This can't happen!...ustrcpy\n");
}

struct TestModeCase {
  const char* pat;
  bool stops;  // returns null: needs the regular-expression matcher
  uint32_t flags;
};

// Compilation stops at the first item that needs the matcher, so the unclosed [abc and the
// unmatched \3, both errors in a full compile, pass without a trap. Anchors and backquotes at the
// ends are flags and do not stop it.
const TestModeCase test_mode_cases[] = {
    {"abc", false, 0},
    {"^ab`", false, PF_BOL | PF_ONCE | PF_TAILB},
    {"`ab$", false, PF_HEADB | PF_EOL},
    {"a.c", true, PF_REGEX},
    {"*a", false, 0},
    {"a*", true, PF_REGEX},
    {"[abc", true, PF_REGEX},  // stops before the set is read
    {"\\(abc", true, PF_REGEX},
    {"\\3", true, PF_REGEX},
    {"\\zs\\r\\x41", false, 0},
    {"a`b", true, PF_REGEX},
    {"ab$c", false, 0},
};

TEST_F(Compile, TestMode) {
  for (const TestModeCase& tc : test_mode_cases) {
    SCOPED_TRACE(tc.pat);
    uint32_t flags = 0;
    const char* r = compile(tc.pat, nullptr, 0, &flags);
    EXPECT_EQ(r == nullptr, tc.stops);
    EXPECT_EQ(flags, tc.flags);
  }
  // No tag or set was built.
  EXPECT_EQ(trapped([] { clr_compile(TagCheck::clear); }), nullptr);
  EXPECT_EQ(ccl_count, 0u);
  uint32_t flags = 0;
  // Errors in literal characters are still raised without a buffer, here a hexadecimal code of
  // zero.
  EXPECT_EQ(trapped([&] { compile("a\\x0", nullptr, 0, &flags); }), err_pat_hex);
}

TEST_F(Compile, AnalysisSkipsPrefixAndNotMark) {
  // analyze_pattern adds to these flags from call to call, so they have to start empty.
  pat_flags_seen = 0;
  analyze_pattern("&`abc");
  // The quote after ! must be skipped too: ^ is an anchor only at the start of the pattern, and
  // PF_BOL is expected below.
  analyze_pattern("!'^abc");
  EXPECT_FALSE(pattern_needs_regex());
  // PF_HEADB comes from the first pattern, the other two from the second.
  EXPECT_EQ(pat_flags_seen, PF_HEADB | PF_BOL | PF_ONCE);
  analyze_pattern("！a.b");
  EXPECT_TRUE(pattern_needs_regex());
  pat_flags_seen = 0;
}

TEST_F(Compile, DebugDumpShowsTheProgram) {
  // Sends console output to stderr, where the capture below can read it.
  setenv("VORLE_CONSOLE", "stderr", 1);
  settings.fDebug = 1;
  patword buf[COMPILE_WORDS];
  uint32_t flags = 0;
  testing::internal::CaptureStderr();
  compile("a*.", buf, COMPILE_WORDS, &flags);
  std::string out = testing::internal::GetCapturedStderr();
  // The dump follows program order, so the repetition operator and its two bounds come before the
  // a that they repeat, and the any-character operator comes last.
  EXPECT_EQ(out, std::string("\r\nCOMPILE:包\x01\x20\x02字a任\r\n"));
}

TEST_F(Compile, GetpcJoinsKanaMarksAndFolds) {
  // With both folds on, a full-width capital is narrowed and then lowered, and a full-width voiced
  // kana becomes its half-width kana and mark joined in one code.
  apply_options("ij");
  mbcursor c;
  mbc_init(&c, "ｱﾞＡガ");
  EXPECT_EQ(getpc(&c), 0xB1DE);
  EXPECT_EQ(getpc(&c), 'a');
  EXPECT_EQ(getpc(&c), 0xB6DE);
  // The end of the text reads as zero.
  EXPECT_EQ(getpc(&c), 0);
}

}  // namespace
