// --color: the matched text in colour on a terminal, or everywhere but write-back with always.
#include <filesystem>
#include <string>

#include "harness.h"

namespace {
using e2e::File;
using e2e::sj;

// Only the first line holds kHit, so a plain search finds one line and the -v row gets the other,
// which has nothing to colour.
const File kText{"A.TXT", sj("漢字です\r\nかな\r\n")};
const std::string kHit = sj("漢字");
// The tests compare these bytes exactly, so an equivalent reset such as ESC [0m would fail them.
const std::string kRed = "\x1b[31m", kOff = "\x1b[m";

bool contains(const std::string& s, const std::string& what) { return s.find(what) != std::string::npos; }


struct Row {
  const char* name;
  std::vector<std::string> words;
  std::vector<std::pair<std::string, std::string>> env;
  std::string tty;   // the found line as the terminal shows it
  std::string pipe;  // the found line in a pipe
};

TEST(Colour, OnATerminalAndInAPipe) {
  const std::string plain = kHit + sj("です");
  const std::string red = kRed + kHit + kOff + sj("です");
  const Row rows[] = {
      {"not asked: no colour without a colour letter", {}, {}, plain, plain},
      {"--color", {"--color"}, {}, red, plain},
      {"--colour=auto", {"--colour=auto"}, {}, red, plain},
      {"--color=always", {"--color=always"}, {}, red, red},
      {"--color=never", {"--color=never"}, {}, plain, plain},
      {"NO_COLOR", {"--color"}, {{"NO_COLOR", "1"}}, plain, plain},
      {"NO_COLOR and always", {"--color=always"}, {{"NO_COLOR", "1"}}, red, red},
      {"the mark letter keeps its colour", {"--color", sj("-\\/[/]/g")}, {},
       "[\x1b[32m" + kHit + kOff + "]" + sj("です"), "[" + kHit + "]" + sj("です")},
      {"marks without a letter get red", {"--color", sj("-\\/[/]/")}, {},
       "[" + kRed + kHit + kOff + "]" + sj("です"), "[" + kHit + "]" + sj("です")},
      {"never puts out a mark letter's colour", {"--color=never", sj("-\\/[/]/g")}, {},
       "[" + kHit + "]" + sj("です"), "[" + kHit + "]" + sj("です")},
      {"-v has no matched text", {"--color=always", "-v"}, {}, sj("かな"), sj("かな")},
  };
  // Each row runs the same command twice, first on a pseudo-terminal and then into a pipe, so a
  // difference between the two outputs comes from where the output goes.
  for (const Row& row : rows) {
    e2e::Run r;
    r.args = {kHit, "A.TXT", "-s"};
    for (const std::string& w : row.words) r.args.push_back(w);
    r.files = {kText};
    r.env = row.env;
    e2e::Result tty = e2e::run_pty(r, "");
    // The carriage return pins the end of the line: an escape after the last character would break
    // the match. The start is left open.
    EXPECT_TRUE(contains(tty.out, row.tty + "\r")) << row.name << ": " << e2e::show(tty.out);
    // The check above would miss stray colour elsewhere in the output, so an escape may appear
    // only if the row expects one.
    EXPECT_EQ(contains(tty.out, "\x1b["), contains(row.tty, "\x1b[")) << row.name;
    e2e::Result piped = e2e::run(r);
    // The piped output is compared whole, so an extra line or byte fails here.
    EXPECT_EQ(e2e::show(piped.out), e2e::show(row.pipe + "\r\n")) << row.name;
    EXPECT_EQ(piped.status, 0) << row.name;
  }
}

TEST(Colour, AlwaysGoesIntoTheOutputFileButNeverIntoWriteBack) {
  e2e::Run r;
  r.args = {kHit, "A.TXT", "-s", "--color=always", ">OUT"};
  r.files = {kText};
  std::string file;
  e2e::run_reading(r, "OUT", &file);
  EXPECT_EQ(e2e::show(file), e2e::show(kRed + kHit + kOff + sj("です\r\n")));

  // The rewritten file is what it is without the word.
  std::string plain;
  // The run without the word must come first: it fills `plain`, and after the loop `file` still
  // holds the result of the run with --color=always.
  for (bool asked : {false, true}) {
    r.args = {kHit, "A.TXT", "-s", sj("-\\/[/]/r"), sj("-o/漢字/かな/cax")};
    if (asked) r.args.push_back("--color=always");
    e2e::Result got = e2e::run_reading(r, "A.TXT", &file);
    EXPECT_EQ(got.status, 0) << e2e::show(got.err);
    EXPECT_FALSE(contains(file, "\x1b[")) << e2e::show(file);
    if (!asked) plain = file;
  }
  EXPECT_EQ(e2e::show(file), e2e::show(plain));
}

// Where a line goes out as its file holds it, its colour is in the file's encoding.
TEST(Colour, EscapesInAUtf16LineAreUtf16) {
  // Puts a zero byte after each character, which is right for ASCII only: "a" becomes 61 00, and
  // ESC becomes 1B 00.
  auto le = [](const std::string& ascii) {
    std::string u;
    for (char c : ascii) u += c, u += '\0';
    return u;
  };
  // Low byte first: U+6F22 is 22 6F and U+5B57 is 57 5B.
  const std::string kan = "\x22\x6F\x57\x5B";  // 漢字 in UTF-16LE
  e2e::Run r;
  r.args = {kHit, "A.TXT", "-s", "--sjis", "--color=always"};
  r.files = {{"A.TXT", "\xFF\xFE" + le("a") + kan + le("b\r\n")}};
  e2e::Result got = e2e::run(r);
  // The input's leading FF FE is not expected in the output.
  EXPECT_EQ(e2e::show(got.out), e2e::show(le("a" + kRed) + kan + le(kOff + "b\r\n")));
  r.args.push_back(sj("-\\/[/]/"));  // with marks, which are UTF-16 already
  got = e2e::run(r);
  // The colour goes inside the marks, around the matched text alone.
  EXPECT_EQ(e2e::show(got.out), e2e::show(le("a[" + kRed) + kan + le(kOff + "]b\r\n")));
}

TEST(Colour, BadWhenIsABadOption) {
  e2e::Run r;
  r.args = {kHit, "A.TXT", "--color=sometimes"};
  r.files = {kText};
  e2e::Result got = e2e::run(r);
  EXPECT_EQ(got.status, 1);
  EXPECT_TRUE(contains(got.err, sj("オプション[--color=sometimes]を訂正して下さい"))) << e2e::show(got.err);
}

}  // namespace
