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
// a piece, and the last has no line end.
std::string big_text(bool too_long) {
  const char* words[] = {"検索", "abc", "ABC", "ｕｎｉｘ", "unix", "漢字テスト", "foo bar", "表示"};
  std::string text;
  unsigned x = 7;
  auto next = [&x] {
    x = x * 1103515245u + 12345u;
    return (x >> 16) & 0x7FFF;
  };
  for (unsigned i = 0; i < 70000; i++) {
    unsigned n = next() % 7;
    std::string line;
    for (unsigned k = 0; k < n; k++) line += std::string(k ? " " : "") + words[next() % 8];
    if (i == 30000) line += std::string(100000, 'x') + "abc";
    // A line longer than the buffer ends the file's search in the middle of a piece.
    if (too_long && i == 50000) line += std::string(3000000, 'y');
    text += sj(line) + (i % 7 == 0 ? "\r\n" : "\n");
  }
  return text + sj("最後の行 検索");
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

TEST(PiecesThread, OneLargeFileGivesTheBytesOfOneWorker) {
  struct Set {
    const char* name;
    std::vector<std::string> args;
    bool utf8 = false;
    bool too_long = false;
  };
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
  const std::string plain = big_text(false);
  const std::string cut = big_text(true);
  for (const Set& s : sets) {
    const std::string& text = s.too_long ? cut : plain;
    const e2e::Result one = run_with(s.args, text, 1, s.utf8);
    EXPECT_FALSE(one.out.empty() && one.err.empty()) << s.name;
    for (unsigned w : {2u, 8u}) {
      const e2e::Result many = run_with(s.args, text, w, s.utf8);
      EXPECT_EQ(many.status, one.status) << s.name << ", " << w << " workers";
      EXPECT_TRUE(many.out == one.out) << s.name << ", " << w << " workers: standard output differs";
      EXPECT_EQ(e2e::show(many.err), e2e::show(one.err)) << s.name << ", " << w << " workers";
    }
  }
}

}  // namespace
