// The report of active options: its sentences, their order and channels, and format errors.
#include "options_fixture.h"

namespace {
using opttest::capture;
using opttest::trap_of;

class OptionsReport : public ::testing::Test {
 protected:
  // GoogleTest calls this before each test body, so options set by one test do not reach the next
  // one.
  void SetUp() override { opttest::reset_state(); }
};

// The report after its banner line, or "(no banner)".
std::string after_banner(const std::string& err) {
  // The banner is framed by two line ends. The search for the closing one starts at offset 2, past
  // the leading one; from offset 0 it would find the leading one again and the banner would come
  // out empty.
  const std::string head = "\r\n";
  if (err.compare(0, head.size(), head) != 0) return "(no banner)";
  size_t end = err.find("\r\n", head.size());
  if (end == std::string::npos) return "(no banner)";
  std::string banner = err.substr(head.size(), end - head.size());
  // A marker text is returned instead of a trap or throw, so a malformed banner shows up as a
  // plain mismatch in the caller's comparison.
  if (banner.find(" vorle Ver13.1 1995-4-5, ") == std::string::npos) return "(bad banner)";
  return err.substr(end + 2);
}

TEST_F(OptionsReport, Banner) {
  // The global path is put back before the checks, because after_banner looks for " vorle Ver"
  // with a blank in front, which "/usr/bin/vorle Ver" would not match.
  program_path = "/usr/bin/vorle";
  auto got = capture([] { print_banner(); });
  program_path = "vorle";
  EXPECT_NE(got.err.find(" /usr/bin/vorle Ver13.1 1995-4-5, "), std::string::npos) << got.err;
  EXPECT_EQ(got.err.substr(0, 2), "\r\n");
  EXPECT_EQ(got.err.substr(got.err.size() - 2), "\r\n");
}

TEST_F(OptionsReport, Sentences) {
  const struct {
    std::vector<std::string> words;
    std::string report;
  } cases[] = {
      {{}, ""},
      {{"-z"}, "ｱｰｶｲﾌﾞにﾏｯﾁするﾌｧｲﾙがあれば解凍します｡\r\n"},
      {{"-xcmd"},
       "ｱｰｶｲﾌﾞにﾏｯﾁするﾌｧｲﾙがあれば解凍します｡\r\nﾏｯﾁするﾌｧｲﾙがあればｺﾏﾝﾄﾞ\"cmd\"を実行します｡\r\n"},
      {{"-b"}, "ﾊﾟﾀｰﾝの最初、ﾊﾟﾀｰﾝの最後、\x1b[2Dを単語境界にあわせます｡\r\n"},
      {{"-b-t"}, "ﾊﾟﾀｰﾝの最後、\x1b[2Dを単語境界にあわせます｡\r\n"},
      {{"-c"}, "一致した行の数を出力します｡\r\n"},
      {{"-d19950101"}, "1995-01-01以後を対象にします｡\r\n"},
      {{"-d1995-19960301"}, "1995以後 1996-03-01以前を対象にします｡\r\n"},
      {{"-d"}, "を対象にします｡\r\n合致したﾌｧｲﾙがあればﾌｧｲﾙ名、ﾌｧｲﾙ作成日、を出力します｡\r\n"},
      {{"-eA.TXT", "-eb*"}, "ﾌｧｲﾙ a.txt は対象としません｡\r\nﾌｧｲﾙ b* は対象としません｡\r\n"},
      {{"-f", "-fL"}, "処理するﾌｧｲﾙ名を  から得ます｡\r\n処理するﾌｧｲﾙ名を L から得ます｡\r\n"},
      {{"-g"}, "1 行目からを対象にします｡\r\n"},
      {{"-g0-50"}, "50 行目までを対象にします｡\r\n"},
      {{"-g3-9"}, "3 行目から9 行目までを対象にします｡\r\n"},
      {{"-h20"}, "7 行目から20 行目までを出力します｡\r\n"},
      {{"-i"}, "大文字と小文字を区別しません｡\r\n"},
      {{"-j"}, "全角と半角を区別しません｡\r\n"},
      {{"-k2-5"}, "ﾏｯﾁした行の前2行･後5行も出力します｡\r\n"},
      {{"-l"}, "一致した行を含むﾌｧｲﾙ名を出力し、行は出力しません｡\r\n"},
      {{"-l-"}, "一致する行を含まないﾌｧｲﾙ名を出力します｡\r\n"},
      {{"-m"}, "合致したﾌｧｲﾙがあればﾌｧｲﾙ名、ﾌｧｲﾙ作成日、を出力します｡\r\n"},
      {{"-m-prs[見出し]"},
       "合致したﾌｧｲﾙがあればﾏｯﾁしたﾊﾟﾀｰﾝ、改行、ﾏｯﾁした文字列、文字列\"見出し\"、を出力します｡\r\n"},
      {{"-n"}, "行の前に行番号をつけます｡\r\n"},
      {{"-n-fn"}, "行の前にﾌｧｲﾙ名、行番号をつけます｡\r\n"},
      {{"-n-[No.]n"}, "行の前に文字列\"No.\"、行番号をつけます｡\r\n"},
      {{"-n-dprs"}, "行の前にﾌｧｲﾙ作成日、ﾏｯﾁしたﾊﾟﾀｰﾝ、改行、ﾏｯﾁした文字列をつけます｡\r\n"},
      {{"-pP", "-p"}, "処理するﾊﾟﾀｰﾝを P から得ます｡\r\n処理するﾊﾟﾀｰﾝを 標準入力 から得ます｡\r\n"},
      {{"-q"}, "正規表現を使用せず高速検索を行ないます｡\r\n"},
      {{"-q-"}, "Boyer Moore法を使用しません｡\r\n"},
      {{"-r"}, "一致した行を出力しません｡\r\n"},
      {{"-a"}, "指定ﾃﾞｨﾚｸﾄﾘのｻﾌﾞﾃﾞｨﾚｸﾄﾘからも合致するﾌｧｲﾙを検索します｡\r\n"},
      {{"-t"}, "末尾の 7 行を出力します｡\r\n"},
      {{"-v"}, "ﾊﾟﾀｰﾝを含まない行を一致とみなします｡\r\n"},
      {{"-\\"}, "マッチした部分にマークをつけます\r\n"},
      {{"-w"}, "標準出力とｺﾝｿｰﾙに同時に出力します｡\r\n"},
      {{"-y"}, "指定したﾌｧｲﾙをｱｰｶｲﾌﾞ内でも探します｡\r\n"},
      {{"-^5-9"}, "1ﾌｧｲﾙ内のﾏｯﾁの上限を5とします｡\r\n1ﾊﾟｽ内のﾏｯﾁの上限を9とします｡\r\n"},
      {{"-e", "-o/a/b/", "-u", "-$"}, ""},
      // The fixed order, whatever the order of the words.
      {{"-^3", "-y", "-wv", "-a", "-r", "-n", "-m", "-j", "-i", "-c", "-z"},
       "ｱｰｶｲﾌﾞにﾏｯﾁするﾌｧｲﾙがあれば解凍します｡\r\n一致した行の数を出力します｡\r\n"
       "大文字と小文字を区別しません｡\r\n全角と半角を区別しません｡\r\n"
       "合致したﾌｧｲﾙがあればﾌｧｲﾙ名、ﾌｧｲﾙ作成日、を出力します｡\r\n行の前に行番号をつけます｡\r\n"
       "一致した行を出力しません｡\r\n指定ﾃﾞｨﾚｸﾄﾘのｻﾌﾞﾃﾞｨﾚｸﾄﾘからも合致するﾌｧｲﾙを検索します｡\r\n"
       "ﾊﾟﾀｰﾝを含まない行を一致とみなします｡\r\n標準出力とｺﾝｿｰﾙに同時に出力します｡\r\n"
       "指定したﾌｧｲﾙをｱｰｶｲﾌﾞ内でも探します｡\r\n1ﾌｧｲﾙ内のﾏｯﾁの上限を3とします｡\r\n"},
  };
  // SetUp runs once for the whole table, so the state is reset for every row as well.
  for (const auto& c : cases) {
    opttest::reset_state();
    std::string where;
    for (const auto& w : c.words) where += w + " ";
    // Parsing runs with empty standard input and its output is dropped, so the comparison below
    // sees what repoption writes and nothing else.
    capture([&] { opttest::args(c.words); }, "");
    std::string trap;
    // trap_of sits inside capture, so text written before a trap is still collected.
    auto got = capture([&] { trap = trap_of([] { repoption(); }); });
    EXPECT_EQ(trap, "") << where;
    EXPECT_EQ(after_banner(got.err), c.report) << where;
    EXPECT_EQ(got.out, "") << where;
  }
}

TEST_F(OptionsReport, FormatErrors) {
  // The sentence stops at the unknown letter, with no closing words after the last separator. For
  // -n the message ends with the letter's zero-based position in the format: x is at 2 in "fnx", z
  // at 4 in "[ab]z". The -m message carries no position.
  const struct {
    const char* word;
    std::string report;  // what was written before the error
    std::string trap;
  } cases[] = {
      {"-m-fn", "合致したﾌｧｲﾙがあればﾌｧｲﾙ名、", "repoption:wrong md puc_format"},
      {"-m-x", "合致したﾌｧｲﾙがあれば", "repoption:wrong md puc_format"},
      {"-n-fnx", "行の前にﾌｧｲﾙ名、行番号、", "repoption:wrong ln puc_format 2"},
      {"-n-[ab]z", "行の前に文字列\"ab\"、", "repoption:wrong ln puc_format 4"},
  };
  for (const auto& c : cases) {
    opttest::reset_state();
    // Parsing is not wrapped in trap_of, since these words are expected to be accepted here and to
    // fail when the report is built.
    capture([&] { opttest::args({c.word}); });
    std::string trap;
    auto got = capture([&] { trap = trap_of([] { repoption(); }); });
    EXPECT_EQ(trap, c.trap) << c.word;
    EXPECT_EQ(after_banner(got.err), c.report) << c.word;
  }
}
}  // namespace
