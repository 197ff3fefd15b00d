// Option sources: line splitting, option files, QZOPTION, standard-input lines, pattern files.
#include <sys/stat.h>

#include <fstream>

#include "options_fixture.h"

namespace {
using opttest::capture;
using opttest::items;
using opttest::trap_of;

// Each test runs in a scratch directory of its own.
class OptionsSources : public ::testing::Test {
 protected:
  // The old directory is recorded before chdir so that TearDown can return to it. QZOPTION is
  // removed so that a value from the caller's environment cannot change a result.
  void SetUp() override {
    opttest::reset_state();
    // mkdtemp replaces the six X characters in place, so the name must be a writable array and not
    // a string literal.
    char name[] = "/tmp/vorle_opt_XXXXXX";
    dir_ = mkdtemp(name);
    // With a null buffer getcwd allocates the result, which TearDown frees.
    old_ = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    unsetenv("QZOPTION");
  }
  // The process leaves the scratch directory before it is deleted; otherwise the next test would
  // start in a directory that no longer exists.
  void TearDown() override {
    EXPECT_EQ(chdir(old_), 0);
    free(old_);
    std::string cmd = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
  }
  // The temporary stream closes at the end of the statement, so the content is on disk before the
  // code under test opens the file. Binary mode keeps \r\n and \n as given.
  static void write(const std::string& name, const std::string& content) {
    std::ofstream(name, std::ios::binary) << content;
  }
  std::string dir_;
  char* old_ = nullptr;
};

TEST_F(OptionsSources, SplitsLinesIntoWords) {
  // A # at a word start ends the words and sends the rest of the line to the message printer, so
  // "a #all dirs" gives the word a and the message "all dirs"; inside a word the full-width form
  // is ordinary text. A star counts as a message mark at the start of the line, not before a later
  // word. A line end stops the scan: "a\nb" gives a alone.
  const struct {
    std::string line;
    std::vector<std::string> specs;  // the words, taken as file specifications
    std::string err;                 // what the message printer shows
  } cases[] = {
      {"a b\tc\n", {"a", "b", "c"}, ""},
      {"  \t a   b  ", {"a", "b"}, ""},
      {"　a　b", {"a　b"}, ""},  // a full-width blank separates only at a word start
      {"\"x y\" z", {"\"x y\"", "z"}, ""},
      {"a\"b c\"d e", {"a\"b c\"d", "e"}, ""},
      {"a #all dirs\n", {"a"}, "all dirs\r\n"},
      {"a＃note", {"a＃note"}, ""},
      {"＃note\n", {}, "note\r\n"},
      {"* shown as is\n", {}, "* shown as is\r\n"},
      {"＊ too", {}, "＊ too"},
      {"a *b", {"a", "*b"}, ""},
      {"", {}, ""},
      {"\n", {}, ""},
      {"a\nb", {"a"}, ""},
  };
  for (const auto& c : cases) {
    opttest::reset_state();
    // strgetoption takes a writable buffer, so it works on a copy and c.line stays intact for the
    // failure messages.
    std::string buf = c.line;
    auto got = capture([&] { strgetoption(buf.data()); });
    EXPECT_EQ(items(file_specs), c.specs) << c.line;
    EXPECT_EQ(got.err, c.err) << c.line;
  }
}

TEST_F(OptionsSources, SixtyFourWordsFitALine) {
  // Sixty-four one-letter words with 63 blanks between them make 64 + 63 = 127 characters;
  // pop_back removes the blank after the last word.
  std::string line;
  for (int i = 0; i < 64; i++) line += "x ";
  line.pop_back();
  ASSERT_EQ(line.size(), 127u);
  // The starting value differs from the expected empty text, so the check also proves that trap_of
  // returned.
  std::string trap = "unset";
  capture([&] { trap = trap_of([&] { strgetoption(line.data()); }); });
  EXPECT_EQ(trap, "");
  EXPECT_EQ(file_specs.count, 64);
}

TEST_F(OptionsSources, NullLineIsInternalError) {
  EXPECT_EQ(trap_of([] { strgetoption(nullptr); }), "This can't happen!...strgetoption\n");
}

TEST_F(OptionsSources, OptionFileAppliesItsWords) {
  // The files use both kinds of line end and one names the other. The -z stands on a star line, so
  // it is shown and not applied, which is why fExtract stays 0 below.
  write("OPT.TXT", "-a #all dirs\r\n* a star line -z\r\n!or  b.txt\r\n@INNER\r\n");
  write("INNER", "-i\n-n-fn c.txt\n");
  // The -v after the file name checks that the remaining arguments are still handled once both
  // files have been read.
  auto got = capture([] { opttest::args({"-c", "@OPT.TXT", "-v"}); });
  EXPECT_EQ(settings.fCount, 1);
  EXPECT_EQ(settings.fSubdirs, 1);
  EXPECT_EQ(settings.fExtract, 0);
  EXPECT_EQ(settings.fIgnoreCase, 1);
  EXPECT_STREQ(settings.pucPrefixFmt, "fn");
  EXPECT_EQ(settings.fInvert, 1);
  EXPECT_EQ(items(file_specs), (std::vector<std::string>{"b.txt", "c.txt"}));
  EXPECT_EQ(items(patterns), (std::vector<std::string>{"!or"}));
  EXPECT_EQ(got.err,
            "ｵﾌﾟｼｮﾝをOPT.TXTから得ます｡\r\nall dirs\r\n* a star line -z\r\n"
            "ｵﾌﾟｼｮﾝをINNERから得ます｡\r\n");
}

TEST_F(OptionsSources, OptionLetterUReadsAFileToo) {
  write("U.TXT", "-y\n");
  capture([] { opttest::args({"-uU.TXT"}); });
  EXPECT_EQ(settings.fArcSearch, 1);
}

TEST_F(OptionsSources, MissingOptionFileIsReportedAndSkipped) {
  auto got = capture([] { opttest::args({"@NONE.TXT", "-a"}); });
  EXPECT_EQ(settings.fSubdirs, 1);
  EXPECT_NE(got.err.find("ｵﾌﾟｼｮﾝをNONE.TXTから得ます｡\r\n"), std::string::npos);
  EXPECT_NE(got.err.find("NONE.TXTが見つかりません!\r\n"), std::string::npos);
  // The system's own text for the failure comes before the message.
  EXPECT_LT(got.err.find("NONE.TXT: "), got.err.find("NONE.TXTが見つかりません"));
}

TEST_F(OptionsSources, OptionFileLineLimit) {
  // The limit counts the mark and the line end: 1 + 125 + 1 = 127 bytes pass, and one more letter
  // makes 128 and traps.
  write("OK.TXT", "!" + std::string(125, 'a') + "\n");
  write("LONG.TXT", "!" + std::string(126, 'a') + "\n");
  std::string ok, longer;
  capture([&] { ok = trap_of([] { read_option_file("OK.TXT"); }); });
  EXPECT_EQ(ok, "");
  EXPECT_EQ(patterns.count, 1);
  capture([&] { longer = trap_of([] { read_option_file("LONG.TXT"); }); });
  EXPECT_EQ(longer, "ｺﾏﾝﾄﾞﾌｧｲﾙの行が長すぎます。");
}

TEST_F(OptionsSources, OptionsFromStandardInput) {
  auto got = capture([] { opttest::args({"@", "-c"}); }, "-i a.txt\n-w\n");
  EXPECT_EQ(settings.fIgnoreCase, 1);
  EXPECT_EQ(settings.fTee, 1);
  EXPECT_EQ(settings.fCount, 1);
  EXPECT_EQ(items(file_specs), (std::vector<std::string>{"a.txt"}));
  EXPECT_EQ(got.err, "標準入力からｵﾌﾟｼｮﾝを読込みます｡\r\n");
}

TEST_F(OptionsSources, NestedStandardInputReadersShareOneStream) {
  // The option lines and the -o line come from standard input in the order they stand.
  capture([] { opttest::args({"-u"}); }, "-i -o\n/a/b/\n-c\n");
  // The -o takes the second input line as its replacement, and reading of option lines then
  // resumes at the third, -c. A separate buffer for either reader would lose or misplace lines.
  EXPECT_EQ(items(replacements), (std::vector<std::string>{"/a/b/"}));
  EXPECT_EQ(settings.fCount, 1);
}

TEST_F(OptionsSources, SelfNamingOptionFileStopsAtTheDepthLimit) {
  write("SELF", "@SELF\n");
  // The exit happens in a child process, so the nesting reached there does not count against the
  // chain below. That chain runs from L0 to L15, sixteen files, and the -a in the last one shows
  // that the deepest level was read.
  EXPECT_EXIT(capture([] { read_option_file("SELF"); }), ::testing::ExitedWithCode(1), "");
  // Sixteen levels are allowed.
  for (int i = 0; i < 16; i++)
    write("L" + std::to_string(i), i < 15 ? "@L" + std::to_string(i + 1) + "\n" : "-a\n");
  capture([] { read_option_file("L0"); });
  EXPECT_EQ(settings.fSubdirs, 1);
}

TEST_F(OptionsSources, DepthLimitMessage) {
  write("SELF", "@SELF\n");
  // The pattern is anchored at both ends, so fMessages is cleared to keep the notice for each
  // opened file out of the child's standard error.
  EXPECT_EXIT(
      {
        settings.fMessages = 0;
        read_option_file("SELF");
      },
      ::testing::ExitedWithCode(1), "^Stack overflow!\r?\n$");
}

TEST_F(OptionsSources, Environment) {
  // The notice shows just the first word of the value, yet both words take effect. The later -s
  // comes too late to silence it, whereas a -s inside the variable does, as the next part checks.
  setenv("QZOPTION", "-i -n", 1);
  auto got = capture([] {
    read_env_options();
    opttest::args({"-s"});
  });
  EXPECT_EQ(settings.fIgnoreCase, 1);
  EXPECT_EQ(settings.fPrefix, 1);
  EXPECT_EQ(got.err, "環境変数QZOPTION[ -i ]を読み込みます。\r\n");

  opttest::reset_state();
  setenv("QZOPTION", "-s -a", 1);
  got = capture([] { read_env_options(); });
  EXPECT_EQ(settings.fSubdirs, 1);
  EXPECT_EQ(got.err, "");

  opttest::reset_state();
  // The mark plus 126 letters gives 127 characters, the longest value accepted; the next value has
  // 128 and traps.
  setenv("QZOPTION", ("!" + std::string(126, 'x')).c_str(), 1);
  std::string trap = "unset";
  capture([&] { trap = trap_of([] { read_env_options(); }); });
  EXPECT_EQ(trap, "");
  EXPECT_EQ(patterns.count, 1);
  setenv("QZOPTION", ("!" + std::string(127, 'x')).c_str(), 1);
  EXPECT_EQ(trap_of([] { read_env_options(); }), "QZOPTIONが長すぎます");
  unsetenv("QZOPTION");
}

TEST_F(OptionsSources, StandardInputLine) {
  // The line end is stripped in either form and may be missing at the end of input. The longest
  // line is 126 characters, so 127 trap.
  const struct {
    std::string input;
    std::string line;
    std::string trap;
  } cases[] = {
      {"/abc/xyz/\r\nrest\n", "/abc/xyz/", ""},
      {"", "", ""},
      {"no line end", "no line end", ""},
      {std::string(126, 'a') + "\n", std::string(126, 'a'), ""},
      {std::string(127, 'a') + "\n", "", "長すぎます。"},
  };
  for (const auto& c : cases) {
    std::string line, trap;
    capture([&] { trap = trap_of([&] { line = read_stdin_line(); }); }, c.input);
    EXPECT_EQ(trap, c.trap) << c.input;
    // After a trap the assignment to line never took place, so its text is compared for the other
    // rows alone.
    if (c.trap.empty()) {
      EXPECT_EQ(line, c.line) << c.input;
    }
  }
}

TEST_F(OptionsSources, CommandFromStandardInput) {
  // The command line is taken whole: its blanks, ^ and # are kept, although # would start a
  // message in an option line.
  capture([] { opttest::args({"-x"}); }, "echo ^ #\n");
  EXPECT_STREQ(settings.pucCommand, "echo ^ #");
}

TEST_F(OptionsSources, PatternFiles) {
  // The empty line becomes an empty pattern, and the last line counts although it has no line end.
  write("PATS.TXT", "one\r\ntwo\n\nthree");
  write("LONG.TXT", std::string(300, 'p') + "\n");
  auto got = capture(
      [] {
        // The words name the sources and read_pattern_files then reads them in that order, so both
        // calls share one capture and its standard input. The 300-letter line is split into
        // patterns of 255 and 45 letters, and the missing file is reported without stopping the
        // ones after it.
        opttest::args({"-pPATS.TXT", "-pNONE.TXT", "-pLONG.TXT", "-p"});
        read_pattern_files();
      },
      "std1\nstd2\n");
  EXPECT_EQ(items(patterns), (std::vector<std::string>{"one", "two", "", "three",
                                                       std::string(255, 'p'),
                                                       std::string(45, 'p'), "std1", "std2"}));
  EXPECT_EQ(got.err, "NONE.TXT : 見つかりません\r\n");
}
}  // namespace
