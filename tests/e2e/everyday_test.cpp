// Everyday use on a Linux machine: help words, long words, absolute paths, directories as
// arguments, and the hints a user at a terminal gets when a word was read otherwise.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "archives.h"
#include "harness.h"

namespace {
namespace fs = std::filesystem;
using e2e::Case;
using e2e::File;
using e2e::sj;

const File kText{"A.TXT", "xyz\r\nabc\r\n"};
const char kVersionLine[] = "ｼﾌﾄJIS検索置換 vorle Ver13.1 1995-4-5, vorle開発者一同\r\n";

bool contains(const std::string& text, const std::string& what) {
  return text.find(what) != std::string::npos;
}

// A directory of the test's own outside the scratch directory, for absolute paths.
class OwnDir {
 public:
  OwnDir() {
    char tmpl[] = "/tmp/vorle-abs-XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    path_ = tmpl;
  }
  ~OwnDir() { fs::remove_all(path_); }
  void put(const std::string& rel, const std::string& content) const {
    fs::path p = fs::path(path_) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(Everyday, HelpWordsAloneShowTheUsage) {
  e2e::Run bare;
  e2e::Result usage = e2e::run(bare);
  ASSERT_EQ(usage.status, 0);
  ASSERT_TRUE(contains(usage.out, sj("使用法；vorle ﾊﾟﾀｰﾝ"))) << e2e::show(usage.out);
  for (const char* word : {"-?", "/?", "-h", "--help"}) {
    e2e::Run r;
    r.args = {word};
    e2e::Result got = e2e::run(r);
    EXPECT_EQ(got.out, usage.out) << word;
    EXPECT_EQ(e2e::mask(got.err), e2e::mask(usage.err)) << word;
    EXPECT_EQ(got.status, 0) << word;
  }
  // After the pattern, --help is the whole word too (and -h stays the head option).
  e2e::Run after;
  after.args = {"abc", "A.TXT", "--help"};
  after.files = {kText};
  e2e::Result got = e2e::run(after);
  EXPECT_EQ(got.out, usage.out);
  EXPECT_EQ(got.status, 0);
}

TEST(Everyday, LongWords) {
  std::vector<Case> cases = {
      {.name = "--version shows the banner line and ends", .args = {"abc", "A.TXT", "--version"},
       .out = kVersionLine, .err = ""},
      {.name = "--version alone too", .args = {"--version"}, .out = kVersionLine, .err = ""},
      {.name = "--version from QZOPTION", .args = {"abc", "A.TXT"}, .out = kVersionLine, .err = "",
       .env = {{"QZOPTION", "--version"}}},
      {.name = "-- alone still forbids the fast search", .args = {"abc", "A.TXT", "--", "-s"},
       .out = "abc\r\n", .err = "高速検索を禁止します!\r\n"},
  };
  for (auto& c : cases) c.files = {kText};
  e2e::check_cases(cases);

  // Any other word of "--" and a letter is one bad option, shown whole; "--" and a digit
  // keeps the old reading (--, then the letter 1).
  const struct {
    std::vector<std::string> args;
    std::string shown;
  } bad[] = {
      {{"abc", "A.TXT", "--colors"}, "--colors"},
      {{"abc", "A.TXT", "--Help"}, "--Help"},
      {{"abc", "A.TXT", "-s", "--1"}, "1"},
  };
  for (const auto& c : bad) {
    e2e::Run r;
    r.args = c.args;
    r.files = {kText};
    e2e::Result got = e2e::run(r);
    EXPECT_EQ(got.status, 1) << c.shown;
    EXPECT_EQ(got.out, "") << c.shown;
    EXPECT_TRUE(got.err.starts_with(std::string(c.shown == "1" ? sj("高速検索を禁止します!\r\n") : "") +
                                    "\a\r\nparser.cpp -"))
        << e2e::show(got.err);
    EXPECT_TRUE(got.err.ends_with(sj("：エラー検出\r\nオプション[" + c.shown +
                                     "]を訂正して下さい\r\nﾌﾟﾛｸﾞﾗﾑを終了します")))
        << e2e::show(got.err);
  }
}

TEST(Everyday, AbsolutePathsAreFileSpecifications) {
  OwnDir own;
  own.put("memo.txt", sj("東京\r\n大阪\r\n"));
  own.put("sub/deep.txt", sj("東京タワー\r\n"));
  const std::string d = own.path();
  std::vector<Case> cases = {
      {.name = "a file", .args = {"東京", d + "/memo.txt", "-s", "-n-fn"},
       .out = d + "/memo.txt    1: 東京\r\n", .err = ""},
      {.name = "a wildcard in the last part", .args = {"東京", d + "/*.TXT", "-s", "-n-fn"},
       .out = d + "/memo.txt    1: 東京\r\n", .err = ""},
      {.name = "a tree", .args = {"東京", d, "-s", "-a", "-n-fn"},
       .out = d + "/memo.txt    1: 東京\r\n" + d + "/sub/deep.txt    1: 東京タワー\r\n", .err = ""},
      {.name = "a directory with its slash, as a tree", .args = {"東京", d + "/", "-s", "-a", "-l"},
       .out = d + "/memo.txt\r\n" + d + "/sub/deep.txt\r\n", .err = ""},
      {.name = "written with backslashes", .args = {"大阪", "\\" + d.substr(1) + "\\memo.txt", "-s"},
       .out = "大阪\r\n", .err = ""},
      {.name = "a slash word on no directory stays an option", .args = {"ABC", "A.TXT", "/i", "/s"},
       .out = "abc\r\n", .err = ""},
  };
  for (auto& c : cases) c.files = {kText};
  e2e::check_cases(cases);
}

TEST(Everyday, DirectoriesStandForTheirFiles) {
  std::vector<File> tree = {{"docs/a.txt", sj("東京\r\n")}, {"docs/sub/b.txt", sj("東京都\r\n")},
                            {"docs/.hidden.txt", sj("東京\r\n")}, {"empty/.keep", ""}, kText};
  std::vector<Case> cases = {
      {.name = "a directory", .args = {"東京", "docs", "-s", "-l"}, .out = "docs/a.txt\r\n",
       .err = ""},
      {.name = "a directory and -a: the tree", .args = {"東京", "docs", "-a", "-s", "-l"},
       .out = "docs/a.txt\r\ndocs/sub/b.txt\r\n", .err = ""},
      {.name = "with its slash", .args = {"東京", "docs/", "-a", "-s", "-l"},
       .out = "docs/a.txt\r\ndocs/sub/b.txt\r\n", .err = ""},
      {.name = "the current directory", .args = {"東京", ".", "-a", "-s", "-l"},
       .out = "./docs/a.txt\r\n./docs/sub/b.txt\r\n", .err = ""},
      {.name = "case does not matter, as for file names", .args = {"東京", "DOCS", "-s", "-l"},
       .out = "DOCS/a.txt\r\n", .err = ""},
      {.name = "an empty directory finds nothing", .args = {"東京", "empty"}, .out = "",
       .err = "\r\nｼﾌﾄJIS検索置換 vorle Ver13.1 1995-4-5, vorle開発者一同\r\nempty/*.* : 見つかりません\r\n"
       "該当するﾌｧｲﾙがありません。\t作業時間：*秒\r\n"},
      {.name = "a directory in a file list", .args = {"東京", "-fLIST", "-s", "-l"},
       .out = "docs/a.txt\r\n", .err = ""},
  };
  for (auto& c : cases) {
    c.files = tree;
    c.files.push_back({"LIST", "docs\r\n"});
  }
  e2e::check_cases(cases);
}

TEST(Everyday, HintsAtTheTerminalOnly) {
  const std::string option_hint =
      sj("ﾋﾝﾄ：-n はｵﾌﾟｼｮﾝとして読みました｡ﾌｧｲﾙなら ./-n と書いてください｡");
  const std::string tree_hint =
      sj("ﾋﾝﾄ：-a で各ﾃﾞｨﾚｸﾄﾘを探すﾜｲﾙﾄﾞｶｰﾄﾞは '*.txt' のように引用符で囲んでください｡");
  struct {
    std::vector<std::string> args;
    std::string hint;  // empty: none expected
  } cases[] = {
      {{"abc", "A.TXT", "-n"}, option_hint},
      // No second slash: an option (-e with "tc"), though it names a directory.
      {{"abc", "A.TXT", "/etc"},
       sj("ﾋﾝﾄ：/etc はｵﾌﾟｼｮﾝとして読みました｡ﾌｧｲﾙなら /etc/ と書いてください｡")},
      {{"abc", "A.TXT", "B.TXT", "-a"}, tree_hint},
      {{"abc", "*.TXT", "-a"}, ""},
      {{"abc", "A.TXT", "B.TXT", "-a", "-n", "-s"}, ""},  // -s: no messages, no hints
  };
  for (const auto& c : cases) {
    e2e::Run r;
    r.args = c.args;
    r.files = {kText, {"B.TXT", "abc\r\n"}, {"-n", "abc\r\n"}};
    e2e::Result tty = e2e::run_pty(r, "");
    EXPECT_EQ(tty.status, 0);
    const std::string& hint = c.hint.empty() ? sj("ﾋﾝﾄ：") : c.hint;
    EXPECT_EQ(contains(tty.out, hint + "\r"), !c.hint.empty()) << e2e::show(tty.out);
    // Scripts and pipes never see a hint.
    e2e::Result piped = e2e::run(r);
    EXPECT_FALSE(contains(piped.err, sj("ﾋﾝﾄ："))) << e2e::show(piped.err);
  }
}

TEST(Everyday, Utf8OutputStream) {
  // Shift-JIS text with CR LF, a lone CR and a byte that is no Shift-JIS character.
  const File text{"A.TXT", sj("漢字です\r\nかな\r\n漢字\rと\x80\r\n")};
  struct {
    const char* name;
    std::vector<std::string> args;
    std::string out;                // bytes, UTF-8
    std::vector<std::pair<std::string, std::string>> env = {};
    std::vector<File> more = {};
  } cases[] = {
      {"lines", {"漢字", "A.TXT", "-s", "--utf8"}, "漢字です\n漢字\rと\x80\n"},
      {"prefix, header and marks",
       {"漢字", "A.TXT", "-s", "--utf8", "-n", "-m-f[：]", "-\\"},
       "A.TXT ：\n   1: ▼漢字▲です\n   3: ▼漢字▲\rと\x80\n"},
      {"names and counts", {"漢字", "A.TXT", "B.TXT", "-s", "-l", "-c", "--utf8"},
       "A.TXT\n1\nB.TXT\n1\n"},
      {"from QZOPTION", {"かな", "A.TXT", "-s"}, "かな\n", {{"QZOPTION", "--utf8"}}},
      {"from an option file", {"かな", "A.TXT", "@OPT"}, "かな\n", {}, {{"OPT", "-s --utf8\n"}}},
      {"the usage too", {"かな", "--utf8", "--help"}, ""},  // checked below
      {"the usage alone, --utf8 from QZOPTION", {"--help"}, "", {{"QZOPTION", "-n --utf8"}}},
      {"no argument, --utf8 from QZOPTION", {}, "", {{"QZOPTION", "--utf8"}}},
      {"the version alone, --utf8 from QZOPTION", {"--version"}, "ｼﾌﾄJIS検索置換 ",
       {{"QZOPTION", "--utf8"}}},
  };
  for (const auto& c : cases) {
    e2e::Run r;
    for (const std::string& a : c.args) r.args.push_back(sj(a));
    r.env = c.env;
    r.files = {text, {"B.TXT", sj("漢字\r\n")}};
    for (const File& f : c.more) r.files.push_back(f);
    e2e::Result got = e2e::run(r);
    EXPECT_EQ(got.status, 0) << c.name;
    if (c.out.empty()) {
      EXPECT_TRUE(got.out.starts_with("使用法；vorle ﾊﾟﾀｰﾝ")) << c.name << e2e::show(got.out);
      EXPECT_EQ(got.out.find('\r'), std::string::npos) << c.name;
      continue;
    }
    if (std::string(c.name).starts_with("the version")) {
      EXPECT_TRUE(got.out.starts_with(c.out)) << c.name << e2e::show(got.out);
      EXPECT_TRUE(got.out.ends_with("\n") && !got.out.ends_with("\r\n")) << c.name << e2e::show(got.out);
      continue;
    }
    EXPECT_EQ(got.out, c.out) << c.name;
  }
  // An output file gets it too, and a terminal is not converted twice.
  e2e::Run r;
  r.args = {sj("漢字"), "A.TXT", "-s", "--utf8", ">OUT"};
  r.files = {text};
  std::string file;
  e2e::Result got = e2e::run_reading(r, "OUT", &file);
  EXPECT_EQ(file, "漢字です\n漢字\rと\x80\n");
  r.args = {sj("漢字"), "A.TXT", "-s", "--utf8"};
  r.env = {{"LC_ALL", "C.UTF-8"}};
  got = e2e::run_pty(r, "");
  EXPECT_TRUE(contains(got.out, "漢字です\r\n")) << e2e::show(got.out);
}

TEST(Everyday, Utf8OutputNamesAsOnDisk) {
  // Under a UTF-8 locale, 漢字.txt is read as a Shift-JIS name and café.txt, which has no
  // Shift-JIS form, as its own bytes; so is a name written on disk in Shift-JIS (表.txt, its
  // trail byte 0x5C); each must reach the output as the disk spells it.
  const std::string raw = "\x95\x5C.txt";
  e2e::Run r;
  r.env = {{"LC_ALL", "C.UTF-8"}};
  r.args = {"abc", "*.txt", "-s", "-l", "--utf8"};
  r.files = {{"café.txt", "abc\r\n"}, {"漢字.txt", "abc\r\n"}, {raw, "abc\r\n"}, {"ﾃｩ.txt", "abc\r\n"}};
  e2e::Result got = e2e::run(r);
  EXPECT_EQ(got.out, "café.txt\n漢字.txt\n" + raw + "\nﾃｩ.txt\n");
  r.args = {"abc", "*.txt", "-s", "-n-f", "--utf8"};
  got = e2e::run(r);
  EXPECT_EQ(got.out, "café.txt abc\n漢字.txt abc\n" + raw + " abc\nﾃｩ.txt abc\n");
}

// In the C locale names are taken from the disk as they are, and go out so; a member name is
// the archive's Shift-JIS text and goes out in UTF-8 like the lines.
TEST(Everyday, Utf8OutputNamesInTheCLocale) {
  const std::string raw = "\x95\x5C.txt";
  std::string member = sj("日本語.TXT");
  std::string archive = e2e::arc::lzh0(member, "abc\r\n") + '\0';
  e2e::Run r;
  r.args = {"abc", "*.*", "-s", "-l", "--utf8"};
  r.files = {{"A.LZH", archive}, {raw, "abc\r\n"}};
  e2e::Result got = e2e::run(r);
  EXPECT_EQ(got.out, "A.LZH/日本語.TXT\n" + raw + "\n");
}

TEST(Everyday, MarkColoursOnATerminal) {
  const File text{"A.TXT", sj("漢字です\r\n")};
  const std::string hit = sj("漢字");
  struct {
    std::string mark_word;
    std::string sgr;  // empty: no colour
    std::vector<std::pair<std::string, std::string>> env = {};
  } cases[] = {
      {"-\\/[/]/r", "\x1b[31m"},      {"-\\/[/]/R", "\x1b[31;7m"}, {"-\\/[/]/g", "\x1b[32m"},
      {"-\\/[/]/y", "\x1b[33m"},      {"-\\/[/]/Y", "\x1b[33;7m"}, {"-\\/[/]/b", "\x1b[34m"},
      {"-\\/[/]/B", "\x1b[34;7m"},    {"-\\/[/]/v", "\x1b[35m"},   {"-\\/[/]/c", "\x1b[36m"},
      {"-\\/[/]/W", "\x1b[37;7m"},    {"-\\/[/]/ｒ", "\x1b[31m"},
      {"-\\/[/]/", ""},                // no colour letter
      {"-\\/[/]/x", ""},               // none of rygcbvw
      {"-\\/[/]/r", "", {{"NO_COLOR", "1"}}},
      {"-\\/[/]/r", "\x1b[31m", {{"NO_COLOR", ""}}},  // set but empty: not asked for
  };
  for (const auto& c : cases) {
    e2e::Run r;
    r.args = {hit, "A.TXT", "-s", sj(c.mark_word)};
    r.files = {text};
    r.env = c.env;
    e2e::Result tty = e2e::run_pty(r, "");
    std::string want = "[" + c.sgr + hit + (c.sgr.empty() ? "" : "\x1b[m") + "]" + sj("です");
    EXPECT_TRUE(contains(tty.out, want)) << c.mark_word << ": " << e2e::show(tty.out);
    EXPECT_EQ(contains(tty.out, "\x1b["), !c.sgr.empty()) << c.mark_word;
    // A pipe gets the marks and never an escape.
    e2e::Result piped = e2e::run(r);
    EXPECT_EQ(e2e::show(piped.out), e2e::show("[" + hit + "]" + sj("です\r\n"))) << c.mark_word;
  }
}

TEST(Everyday, UtfLocalesCountEvenWhenNotInstalled) {
  // The pattern is typed in UTF-8; it finds the Shift-JIS line only when it was converted.
  const std::string typed = "漢字";
  struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    bool utf8;
  } cases[] = {
      {"LC_ALL names UTF-8", {{"LC_ALL", "ja_JP.UTF-8"}}, true},
      {"a locale nobody installs", {{"LC_ALL", "xx_XX.utf8@euro"}}, true},
      {"LANG when LC_ALL and LC_CTYPE are empty", {{"LC_ALL", ""}, {"LC_CTYPE", ""}, {"LANG", "xx_XX.UTF-8"}},
       true},
      {"LC_CTYPE before LANG", {{"LC_ALL", ""}, {"LC_CTYPE", "C"}, {"LANG", "xx_XX.UTF-8"}}, false},
      {"a Shift-JIS locale", {{"LC_ALL", "ja_JP.SJIS"}}, false},
      {"C", {}, false},
  };
  for (const auto& c : cases) {
    e2e::Run r;
    r.args = {typed, "A.TXT", "-s"};
    r.env = c.env;
    r.files = {{"A.TXT", sj("漢字です\r\nかな\r\n")}};
    e2e::Result got = e2e::run(r);
    // A UTF-8 locale gets UTF-8 in a pipe too.
    EXPECT_EQ(got.out, c.utf8 ? "漢字です\n" : "") << c.name;
    EXPECT_EQ(got.status, 0) << c.name;
    // --sjis asks for the program's own bytes.
    r.args.push_back("--sjis");
    got = e2e::run(r);
    EXPECT_EQ(e2e::show(got.out), c.utf8 ? "漢字です\\x0D\\x0A" : "") << c.name;
  }
  // At a terminal the same locale converts what is shown.
  e2e::Run r;
  r.args = {typed, "A.TXT", "-s"};
  r.env = {{"LC_ALL", "xx_XX.UTF-8"}};
  r.files = {{"A.TXT", sj("漢字です\r\n")}};
  e2e::Result tty = e2e::run_pty(r, "");
  EXPECT_TRUE(contains(tty.out, "漢字です\r")) << e2e::show(tty.out);
}

TEST(Everyday, WithoutTzFileDatesFollowTheSystemZone) {
  OwnDir own;
  own.put("d.txt", "abc\r\n");
  const std::string path = own.path() + "/d.txt";
  const time_t t = 962454896;  // 2000-07-01 12:34:56 UTC
  struct timespec times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  // What the system calls local time; Japan where it has no zone data.
  std::string want_date = "2000-07-01 21:34:56";
  if (access("/etc/localtime", R_OK) == 0) {
    const char* saved = std::getenv("TZ");
    std::string keep = saved ? saved : "";
    unsetenv("TZ");
    tzset();
    struct tm tm;
    localtime_r(&t, &tm);
    char buf[80];
    std::snprintf(buf, sizeof buf, "%4d-%02d-%02d %2d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    want_date = buf;
    if (saved) setenv("TZ", keep.c_str(), 1);
    tzset();
  }
  e2e::Run r;
  r.args = {"abc", path, "-m", "-s"};
  r.unset = {"TZ"};
  e2e::Result got = e2e::run(r);
  EXPECT_EQ(got.out, path + " " + want_date + " \r\nabc\r\n");
  // TZ still wins when it is set.
  r.unset.clear();
  r.env = {{"TZ", "UTC0"}};
  got = e2e::run(r);
  EXPECT_EQ(got.out, path + " 2000-07-01 12:34:56 \r\nabc\r\n");
}

}  // namespace
