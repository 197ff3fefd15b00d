// vorle in scripts: exit statuses that tell a match from none and a failure from both, names
// for xargs -0, quiet runs that still ask.
#include <string>

#include "harness.h"

namespace {
using e2e::Case;
using e2e::File;

const File kA{"A.TXT", "abc\r\nxyz\r\n"};
const File kB{"B.TXT", "xyz\r\n"};


TEST(Scripting, StatusWordFollowsMatchesAndFailures) {
  std::vector<Case> cases = {
      {.name = "a line matched",
       .args = {"abc", "A.TXT", "-s", "--grep-status"},
       .out = "abc\r\n",
       .status = 0,
       .files = {kA}},
      {.name = "nothing matched",
       .args = {"abc", "B.TXT", "-s", "--grep-status"},
       .status = 1,
       .files = {kB}},
      {.name = "a name not found fails even with a match elsewhere",
       .args = {"abc", "A.TXT", "NONE.TXT", "--grep-status", "-s"},
       .out = "abc\r\n",
       .status = 2,
       .files = {kA}},
      {.name = "the word from QZOPTION",
       .args = {"abc", "B.TXT", "-s"},
       .err = "環境変数QZOPTION[ --grep-status ]を読み込みます。\r\n",
       .status = 1,
       .files = {kB},
       .env = {{"QZOPTION", "--grep-status"}}},
      {.name = "-l- succeeds when it lists a name",
       .args = {"abc", "B.TXT", "-l-", "-s", "--grep-status"},
       .out = "B.TXT\r\n",
       .status = 0,
       .files = {kB}},
      {.name = "-l- fails when every file matched",
       .args = {"abc", "A.TXT", "-l-", "-r", "-s", "--grep-status"},
       .status = 1,
       .files = {kA}},
      // Without the word the statuses stay: 0 for a normal run, 1 after an error report.
      {.name = "no word: nothing matched",
       .args = {"abc", "B.TXT", "-s"},
       .status = 0,
       .files = {kB}},
      {.name = "no word: a name not found",
       .args = {"abc", "NONE.TXT", "-s"},
       .status = 0},
  };
  e2e::check_cases(cases);
}

TEST(Scripting, BadOptionEndsWithTwoUnderTheStatusWord) {
  // The word comes after the bad option and is still known when the run ends.
  for (auto [word, status] : {std::pair<std::string, int>{"--grep-status", 2}, {"-s", 1}}) {
    e2e::Run r;
    r.args = {"abc", "A.TXT", "-9", word};
    r.files = {kA};
    e2e::Result got = e2e::run(r);
    EXPECT_EQ(got.status, status) << word;
    EXPECT_EQ(got.out, "") << word;
    EXPECT_TRUE(got.err.starts_with("\a\r\nparser.cpp -")) << e2e::show(got.err);
    EXPECT_TRUE(got.err.ends_with(e2e::sj("：エラー検出\r\nオプション[9]を訂正して下さい\r\nﾌﾟﾛｸﾞﾗﾑを終了します")))
        << e2e::show(got.err);
  }
}

TEST(Scripting, StatusWordLeavesHelpAndVersionAtZero) {
  for (const char* word : {"--help", "--version"}) {
    e2e::Run r;
    r.args = {word};
    r.env = {{"QZOPTION", "--grep-status"}};
    e2e::Result got = e2e::run(r);
    EXPECT_EQ(got.status, 0) << word;
    EXPECT_NE((got.out + got.err).find("Ver13.1"), std::string::npos) << word;
  }
}

TEST(Scripting, NullEndsEachNameAsTheDiskSpellsIt) {
  // A name with a space, one in UTF-8 on the disk, one in raw Shift-JIS: each as it is there.
  const std::vector<File> files = {{"d/sp ace.txt", "abc\r\n"},
                                   {"d/漢字.txt", "abc\r\n"},
                                   {"d/\x95\x5c.txt", "xyz\r\n"}};
  struct Row {
    std::vector<std::string> args;
    std::string out;
  };
  const Row rows[] = {
      {{"abc", "d", "-l", "-s", "--null"}, std::string("d/sp ace.txt") + '\0' + "d/漢字.txt" + '\0'},
      {{"abc", "d", "-l-", "-r", "-s", "--null"}, std::string("d/\x95\x5c.txt") + '\0'},
  };
  for (const char* locale : {"C", "C.UTF-8"}) {
    for (const Row& row : rows) {
      e2e::Run r;
      r.args = row.args;
      r.files = files;
      r.env = {{"LC_ALL", locale}};
      e2e::Result got = e2e::run(r);
      EXPECT_EQ(got.out, row.out) << locale << " " << row.args[2];
      EXPECT_EQ(got.err, "") << locale << " " << row.args[2];
      EXPECT_EQ(got.status, 0) << locale << " " << row.args[2];
    }
  }
}

}  // namespace
