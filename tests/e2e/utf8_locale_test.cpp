// vorle under a UTF-8 locale, as a new user on a Linux terminal meets it: pipes, files and
// standard error get UTF-8 with LF line ends; --sjis asks for the program's own bytes. The
// expected texts here are UTF-8 bytes as written (no conversion), except where sj() says so.
#include <filesystem>
#include <tuple>
#include <string>

#include "archives.h"
#include "harness.h"

namespace {
using e2e::File;
using e2e::sj;

const File kText{"K.TXT", sj("漢字です\r\nかな\r\n")};
const char kBanner[] = "\nｼﾌﾄJIS検索置換 vorle Ver13.1 1995-4-5, vorle開発者一同\n";

struct Got {
  std::string out, err, file;  // file: OUT in the scratch directory, when the run made one
  int status;
};

Got run(std::vector<std::string> args, std::vector<File> files = {kText},
        std::vector<std::pair<std::string, std::string>> env = {}, std::string input = "",
        const std::string& file = "OUT") {
  e2e::Run r;
  r.args = std::move(args);
  r.files = std::move(files);
  r.env = {{"LC_ALL", "C.UTF-8"}};
  for (auto& e : env) r.env.push_back(e);
  r.input = std::move(input);
  std::string content;
  e2e::Result got = e2e::run_reading(r, file, &content);
  return {e2e::mask(got.out), e2e::mask(got.err), content, got.status};
}

TEST(Utf8Locale, PipesFilesAndMessagesAreUtf8WithLf) {
  Got got = run({"漢字", "K.TXT", "NONE.TXT", "-n"});
  EXPECT_EQ(got.out, "   1: 漢字です\n");
  EXPECT_EQ(got.err, std::string(kBanner) +
                         "行の前に行番号をつけます｡\n"
                         "K.TXT\n\nK.TXT\n : 2行検索、1行ﾏｯﾁしました｡\n\n"
                         "NONE.TXT : 見つかりません\n"
                         "1ﾌｧｲﾙ中1ﾌｧｲﾙ（1行）でマッチしました。\t作業時間：*秒\n");
  EXPECT_EQ(got.status, 0);

  got = run({"漢字", "K.TXT", "-n", "-c", "-s", ">OUT"});
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.file, "   1: 漢字です\n1\n");

  got = run({"--version"});
  EXPECT_EQ(got.out, "ｼﾌﾄJIS検索置換 vorle Ver13.1 1995-4-5, vorle開発者一同\n");

  // An error that ends the run.
  got = run({"abc", "-9"});
  EXPECT_TRUE(got.err.starts_with("\a\nparser.cpp -")) << e2e::show(got.err);
  EXPECT_TRUE(got.err.ends_with("：エラー検出\nオプション[9]を訂正して下さい\nﾌﾟﾛｸﾞﾗﾑを終了します"))
      << got.err;
  EXPECT_EQ(got.status, 1);
}

TEST(Utf8Locale, MessagesNameFilesAsTheDiskSpellsThem) {
  // café.txt has no Shift-JIS form; 漢字.txt has one; 表.txt is on the disk in Shift-JIS.
  Got got = run({"abc", "*.txt", "-r", "-c"},
                {{"café.txt", "abc\r\n"}, {"漢字.txt", "abc\r\n"}, {"\x95\x5c.txt", "abc\r\n"}});
  std::string lines;
  for (std::string name : {"café.txt", "漢字.txt", "\x95\x5c.txt"})
    lines += name + "\n\n" + name + "\n : 1行検索、1行ﾏｯﾁしました｡\n\n";
  EXPECT_EQ(got.err, std::string(kBanner) + "一致した行の数を出力します｡\n一致した行を出力しません｡\n" +
                         lines + "3ﾌｧｲﾙ中3ﾌｧｲﾙ（3行）でマッチしました。\t作業時間：*秒\n");
  EXPECT_EQ(got.out, "1\n1\n1\n");
}

// A name that does not convert both ways (〜 comes back as ～, 😀 has no code) is found by
// a wildcard on its Japanese part, its other characters each one character.
TEST(Utf8Locale, WildcardsFindNamesThatKeepTheirUtf8) {
  const std::vector<File> files = {
      {"波〜線.txt", "abc\r\n"}, {"波線.txt", "abc\r\n"}, {"絵😀.txt", "abc\r\n"}};
  const struct {
    const char* wildcard;
    std::string want;
  } rows[] = {
      {"波*", "波線.txt\n波〜線.txt\n"},
      {"波?線.*", "波〜線.txt\n"},
      {"*〜*", "波〜線.txt\n"},
      {"絵?.txt", "絵😀.txt\n"},
      {"絵.txt", ""},
  };
  for (const auto& row : rows) {
    Got got = run({"abc", row.wildcard, "-l", "-s"}, files);
    EXPECT_EQ(got.out, row.want) << row.wildcard;
  }
}

// A raw Shift-JIS name and its UTF-8 twin in one directory are two files: a walk searches and
// names each as the disk spells it, with one worker or several.
TEST(Utf8Locale, TwinNamesInAWalkAreTwoFiles) {
  const std::vector<File> twins = {{"\x95\x5c.txt", "abc raw\r\n"}, {"表.txt", "abc utf8\r\n"}};
  for (const char* workers : {"--workers=1", "--workers=3"}) {
    Got got = run({"abc", "*.txt", "-l", "-s", workers}, twins);
    EXPECT_EQ(got.out, "表.txt\n\x95\x5c.txt\n") << workers;
    got = run({"abc", "*.txt", "-m", "-s", workers}, twins);
    EXPECT_TRUE(got.out.find("表.txt") == 0 && got.out.find("abc utf8\n") != std::string::npos &&
                got.out.find("\n\x95\x5c.txt") != std::string::npos &&
                got.out.find("abc raw\n") != std::string::npos)
        << workers << " " << got.out;
    got = run({"abc", "*.txt", "-c", "-r", workers}, twins);
    std::string lines;
    for (std::string name : {"表.txt", "\x95\x5c.txt"})
      lines += name + "\n\n" + name + "\n : 1行検索、1行ﾏｯﾁしました｡\n\n";
    EXPECT_EQ(got.err, std::string(kBanner) + "一致した行の数を出力します｡\n一致した行を出力しません｡\n" +
                           lines + "2ﾌｧｲﾙ中2ﾌｧｲﾙ（2行）でマッチしました。\t作業時間：*秒\n")
        << workers;
  }
}

TEST(Utf8Locale, SjisWordAsksForTheProgramsOwnBytes) {
  // What the C locale writes: messages in CR LF, the console's own line ends as they are.
  const std::string own = sj(
      "\r\nｼﾌﾄJIS検索置換 vorle Ver13.1 1995-4-5, vorle開発者一同\r\n行の前に行番号をつけます｡\r\n"
      "K.TXT\n\r\nK.TXT\n : 2行検索、1行ﾏｯﾁしました｡\r\n\n"
      "1ﾌｧｲﾙ中1ﾌｧｲﾙ（1行）でマッチしました。\t作業時間：*秒\r\n");
  for (auto [where, args, env] :
       {std::tuple<const char*, std::vector<std::string>, std::vector<std::pair<std::string, std::string>>>{
            "command line", {"漢字", "K.TXT", "-n", "--sjis", ">OUT"}, {}},
        {"QZOPTION", {"漢字", "K.TXT", "-n", ">OUT"}, {{"QZOPTION", "--sjis"}}}}) {
    Got got = run(args, {kText}, env);
    std::string qz = env.empty() ? "" : sj("環境変数QZOPTION[ --sjis ]を読み込みます。\r\n");
    EXPECT_EQ(e2e::show(got.err), e2e::show(qz + own)) << where;
    EXPECT_EQ(got.err, qz + own) << where;
    EXPECT_EQ(got.out, "") << where;
    EXPECT_EQ(got.file, sj("   1: 漢字です\r\n")) << where;
  }
  // The last of --utf8 and --sjis wins.
  EXPECT_EQ(run({"漢字", "K.TXT", "-s", "--sjis", "--utf8"}).out, "漢字です\n");
  EXPECT_EQ(run({"漢字", "K.TXT", "-s", "--utf8"}, {kText}, {{"QZOPTION", "--sjis"}}).out, "漢字です\n");
  EXPECT_EQ(run({"漢字", "K.TXT", "-s", "--sjis"}, {kText}, {{"QZOPTION", "--utf8"}}).out, sj("漢字です\r\n"));
  // From an option file, from where it is named.
  EXPECT_EQ(run({"漢字", "K.TXT", "-s", "@OPT"}, {kText, {"OPT", "--sjis\n"}}).out, sj("漢字です\r\n"));
}

// Text typed at the terminal or written with a UTF-8 editor means what the same words on the
// command line mean; Shift-JIS text in those places still works.
TEST(Utf8Locale, LinesOfStandardInputAndOfFilesOfWordsAreConverted) {
  const File sj_opts{"SJOPT", sj("!かな\n")};
  std::string kLong;
  for (int i = 0; i < 50; i++) kLong += "カ";
  struct Row {
    const char* what;
    std::vector<std::string> args;
    std::vector<File> files;
    std::string input, out;
  } rows[] = {
      {"an option file", {"東京", "K.TXT", "-s", "@OPT"}, {kText, {"OPT", "!かな -n\n"}}, "", "   2: かな\n"},
      {"an option file in Shift-JIS", {"東京", "K.TXT", "-s", "@SJOPT"}, {kText, sj_opts}, "", "かな\n"},
      // 〜 (U+301C) reads as the Shift-JIS 〜, which the disk would spell ～ (U+FF5E).
      {"a name in an option file, spelled as typed", {"かな", "-s", "-r", "-c", "@OPT"},
       {{"波〜.TXT", "かな\r\n"}, {"OPT", "波〜.TXT\n"}}, "", "1\n"},
      {"options from standard input", {"東京", "K.TXT", "-s", "-u"}, {kText}, "!かな\n", "かな\n"},
      {"a pattern file", {"*", "K.TXT", "-s", "-pPAT"}, {kText, {"PAT", "かな\n"}}, "", "かな\n"},
      {"patterns from standard input", {"*", "K.TXT", "-s", "-p"}, {kText}, "かな\n", "かな\n"},
      {"-o from standard input", {"漢字", "K.TXT", "-s", "-o"}, {kText}, "/漢字/カンジ/c\n", "カンジです\n"},
      {"-x from standard input", {"漢字", "K.TXT", "-s", "-x"}, {kText}, "echo 見つけた ^\n",
       "漢字です\n見つけた K.TXT\n"},
      // 110 bytes in Shift-JIS, 160 in UTF-8: the limit counts the program's bytes.
      {"a long -o line", {"漢字", "K.TXT", "-s", "-o"}, {kText}, "/漢字/" + kLong + "/c\n",
       kLong + "です\n"},
  };
  for (const Row& row : rows) {
    Got got = run(row.args, row.files, {}, row.input);
    EXPECT_EQ(got.out, row.out) << row.what;
    EXPECT_EQ(got.status, 0) << row.what;
  }
}

TEST(Utf8Locale, WriteBackKeepsTheFilesOwnBytes) {
  Got got = run({"漢字", "K.TXT", "-s", "-o/漢字/かな/cax"}, {kText}, {}, "", "K.TXT");
  EXPECT_EQ(got.file, sj("かなです\r\nかな\r\n"));
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.err, "");
}

TEST(Utf8Locale, StatusWordWithMessages) {
  Got got = run({"漢字", "K.TXT", "NONE.TXT", "-r", "--grep-status"});
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.err, std::string(kBanner) +
                         "一致した行を出力しません｡\n"
                         "K.TXT\n\nK.TXT\n : 2行検索、1行ﾏｯﾁしました｡\n\n"
                         "NONE.TXT : 見つかりません\n"
                         "1ﾌｧｲﾙ中1ﾌｧｲﾙ（1行）でマッチしました。\t作業時間：*秒\n");
  EXPECT_EQ(got.status, 2);
  got = run({"東京", "K.TXT", "-s", "--grep-status", ">OUT"});
  EXPECT_EQ(got.file, "");
  EXPECT_EQ(got.status, 1);
  got = run({"漢字", "K.TXT", "-s", "--grep-status", ">OUT"});
  EXPECT_EQ(got.file, "漢字です\n");
  EXPECT_EQ(got.status, 0);
}

TEST(Utf8Locale, NullNamesIntoAFile) {
  Got got = run({"abc", "*.txt", "-l", "-s", "--null", ">OUT"}, {{"漢字.txt", "abc\r\n"}, {"b.txt", "abc\r\n"}});
  EXPECT_EQ(got.file, std::string("b.txt") + '\0' + "漢字.txt" + '\0');
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.err, "");
}

TEST(Utf8Locale, QuietStillAsksEveryQuestion) {
  const File a{"A.TXT", "abc\r\n"};
  const std::string ask_x = "echo ran A.TXT  　実行しますか？:Y(es)/N(o)/Q(uit)/C(ontinue)";
  Got got = run({"abc", "A.TXT", "--quiet", "-xecho ran ^"}, {a}, {}, "y");
  EXPECT_EQ(got.out, "abc\nran A.TXT\n");
  EXPECT_EQ(got.err, ask_x);
  got = run({"abc", "A.TXT", "--quiet", "-xecho ran ^"}, {a}, {}, "n");
  EXPECT_EQ(got.out, "abc\n");
  EXPECT_EQ(got.err, ask_x);
  // -s answers yes itself.
  got = run({"abc", "A.TXT", "-s", "-xecho ran ^"}, {a}, {}, "n");
  EXPECT_EQ(got.out, "abc\nran A.TXT\n");
  EXPECT_EQ(got.err, "");

  got = run({"abc", "A.TXT", "--quiet", "-o/abc/ABC/", ">OUT"}, {a}, {}, "y");
  EXPECT_EQ(got.err, "置換前:\nabc\n置換後:\nABC\n置換しますか？:Y(es)/N(o)/S(kip)/Q(uit)/C(ontinue)\aYes\n");
  EXPECT_EQ(got.file, "ABC\n");
  got = run({"abc", "A.TXT", "--quiet", "-o/abc/ABC/", ">OUT"}, {a}, {}, "n");
  EXPECT_EQ(got.file, "abc\n");

  // Extraction over a file that is there asks too; "n" ends the run.
  const File arc{"A.LZH", e2e::arc::lzh0("B.TXT", "foo b\r\n") + '\0'};
  got = run({"foo", "A.LZH", "-z", "--quiet"}, {arc, {"B.TXT", "old"}}, {}, "n", "B.TXT");
  EXPECT_NE(got.err.find("B.TXTはすでに存在！"), std::string::npos) << got.err;
  EXPECT_NE(got.err.find("上書き？   :Y(es)/N(o)/Q(uit)/C(ontinue)\n"), std::string::npos) << got.err;
  EXPECT_EQ(got.file, "old");
  EXPECT_EQ(got.status, 1);
  got = run({"foo", "A.LZH", "-z", "-s"}, {arc, {"B.TXT", "old"}}, {}, "n", "B.TXT");
  EXPECT_EQ(got.err.find("上書き？"), std::string::npos) << got.err;
  EXPECT_EQ(got.file, "foo b\r\n");
  EXPECT_EQ(got.status, 0);
}

}  // namespace
