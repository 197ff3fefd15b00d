// Whole runs: the run sequence, the per-file loop, the line reader and the summary as the user
// sees them on standard output, standard error and the exit status.
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "harness.h"

namespace {
using e2e::Case;
using e2e::File;
using e2e::sj;

const File kA{"A.TXT", sj("漢字です\r\nかな\r\n漢字かな\r\n")};
const File kB{"B.TXT", sj("ひらがな\r\nカタカナ\r\n")};
const File kC{"C.TXT", sj("漢字\r\n")};

std::vector<File> abc() { return {kA, kB, kC}; }

// Lines "r1" to "r9"; the odd ones also hold an x.
std::string rows() {
  std::string s;
  for (int i = 1; i <= 9; i++) s += "r" + std::to_string(i) + (i % 2 ? "x" : "") + "\n";
  return s;
}

TEST(Search, LinesAndFiles) {
  std::vector<Case> cases = {
      {"-n over two files", {"漢字", "A.TXT", "B.TXT", "-n", "-s"},
       "   1: 漢字です\r\n   3: 漢字かな\r\n", ""},
      {"standard input when no file is named", {"かな", "-s"}, "かな\r\n漢字かな\r\n", "", 0,
       "漢字です\r\nかな\r\n漢字かな\r\n"},
      {"first argument * matches every line", {"*", "B.TXT", "-s"}, "ひらがな\r\nカタカナ\r\n",
       ""},
      {"-v", {"漢字", "A.TXT", "-v", "-s"}, "かな\r\n", ""},
      {"-v with no pattern matches nothing", {"*", "A.TXT", "-v", "-s", "-c"}, "0\r\n", ""},
      {"and pattern", {"漢字", "&かな", "A.TXT", "-s"}, "漢字かな\r\n", ""},
      {"or pattern", {"です", "!かな", "A.TXT", "-s"}, "漢字です\r\nかな\r\n漢字かな\r\n", ""},
      {"not mark on an and pattern", {"漢字", "&'かな", "A.TXT", "-s"}, "漢字です\r\n", ""},
      {"-l names the matching files", {"漢字", "A.TXT", "B.TXT", "C.TXT", "-l", "-s"},
       "A.TXT\r\nC.TXT\r\n", ""},
      {"-l- names the others", {"漢字", "A.TXT", "B.TXT", "C.TXT", "-l-", "-s"},
       "漢字です\r\n漢字かな\r\nB.TXT\r\n漢字\r\n", ""},
      {"-c counts every file", {"漢字", "A.TXT", "B.TXT", "C.TXT", "-c", "-s"},
       "漢字です\r\n漢字かな\r\n2\r\n0\r\n漢字\r\n1\r\n", ""},
      {"-r prints no lines", {"漢字", "A.TXT", "-r", "-s"}, "", ""},
      {"-r with -c", {"漢字", "A.TXT", "-r", "-c", "-s"}, "2\r\n", ""},
      {"a file named twice is searched twice", {"漢字", "A.TXT", "A.TXT", "-c", "-r", "-s"},
       "2\r\n2\r\n", ""},
      {"-f list file", {"漢字", "-fLIST.TXT", "-c", "-r", "-s"}, "2\r\n1\r\n", "", 0, "",
       {{"LIST.TXT", "A.TXT\r\n\r\nC.TXT\r\n"}}},
      {"-f from standard input", {"漢字", "-f", "-c", "-r", "-s"}, "2\r\n1\r\n", "", 0,
       "A.TXT\nC.TXT\n"},
  };
  for (auto& c : cases)
    for (const File& f : abc()) c.files.push_back(f);
  e2e::check_cases(cases);
}

TEST(Search, RangesAndLimits) {
  std::vector<Case> cases = {
      {"-g from-to", {"*", "R.TXT", "-g3-5", "-s", "-n"}, "   3: r3x\n   4: r4\n   5: r5x\n",
       ""},
      {"-g from", {"x", "R.TXT", "-g6", "-s", "-n"}, "   7: r7x\n   9: r9x\n", ""},
      {"-^2 ends the file", {"x", "R.TXT", "R.TXT", "-^2", "-s"}, "r1x\nr3x\nr1x\nr3x\n", ""},
      {"-^0-3 ends the file specification", {"x", "R.TXT", "R.TXT", "-^0-3", "-s", "-c", "-r"},
       "3\r\n3\r\n", ""},
      {"-l stops at the first match", {"x", "R.TXT", "-l", "-c", "-s"}, "R.TXT\r\n1\r\n", ""},
  };
  for (auto& c : cases) c.files.push_back({"R.TXT", rows()});
  e2e::check_cases(cases);
}

TEST(Search, LineEnds) {
  std::vector<Case> cases = {
      {"last line without a line end", {"yz", "F.TXT", "-s"}, "xyz\r\n", "", 0, "",
       {{"F.TXT", "abc\nxyz"}}},
      {"ctrl-z at the very end", {"*", "Z.TXT", "-s", "-c"}, "abc\r\n1\r\n", "", 0, "",
       {{"Z.TXT", "abc\r\n\x1a"}}},
      {"ctrl-z alone", {"*", "Z.TXT", "-s", "-c"}, "0\r\n", "", 0, "", {{"Z.TXT", "\x1a"}}},
      {"ctrl-z inside a line is a byte", {"*", "Z.TXT", "-s"}, "a\x1a" "b\r\n", "", 0, "",
       {{"Z.TXT", "a\x1a" "b\r\n"}}},
      {"empty file", {"*", "E.TXT", "-s", "-c"}, "0\r\n", "", 0, "", {{"E.TXT", ""}}},
  };
  e2e::check_cases(cases);
}

// Line numbers past 65535 are taken whole: -g picks the lines it names in a large file.
TEST(Search, LineRangePastSixteenBits) {
  std::string many;
  for (int i = 1; i <= 150002; i++) many += "r" + std::to_string(i) + "\n";
  e2e::check_cases({
      {"-g from-to", {"*", "M.TXT", "-g100000-100003", "-s", "-n"},
       "100000: r100000\n100001: r100001\n100002: r100002\n100003: r100003\n", "", 0, "",
       {{"M.TXT", many}}},
      {"-g from", {"*", "M.TXT", "-g150001", "-s", "-n"}, "150001: r150001\n150002: r150002\n", "",
       0, "", {{"M.TXT", many}}},
      {"-^ past 65535", {"*", "M.TXT", "-^70000", "-s", "-c", "-r"}, "70000\r\n", "", 0, "",
       {{"M.TXT", many}}},
  });
}

TEST(Search, FileLevelErrors) {
  std::string longline(70000, 'a');
  std::vector<Case> cases = {
      {"line too long ends only that file", {"abc", "L.TXT", "G.TXT", "-s"}, "abc\nabc\n",
       "\aL.TXT\n...行が長すぎて処理できません\n\r\n", 0, "",
       {{"L.TXT", "abc\n" + longline + "\nabc\n"}, {"G.TXT", "abc\n"}}},
      {"binary line ends only that file", {"o.", "BIN.TXT", "G.TXT", "-s"}, "ok\nok\n",
       "\aBIN.TXT\n...バイナリファイルは処理できません\n\r\n", 0, "",
       {{"BIN.TXT", "ok\n\x82\nok\n"}, {"G.TXT", "ok\n"}}},
      {"-g start beyond the end", {"x", "R.TXT", "-g20", "-s", "-c"}, "0\r\n",
       "\aR.TXT\n...予定の処理終了前にﾌｧｲﾙが終わりました\n\r\n", 0, "",
       {{"R.TXT", rows()}}},
  };
  e2e::check_cases(cases);
}

// Without -s: the banner and the report, the progress and result lines on the console, the
// summary and the elapsed time.
const std::string kBanner =
    "\r\nｼﾌﾄJIS検索置換 vorle Ver13.1 1995-4-5, vorle開発者一同\r\n";
const std::string kTime = "\t作業時間：*秒\r\n";

TEST(Search, ConsoleAndSummary) {
  std::vector<Case> cases = {
      {"the typical run", {"漢字", "A.TXT", "B.TXT", "-n"},
       "   1: 漢字です\r\n   3: 漢字かな\r\n",
       kBanner + "行の前に行番号をつけます｡\r\n" + "A.TXT\n\r" + "\n" +
           "A.TXT\n : 3行検索、2行ﾏｯﾁしました｡\r\n\n" + "B.TXT\n\r" +
           "2ﾌｧｲﾙ中1ﾌｧｲﾙ（2行）でマッチしました。" + kTime},
      {"standard input is announced", {"かな"}, "かな\r\n",
       kBanner + "標準入力を処理します｡" + "\n\r" + "\n" +
           "\n : 1行検索、1行ﾏｯﾁしました｡\r\n\n" + "1ﾌｧｲﾙ中1ﾌｧｲﾙ（1行）でマッチしました。" + kTime,
       0, "かな\r\n"},
      {"no match anywhere", {"漢字", "B.TXT", "B.TXT"}, "",
       kBanner + "B.TXT\n\r" + "B.TXT\n\r" + "2ﾌｧｲﾙ中マッチするﾌｧｲﾙはありません。" + kTime},
      {"a missing file", {"漢字", "NONE.TXT"}, "",
       kBanner + "NONE.TXT : 見つかりません\r\n" + "該当するﾌｧｲﾙがありません。" + kTime},
      {"an unreadable list", {"漢字", "-fNOLIST", "-fLIST.TXT", "-r"}, "",
       kBanner + "処理するﾌｧｲﾙ名を NOLIST から得ます｡\r\n" +
           "処理するﾌｧｲﾙ名を LIST.TXT から得ます｡\r\n" + "一致した行を出力しません｡\r\n" + "NOLIST : 見つかりません\r\n" +
           "C.TXT\n\r" + "\n" + "C.TXT\n : 1行検索、1行ﾏｯﾁしました｡\r\n\n" +
           "1ﾌｧｲﾙ中1ﾌｧｲﾙ（1行）でマッチしました。" + kTime,
       0, "", {{"LIST.TXT", "C.TXT\n"}}},
      {"-k makes counts minimums", {"漢字", "C.TXT", "-k0", "-r"}, "",
       kBanner + "ﾏｯﾁした行の前0行･後0行も出力します｡\r\n" + "一致した行を出力しません｡\r\n" +
           "C.TXT\n\r" + "\n" + "C.TXT\n : 1行検索、1行以上ﾏｯﾁしました｡\r\n\n" +
           "1ﾌｧｲﾙ中1ﾌｧｲﾙ（1行以上）でマッチしました。" + kTime},
      {"-^2 reports the per-file limit", {"x", "R.TXT", "-^2", "-r"}, "",
       kBanner + "一致した行を出力しません｡\r\n" + "1ﾌｧｲﾙ内のﾏｯﾁの上限を2とします｡\r\n" +
           "R.TXT\n\r" + "\n" + "ファイル内のマッチ数が指定数に達しました\r\n" +
           "R.TXT\n : 3行検索、2行以上ﾏｯﾁしました｡\r\n\n" +
           "1ﾌｧｲﾙ中1ﾌｧｲﾙ（2行以上）でマッチしました。" + kTime},
      {"-l result line has no counts", {"漢字", "A.TXT", "-l"}, "A.TXT\r\n",
       kBanner + "一致した行を含むﾌｧｲﾙ名を出力し、行は出力しません｡\r\n" + "A.TXT\n\r" + "\n" +
           "A.TXT\n : ﾏｯﾁしました｡\r\n\n" + "1ﾌｧｲﾙ中1ﾌｧｲﾙ（1行）でマッチしました。" + kTime},
      {"-g start beyond the end", {"x", "R.TXT", "-g20", "-r"}, "",
       kBanner + "20 行目からを対象にします｡\r\n" + "一致した行を出力しません｡\r\n" + "R.TXT\n\r" +
           "FAILING after qfgets\r\n" + "\aR.TXT\n...予定の処理終了前にﾌｧｲﾙが終わりました\n\r\n" +
           "1ﾌｧｲﾙ中マッチするﾌｧｲﾙはありません。" + kTime},
  };
  for (auto& c : cases) {
    for (const File& f : abc()) c.files.push_back(f);
    c.files.push_back({"R.TXT", rows()});
  }
  e2e::check_cases(cases);
}
}  // namespace

namespace {
// Standard input longer than 2 GiB is read to its end: the match on its last line is found
// with its true line number. (A file that large is not made here: it would need the disk.)
// A pipe named as a file (/dev/stdin, a FIFO, a shell's <(…)) has no size: it is read to its
// end, as standard input is.
// A large file is read through a mapping of it, standard input through the buffer: the
// lines, context, counts and errors are the same either way.
TEST(Search, ALargeFileReadsAsTheSameBytesOnStandardInput) {
  std::string text;
  for (int i = 0; text.size() < (3u << 20) / 2; i++) {
    text += std::to_string(i) + (i % 97 == 0 ? sj(" 漢字 Linux") : " plain words") +
            std::string(static_cast<size_t>(i % 300), i % 2 ? 'a' : '\x82') + (i % 5 ? "\r\n" : "\n");
  }
  struct Tail {
    const char* what;
    std::string bytes;
  } tails[] = {{"a last line without its end", "end"},
               {"a Ctrl-Z at the end", "end\r\n\x1a"},
               {"a line too long for the buffer", std::string(70000, 'q') + "\r\n" + sj("漢字") + "\r\n"}};
  const std::vector<std::vector<std::string>> option_sets = {
      {sj("漢字"), "-n", "-k2"}, {"linux", "-i", "-c"}, {sj("漢字"), "-n", "-k1-1"}, {"end", "-n"}};
  for (const Tail& t : tails) {
    for (const auto& opts : option_sets) {
      e2e::Run named, piped;
      named.files = {{"BIG.TXT", text + t.bytes}};
      named.args = opts;
      named.args.insert(named.args.begin() + 1, "BIG.TXT");
      named.args.push_back("-s");
      piped.args = opts;
      piped.args.push_back("-s");
      piped.input = text + t.bytes;
      piped.has_input = true;
      e2e::Result a = e2e::run(named), b = e2e::run(piped);
      ASSERT_EQ(a.out, b.out) << t.what << " " << opts[1];
      EXPECT_EQ(a.status, b.status) << t.what << " " << opts[1];
      const bool too_long = t.bytes.size() > 65536;
      EXPECT_EQ(a.err.find(sj("長すぎて")) != std::string::npos, too_long) << t.what;
      EXPECT_EQ(b.err.find(sj("長すぎて")) != std::string::npos, too_long) << t.what;
    }
  }
}

TEST(Search, APipeNamedAsAFileIsReadToItsEnd) {
  e2e::Run r;
  r.args = {"needle", "/dev/stdin", "-n", "-s"};
  r.input_writer = [](int fd) {
    const std::string text = "hay\nneedle 2\nhay\nneedle 4\r\n";
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return;
  };
  e2e::Result got = e2e::run(r);
  EXPECT_EQ(got.out, "   2: needle 2\n   4: needle 4\r\n");
  EXPECT_EQ(got.status, 0);
}

TEST(Search, StandardInputPastTwoGigabytes) {
  e2e::Run r;
  r.args = {"needle", "-n", "-s"};
  const size_t kRow = 1024, kRows = (size_t{1} << 31) / kRow + 2;
  r.input_writer = [=](int fd) {
    std::string block;
    for (int i = 0; i < 1024; i++) block += std::string(kRow - 1, 'a') + "\n";
    for (size_t rows = 0; rows < kRows; rows += 1024) {
      size_t n = std::min<size_t>(1024, kRows - rows) * kRow;
      for (size_t off = 0; off < n;) {
        ssize_t w = write(fd, block.data() + off, n - off);
        if (w <= 0) return;
        off += static_cast<size_t>(w);
      }
    }
    if (write(fd, "needle\r\n", 8) != 8) return;
  };
  e2e::Result got = e2e::run(r);
  EXPECT_EQ(got.out, std::to_string(kRows + 1) + ": needle\r\n");
  EXPECT_EQ(got.status, 0);
}
}  // namespace
