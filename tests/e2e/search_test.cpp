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

// Gives a fresh set for each case to append, so a case may add its own files without touching
// another's.
std::vector<File> abc() { return {kA, kB, kC}; }

// Lines "r1" to "r9"; the odd ones also hold an x.
std::string rows() {
  // Nine lines, five of them with an x: r1x, r2, r3x and so on to r9x. The lines end in a bare LF,
  // so matched lines are expected with LF, while the count and name lines the program adds end in
  // CR LF.
  std::string s;
  for (int i = 1; i <= 9; i++) s += "r" + std::to_string(i) + (i % 2 ? "x" : "") + "\n";
  return s;
}

TEST(Search, LinesAndFiles) {
  // With -c each file's count follows that file's own lines, even when it is 0. -l- still prints
  // the lines of files that match and gives a name only for the others. The blank line in LIST.TXT
  // names no file and causes no error: the counts are 2 for A.TXT and 1 for C.TXT.
  std::vector<Case> cases = {
      {.name = "-n over two files", .args = {"漢字", "A.TXT", "B.TXT", "-n", "-s"},
       .out = "   1: 漢字です\r\n   3: 漢字かな\r\n", .err = ""},
      {.name = "standard input when no file is named", .args = {"かな", "-s"},
       .out = "かな\r\n漢字かな\r\n", .err = "", .input = "漢字です\r\nかな\r\n漢字かな\r\n"},
      {.name = "first argument * matches every line", .args = {"*", "B.TXT", "-s"},
       .out = "ひらがな\r\nカタカナ\r\n", .err = ""},
      {.name = "-v", .args = {"漢字", "A.TXT", "-v", "-s"}, .out = "かな\r\n", .err = ""},
      {.name = "-v with no pattern matches nothing", .args = {"*", "A.TXT", "-v", "-s", "-c"},
       .out = "0\r\n", .err = ""},
      {.name = "and pattern", .args = {"漢字", "&かな", "A.TXT", "-s"}, .out = "漢字かな\r\n", .err = ""},
      {.name = "or pattern", .args = {"です", "!かな", "A.TXT", "-s"}, .out = "漢字です\r\nかな\r\n漢字かな\r\n",
       .err = ""},
      {.name = "not mark on an and pattern", .args = {"漢字", "&'かな", "A.TXT", "-s"},
       .out = "漢字です\r\n", .err = ""},
      {.name = "-l names the matching files", .args = {"漢字", "A.TXT", "B.TXT", "C.TXT", "-l", "-s"},
       .out = "A.TXT\r\nC.TXT\r\n", .err = ""},
      {.name = "-l- names the others", .args = {"漢字", "A.TXT", "B.TXT", "C.TXT", "-l-", "-s"},
       .out = "漢字です\r\n漢字かな\r\nB.TXT\r\n漢字\r\n", .err = ""},
      {.name = "-c counts every file", .args = {"漢字", "A.TXT", "B.TXT", "C.TXT", "-c", "-s"},
       .out = "漢字です\r\n漢字かな\r\n2\r\n0\r\n漢字\r\n1\r\n", .err = ""},
      {.name = "-r prints no lines", .args = {"漢字", "A.TXT", "-r", "-s"}, .out = "", .err = ""},
      {.name = "-r with -c", .args = {"漢字", "A.TXT", "-r", "-c", "-s"}, .out = "2\r\n", .err = ""},
      {.name = "a file named twice is searched twice",
       .args = {"漢字", "A.TXT", "A.TXT", "-c", "-r", "-s"}, .out = "2\r\n2\r\n", .err = ""},
      {.name = "-f list file", .args = {"漢字", "-fLIST.TXT", "-c", "-r", "-s"}, .out = "2\r\n1\r\n",
       .err = "", .files = {{"LIST.TXT", "A.TXT\r\n\r\nC.TXT\r\n"}}},
      {.name = "-f from standard input", .args = {"漢字", "-f", "-c", "-r", "-s"},
       .out = "2\r\n1\r\n", .err = "", .input = "A.TXT\nC.TXT\n"},
  };
  // The common files go behind those a case brings itself, such as LIST.TXT, which stay in place.
  // They exist in every run, but a run searches just the ones its arguments or its list name.
  for (auto& c : cases)
    for (const File& f : abc()) c.files.push_back(f);
  e2e::check_cases(cases);
}

TEST(Search, RangesAndLimits) {
  // Numbers under -n are those of the file, not of the range: -g6 gives 7 and 9. Naming R.TXT
  // twice shows that a limit starts anew: -^2 prints r1x and r3x both times, and -^0-3 counts 3
  // each time. With -l the count is 1 although five lines hold an x, because the search ends at
  // the first match.
  std::vector<Case> cases = {
      {.name = "-g from-to", .args = {"*", "R.TXT", "-g3-5", "-s", "-n"},
       .out = "   3: r3x\n   4: r4\n   5: r5x\n", .err = ""},
      {.name = "-g from", .args = {"x", "R.TXT", "-g6", "-s", "-n"},
       .out = "   7: r7x\n   9: r9x\n", .err = ""},
      {.name = "-^2 ends the file", .args = {"x", "R.TXT", "R.TXT", "-^2", "-s"},
       .out = "r1x\nr3x\nr1x\nr3x\n", .err = ""},
      {.name = "-^0-3 ends the file specification",
       .args = {"x", "R.TXT", "R.TXT", "-^0-3", "-s", "-c", "-r"}, .out = "3\r\n3\r\n", .err = ""},
      {.name = "-l stops at the first match", .args = {"x", "R.TXT", "-l", "-c", "-s"},
       .out = "R.TXT\r\n1\r\n", .err = ""},
  };
  for (auto& c : cases) c.files.push_back({"R.TXT", rows()});
  e2e::check_cases(cases);
}

TEST(Search, LineEnds) {
  // An unfinished last line gets CR LF even where the line before ended in LF. A Ctrl-Z at the
  // very end is neither printed nor counted, so a file of that byte alone has 0 lines. The literal
  // "a\x1a" "b" is in two pieces because b is a hex digit and would otherwise be read as part of
  // the escape.
  std::vector<Case> cases = {
      {.name = "last line without a line end", .args = {"yz", "F.TXT", "-s"}, .out = "xyz\r\n",
       .err = "", .files = {{"F.TXT", "abc\nxyz"}}},
      {.name = "ctrl-z at the very end", .args = {"*", "Z.TXT", "-s", "-c"}, .out = "abc\r\n1\r\n",
       .err = "", .files = {{"Z.TXT", "abc\r\n\x1a"}}},
      {.name = "ctrl-z alone", .args = {"*", "Z.TXT", "-s", "-c"}, .out = "0\r\n", .err = "",
       .files = {{"Z.TXT", "\x1a"}}},
      {.name = "ctrl-z inside a line is a byte", .args = {"*", "Z.TXT", "-s"},
       .out = "a\x1a" "b\r\n", .err = "", .files = {{"Z.TXT", "a\x1a" "b\r\n"}}},
      {.name = "empty file", .args = {"*", "E.TXT", "-s", "-c"}, .out = "0\r\n", .err = "",
       .files = {{"E.TXT", ""}}},
  };
  e2e::check_cases(cases);
}

// Line numbers past 65535 are taken whole: -g picks the lines it names in a large file.
TEST(Search, LineRangePastSixteenBits) {
  std::string many;
  // Each line carries its own number, so a wrong start shows in the text as well as in the -n
  // column. A count cut to 16 bits would turn 100000 into 34464, 150001 into 18929 and the limit
  // 70000 into 4464. These numbers also overrun the four-column field that pads smaller ones.
  for (int i = 1; i <= 150002; i++) many += "r" + std::to_string(i) + "\n";
  e2e::check_cases({
      {.name = "-g from-to", .args = {"*", "M.TXT", "-g100000-100003", "-s", "-n"},
       .out = "100000: r100000\n100001: r100001\n100002: r100002\n100003: r100003\n", .err = "",
       .files = {{"M.TXT", many}}},
      {.name = "-g from", .args = {"*", "M.TXT", "-g150001", "-s", "-n"},
       .out = "150001: r150001\n150002: r150002\n", .err = "", .files = {{"M.TXT", many}}},
      {.name = "-^ past 65535", .args = {"*", "M.TXT", "-^70000", "-s", "-c", "-r"},
       .out = "70000\r\n", .err = "", .files = {{"M.TXT", many}}},
  });
}

TEST(Search, FileLevelErrors) {
  // Holds no "abc", so it can't add a match of its own; the abc line behind it must stay unprinted
  // because the file ends at the long line.
  std::string longline(70000, 'a');
  // Each bad file has a match before the bad line and one after it: only the first is printed, and
  // G.TXT is still searched. In BIN.TXT the byte 0x82 opens a Shift-JIS pair that the line end
  // leaves incomplete. The error texts appear despite -s, and a -g start past the ninth line still
  // yields the count 0.
  std::vector<Case> cases = {
      {.name = "line too long ends only that file", .args = {"abc", "L.TXT", "G.TXT", "-s"},
       .out = "abc\nabc\n", .err = "\aL.TXT\n...行が長すぎて処理できません\n\r\n",
       .files = {{"L.TXT", "abc\n" + longline + "\nabc\n"}, {"G.TXT", "abc\n"}}},
      {.name = "binary line ends only that file", .args = {"o.", "BIN.TXT", "G.TXT", "-s"},
       .out = "ok\nok\n", .err = "\aBIN.TXT\n...バイナリファイルは処理できません\n\r\n",
       .files = {{"BIN.TXT", "ok\n\x82\nok\n"}, {"G.TXT", "ok\n"}}},
      {.name = "-g start beyond the end", .args = {"x", "R.TXT", "-g20", "-s", "-c"},
       .out = "0\r\n", .err = "\aR.TXT\n...予定の処理終了前にﾌｧｲﾙが終わりました\n\r\n",
       .files = {{"R.TXT", rows()}}},
  };
  e2e::check_cases(cases);
}

// Without -s: the banner and the report, the progress and result lines on the console, the
// summary and the elapsed time.
const std::string kBanner =
    "\r\nｼﾌﾄJIS検索置換 vorle Ver13.1 1995-4-5, vorle開発者一同\r\n";
// The * takes the place of the elapsed seconds, which differ from run to run.
const std::string kTime = "\t作業時間：*秒\r\n";

TEST(Search, ConsoleAndSummary) {
  // Expected standard error is built in the order the user sees it: banner, option report, then
  // per file a progress line and, if it matched, a result line, then the summary. The report need
  // not follow the argument order: -^2 comes before -r on the command line but after it in the
  // report. "以上" marks a count that is only a minimum, as when -^2 stops R.TXT at r3x, after 3
  // lines. The cases with mode 0 need as_nobody, since root can open a file whatever its
  // permission bits say.
  std::vector<Case> cases = {
      {.name = "the typical run", .args = {"漢字", "A.TXT", "B.TXT", "-n"},
       .out = "   1: 漢字です\r\n   3: 漢字かな\r\n",
       .err = kBanner + "行の前に行番号をつけます｡\r\n" + "A.TXT\n\r" + "\n" +
           "A.TXT\n : 3行検索、2行ﾏｯﾁしました｡\r\n\n" + "B.TXT\n\r" +
           "2ﾌｧｲﾙ中1ﾌｧｲﾙ（2行）でマッチしました。" + kTime},
      {.name = "standard input is announced", .args = {"かな"}, .out = "かな\r\n",
       .err = kBanner + "標準入力を処理します｡" + "\n\r" + "\n" +
           "\n : 1行検索、1行ﾏｯﾁしました｡\r\n\n" + "1ﾌｧｲﾙ中1ﾌｧｲﾙ（1行）でマッチしました。" + kTime, .input = "かな\r\n"},
      {.name = "no match anywhere", .args = {"漢字", "B.TXT", "B.TXT"}, .out = "",
       .err = kBanner + "B.TXT\n\r" + "B.TXT\n\r" + "2ﾌｧｲﾙ中マッチするﾌｧｲﾙはありません。" + kTime},
      {.name = "a missing file", .args = {"漢字", "NONE.TXT"}, .out = "",
       .err = kBanner + "NONE.TXT : 見つかりません\r\n" + "該当するﾌｧｲﾙがありません。" + kTime},
      {.name = "a list without read permission is not called missing",
       .args = {"漢字", "-fU.LST", "-r"}, .out = "",
       .err = kBanner + "処理するﾌｧｲﾙ名を U.LST から得ます｡\r\n" + "一致した行を出力しません｡\r\n" +
           "U.LST : ｵｰﾌﾟﾝできません\r\n" + "該当するﾌｧｲﾙがありません。" + kTime,
       .files = {{.path = "U.LST", .content = "C.TXT\r\n", .mode = 0}}, .as_nobody = true},
      {.name = "a file without read permission is not called missing", .args = {"漢字", "U.TXT"},
       .out = "", .err = kBanner + "U.TXT : ｵｰﾌﾟﾝできません\r\n" + "該当するﾌｧｲﾙがありません。" + kTime,
       .files = {{.path = "U.TXT", .content = "漢字\r\n", .mode = 0}}, .as_nobody = true},
      {.name = "the same file found by a wildcard is not called missing either",
       .args = {"漢字", "U.T?T"}, .out = "",
       .err = kBanner + "U.TXT : ｵｰﾌﾟﾝできません\r\n" + "該当するﾌｧｲﾙがありません。" + kTime,
       .files = {{.path = "U.TXT", .content = "漢字\r\n", .mode = 0}}, .as_nobody = true},
      {.name = "an unreadable list", .args = {"漢字", "-fNOLIST", "-fLIST.TXT", "-r"}, .out = "",
       .err = kBanner + "処理するﾌｧｲﾙ名を NOLIST から得ます｡\r\n" +
           "処理するﾌｧｲﾙ名を LIST.TXT から得ます｡\r\n" + "一致した行を出力しません｡\r\n" + "NOLIST : 見つかりません\r\n" +
           "C.TXT\n\r" + "\n" + "C.TXT\n : 1行検索、1行ﾏｯﾁしました｡\r\n\n" +
           "1ﾌｧｲﾙ中1ﾌｧｲﾙ（1行）でマッチしました。" + kTime, .files = {{"LIST.TXT", "C.TXT\n"}}},
      {.name = "-k makes counts minimums", .args = {"漢字", "C.TXT", "-k0", "-r"}, .out = "",
       .err = kBanner + "ﾏｯﾁした行の前0行･後0行も出力します｡\r\n" + "一致した行を出力しません｡\r\n" +
           "C.TXT\n\r" + "\n" + "C.TXT\n : 1行検索、1行以上ﾏｯﾁしました｡\r\n\n" +
           "1ﾌｧｲﾙ中1ﾌｧｲﾙ（1行以上）でマッチしました。" + kTime},
      {.name = "-^2 reports the per-file limit", .args = {"x", "R.TXT", "-^2", "-r"}, .out = "",
       .err = kBanner + "一致した行を出力しません｡\r\n" + "1ﾌｧｲﾙ内のﾏｯﾁの上限を2とします｡\r\n" +
           "R.TXT\n\r" + "\n" + "ファイル内のマッチ数が指定数に達しました\r\n" +
           "R.TXT\n : 3行検索、2行以上ﾏｯﾁしました｡\r\n\n" +
           "1ﾌｧｲﾙ中1ﾌｧｲﾙ（2行以上）でマッチしました。" + kTime},
      {.name = "a line too long for the buffer: the lines before it count as searched",
       .args = {"x", "L.TXT"}, .out = "xL1\r\n",
       .err = kBanner + "L.TXT\n\r" + "\n" + "\aL.TXT\n...行が長すぎて処理できません\n\r\n" +
           "L.TXT\n : 3行検索、1行ﾏｯﾁしました｡\r\n\n" +
           "1ﾌｧｲﾙ中1ﾌｧｲﾙ（1行）でマッチしました。" + kTime,
       .files = {{"L.TXT", "xL1\r\nL2\r\nL3\r\n" + std::string(62000, 'a') + "\r\nL5\r\n"}}},
      {.name = "-l result line has no counts", .args = {"漢字", "A.TXT", "-l"}, .out = "A.TXT\r\n",
       .err = kBanner + "一致した行を含むﾌｧｲﾙ名を出力し、行は出力しません｡\r\n" + "A.TXT\n\r" + "\n" +
           "A.TXT\n : ﾏｯﾁしました｡\r\n\n" + "1ﾌｧｲﾙ中1ﾌｧｲﾙ（1行）でマッチしました。" + kTime},
      {.name = "-g start beyond the end", .args = {"x", "R.TXT", "-g20", "-r"}, .out = "",
       .err = kBanner + "20 行目からを対象にします｡\r\n" + "一致した行を出力しません｡\r\n" + "R.TXT\n\r" +
           "FAILING after qfgets\r\n" + "\aR.TXT\n...予定の処理終了前にﾌｧｲﾙが終わりました\n\r\n" +
           "1ﾌｧｲﾙ中マッチするﾌｧｲﾙはありません。" + kTime},
  };
  for (auto& c : cases) {
    // A.TXT, B.TXT and C.TXT are there even in the cases about missing or unreadable files, so
    // those also show that the wildcard U.T?T picks up none of them.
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
  // Grows to at least 1.5 MiB (1572864 bytes), far more than the line buffer holds, so standard
  // input needs many refills.
  std::string text;
  for (int i = 0; text.size() < (3u << 20) / 2; i++) {
    // Every 97th line holds the words searched for. The filler is 0 to 299 bytes, which moves line
    // ends to ever new offsets. For even i it is a run of 0x82, whose length is even because 300
    // is even: i = 98 gives 49 whole Shift-JIS pairs. An odd modulus would leave half a pair
    // before the line end and make a binary line. Every fifth line ends in LF, the others in CR
    // LF.
    text += std::to_string(i) + (i % 97 == 0 ? sj(" 漢字 Linux") : " plain words") +
            std::string(static_cast<size_t>(i % 300), i % 2 ? 'a' : '\x82') + (i % 5 ? "\r\n" : "\n");
  }
  // What follows the common text. In the last one 漢字 stands behind the line that ends the search,
  // so neither way of reading may report it.
  struct Tail {
    const char* what;
    std::string bytes;
  } tails[] = {{"a last line without its end", "end"},
               {"a Ctrl-Z at the end", "end\r\n\x1a"},
               {"a line too long for the buffer", std::string(70000, 'q') + "\r\n" + sj("漢字") + "\r\n"}};
  // The pattern comes first and an option second: the file name is inserted between them below,
  // and opts[1] labels a failure, so each set needs at least two entries.
  const std::vector<std::vector<std::string>> option_sets = {
      {sj("漢字"), "-n", "-k2"}, {"linux", "-i", "-c"}, {sj("漢字"), "-n", "-k1-1"}, {"end", "-n"}};
  for (const Tail& t : tails) {
    for (const auto& opts : option_sets) {
      e2e::Run named, piped;
      named.files = {{"BIG.TXT", text + t.bytes}};
      named.args = opts;
      // The pattern must stay the first argument, so the name goes in right behind it.
      named.args.insert(named.args.begin() + 1, "BIG.TXT");
      named.args.push_back("-s");
      piped.args = opts;
      piped.args.push_back("-s");
      piped.input = text + t.bytes;
      piped.has_input = true;
      e2e::Result a = e2e::run(named), b = e2e::run(piped);
      // Ends the test at the first difference in output; the checks after it let the remaining
      // sets run.
      ASSERT_EQ(a.out, b.out) << t.what << " " << opts[1];
      EXPECT_EQ(a.status, b.status) << t.what << " " << opts[1];
      // The tails are 3, 6 and over 70000 bytes long, so this is true just for the last. Both runs
      // must report the long line or neither. Only the phrase is looked for, not the whole text,
      // because the message for a named file carries its name.
      const bool too_long = t.bytes.size() > 65536;
      EXPECT_EQ(a.err.find(sj("長すぎて")) != std::string::npos, too_long) << t.what;
      EXPECT_EQ(b.err.find(sj("長すぎて")) != std::string::npos, too_long) << t.what;
    }
  }
}

TEST(Search, APipeNamedAsAFileIsReadToItsEnd) {
  e2e::Run r;
  r.args = {"needle", "/dev/stdin", "-n", "-s"};
  // One write is enough for these 27 bytes: a pipe takes so small a piece whole. If it fails, the
  // missing output makes the check below fail.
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
  // 2^31 / 1024 + 2 = 2097154 rows of 1024 bytes, which is 2048 bytes past 2 GiB before the needle
  // is written. The shift is done in size_t because 1 << 31 doesn't fit an int.
  const size_t kRow = 1024, kRows = (size_t{1} << 31) / kRow + 2;
  r.input_writer = [=](int fd) {
    // One block of 1024 rows, 1 MiB, is written again and again, so the input is never held in
    // memory as a whole.
    std::string block;
    for (int i = 0; i < 1024; i++) block += std::string(kRow - 1, 'a') + "\n";
    for (size_t rows = 0; rows < kRows; rows += 1024) {
      // The last round has only 2 rows left, 2048 bytes; a full block there would put the needle
      // on a later line than the one expected.
      size_t n = std::min<size_t>(1024, kRows - rows) * kRow;
      // A write to a pipe may take only part of the block, so it goes on from where the last one
      // stopped. Lost bytes would join rows and change the line number.
      for (size_t off = 0; off < n;) {
        ssize_t w = write(fd, block.data() + off, n - off);
        if (w <= 0) return;
        off += static_cast<size_t>(w);
      }
    }
    if (write(fd, "needle\r\n", 8) != 8) return;
  };
  e2e::Result got = e2e::run(r);
  // The needle follows all the rows, so its number is 2097155.
  EXPECT_EQ(got.out, std::to_string(kRows + 1) + ": needle\r\n");
  EXPECT_EQ(got.status, 0);
}
}  // namespace
