// The line prefilter skips the lines that cannot match without handing them out. Whatever it
// skips, a run must look exactly as if every line had been tested: the same lines, numbers,
// counts, marks, pattern echoes, context blocks and line-level errors. An AND pattern with
// the NOT mark that no line holds ("&'...") changes no result but turns the skipping off,
// which gives the reference run.
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "harness.h"

namespace {
using e2e::sj;

const std::string kPlain = "&'\x01\x02never";

std::string line_counts(const std::string& err) {
  // The file's result line: "N行検索、M行ﾏｯﾁしました｡"
  std::string key = sj("行検索、");
  size_t at = err.find(key);
  if (at == std::string::npos) return "";
  size_t from = err.rfind(':', at);
  return err.substr(from, err.find('\n', at) - from);
}

bool has(const std::string& err, const char* what) { return err.find(sj(what)) != std::string::npos; }

// Runs args over the files with and without skipping and compares everything but the timing.
void same_as_plain(const std::vector<e2e::File>& files, const std::vector<std::string>& args,
                   const std::string& what) {
  e2e::Run fast, full;
  fast.files = full.files = files;
  fast.args = args;
  full.args = args;
  full.args.push_back(kPlain);
  e2e::Result a = e2e::run(fast), b = e2e::run(full);
  std::string ctx;
  for (auto& s : args) ctx += e2e::show(s) + " ";
  ASSERT_EQ(e2e::show(a.out), e2e::show(b.out)) << what << ": " << ctx;
  EXPECT_EQ(line_counts(a.err), line_counts(b.err)) << what << ": " << ctx;
  EXPECT_EQ(a.status, b.status) << what << ": " << ctx;
  EXPECT_EQ(has(a.err, "長すぎて"), has(b.err, "長すぎて")) << what << ": " << ctx;
  EXPECT_EQ(has(a.err, "バイナリ"), has(b.err, "バイナリ")) << what << ": " << ctx;
}

// Text that crosses every case the skipping must get right: many lines (several refills of the
// line buffer), matches at the buffer's edges, letters of both widths and cases, half-width
// kana with marks, a needle's bytes cut short, trail bytes that look like lead bytes.
std::string generated(unsigned seed, int lines) {
  static const char* const words[] = {
      "line", "Linux", "LINUX", "ｌｉｎｕｘ", "ＬＩＮＵＸ", "検索", "ファイル", "ﾌｧｲﾙ",
      "ｶﾞｷﾞ", "ガギ", "設定", "表示", "dev", "端末", "の", "を", "漢字", "unix",
      "ＵＮＩＸ", "ｕｎｉｘ", "abc", "ABC", "ａｂｃ", "Ａｂｃ", " ", " ", "x", "12"};
  std::mt19937 rng(seed);
  std::string s;
  for (int i = 0; i < lines; i++) {
    std::string line = std::to_string(i) + " ";
    unsigned n = rng() % 9;
    for (unsigned k = 0; k < n; k++) line += sj(words[rng() % (sizeof words / sizeof *words)]);
    if (rng() % 50 == 0) line += "\x82\x8C\x9F\x8D\xF5";  // 検's bytes inside other characters
    if (rng() % 45 == 0) line = "\x82\x8C\x9F\x8D\xF5" + line;  // the same before the words
    if (rng() % 40 == 0) line += "\x8C\x9F";              // 検 cut short
    s += line + (rng() % 7 == 0 ? "\n" : "\r\n");
  }
  return s;
}

struct Content {
  const char* name;
  std::string bytes;
};

std::vector<Content> contents() {
  std::string long_line(9000, 'a');
  std::string mid_line(8191 - 2, 'b');  // 8191 bytes with CR LF: the longest the matcher takes
  std::string gen = generated(1, 7000);
  // A needle's bytes across characters, then the needle: the search goes on past the first.
  std::string across;
  for (int i = 0; i < 400; i++)
    across += i % 37 ? "x\r\n" : "\x82\x8C\x9F\x8D\xF5 " + sj("検索 ｕｎｉｘ linux\r\n");
  // The same with the needle far after: a folded copy that stops past the first bytes misses it.
  std::string far = "x\r\n\x82\x8C\x9F\x8D\xF5" + std::string(40, ' ') + sj("検索\r\n") +
                    "\x82\x8C\x9F\x8D\xF5" + std::string(40, ' ') + "x\r\n" +
                    "\x82\x8C\x9F\x8D\xF5\x82ux" + std::string(30, ' ') + sj("ｕｎｉｘ Linux\r\n");
  return {
      {"generated", gen},
      {"generated, no line end at the end", generated(2, 3000) + sj("Linux 検索 ｶﾞ")},
      {"a long line before a match", "x\r\n" + long_line + "\r\n" + sj("検索 linux\r\n")},
      {"a long line after a match", sj("検索 unix\r\n") + long_line + "\r\n" + sj("検索\r\n")},
      {"lines at the length limits", mid_line + "\r\n" + mid_line + "b\r\n" + sj("検索 ｕｎｉｘ\r\n")},
      {"a long line and no match", "x\r\n" + long_line + "\r\ny\r\n"},
      {"a lead byte before a line feed", generated(3, 500) + "abc\x81\n" + sj("検索 ファイル\r\n")},
      {"a lead byte in the last line's end", generated(4, 300) + "x\xE0\n"},
      {"NUL bytes", generated(5, 400) + std::string("ab\0Linux\r\n", 10) +
                        std::string("\0\x82\x60\r\n", 5) + sj("検索\r\n")},
      {"binary bytes", generated(6, 300) + std::string("\x01\x02\xFF\xFE\xFD\r\n") + sj("ﾌｧｲﾙ\r\n")},
      {"Ctrl-Z at the end", sj("a\r\n検索\r\n\x1A")},
      {"a needle's bytes across characters before it", across},
      {"a needle's bytes across characters far before it", far},
  };
}

using Args = std::vector<std::vector<std::string>>;

// Every pattern list (the first pattern, then the rest after the file name) with every option
// set on every content, each against the plain run.
void each_same_as_plain(const std::vector<Content>& cs, const Args& patterns, const Args& options) {
  for (auto& c : cs) {
    for (auto& pat : patterns) {
      for (auto& opt : options) {
        std::vector<std::string> args = {pat[0], "T.TXT"};
        args.insert(args.end(), pat.begin() + 1, pat.end());
        args.insert(args.end(), opt.begin(), opt.end());
        same_as_plain({{"T.TXT", c.bytes}}, args, c.name);
      }
    }
  }
}

// A pattern list (the first pattern, then the rest after the file name) with a name for the
// test, so that each list is a test of its own that ctest can run beside the others.
struct PatternList {
  const char* name;
  std::vector<std::string> words;
};

std::string list_name(const testing::TestParamInfo<PatternList>& info) { return info.param.name; }

class SkippingLooksLikeTestingEveryLine : public testing::TestWithParam<PatternList> {};

TEST_P(SkippingLooksLikeTestingEveryLine, WithEachOptionSetOnEachContent) {
  const std::vector<std::vector<std::string>> options = {
      {"-n"}, {"-c", "-r"}, {"-l"}, {"-n", "-i"}, {"-n", "-j"}, {"-i", "-j", "-c", "-s"},
      {"-k2", "-n"}, {"-k1-3", "-i", "-j"}, {"-n", "-^2"}, {"-n-pn", "-\\"}, {"-i", "-\\"},
      {"-h2-4", "-t2", "-k1", "-n"}, {"-n-fn", "-i"}, {"-g3", "-n", "-k1"},
  };
  each_same_as_plain(contents(), {GetParam().words}, options);
}

INSTANTIATE_TEST_SUITE_P(
    Prefilter, SkippingLooksLikeTestingEveryLine,
    testing::Values(
        PatternList{.name = "Kanji", .words = {sj("検索")}},
        PatternList{.name = "Ascii", .words = {"linux"}},
        PatternList{.name = "FullWidthLetters", .words = {sj("ＵＮＩＸ")}},
        PatternList{.name = "OrSet",
                    .words = {sj("ファイル"), sj("!設定"), sj("!表示"), "!dev", sj("!端末")}},
        PatternList{.name = "AndHalfWidthKana", .words = {sj("ﾌｧｲﾙ"), sj("&検索")}},
        PatternList{.name = "AndAndOr", .words = {sj("&abc"), sj("&ファイル"), sj("!の")}},
        PatternList{.name = "SetThenClass", .words = {sj("[をの]\\漢")}},
        PatternList{.name = "AnyRun", .words = {sj("設定.*ファイル")}},
        PatternList{.name = "ClassRun", .words = {sj("\\漢\\漢\\漢")}},
        PatternList{.name = "RangeClassTag", .words = {sj("[あ-ん]\\漢\\(\\漢\\)")}},
        PatternList{.name = "HalfWidthKanaMark", .words = {sj("ｶﾞ")}}),
    list_name);

// An OR set of literals tests a line only against the patterns whose strings it holds. The
// first pattern in order that matches must still decide what is marked, echoed and counted:
// lines hold later patterns before earlier ones, words that hold one another, the same word
// under several patterns (once folded), and earlier patterns that fail where their word stands.
class OrSetsDecideAsTheFullTest : public testing::TestWithParam<PatternList> {};

TEST_P(OrSetsDecideAsTheFullTest, WithEachOptionSetOnEachContent) {
  const std::vector<std::vector<std::string>> options = {
      {"-n-pn"}, {"-\\", "-n"}, {"-i", "-n-pn"}, {"-j", "-\\"}, {"-i", "-j", "-n-pn"},
      {"--", "-n-pn"}, {"--", "-i", "-j", "-\\"}, {"-c", "-r"}, {"-k1", "-n-pn"}, {"-l"},
  };
  auto all = contents();
  const std::vector<Content> picked = {all[0], all[1], all[2], all[6], all[8]};
  each_same_as_plain(picked, {GetParam().words}, options);
}

INSTANTIATE_TEST_SUITE_P(
    Prefilter, OrSetsDecideAsTheFullTest,
    testing::Values(
        PatternList{.name = "LaterWordsFirst",
                    .words = {sj("表示"), "!dev", sj("!検索"), sj("!ファイル")}},
        PatternList{.name = "WordsInsideWords", .words = {"line", "!lin", "!in", "!Linux"}},
        PatternList{.name = "FoldedSameWord",
                    .words = {"`abc", "!ABC", sj("!ａｂｃ`"), sj("!Ａｂｃ")}},
        PatternList{.name = "HalfWidthKana",
                    .words = {sj("ｶﾞ"), sj("!ガ"), sj("!ﾌｧｲﾙ"), sj("!ファイル")}},
        PatternList{.name = "SameWordOtherMarks", .words = {"`dev", "!^dev", "!dev", sj("!設定")}},
        PatternList{.name = "EarlierFailWhereTheWordStands",
                    .words = {"`abc`", "!`unix", sj("!漢字$"), "!abc", "!x"}}),
    list_name);

// Up to 64 OR patterns are told apart per line; more turn that off. Words that begin other
// words ("w1" in "w12") and lines that hold high-numbered words first.
TEST(Prefilter, OrSetsOfManyPatterns) {
  std::mt19937 rng(3);
  std::string text;
  for (int i = 0; i < 3000; i++) {
    std::string line;
    for (unsigned k = rng() % 5; k > 0; k--) line += "w" + std::to_string(rng() % 90) + (rng() % 3 ? " " : "");
    text += line + "\r\n";
  }
  for (unsigned count : {63u, 64u, 65u, 80u}) {
    std::vector<std::string> args = {"w0", "T.TXT"};
    for (unsigned k = 1; k < count; k++) args.push_back("!w" + std::to_string(k));
    for (auto& opt : {std::string("-n-pn"), std::string("-\\"), std::string("-c")}) {
      args.push_back(opt);
      same_as_plain({{"T.TXT", text}}, args, std::to_string(count) + " patterns");
      args.pop_back();
    }
  }
}

TEST(Prefilter, ManyFilesShareTheRunsChoice) {
  // The strings are chosen from the first file; later files with other bytes must still find
  // every match.
  std::vector<e2e::File> files = {{"A.TXT", std::string(5000, 'q') + "\r\n"},
                                  {"B.TXT", generated(7, 800)},
                                  {"C.TXT", sj("ｌｉｎｕｘ 検索\r\nLINUX\r\n")}};
  for (auto& pat : {std::string("linux"), sj("検索"), sj("ファイル")})
    for (auto& opt : {std::string("-n"), std::string("-i"), std::string("-j")})
      same_as_plain(files, {pat, "*.TXT", opt, sj("!ｕｎｉｘ")}, "three files");
}

TEST(Prefilter, CorpusRunsLookTheSame) {
  std::string shared = e2e::shared_dir();
  if (shared.empty() || !std::filesystem::exists(shared + "/corpus/manja.sjis.txt"))
    GTEST_SKIP() << "the shared corpus is not here";
  // A part of the corpus keeps every run short.
  std::string text = e2e::slurp(shared + "/corpus/manja.sjis.txt").substr(0, 1500000);
  size_t cut = text.rfind('\n');
  text.resize(cut + 1);
  std::vector<e2e::File> files = {{"M.TXT", text}};
  const std::vector<std::vector<std::string>> cases = {
      {"linux", "-i", "-n"},
      {sj("ｕｎｉｘ"), "-i", "-j", "-c", "-r"},
      {sj("ファイル"), sj("!設定"), sj("!表示"), "!dev", sj("!端末"), "-n"},
      {sj("検索"), "-k2", "-n"},
      {sj("[をの]\\漢"), "-n"},
      {sj("\\漢\\漢\\漢\\漢\\漢\\漢"), "-n", "-k1"},
      {sj("設定ファイル.*を"), "-n", "-i"},
      {sj("&表示"), sj("&の"), "-n-pn"},
  };
  for (auto& c : cases) {
    std::vector<std::string> args = {c[0], "M.TXT"};
    args.insert(args.end(), c.begin() + 1, c.end());
    same_as_plain(files, args, "corpus");
  }
}

}  // namespace
