// Byte mode skips the lines that cannot match without handing them out. Whatever it skips, a
// run must look exactly as if every line had been tested: the same lines, numbers, counts and
// line-level errors. An OR pattern that never matches turns the skipping off, which gives the
// reference run.
#include <string>
#include <vector>

#include "harness.h"

namespace {
using e2e::sj;

std::string line_counts(const std::string& err) {
  // The file's result line: "N行検索、M行ﾏｯﾁしました｡"
  std::string key = sj("行検索、");
  size_t at = err.find(key);
  if (at == std::string::npos) return "";
  size_t from = err.rfind(':', at);
  return err.substr(from, err.find('\n', at) - from);
}

TEST(Prefilter, SkippingLooksLikeTestingEveryLine) {
  // Long enough to need several refills of the line buffer, with matches at the buffer's
  // edges, a split double-byte lookalike, a last line without a line end.
  std::string many;
  for (int i = 0; i < 6000; i++) {
    many += "line " + std::to_string(i) + (i % 997 == 0 ? " 検索" : "") + "\r\n";
    if (i % 1500 == 7) many += sj("\x8C\x9F\x8D") + "\r\n";  // the needle's bytes cut short
  }
  std::string long_line(9000, 'a');
  struct {
    const char* name;
    std::string content;
  } files[] = {
      {"many lines", sj(many) + "検索 at the end"},
      {"a long line before a match", "x\r\n" + long_line + "\r\n" + sj("検索\r\n")},
      {"a long line after a match", sj("検索\r\n") + long_line + "\r\n" + sj("検索\r\n")},
      {"a long line and no match", "x\r\n" + long_line + "\r\ny\r\n"},
      {"no line end at all", sj("前 検索")},
      {"Ctrl-Z at the end", sj("a\r\n検索\r\n\x1A")},
      {"a trail byte that looks like the lead",  // 0x8C 0x9F 0x8D 0xF5 inside other characters
       "\x82\x8C\x9F\x8D\xF5\r\n" + sj("検索\r\n")},
  };
  for (auto& f : files) {
    for (std::vector<std::string> extra : {std::vector<std::string>{"-n"},
                                           {"-c", "-r"}, {"-c", "-s"}, {"-l"},
                                           {"-n", "-^2"}}) {
      e2e::Run fast, full;
      fast.files = full.files = {{"T.TXT", f.content}};
      fast.args = {sj("検索"), "T.TXT"};
      fast.args.insert(fast.args.end(), extra.begin(), extra.end());
      full.args = fast.args;
      full.args.push_back(sj("!\x01\x02never"));
      e2e::Result a = e2e::run(fast), b = e2e::run(full);
      EXPECT_EQ(e2e::show(a.out), e2e::show(b.out)) << f.name << " " << extra[0];
      EXPECT_EQ(line_counts(a.err), line_counts(b.err)) << f.name << " " << extra[0];
      EXPECT_EQ(a.status, b.status) << f.name;
      EXPECT_EQ(a.err.find(sj("長すぎて")) == std::string::npos,
                b.err.find(sj("長すぎて")) == std::string::npos) << f.name;
    }
  }
}

}  // namespace
