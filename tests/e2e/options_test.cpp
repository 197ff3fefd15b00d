// Options as the user meets them: the command line, QZOPTION, option files, the usage pager,
// the report and the errors that end the run.
#include <string>

#include "harness.h"

namespace {
using e2e::Case;
using e2e::File;
using e2e::sj;

const File kText{"A.TXT", "xyz\nabc\n"};

// Runs with UTF-8 arguments, environment and input.
e2e::Result run(std::vector<std::string> args, std::vector<File> files = {},
                std::vector<std::pair<std::string, std::string>> env = {},
                const std::string& input = "") {
  e2e::Run r;
  // File contents are not converted here, so a caller with non-ASCII file text must pass it
  // through sj itself.
  for (auto& a : args) r.args.push_back(sj(a));
  for (auto& [k, v] : env) r.env.push_back({k, sj(v)});
  r.files = std::move(files);
  r.input = sj(input);
  e2e::Result got = e2e::run(r);
  got.out = e2e::mask(got.out);
  got.err = e2e::mask(got.err);
  return got;
}

// Moves on by one character after each hit, so overlapping hits count too: "aa" is found twice in
// "aaa". The texts counted here cannot overlap themselves.
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// Each row turns silence on from some source, so err holds just what was written before that took
// effect or in spite of it. In the first row, ABC finds abc with a line number only if both -i and
// -n arrive from the variable.
TEST(Options, SilentRunsApplyEveryOptionSource) {
  std::vector<Case> cases = {
      {.name = "case and prefix from QZOPTION", .args = {"ABC", "A.TXT", "-s"},
       .out = "   2: abc\n", .err = "環境変数QZOPTION[ -i ]を読み込みます。\r\n", .files = {kText},
       .env = {{"QZOPTION", "-i -n"}}},
      {.name = "QZOPTION silenced by its own -s", .args = {"abc", "A.TXT"}, .out = "abc\n",
       .err = "", .files = {kText}, .env = {{"QZOPTION", "-s"}}},
      {.name = "full-width option letters", .args = {"ABC", "A.TXT", "－ｓ", "／Ｉ", "-N"},
       .out = "   2: abc\n", .err = ""},
      {.name = "option file with comment and star line", .args = {"abc", "@OPT", "A.TXT"},
       .out = "   2: abc\n", .err = "ｵﾌﾟｼｮﾝをOPTから得ます｡\r\n* shown as is\r\n silent from here\r\n",
       .files = {kText, {"OPT", "* shown as is\r\n-s -n # silent from here\r\n"}}},
      {.name = "-u names an option file", .args = {"abc", "-uOPT", "A.TXT"}, .out = "   2: abc\n",
       .err = "ｵﾌﾟｼｮﾝをOPTから得ます｡\r\n", .files = {kText, {"OPT", "-s -n\n"}}},
      {.name = "options from standard input", .args = {"abc", "@", "A.TXT"},
       .out = "A.TXT    2: abc\n", .err = "標準入力からｵﾌﾟｼｮﾝを読込みます｡\r\n", .input = "-s\n-n-fn\n"},
      {.name = "first argument * gives no pattern", .args = {"*", "!yz", "A.TXT", "-s"},
       .out = "xyz\n", .err = ""},
      {.name = "comments are ignored", .args = {"abc", "#note", "A.TXT", "-s"}, .out = "abc\n",
       .err = ""},
      {.name = "-# writes to the console even when silent",
       .args = {"abc", "-s", "-#hello", "A.TXT"}, .out = "abc\n", .err = "hello\r\n"},
  };
  // A row with no files gets the common one, so a row that lists its own must name kText as well
  // if it searches A.TXT.
  for (auto& c : cases)
    if (c.files.empty()) c.files = {kText};
  e2e::check_cases(cases);
}

TEST(Options, ErrorsEndTheRun) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    std::string message;
  } cases[] = {
      {{"abc", "-z9"}, {}, "オプション[9]を訂正して下さい"},
      {{"abc", "－ｚ９"}, {}, "オプション[９]を訂正して下さい"},
      {{"abc", "-a", "-K@"}, {}, "オプション[@]を訂正して下さい"},
      {{"abc", "A.TXT", "-m-fn"}, {}, "repoption:wrong md puc_format"},
      {{"abc", "A.TXT", "-n-nq"}, {}, "repoption:wrong ln puc_format 1"},
      {{"abc", "-n-[open"}, {}, "見出しが長すぎます!"},
      {{"abc"}, {{"QZOPTION", std::string(128, 'a')}}, "QZOPTIONが長すぎます"},
      {{"abc", "-e" + std::string(82, 'e')}, {}, "ﾒﾓﾘが足りません"},
  };
  for (const auto& c : cases) {
    // A.TXT is present and contains abc, so the empty output checked below shows that rows naming
    // it stop before any line is found.
    e2e::Result got = run(c.args, {kText}, c.env);
    EXPECT_EQ(got.status, 1) << c.args.back();
    EXPECT_NE(got.err.find(sj(c.message)), std::string::npos) << e2e::show(got.err);
    EXPECT_NE(got.err.find(sj("ﾌﾟﾛｸﾞﾗﾑを終了します")), std::string::npos) << c.args.back();
    EXPECT_EQ(got.out, "") << c.args.back();
  }
}

TEST(Options, SelfNamingOptionFileEndsWithStackOverflow) {
  e2e::Result got = run({"abc", "@SELF", "A.TXT"}, {kText, {"SELF", "-a\n@SELF\n"}});
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.out, "");
  std::string level = sj("ｵﾌﾟｼｮﾝをSELFから得ます｡\r\n");
  std::string want;
  // One message per nested reading: the sixteen copies pin the depth at which the run gives up.
  // The comparison is exact, so a banner or closing message would fail it.
  for (int i = 0; i < 16; i++) want += level;
  EXPECT_EQ(e2e::show(got.err), e2e::show(want + "Stack overflow!\r\n"));
}

TEST(Options, MissingOptionFileDoesNotStopTheRun) {
  e2e::Result got = run({"abc", "@NONE", "A.TXT", "-s"}, {kText});
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.out, "abc\n");
  size_t sys = got.err.find("NONE: ");
  size_t msg = got.err.find(sj("NONEが見つかりません!\r\n"));
  EXPECT_NE(sys, std::string::npos) << e2e::show(got.err);
  EXPECT_NE(msg, std::string::npos) << e2e::show(got.err);
  // npos is the largest size_t, so this check alone would pass with the second message missing;
  // the two before it rule that out.
  EXPECT_LT(sys, msg);
}

TEST(Options, UsageInAPipeIsNotPaged) {
  // Output to a pipe is read by a program, not a person: no pause, no key taken from input.
  for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                               std::vector<std::string>{"abc", "-?"}}) {
    e2e::Result got = run(args, {}, {}, "abc");
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(count(got.out, "\r\n"), 68u);
    EXPECT_EQ(got.out.substr(0, got.out.find("\r\n")),
              sj("使用法；vorle ﾊﾟﾀｰﾝ [ﾌｧｲﾙ1,ﾌｧｲﾙ2,...][ｱｰｶｲﾌﾞ/ﾌｧｲﾙ][-ｵﾌﾟｼｮﾝ][^ｱｰｶｲﾌﾞ]"
                 "[@ｺﾏﾝﾄﾞﾌｧｲﾙ][!十分条件ﾊﾟﾀｰﾝ][&必要条件ﾊﾟﾀｰﾝ][#ｺﾒﾝﾄ]"));
    EXPECT_NE(got.out.find(sj("\r\n`:単語境界｡\r\n")), std::string::npos);
    EXPECT_NE(got.out.find(sj("\r\n-\\:行中のﾏｯﾁした部分にﾏｰｸをつける｡")), std::string::npos);
    EXPECT_NE(got.out.find(sj("\r\n\r\n　[環境変数QZOPTION]からもｵﾌﾟｼｮﾝが読み込まれる｡\r\n\r\n")),
              std::string::npos);
    std::string last = sj("\r\n\\(...\\)と\\n:...を以後\\n(nは1から9)の形で参照｡\r\n");
    // Without this stop, a shorter output would make the subtraction below wrap round and substr
    // throw.
    ASSERT_GE(got.out.size(), last.size());
    EXPECT_EQ(got.out.substr(got.out.size() - last.size()), last);
    // The banner and nothing after it.
    size_t banner_end = got.err.find("\r\n", 2);
    ASSERT_NE(banner_end, std::string::npos);
    EXPECT_EQ(got.err.substr(0, 2), "\r\n");
    EXPECT_NE(got.err.find(" vorle Ver13.1 1995-4-5, "), std::string::npos);
    EXPECT_EQ(e2e::show(got.err.substr(banner_end + 2)), "");
  }
}

TEST(Options, UsageOnATerminalIsPagedAfterEveryTwentyLines) {
  e2e::Run r;
  r.args = {"--help"};
  // One return for each pause: 68 lines make three full pages of 20 and a rest of 8, which needs
  // no prompt after it.
  e2e::Result got = e2e::run_pty(r, "\r\r\r");
  EXPECT_EQ(got.status, 0);
  // Three prompts, each wiped after its key, between the pages.
  std::string pause = sj("ﾘﾀｰﾝを押してください") + "\r                    \r";
  // The prompt is 20 columns wide, four half-width and eight full-width characters, so the blanks
  // between the two carriage returns cover it exactly.
  EXPECT_EQ(count(got.out, pause), 3u) << e2e::show(got.out);
  size_t first = got.out.find(pause);
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(count(got.out.substr(0, first), "\n"), 2u + 20u);  // the banner's two, a page
  // The last line, after the last pause (the terminal shows each line feed as CR LF).
  std::string last = sj("\\(...\\)と\\n:...を以後\\n(nは1から9)の形で参照｡");
  EXPECT_GT(got.out.find(last), got.out.rfind(pause));
  // Needed beside the check above, which a missing last line would pass, since npos is greater
  // than any position.
  EXPECT_NE(got.out.find(last), std::string::npos);
}

TEST(Options, UsageIntoAPipeFromATerminalNeverWaits) {
  // --help | grep: the console is a terminal, but the pages go to a program.
  e2e::Run r;
  r.args = {"--help"};
  r.pty_stdout_pipe = true;
  // No keys are supplied, so a pause would have nothing to answer it.
  e2e::Result got = e2e::run_pty(r, "");
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(count(got.piped, "\r\n"), 68u);
  EXPECT_EQ(got.out.find(sj("ﾘﾀｰﾝを押してください")), std::string::npos) << e2e::show(got.out);
}

TEST(Options, ReportSentencesComeInTheirOrder) {
  // The order of the arguments differs from that of the sentences: -eB.TXT follows -k2-3 here, yet
  // its sentence comes first.
  e2e::Result got = run({"abc", "A.TXT", "-n-fn", "-c", "-i", "-k2-3", "-eB.TXT", "-z"}, {kText});
  EXPECT_EQ(got.status, 0) << e2e::show(got.err);
  const char* sentences[] = {
      " vorle Ver13.1 1995-4-5, ",
      "ｱｰｶｲﾌﾞにﾏｯﾁするﾌｧｲﾙがあれば解凍します｡\r\n",
      "一致した行の数を出力します｡\r\n",
      "ﾌｧｲﾙ b.txt は対象としません｡\r\n",
      "大文字と小文字を区別しません｡\r\n",
      "ﾏｯﾁした行の前2行･後3行も出力します｡\r\n",
      "行の前にﾌｧｲﾙ名、行番号をつけます｡\r\n",
  };
  size_t at = 0;
  for (const char* s : sentences) {
    size_t found = got.err.find(sj(s), at);
    EXPECT_NE(found, std::string::npos) << s << "\n" << e2e::show(got.err);
    // Each search starts from the last sentence found, which enforces the order. A missing
    // sentence leaves the position alone, so the later ones are still checked.
    if (found != std::string::npos) at = found;
  }
}
}  // namespace
