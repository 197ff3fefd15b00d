// Head (-h) and tail (-t) of matching files: the bounds, short files, their place before the
// first found line, and the search going on from the right line afterwards.
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "archives.h"
#include "harness.h"

namespace {
using e2e::Case;
using e2e::File;
using e2e::sj;

// CR LF lines, so that a pattern ending in $ can anchor at the end.
std::string line(int i) { return "line" + std::to_string(i) + "\r\n"; }
// Both ends are included, so lines(15, 15) is one line and lines(29, 30) is the last two of N.TXT;
// a from above to gives an empty string.
std::string lines(int from, int to) {
  std::string s;
  for (int i = from; i <= to; i++) s += line(i);
  return s;
}
// The found lines from..to with the -n prefix.
std::string numbered(int from, int to) {
  std::string s;
  for (int i = from; i <= to; i++) {
    // Sixteen bytes hold the longest int (11 characters), the colon, the space and the terminating
    // zero. The width of 4 is a minimum: 3 becomes "   3: ", while 20000 widens to "20000: ".
    char buf[16];
    std::snprintf(buf, sizeof buf, "%4d: ", i);
    // The number and the text come from the same i, so this fits only files whose first line is
    // line1, as those built by lines(1, n) are.
    s += buf + line(i);
  }
  return s;
}

// The numbers are not padded, so a pattern without $ can match several lines: line1 finds 1 and 10
// to 19, line2 finds 2 and 20 to 29. Cases that need a single low-numbered line therefore write
// line5$ or the like.
const File kThirty{"N.TXT", lines(1, 30)};
// Three lines are fewer than the seven that a bare -h or -t asks for, so either one runs out of
// file.
const File kThree{"S.TXT", lines(1, 3)};

// Each expected output is the head or tail block followed by the found line, wherever that line
// lies. A found line inside the block comes out twice (28 to 30, then 30 again), and one before
// the block still follows it (5 and 6, then 2). A bare -t on 30 lines starts at 30 - 7 + 1 = 24.
TEST(HeadTail, Bounds) {
  std::vector<Case> cases = {
      {.name = "-h alone is 1 to 7", .args = {"line15", "N.TXT", "-s", "-h"},
       .out = lines(1, 7) + lines(15, 15), .err = ""},
      {.name = "-h20 is 7 to 20", .args = {"line25", "N.TXT", "-s", "-h20"},
       .out = lines(7, 20) + lines(25, 25), .err = ""},
      {.name = "-h-20 is 1 to 20", .args = {"line25", "N.TXT", "-s", "-h-20"},
       .out = lines(1, 20) + lines(25, 25), .err = ""},
      {.name = "-h5-3 is 3 to 5", .args = {"line25", "N.TXT", "-s", "-h5-3"},
       .out = lines(3, 5) + lines(25, 25), .err = ""},
      {.name = "-h0-2 is 1 to 2", .args = {"line25", "N.TXT", "-s", "-h0-2"},
       .out = lines(1, 2) + lines(25, 25), .err = ""},
      {.name = "head past the found line", .args = {"line2$", "N.TXT", "-s", "-h5-6"},
       .out = lines(5, 6) + lines(2, 2), .err = ""},
      {.name = "-t alone is 7 lines", .args = {"line5$", "N.TXT", "-s", "-t"},
       .out = lines(24, 30) + lines(5, 5), .err = ""},
      {.name = "-t2", .args = {"line5$", "N.TXT", "-s", "-t2"}, .out = lines(29, 30) + lines(5, 5),
       .err = ""},
      {.name = "-t0 prints no tail", .args = {"line5$", "N.TXT", "-s", "-t0"}, .out = lines(5, 5),
       .err = ""},
      {.name = "tail ending on the found line", .args = {"line30", "N.TXT", "-s", "-t3"},
       .out = lines(28, 30) + lines(30, 30), .err = ""},
      {.name = "head, then tail, then the found line",
       .args = {"line5$", "N.TXT", "-s", "-h-2", "-t2"},
       .out = lines(1, 2) + lines(29, 30) + lines(5, 5), .err = ""},
      {.name = "no match, no head or tail", .args = {"nothing", "N.TXT", "-s", "-h", "-t"},
       .out = "", .err = ""},
  };
  // The loop variable must be a reference: with a copy, the cases would run without N.TXT.
  for (auto& c : cases) c.files.push_back(kThirty);
  e2e::check_cases(cases);
}

TEST(HeadTail, ShortFiles) {
  // A range reaching past the end is cut to the lines that exist, and one starting past it (10 to
  // 12 of 3) prints nothing before the found line. In E.TXT the last line has no ending and is
  // expected with CR LF each time it is printed, while "a" keeps its bare LF.
  std::vector<Case> cases = {
      {.name = "head longer than the file", .args = {"line2", "S.TXT", "-s", "-h"},
       .out = lines(1, 3) + lines(2, 2), .err = ""},
      {.name = "found line last", .args = {"line3", "S.TXT", "-s", "-h", "-n"},
       .out = lines(1, 3) + numbered(3, 3), .err = ""},
      {.name = "head beyond the file", .args = {"line3", "S.TXT", "-s", "-h10-12"},
       .out = lines(3, 3), .err = ""},
      {.name = "tail longer than the file", .args = {"line1", "S.TXT", "-s", "-t"},
       .out = lines(1, 3) + lines(1, 1), .err = ""},
      {.name = "no final line feed", .args = {"b", "E.TXT", "-s", "-t", "-h"},
       .out = "a\nb\r\na\nb\r\nb\r\n", .err = "", .files = {{"E.TXT", "a\nb"}}},
  };
  // Appended, not assigned, because the last case brings its own E.TXT, which must stay.
  for (auto& c : cases) c.files.push_back(kThree);
  e2e::check_cases(cases);
}

// Once per file, before its first found line; the search goes on after the found line.
TEST(HeadTail, WithOtherOutput) {
  std::vector<Case> cases = {
      {.name = "several matches", .args = {"line1", "N.TXT", "-s", "-h-2", "-n"},
       .out = lines(1, 2) + numbered(1, 1) + numbered(10, 19), .err = ""},
      {.name = "several files", .args = {"line3$", "N.TXT", "S.TXT", "-s", "-t1"},
       .out = lines(30, 30) + lines(3, 3) + lines(3, 3) + lines(3, 3), .err = ""},
      {.name = "-n prefixes only found lines", .args = {"line2[05]", "N.TXT", "-s", "-t2", "-n"},
       .out = lines(29, 30) + numbered(20, 20) + numbered(25, 25), .err = ""},
      {.name = "-k context after the head",
       .args = {"line1[05]", "N.TXT", "-s", "-k1", "-h-2", "-n"},
       .out = lines(1, 2) + "9:-11: " + lines(9, 11) + "14:-16: " + lines(14, 16), .err = ""},
      {.name = "-k context after the tail", .args = {"line2$", "N.TXT", "-s", "-k2", "-t1", "-n"},
       .out = lines(30, 30) + "1:-4: " + lines(1, 4), .err = ""},
      {.name = "-l: the head, then the name",
       .args = {"line", "N.TXT", "S.TXT", "-s", "-l", "-h-2"},
       .out = lines(1, 2) + "N.TXT\r\n" + lines(1, 2) + "S.TXT\r\n", .err = ""},
      {.name = "-c", .args = {"line2", "N.TXT", "-s", "-c", "-t1"},
       .out = lines(30, 30) + lines(2, 2) + lines(20, 29) + "11\r\n", .err = ""},
      {.name = "-m header first", .args = {"line4$", "N.TXT", "-s", "-m-f", "-h-1"},
       .out = "N.TXT \r\n" + lines(1, 1) + lines(4, 4), .err = ""},
      {.name = "-g start: the head counts from the file's start",
       .args = {"line", "N.TXT", "-s", "-g5-", "-h-2", "-^1"}, .out = lines(1, 2) + lines(5, 5),
       .err = ""},
      {.name = "-w copies head and tail lines",
       .args = {"line9$", "N.TXT", "-s", "-w", "-h-1", "-t1"},
       .out = lines(1, 1) + lines(30, 30) + lines(9, 9),
       .err = lines(1, 1) + lines(30, 30) + lines(9, 9)},
      {.name = "character-mode pattern", .args = {"l.ne7$", "N.TXT", "-s", "-t1"},
       .out = lines(30, 30) + lines(7, 7), .err = ""},
  };
  for (auto& c : cases) c.files = {kThirty, kThree};
  e2e::check_cases(cases);
}

// A file much larger than the line buffer: the rewinds refill it many times, and the byte-mode
// prefilter skips lines between matches; the line found must still be the one printed.
TEST(HeadTail, LargeFile) {
  // About 319 KB, with line numbers of one to five digits.
  const File big{"B.TXT", lines(1, 30000)};
  // No other number up to 30000 begins with 20000, so that pattern needs no $. line2999 also
  // matches 29990 to 29999; -^2 ends the output after the first two found lines, 2999 and 29990.
  std::vector<Case> cases = {
      {.name = "nothing shows line numbers", .args = {"line20000", "B.TXT", "-s", "-t2", "-h-1"},
       .out = lines(1, 1) + lines(29999, 30000) + lines(20000, 20000), .err = ""},
      {.name = "-n after the tail", .args = {"line2000[01]", "B.TXT", "-s", "-t1", "-n"},
       .out = lines(30000, 30000) + numbered(20000, 20001), .err = ""},
      {.name = "plain pattern, -n", .args = {"line2999", "B.TXT", "-s", "-h-1", "-n", "-^2"},
       .out = lines(1, 1) + numbered(2999, 2999) + numbered(29990, 29990), .err = ""},
  };
  for (auto& c : cases) c.files.push_back(big);
  e2e::check_cases(cases);
}

TEST(HeadTail, Archives) {
  // A stored level-0 LZH member and a JAR member; rewinds restart the member, not the archive.
  using e2e::arc::jar;
  using e2e::arc::lzh0;
  // A zero byte where the next header would begin ends an LZH archive. It is added as a char
  // because a "\0" literal would append nothing.
  const File lzh{"A.LZH", lzh0("ONE.TXT", "one a\r\none b\r\n") +
                              lzh0("TWO.TXT", "two a\r\ntwo b\r\ntwo c\r\n") + '\0'};
  // The match is in the second member, so a rewind to the start of the archive would show up as j1
  // lines in the output.
  const File jr{"X.JAR", jar("J1.TXT", "j1 a\r\nj1 b\r\n") + jar("J2.TXT", "j2 a\r\nj2 b\r\nj2 c\r\n")};
  // The pattern " a" occurs in both members, and each must get its own tail before its own found
  // line.
  e2e::check_cases({
      {.name = "LZH member", .args = {"two b", "A.LZH", "-s", "-t1", "-h-1"},
       .out = "two a\r\ntwo c\r\ntwo b\r\n", .err = "", .files = {lzh}},
      {.name = "JAR member", .args = {"j2 b", "X.JAR", "-s", "-t2"},
       .out = "j2 b\r\nj2 c\r\nj2 b\r\n", .err = "", .files = {jr}},
      {.name = "every matching member", .args = {" a", "A.LZH", "-s", "-t1"},
       .out = "one b\r\none a\r\ntwo c\r\ntwo a\r\n", .err = "", .files = {lzh}},
  });
}

bool contains(const std::string& hay, const std::string& needle) {
  // This compares bytes, so Japanese needles must go through sj() first to match the program's
  // output.
  return hay.find(needle) != std::string::npos;
}

// These runs leave out -s, and standard error is searched for one message instead of being
// compared whole.
TEST(HeadTail, Messages) {
  struct {
    const char* name;
    std::vector<std::string> args;
    std::string out;
    // True when the head's last line lies past the end of the three-line file: a bare -h runs to 7
    // and -h10-12 to 12, but -h-2 stops at 2. A tail that is too long is not reported.
    bool early_end;
  } cases[] = {
      {"head longer than the file", {"line2", "S.TXT", "-h"}, lines(1, 3) + lines(2, 2), true},
      {"head beyond the file", {"line2", "S.TXT", "-h10-12"}, lines(2, 2), true},
      {"head inside the file", {"line2", "S.TXT", "-h-2"}, lines(1, 2) + lines(2, 2), false},
      {"tail longer than the file: no message", {"line2", "S.TXT", "-t"},
       lines(1, 3) + lines(2, 2), false},
  };
  for (const auto& c : cases) {
    e2e::Run r;
    r.args = c.args;
    r.files = {kThree};
    e2e::Result res = e2e::run(r);
    EXPECT_EQ(res.status, 0) << c.name;
    EXPECT_EQ(res.out, c.out) << c.name;
    const std::string msg = sj("予定行数前にﾌｧｲﾙが終わりました");
    EXPECT_EQ(contains(res.err, msg), c.early_end) << c.name << "\n" << e2e::show(res.err);
    if (c.early_end) {
      // The first and last occurrence coincide only if the message appears once. Without the
      // condition above, a missing message would pass too, both searches giving npos.
      EXPECT_EQ(res.err.find(msg), res.err.rfind(msg)) << c.name << ": once";
    }
  }
}

// Standard input from a pipe cannot be read again: asking for its head or tail ends the run.
// From a file it can.
TEST(HeadTail, StandardInput) {
  for (const char* opt : {"-t", "-h"}) {
    // The doubled backslashes leave \r\n for the shell's printf to turn into line ends. The
    // variables stand after the | so that they apply to the program, and 2>&1 is needed because
    // popen hands back standard output alone.
    std::string cmd = "printf 'line1\\r\\nline2\\r\\nline3\\r\\n' | LC_ALL=C VORLE_CONSOLE=stderr '" +
                      std::string(VORLE_BINARY) + "' line2 " + opt + " -s 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string both;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) both.append(buf, n);
    // The shell's status is that of the last command in the pipeline, so the 1 expected below is
    // the program's own exit status.
    int st = pclose(p);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << opt;
    // Every input line contains "line", so this rules out the found line as well as any head or
    // tail.
    EXPECT_FALSE(contains(both, "line")) << opt << ": nothing printed";
    EXPECT_TRUE(contains(both, sj("vrewind : seekできません\r\n"))) << opt << "\n" << e2e::show(both);
    EXPECT_TRUE(contains(both, sj("ﾌﾟﾛｸﾞﾗﾑを終了します"))) << opt;
  }
  // The same options with the same three lines now give the block and then the found line: 3 then
  // 2 for -t1, 1 then 2 for -h-1.
  e2e::check_cases({
      {.name = "-t from a file", .args = {"line2", "-s", "-t1"}, .out = lines(3, 3) + lines(2, 2),
       .err = "", .input = lines(1, 3)},
      {.name = "-h from a file", .args = {"line2", "-s", "-h-1"}, .out = lines(1, 1) + lines(2, 2),
       .err = "", .input = lines(1, 3)},
  });
}

}  // namespace
