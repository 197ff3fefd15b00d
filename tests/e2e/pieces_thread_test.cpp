// One large file searched in pieces by the workers gives the same bytes on standard output and
// standard error, and the same status, as one worker reading it from start to end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

using e2e::File;
using e2e::sj;

// Past the size from which files are mapped; pieces of 40,000 bytes (VORLE_PIECE_SIZE) cut it
// into about thirty, most of them inside a line. Some lines end in CR LF, one is longer than
// a piece, and the last has no line end. The text is in UTF-8, to be converted.
std::string big_text(bool too_long) {
  const char* words[] = {"検索", "abc", "ABC", "ｕｎｉｘ", "unix", "漢字テスト", "foo bar", "表示", "ｶﾅ"};
  std::string text;
  unsigned x = 7;
  auto next = [&x] {
    x = x * 1103515245u + 12345u;
    return (x >> 16) & 0x7FFF;
  };
  for (unsigned i = 0; i < 70000; i++) {
    unsigned n = next() % 7;
    std::string line;
    for (unsigned k = 0; k < n; k++) line += std::string(k ? " " : "") + words[next() % 9];
    if (i == 30000) line += std::string(100000, 'x') + "abc";
    // A line longer than the buffer ends the file's search in the middle of a piece.
    if (too_long && i == 50000) line += std::string(3000000, 'y');
    text += line + (i % 7 == 0 ? "\r\n" : "\n");
  }
  return text + "最後の行 検索";
}

// The text in one encoding: Shift-JIS, UTF-8 (with a byte order mark: bom), EUC-JP, UTF-16.
enum class Code { sjis, utf8, utf8_bom, eucjp, utf16 };

std::string encoded(const std::string& utf8, Code code) {
  switch (code) {
    case Code::sjis: return sj(utf8);
    case Code::utf8: return utf8;
    case Code::utf8_bom: return "\xEF\xBB\xBF" + utf8;
    case Code::eucjp: {
      std::string euc;
      EXPECT_TRUE(e2e::iconv_text("EUC-JP-MS", "UTF-8", utf8, euc));
      return euc;
    }
    case Code::utf16: {
      std::string u16;
      EXPECT_TRUE(e2e::iconv_text("UTF-16LE", "UTF-8", utf8, u16));
      return "\xFF\xFE" + u16;
    }
  }
  return {};
}

e2e::Result run_with(const std::vector<std::string>& args, const std::string& text, unsigned workers,
                     bool utf8) {
  e2e::Run r;
  for (const std::string& a : args) r.args.push_back(sj(a));
  r.args.push_back("big.txt");
  r.args.push_back("--workers=" + std::to_string(workers));
  r.files = {{"big.txt", text}};
  r.env = {{"VORLE_PIECE_SIZE", "40000"}};
  if (utf8) r.env.push_back({"LC_ALL", "C.UTF-8"});
  e2e::Result res = e2e::run(r);
  res.out = e2e::mask(res.out);
  res.err = e2e::mask(res.err);
  return res;
}

struct Set {
  const char* name;
  std::vector<std::string> args;
  bool utf8 = false;
  bool too_long = false;
};

// Lines that match at gaps of 1 to 10 lines, in no period a piece could fall in with, so
// that blocks of every reach meet the cuts in every way; each 97th line is long.
std::string gapped_text() {
  std::string text;
  unsigned x = 11, next_hit = 0;
  for (unsigned i = 0; i < 120000; i++) {
    std::string line = "行" + std::to_string(i);
    if (i == next_hit) {
      line += " 検索";
      x = x * 1103515245u + 12345u;
      next_hit = i + 1 + (x >> 16) % 10;
    }
    if (i % 97 == 0) line += std::string(200, 'z');
    text += line + "\n";
  }
  return text;
}

void expect_one_worker(const std::vector<Set>& sets, Code code, const char* code_name,
                       const std::string& utf8_plain = {}) {
  const std::string plain = encoded(utf8_plain.empty() ? big_text(false) : utf8_plain, code);
  const std::string cut = encoded(big_text(true), code);
  for (const Set& s : sets) {
    const std::string& text = s.too_long ? cut : plain;
    const e2e::Result one = run_with(s.args, text, 1, s.utf8);
    EXPECT_FALSE(one.out.empty() && one.err.empty()) << code_name << ", " << s.name;
    for (unsigned w : {2u, 8u}) {
      const e2e::Result many = run_with(s.args, text, w, s.utf8);
      EXPECT_EQ(many.status, one.status) << code_name << ", " << s.name << ", " << w << " workers";
      EXPECT_TRUE(many.out == one.out)
          << code_name << ", " << s.name << ", " << w << " workers: standard output differs";
      EXPECT_EQ(e2e::show(many.err), e2e::show(one.err)) << code_name << ", " << s.name << ", " << w << " workers";
    }
  }
}

TEST(PiecesThread, OneLargeFileGivesTheBytesOfOneWorker) {
  const std::vector<Set> sets = {
      {.name = "lines", .args = {"検索"}},
      {.name = "numbers", .args = {"検索", "-n"}},
      {.name = "counts", .args = {"検索", "-c"}},
      {.name = "quiet counts", .args = {"検索", "-c", "-s"}},
      {.name = "names", .args = {"検索", "-l"}},
      {.name = "no name", .args = {"zzz", "-l"}},
      {.name = "nothing found", .args = {"zzz", "-n"}},
      {.name = "inverted", .args = {"検索", "-v", "-n"}},
      {.name = "inverted counts", .args = {"foo", "-v", "-c"}},
      {.name = "case", .args = {"abc", "-i", "-n"}},
      {.name = "case and width", .args = {"unix", "-i", "-j", "-n"}},
      {.name = "a set", .args = {"[a-c]b", "-n"}},
      {.name = "full-width", .args = {"ｕｎｉｘ", "-n", "-s"}},
      {.name = "the long line and the last", .args = {"xabc|行", "-n"}},
      {.name = "UTF-8 out", .args = {"検索", "-n"}, .utf8 = true},
      {.name = "a line too long", .args = {"abc", "-n"}, .too_long = true},
      {.name = "a line too long, counts", .args = {"abc", "-c", "-s"}, .too_long = true},
      {.name = "a line too long, names", .args = {"abc", "-l"}, .too_long = true},
  };
  expect_one_worker(sets, Code::sjis, "Shift-JIS");
}

// UTF-8 and EUC-JP files are cut at line feeds just the same, each piece decoded on its own.
TEST(PiecesThread, UtfAndEucFilesGiveTheBytesOfOneWorker) {
  const std::vector<Set> sets = {
      {.name = "lines", .args = {"検索"}},
      {.name = "numbers", .args = {"検索", "-n"}},
      {.name = "quiet counts", .args = {"検索", "-c", "-s"}},
      {.name = "names", .args = {"表示", "-l"}},
      {.name = "inverted", .args = {"検索", "-v", "-n"}},
      {.name = "case and width", .args = {"unix", "-i", "-j", "-n"}},
      {.name = "OR set", .args = {"ｶﾅ", "!表示", "-n"}},
      {.name = "class", .args = {"[をの]\\漢", "-n"}},
      {.name = "no literal", .args = {"\\漢\\漢", "-c", "-s"}},
      {.name = "the long line and the last", .args = {"xabc|行", "-n"}},
      {.name = "UTF-8 out", .args = {"ｶﾅ", "-n"}, .utf8 = true},
      {.name = "a line too long", .args = {"abc", "-n"}, .too_long = true},
  };
  expect_one_worker(sets, Code::utf8, "UTF-8");
  expect_one_worker(sets, Code::eucjp, "EUC-JP");
  // The mark is left out of the first piece only: every line goes out.
  expect_one_worker({{.name = "every line", .args = {"zzz", "-v", "-n"}}, sets[0]}, Code::utf8_bom,
                    "UTF-8 with a byte order mark");
}

// -k: the blocks that reach across a cut come out as one worker prints them: before-context
// from the piece before, after-context into the piece after, lines already printed as
// after-context not tested again, whatever the worker count puts the cuts.
const std::vector<Set>& context_sets() {
  static const std::vector<Set> sets = {
      {.name = "-k", .args = {"検索", "-k"}},
      {.name = "-k2 -n", .args = {"検索", "-k2", "-n"}},
      {.name = "-k2 -s", .args = {"検索", "-k2", "-s"}},
      {.name = "-k5 -n", .args = {"検索", "-k5", "-n"}},
      {.name = "-k1-3 -n", .args = {"表示", "-k1-3", "-n"}},
      {.name = "-k0-2 -n", .args = {"検索", "-k0-2", "-n"}},
      {.name = "-k2-0", .args = {"検索", "-k2-0"}},
      {.name = "-k2 -v", .args = {"検索", "-v", "-k2", "-n"}},
      {.name = "-k2, OR set", .args = {"ｶﾅ", "!表示", "-k2", "-n"}},
      {.name = "-k2, rare", .args = {"xabc|行", "-k2", "-n"}},
      {.name = "-k5, rare", .args = {"xabc|行", "-k5"}},
      {.name = "-k5 -s, rare", .args = {"xabc|行", "-k5", "-s"}},
      {.name = "-k2, every line", .args = {"zzz", "-v", "-k2", "-n"}},
      {.name = "-k1, every line", .args = {"zzz", "-v", "-k1"}},
      {.name = "-k2 -c", .args = {"検索", "-k2", "-c"}},
      {.name = "-k2 -l", .args = {"表示", "-k2", "-l"}},
      {.name = "-k2, UTF-8 out", .args = {"ｶﾅ", "-k2", "-n"}, .utf8 = true},
      {.name = "-k2, a line too long", .args = {"abc", "-k2", "-n"}, .too_long = true},
  };
  return sets;
}

const std::vector<Set>& gapped_sets() {
  static const std::vector<Set> sets = {
      {.name = "gaps, -k", .args = {"検索", "-k"}},
      {.name = "gaps, -k2 -n", .args = {"検索", "-k2", "-n"}},
      {.name = "gaps, -k5 -n", .args = {"検索", "-k5", "-n"}},
      {.name = "gaps, -k3-1 -n", .args = {"検索", "-k3-1", "-n"}},
      {.name = "gaps, -k1-4", .args = {"検索", "-k1-4"}},
      {.name = "gaps, -k2 -s", .args = {"検索", "-k2", "-s"}},
      {.name = "gaps, -k3-1 -s", .args = {"検索", "-k3-1", "-s"}},
      {.name = "gaps, -k2 -v", .args = {"検索", "-v", "-k2", "-n"}},
  };
  return sets;
}

TEST(PiecesThread, ContextLinesGiveTheBytesOfOneWorker) {
  expect_one_worker(context_sets(), Code::sjis, "Shift-JIS");
  expect_one_worker(gapped_sets(), Code::sjis, "Shift-JIS", gapped_text());
}

TEST(PiecesThread, ContextLinesInUtfAndEucFiles) {
  const std::vector<Set>& sets = context_sets();
  const std::vector<Set> some = {sets[1], sets[2], sets[7], sets[8], sets[9], sets[12]};
  expect_one_worker(some, Code::utf8, "UTF-8");
  expect_one_worker(some, Code::eucjp, "EUC-JP");
  expect_one_worker(gapped_sets(), Code::utf8, "UTF-8", gapped_text());
  expect_one_worker(gapped_sets(), Code::eucjp, "EUC-JP", gapped_text());
}

// A UTF-16 file is not cut (its line feeds are two bytes): it is read by one worker alone.
TEST(PiecesThread, Utf16FileIsReadWhole) {
  const std::vector<Set> sets = {
      {.name = "numbers", .args = {"検索", "-n"}},
      {.name = "a line too long", .args = {"abc", "-c"}, .too_long = true},
  };
  expect_one_worker(sets, Code::utf16, "UTF-16");
}

}  // namespace
