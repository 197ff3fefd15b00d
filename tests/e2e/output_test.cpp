// Found lines as printed: prefixes, headers, marks, the console copy, context blocks and the
// output file.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "harness.h"

namespace {
using e2e::Case;
using e2e::File;

// Lines "line1" to "line20"; 10, 12 and 14 are followed by an x, 2 by a y.
std::string lines(int from, int to) {
  std::string s;
  for (int i = from; i <= to; i++) {
    const char* tail = i == 10 || i == 12 || i == 14 ? "x" : i == 2 ? "y" : "";
    s += "line" + std::to_string(i) + tail + "\n";
  }
  return s;
}

const File kAbc{"A.TXT", "zzz\nabcdef\nyyy\r\n"};
const File kTwenty{"N.TXT", lines(1, 20)};

TEST(Output, LinesPrefixesAndMarks) {
  std::vector<Case> cases = {
      {.name = "plain line keeps its end", .args = {"cd", "A.TXT", "-s"}, .out = "abcdef\n",
       .err = ""},
      {.name = "crlf line", .args = {"yy", "A.TXT", "-s"}, .out = "yyy\r\n", .err = ""},
      {.name = "-n", .args = {"cd", "A.TXT", "-s", "-n"}, .out = "   2: abcdef\n", .err = ""},
      {.name = "-n-fn", .args = {"cd", "A.TXT", "-s", "-n-fn"}, .out = "A.TXT    2: abcdef\n",
       .err = ""},
      {.name = "-n-n[\\t]", .args = {"cd", "A.TXT", "-s", "-n-n[\\t]"}, .out = "   2: \tabcdef\n",
       .err = ""},
      {.name = "-n-[>]s", .args = {"cd", "A.TXT", "-s", "-n-[>]s"}, .out = ">cd abcdef\n",
       .err = ""},
      {.name = "-n-r", .args = {"cd", "A.TXT", "-s", "-n-nr"}, .out = "   2: \r\nabcdef\n",
       .err = ""},
      {.name = "-n-p", .args = {"cd", "A.TXT", "-s", "-n-p"}, .out = "cd abcdef\n", .err = ""},
      {.name = "-n-p with an or pattern", .args = {"cd", "!yy", "A.TXT", "-s", "-n-p"},
       .out = "cd abcdef\nyy yyy\r\n", .err = ""},
      {.name = "marks", .args = {"cd", "A.TXT", "-s", "-\\"}, .out = "ab▼cd▲ef\n", .err = ""},
      {.name = "marks in character mode", .args = {"b.d", "A.TXT", "-s", "-\\"},
       .out = "a▼bcd▲ef\n", .err = ""},
      {.name = "-v prints unmarked", .args = {"cd", "A.TXT", "-s", "-\\", "-v"},
       .out = "zzz\nyyy\r\n", .err = ""},
      {.name = "marks after width folding", .args = {"ABC", "W.TXT", "-s", "-\\", "-j"},
       .out = "x▼ＡＢＣ▲y\n", .err = "", .files = {{"W.TXT", e2e::sj("x\nxＡＢＣy\n")}}},
      {.name = "marks after width folding, character mode",
       .args = {"A.C", "W.TXT", "-s", "-\\", "-j"}, .out = "x▼ＡＢＣ▲y\n", .err = "",
       .files = {{"W.TXT", e2e::sj("x\nxＡＢＣy\n")}}},
      {.name = "marks after a kana pair", .args = {"漢.", "K.TXT", "-s", "-\\"},
       .out = "aｶﾞ▼漢ｶﾞ▲b\n", .err = "", .files = {{"K.TXT", e2e::sj("aｶﾞ漢ｶﾞb\n")}}},
      {.name = "header of standard input", .args = {"cd", "-s", "-m"}, .out = "  \r\nabcdef\n",
       .err = "", .input = "abcdef\n"},
      {.name = "header with a format", .args = {"cd", "A.TXT", "-s", "-m-f[:]"},
       .out = "A.TXT :\r\nabcdef\n", .err = ""},
      {.name = "-w copies the line", .args = {"cd", "A.TXT", "-s", "-w", "-n"},
       .out = "   2: abcdef\n", .err = "   2: abcdef\n"},
      {.name = "-w copies the marked line", .args = {"cd", "A.TXT", "-s", "-w", "-\\"},
       .out = "ab▼cd▲ef\n", .err = "ab▼cd▲ef\n"},
      {.name = "-w header", .args = {"cd", "A.TXT", "-s", "-w", "-m-f"},
       .out = "A.TXT \r\nabcdef\n", .err = "A.TXT \r\nabcdef\n"},
  };
  for (auto& c : cases) c.files.insert(c.files.begin(), kAbc);
  e2e::check_cases(cases);
}

TEST(Output, ContextBlocks) {
  std::vector<Case> cases = {
      {.name = "-k2 one match", .args = {"0x", "N.TXT", "-s", "-k2"}, .out = lines(8, 12),
       .err = ""},
      {.name = "-k2 blocks do not overlap", .args = {"x", "N.TXT", "-s", "-k2"},
       .out = lines(8, 16), .err = ""},
      {.name = "-k2 -n range prefix", .args = {"x", "N.TXT", "-s", "-k2", "-n"},
       .out = "8:-12: " + lines(8, 12) + "13:-16: " + lines(13, 16), .err = ""},
      {.name = "-w range prefix on the console", .args = {"4x", "N.TXT", "-s", "-k2", "-n", "-w"},
       .out = "12:-16: " + lines(12, 16), .err = "12-16: line14x\n"},
      {.name = "-k3 at the start", .args = {"y", "N.TXT", "-s", "-k3", "-n"},
       .out = "1:-5: " + lines(1, 5), .err = ""},
      {.name = "-k0-2 at the end", .args = {"line20", "N.TXT", "-k0-2", "-s"}, .out = lines(20, 20),
       .err = ""},
  };
  for (auto& c : cases) c.files.push_back(kTwenty);
  e2e::check_cases(cases);
}

TEST(Output, LongBeforeContext) {
  // -k8000 keeps 8000 lines before every match: the ring fits in the pool in byte and in
  // character mode, and in byte mode the buffer left holds all of the lines.
  std::string text;
  for (int i = 1; i <= 9000; i++) text += "a\n";
  for (const char* mode : {"-q", "-q-"}) {
    e2e::Run r;
    r.args = {"match", "A.TXT", "-k8000-0", "-s", mode};
    r.files = {{"A.TXT", text + "match\n"}};
    e2e::Result got = e2e::run(r);
    EXPECT_EQ(got.status, 0) << mode << e2e::show(got.err);
    if (std::string(mode) == "-q") {
      EXPECT_EQ(got.out, text.substr(2000) + "match\n");
    } else {
      EXPECT_TRUE(got.out.size() > 6 && got.out.substr(got.out.size() - 6) == "match\n") << mode;
    }
  }
}

TEST(Output, OutputFile) {
  struct {
    const char* name;
    const char* redirect;
    std::string before, after;
  } cases[] = {
      {">OUT.TXT truncates", ">OUT.TXT", "old\n", "abcdef\n"},
      {">>OUT.TXT appends", ">>OUT.TXT", "old\n", "old\nabcdef\n"},
  };
  for (auto& c : cases) {
    e2e::Run r;
    r.args = {"cd", "A.TXT", "-s", c.redirect};
    r.files = {kAbc, {"OUT.TXT", c.before}};
    std::string got;
    e2e::Result res = e2e::run_reading(r, "OUT.TXT", &got);
    EXPECT_EQ(res.status, 0) << c.name;
    EXPECT_EQ(res.out, "") << c.name;
    EXPECT_EQ(got, c.after) << c.name;
  }
  e2e::check_cases({
      {.name = "> alone keeps standard output", .args = {"cd", "A.TXT", "-s", ">"},
       .out = "abcdef\n", .err = "", .files = {kAbc}},
  });
}

// Each output-file argument takes effect where it stands: it is opened (and emptied) then, a
// later one replaces it, and an open that fails ends the run before later arguments are read.
TEST(Output, OutputFilesWhereTheyStand) {
  struct {
    const char* name;
    std::vector<std::string> args;
    std::string out;
    std::vector<std::pair<std::string, std::string>> after;  // files and their contents
  } cases[] = {
      {"a later file replaces the earlier, which is emptied", {"cd", "A.TXT", "-s", ">K.OUT", ">L.OUT"},
       "", {{"K.OUT", ""}, {"L.OUT", "abcdef\n"}}},
      {"> alone after a file: the file is made, lines go to standard output",
       {"cd", "A.TXT", "-s", ">OUT.TXT", ">"}, "abcdef\n", {{"OUT.TXT", ""}}},
      {">> alone after a file", {"cd", "A.TXT", "-s", ">OUT.TXT", ">>"}, "abcdef\n", {{"OUT.TXT", ""}}},
      {"full-width ＞＞ appends", {"cd", "A.TXT", "-s", e2e::sj("＞＞K.OUT")}, "", {{"K.OUT", "old\nabcdef\n"}}},
  };
  for (auto& c : cases) {
    e2e::Run r;
    r.args = c.args;
    r.files = {kAbc, {"K.OUT", "old\n"}};
    std::string dir;
    e2e::Result res = e2e::run(r, &dir);
    EXPECT_EQ(res.status, 0) << c.name << e2e::show(res.err);
    EXPECT_EQ(res.out, c.out) << c.name;
    for (auto& [file, bytes] : c.after) {
      std::ifstream f(dir + "/" + file, std::ios::binary);
      EXPECT_TRUE(f.good()) << c.name << " " << file;
      std::stringstream got;
      got << f.rdbuf();
      EXPECT_EQ(got.str(), bytes) << c.name << " " << file;
    }
    std::filesystem::remove_all(dir);
  }
  const std::string open_error = "出力ﾌｧｲﾙ : ｵｰﾌﾟﾝできません";
  e2e::Run r;
  r.files = {kAbc};
  for (const char* later : {"-z9", "-?", "A.TXT"}) {
    r.args = {"cd", ">NODIR/X.TXT", later};
    e2e::Result res = e2e::run(r);
    EXPECT_EQ(res.status, 1) << later;
    EXPECT_NE(res.err.find(e2e::sj(open_error)), std::string::npos) << later << e2e::show(res.err);
    EXPECT_EQ(res.out, "") << later;
    EXPECT_EQ(res.err.find(e2e::sj("ｵﾌﾟｼｮﾝ")), std::string::npos) << later << e2e::show(res.err);
  }
}

// An output file that is also an input is refused before a byte of it is read or written: it
// keeps its content and the run ends with status 1. Named, reached by a wildcard, appended to,
// or an archive; a shell glob that makes a ">" word of a file name does no harm either.
TEST(Output, AnOutputFileThatIsAnInputKeepsItsContent) {
  const std::string refused = " : 出力ﾌｧｲﾙと同じなので検索できません";
  const std::string victim = "abc victim\r\n";
  struct {
    const char* name;
    std::vector<std::string> args;
    std::string file;  // the output file, which must keep its content
    std::string shown;  // the input named in the message
  } cases[] = {
      {"named", {"cd", "A.TXT", ">A.TXT"}, "A.TXT", "A.TXT"},
      {"named after another input that matches", {"cd", "B.TXT", "A.TXT", ">A.TXT", "-s"}, "A.TXT",
       "A.TXT"},
      {"appended to", {"cd", "A.TXT", ">>A.TXT"}, "A.TXT", "A.TXT"},
      {"reached by a wildcard first", {"cd", "*.TXT", ">A.TXT", "-s"}, "A.TXT", "A.TXT"},
      {"a glob made a > word", {"abc", ">victim.txt", "a.txt", "victim.txt"}, "victim.txt",
       "victim.txt"},
      {"an archive", {"cd", "Z.LZH", ">Z.LZH"}, "Z.LZH", "Z.LZH"},
      {"a file list", {"cd", "-fL.LST", ">L.LST", "-l"}, "L.LST", "L.LST"},
      {"a pattern file", {"cd", "-pP.TXT", "A.TXT", ">P.TXT"}, "P.TXT", "P.TXT"},
      {"a pattern file named after it", {"cd", ">P.TXT", "-pP.TXT", "A.TXT"}, "P.TXT", "P.TXT"},
      {"an option file read before", {"cd", "@O.OPT", "A.TXT", ">O.OPT"}, "O.OPT", "O.OPT"},
      {"an option file read after", {"cd", ">O.OPT", "-uO.OPT", "A.TXT"}, "O.OPT", "O.OPT"},
      {"an option file that names itself", {"cd", "A.TXT", "@S.OPT"}, "S.OPT", "S.OPT"},
  };
  for (const auto& c : cases) {
    e2e::Run r;
    r.args = c.args;
    r.files = {kAbc, {"B.TXT", "cd b\n"}, {">victim.txt", ""}, {"a.txt", "abc a\n"},
               {"victim.txt", victim}, {"Z.LZH", "not really an archive\n"},
               {"L.LST", "A.TXT\nB.TXT\n"}, {"P.TXT", "abc\n"}, {"O.OPT", "-s\n"},
               {"S.OPT", ">S.OPT\n"}};
    std::string before;
    for (const auto& f : r.files)
      if (f.path == c.file) before = f.content;
    std::string got;
    e2e::Result res = e2e::run_reading(r, c.file, &got);
    EXPECT_EQ(res.status, 1) << c.name;
    EXPECT_EQ(got, before) << c.name;
    EXPECT_EQ(res.out, "") << c.name;
    EXPECT_NE(res.err.find(c.shown + e2e::sj(refused)), std::string::npos) << c.name << e2e::show(res.err);
  }
  // Known to be no input, the output file is emptied even when nothing is written to it.
  e2e::Run r;
  r.args = {"nothing", "A.TXT", ">K.OUT", "-s"};
  r.files = {kAbc, {"K.OUT", "old\n"}};
  std::string dir;
  e2e::Result res = e2e::run(r, &dir);
  EXPECT_EQ(res.status, 0) << e2e::show(res.err);
  EXPECT_EQ(std::filesystem::file_size(dir + "/K.OUT"), 0u);
  std::filesystem::remove_all(dir);
}

// Standard output that the shell appends onto an input (">>A.TXT") would have the run read
// what it writes: that input is refused as a ">" word's file is, and keeps its content.
TEST(Output, StandardOutputAppendedOntoAnInputIsRefused) {
  const std::string refused = " : 出力ﾌｧｲﾙと同じなので検索できません";
  struct {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"named", {"cd", "A.TXT"}},
      {"named after another input", {"cd", "B.TXT", "A.TXT", "-s"}},
      {"reached by a wildcard", {"cd", "*.TXT", "-s"}},
      {"with -a", {"cd", "-a", "*.TXT", "-s"}},
  };
  for (const auto& c : cases) {
    e2e::Run r;
    r.args = c.args;
    r.files = {kAbc, {"B.TXT", "cd b\n"}};
    r.stdout_path = "A.TXT";
    r.stdout_append = true;
    std::string got;
    e2e::Result res = e2e::run_reading(r, "A.TXT", &got);
    EXPECT_EQ(res.status, 1) << c.name << e2e::show(res.err);
    EXPECT_EQ(got, kAbc.content) << c.name;
    EXPECT_NE(res.err.find("A.TXT" + e2e::sj(refused)), std::string::npos) << c.name << e2e::show(res.err);
  }
  // Standard output on another regular file refuses nothing.
  e2e::Run r;
  r.args = {"cd", "A.TXT", "-s"};
  r.files = {kAbc, {"OUT.TXT", ""}};
  r.stdout_path = "OUT.TXT";
  r.stdout_append = true;
  std::string got;
  e2e::Result res = e2e::run_reading(r, "OUT.TXT", &got);
  EXPECT_EQ(res.status, 0) << e2e::show(res.err);
  EXPECT_EQ(got, "abcdef\n");
}

// Runs args over A.TXT and B.TXT with standard output on /dev/full, answering the -x
// question: the run must end with status 1 and `tail` last on standard error, before the
// summary, B.TXT and the command; with no_result_line, before A.TXT's result line too.
void expect_ended_at_failed_write(const std::vector<std::string>& args, const std::string& tail,
                                  const std::string& name, bool no_result_line) {
  e2e::Run r;
  r.args = args;
  r.files = {kAbc, {"B.TXT", "cd b\n"}};
  r.stdout_path = "/dev/full";
  r.input = "yy";
  std::string dir;
  e2e::Result res = e2e::run(r, &dir);
  std::string what = name + e2e::show(res.err);
  EXPECT_EQ(res.status, 1) << what;
  EXPECT_TRUE(res.err.size() >= tail.size() && res.err.substr(res.err.size() - tail.size()) == tail)
      << what;
  if (no_result_line) {
    EXPECT_EQ(res.err.find(e2e::sj("ﾏｯﾁしました")), std::string::npos) << what;
  }
  EXPECT_EQ(res.err.find(e2e::sj("作業時間")), std::string::npos) << what;
  EXPECT_EQ(res.err.find("B.TXT"), std::string::npos) << what;
  EXPECT_FALSE(std::filesystem::exists(dir + "/RAN")) << what;
  std::filesystem::remove_all(dir);
}

// A write that fails ends the run there: the writer named, no result line, no summary, no
// later file, no command for the file.
TEST(Output, AFailedWriteEndsTheRun) {
  const std::string disk_full = "書込できません...ﾃﾞｨｽｸ満杯？";
  struct {
    const char* writer;
    std::vector<std::string> options;
  } cases[] = {
      {"putline", {}},
      {"putline", {"-\\"}},
      {"pre_output", {"-k1"}},
      {"head", {"-h1-1"}},
      {"tail", {"-t1"}},
  };
  for (auto& c : cases) {
    for (bool silent : {false, true}) {
      std::vector<std::string> args = {"cd", "A.TXT", "B.TXT", "-xtouch RAN"};
      args.insert(args.end(), c.options.begin(), c.options.end());
      if (silent) args.push_back("-s");
      std::string tail = e2e::sj(std::string(c.writer) + " : " + disk_full + "\r\n\r\nﾌﾟﾛｸﾞﾗﾑを終了します");
      expect_ended_at_failed_write(args, tail, std::string(c.writer) + (silent ? " -s" : ""), true);
    }
  }
}

// Names of -l and -l- and the counts of -c are output too: the first of them that cannot be
// written ends the run before the next input, the command and the summary.
TEST(Output, AFailedNameOrCountEndsTheRun) {
  const std::string tail = e2e::sj("putline : 書込できません...ﾃﾞｨｽｸ満杯？\r\n\r\nﾌﾟﾛｸﾞﾗﾑを終了します");
  struct {
    const char* pattern;
    const char* option;
  } cases[] = {{"cd", "-l"}, {"qq", "-l-"}, {"qq", "-c"}};
  for (auto& c : cases) {
    for (bool silent : {false, true}) {
      std::vector<std::string> args = {c.pattern, "A.TXT", "B.TXT", "-xtouch RAN", c.option};
      if (silent) args.push_back("-s");
      expect_ended_at_failed_write(args, tail, std::string(c.option) + (silent ? " -s" : ""), false);
    }
  }
}

// A reader that has gone (vorle … | head) ends the run quietly, as a filter ends: no bell, no
// message, the status of a process ended by SIGPIPE; small output and output past the buffer.
TEST(Output, AClosedPipeEndsTheRunQuietly) {
  std::string big;
  for (int i = 0; i < 20000; i++) big += "cd line " + std::to_string(i) + "\n";
  for (const std::string& text : {std::string("cd\n"), big}) {
    e2e::Run r;
    r.args = {"cd", "A.TXT", "B.TXT", "-s", "-xtouch RAN"};
    r.files = {{"A.TXT", text}, {"B.TXT", "cd b\n"}};
    r.stdout_reader_gone = true;
    std::string dir;
    e2e::Result res = e2e::run(r, &dir);
    EXPECT_EQ(res.status, 128 + SIGPIPE) << text.size();
    EXPECT_EQ(res.err, "") << text.size() << e2e::show(res.err);
    EXPECT_FALSE(std::filesystem::exists(dir + "/RAN")) << text.size();
    std::filesystem::remove_all(dir);
  }
}
}  // namespace

namespace {
// Standard output on the console: -w would double every line, so it is off; console mode
// writes the marked pieces straight out.
TEST(Output, ConsoleMode) {
  e2e::Run r;
  r.args = {"cd", "A.TXT", "-s", "-w", "-\\", "-n"};
  r.files = {kAbc};
  e2e::Result res = e2e::run_pty(r, "");
  EXPECT_EQ(res.status, 0);
  EXPECT_EQ(e2e::show(res.out), e2e::show(e2e::sj("   2: ab▼cd▲ef\r\n")));
}
}  // namespace
