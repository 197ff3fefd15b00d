// Whole runs at the edges of the option sources, the run sequence and the summary.
#include <string>

#include "harness.h"

namespace {
using e2e::Case;
using e2e::File;

const File kText{"A.TXT", "xyz\nabc\n"};
const std::string kBanner = "\r\nｼﾌﾄJIS検索置換 vorle Ver13.1 1995-4-5, vorle開発者一同\r\n";

TEST(RunEdges, Runs) {
  std::vector<Case> cases = {
      {.name = "an empty argument names no file", .args = {"abc", "", "A.TXT", "-s"},
       .out = "abc\n", .err = ""},
      {.name = "an empty argument alone", .args = {"abc", ""}, .out = "",
       .err = kBanner + "該当するﾌｧｲﾙがありません。\t作業時間：*秒\r\n"},
  };
  for (auto& c : cases)
    if (c.files.empty()) c.files = {kText};
  e2e::check_cases(cases);
}
}  // namespace
