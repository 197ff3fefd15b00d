// The encoding bridge as a user meets it: under a UTF-8 locale the words typed are UTF-8 and
// become Shift-JIS; lines written to a pipe are UTF-8 again, or with --sjis the program's own
// bytes.
#include <string>

#include "harness.h"

namespace {
using e2e::sj;

TEST(Encoding, Utf8ArgumentsSearchShiftJisText) {
  e2e::Run r;
  r.env = {{"LC_ALL", "C.UTF-8"}, {"QZOPTION", "－ｎ"}};  // a full-width option, in UTF-8
  r.args = {"漢字", "A.TXT", "-s"};                      // UTF-8 bytes, as typed
  r.files = {{"A.TXT", sj("かな\r\n漢字です\r\n")}};
  e2e::Result got = e2e::run(r);
  EXPECT_EQ(got.out, "   2: 漢字です\n");
  EXPECT_EQ(got.status, 0);
  r.args.push_back("--sjis");
  got = e2e::run(r);
  EXPECT_EQ(got.out, sj("   2: 漢字です\r\n"));

  // Raw Shift-JIS typed by a script is not valid UTF-8 and is taken as it is.
  r.args = {sj("漢字"), "A.TXT", "-s", "-c", "-r", "--sjis"};
  got = e2e::run(r);
  EXPECT_EQ(got.out, "1\r\n");

  // Under the C locale nothing is converted: the UTF-8 word matches nothing.
  r.env = {{"LC_ALL", "C"}};
  r.args = {"漢字", "A.TXT", "-s", "-c", "-r"};
  got = e2e::run(r);
  EXPECT_EQ(got.out, "0\r\n");
}

TEST(Encoding, TerminalShowsUtf8) {
  e2e::Run r;
  r.env = {{"LC_ALL", "C.UTF-8"}};
  r.args = {"漢字", "A.TXT", "-s"};
  r.files = {{"A.TXT", sj("漢字です\r\n")}};
  e2e::Result got = e2e::run_pty(r, "");
  EXPECT_NE(got.out.find("漢字です"), std::string::npos) << e2e::show(got.out);
  EXPECT_EQ(got.status, 0);
}

TEST(Encoding, CommandQuestionShowsNoControlBytes) {
  // A file name can hold an escape sequence; the -x question puts the name on the terminal.
  e2e::Run r;
  r.args = {"abc", "*.TXT", "-xecho ^"};
  r.files = {{"E\x1b[31mX.TXT", "abc\r\n"}};
  e2e::Result got = e2e::run_pty(r, "n");
  EXPECT_NE(got.out.find(sj("実行しますか")), std::string::npos) << e2e::show(got.out);
  EXPECT_EQ(got.out.find("\x1b[31m"), std::string::npos) << e2e::show(got.out);
}

TEST(Encoding, CommandsGetNamesAsTheFileSystemSpellsThem) {
  // Under a UTF-8 locale a name with no Shift-JIS form (café) keeps its own bytes, and one
  // with a Shift-JIS form (漢字) is shown converted; the command must get both as they are on
  // disk, or it names files that do not exist.
  e2e::Run r;
  r.env = {{"LC_ALL", "C.UTF-8"}};
  r.args = {"abc", "*.txt", "-s", "-r", "-xcat ^"};
  r.files = {{"café.txt", "abc1\r\n"}, {"漢字.txt", "abc2\r\n"}};
  e2e::Result got = e2e::run(r);
  EXPECT_EQ(got.out, "abc1\r\nabc2\r\n") << e2e::show(got.err);
  EXPECT_EQ(got.status, 0);
}

TEST(Output, AWriteThatFailsAtTheEndIsReported) {
  // Small output sits in the buffer until the run ends; a full disk must still be reported.
  e2e::Run r;
  r.args = {"abc", "A.TXT", "-s"};
  r.files = {{"A.TXT", "abc\r\n"}};
  r.stdout_path = "/dev/full";
  e2e::Result got = e2e::run(r);
  EXPECT_NE(got.err.find(sj("putline : 書込できません...ﾃﾞｨｽｸ満杯？")), std::string::npos)
      << e2e::show(got.err);
  EXPECT_EQ(got.status, 1);
}

}  // namespace
