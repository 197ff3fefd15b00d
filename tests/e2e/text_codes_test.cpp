// Inputs in UTF-8, EUC-JP, ISO-2022-JP and UTF-16: each told from its first bytes, searched as
// its Shift-JIS form would be, and printed as the file holds it or, in UTF-8 output, converted.
#include <errno.h>
#include <iconv.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <string>
#include <vector>

#include "archives.h"
#include "harness.h"

namespace {
using e2e::sj;

// UTF-8 text in another encoding, through the C library.
std::string conv(const char* to, const std::string& utf8) {
  std::string out;
  EXPECT_TRUE(e2e::iconv_text(to, "UTF-8", utf8, out)) << to;
  return out;
}

// As conv, passing over what does not convert (a corpus holds a few such bytes).
std::string conv_lenient(const char* to, const char* from, const std::string& text) {
  iconv_t cd = iconv_open(to, from);
  std::string out(text.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(text.data());
  size_t in_left = text.size(), out_left = out.size();
  char* dst = out.data();
  while (in_left > 0 && iconv(cd, &in, &in_left, &dst, &out_left) == static_cast<size_t>(-1)) {
    if (errno != EILSEQ && errno != EINVAL) break;
    in++, in_left--;
  }
  iconv(cd, nullptr, nullptr, &dst, &out_left);
  iconv_close(cd);
  out.resize(out.size() - out_left);
  return out;
}

// EUC-JP as ISO-2022-JP, half-width kana through ESC ( I (which the C library's does not write).
std::string jis_of_euc(const std::string& euc) {
  std::string out;
  int set = 0;
  auto to = [&](int want, const char* esc) {
    if (set != want) out += esc, set = want;
  };
  for (size_t i = 0; i < euc.size(); i++) {
    const unsigned char b = static_cast<unsigned char>(euc[i]);
    if (b == 0x8E && i + 1 < euc.size()) {
      to(2, "\x1B(I");
      out += static_cast<char>(euc[++i] & 0x7F);
    } else if (b >= 0xA1 && i + 1 < euc.size()) {
      to(1, "\x1B$B");
      out += static_cast<char>(b & 0x7F);
      out += static_cast<char>(euc[++i] & 0x7F);
    } else {
      to(0, "\x1B(B");
      out += static_cast<char>(b);
    }
  }
  to(0, "\x1B(B");
  return out;
}

// One text in every encoding an input may come in.
struct Coded {
  const char* name;
  std::string bytes;
};
std::vector<Coded> every_code(const std::string& utf8) {
  return {{"Shift-JIS", conv("CP932", utf8)},
          {"UTF-8", utf8},
          {"UTF-8 with BOM", "\xEF\xBB\xBF" + utf8},
          {"EUC-JP", conv("EUC-JP-MS", utf8)},
          {"ISO-2022-JP", jis_of_euc(conv("EUC-JP-MS", utf8))},
          {"UTF-16LE with BOM", "\xFF\xFE" + conv("UTF-16LE", utf8)},
          {"UTF-16BE with BOM", "\xFE\xFF" + conv("UTF-16BE", utf8)}};
}

e2e::Result run_on(const std::string& content, std::vector<std::string> args,
                   const char* locale = "C.UTF-8") {
  e2e::Run r;
  r.env = {{"LC_ALL", locale}};
  r.args = std::move(args);
  r.files = {{"T.TXT", content}};
  return e2e::run(r);
}

const std::string kText =
    "漢字の行です\n"
    "カタカナとJの行\n"
    "ソフト表示\n"
    "ｶﾀｶﾅ半角\n"
    "abc ABC ａｂｃ\n"
    "あいうえお\n"
    "〜波ダッシュ\n";

// Every encoding finds the lines the Shift-JIS file gives, for each kind of pattern; the
// Shift-JIS run itself is checked against what it must find.
TEST(TextCodes, EveryEncodingFindsWhatShiftJisFinds) {
  const struct {
    std::vector<std::string> args;
    std::string want;  // the Shift-JIS run, in UTF-8
    std::string want_own = {};  // where a UTF-8 or UTF-16 file's own spelling differs from it
  } rows[] = {
      {{"漢字", "-n"}, "   1: 漢字の行です\n"},
      {{"\\漢+", "-c", "-r"}, "5\n"},
      {{"J"}, "カタカナとJの行\n"},      // J is also the trail byte of カ
      {{"\\\\"}, ""},                     // 0x5C is the trail byte of ソ and 表
      {{"い."}, "あいうえお\n"},          // あい holds the EUC-JP bytes of other characters
      {{"ｶﾀｶﾅ", "-j", "-c", "-r"}, "2\n"},
      {{"abc", "-i", "-j", "-c", "-r"}, "1\n"},
      {{"[^\\漢]行"}, "漢字の行です\nカタカナとJの行\n"},
      {{"あ", "-v", "-c", "-r"}, "6\n"},
      {{"表", "-k1"}, "カタカナとJの行\nソフト表示\nｶﾀｶﾅ半角\n"},
      // The JIS wave dash is CP932's; a UTF-8 or UTF-16 file prints the one it holds.
      {{"～", "-n"}, "   7: ～波ダッシュ\n", "   7: 〜波ダッシュ\n"},
      {{"漢字", "!あい"}, "漢字の行です\nあいうえお\n"},
  };
  for (const auto& row : rows) {
    for (const Coded& c : every_code(kText)) {
      std::vector<std::string> args = {row.args[0], "T.TXT", "-s", "--utf8"};
      args.insert(args.end(), row.args.begin() + 1, row.args.end());
      e2e::Result got = run_on(c.bytes, args);
      const bool own = std::string(c.name).rfind("UTF-", 0) == 0;
      EXPECT_EQ(got.out, own && !row.want_own.empty() ? row.want_own : row.want)
          << c.name << ": " << row.args[0];
      EXPECT_EQ(got.status, 0) << c.name << ": " << row.args[0];
    }
  }
}

std::string first_lines(const std::string& path, size_t lines) {
  std::ifstream f(path, std::ios::binary);
  std::string text, line;
  while (lines-- > 0 && std::getline(f, line)) text += line + "\n";
  return text;
}

// The conversions of the bundled sample and of the shared corpora find, with every pattern of
// the table, the lines the Shift-JIS original finds (compared in UTF-8 output).
TEST(TextCodes, ConversionsFindWhatTheOriginalFinds) {
  std::vector<std::pair<std::string, std::string>> sources = {
      {"sample", first_lines(std::string(VORLE_SOURCE_DIR) + "/sample/sample.txt", 100000)}};
  const std::string shared = e2e::shared_dir();
  if (!shared.empty() && std::filesystem::exists(shared + "/corpus/manja.sjis.txt")) {
    sources.push_back({"manja", first_lines(shared + "/corpus/manja.sjis.txt", 4000)});
    sources.push_back({"edict", first_lines(shared + "/corpus/edict.sjis.txt", 4000)});
  }
  const std::vector<std::vector<std::string>> rows = {
      {"検索", "-n"},         {"ファイル"},           {"ﾌｧｲﾙ", "-j"},     {"表示", "-n"},
      {"\\漢\\漢\\漢"}, {"[あ-ん][ァ-ヶ]"},     {"名.詞"},          {"linux", "-i"},
      {"ｕｎｉｘ", "-i", "-j"}, {"設定", "!表示"},     {"の", "-v", "-c", "-r"},
      {"する", "-k1"},        {"[^\\漢]語", "-n"},  {"\\ひ\\カ", "-c", "-r"},
      {"[をの]\\漢", "-n"}, {"[あ-ん]\\漢\\漢", "-k1"}, {"[ァ-ヶ]ー\\カ", "-c", "-r"},
      {"[ｱ-ﾝ][ｱ-ﾝ]", "-n"},  {"[a-z]\\漢\\漢", "-c", "-r"}, {"[0-9]\\漢", "-n"},
  };
  for (const auto& [what, original] : sources) {
    const std::string utf8 = conv_lenient("UTF-8", "CP932", original);
    const std::string sjis = conv_lenient("CP932", "UTF-8", utf8);  // what all of them hold
    const std::string euc = conv_lenient("EUC-JP-MS", "UTF-8", utf8);
    const Coded coded[] = {{"UTF-8", utf8},
                           {"EUC-JP", euc},
                           {"ISO-2022-JP", jis_of_euc(euc)},
                           {"UTF-16LE", "\xFF\xFE" + conv_lenient("UTF-16LE", "UTF-8", utf8)}};
    unsigned found = 0;
    for (const auto& row : rows) {
      std::vector<std::string> args = {row[0], "T.TXT", "-s", "--utf8"};
      args.insert(args.end(), row.begin() + 1, row.end());
      const std::string want = run_on(sjis, args).out;
      found += !want.empty();
      for (const Coded& c : coded)
        EXPECT_EQ(run_on(c.bytes, args).out, want) << what << " in " << c.name << ": " << row[0];
    }
    EXPECT_GT(found, 3u) << what;  // the table finds something in every source
  }
}

TEST(TextCodes, GuessNamesEachInputsEncoding) {
  e2e::Run r;
  r.args = {"*", "*.TXT", "--guess", "-s"};
  for (const Coded& c : every_code("漢字とかな\n"))
    r.files.push_back({std::string(c.name) + ".TXT", c.bytes});
  r.files.push_back({"ASCII.TXT", "plain\n"});
  e2e::Result got = e2e::run(r);
  EXPECT_EQ(got.out,
            "ASCII.TXT: ASCII\r\n"
            "EUC-JP.TXT: EUC-JP\r\n"
            "ISO-2022-JP.TXT: ISO-2022-JP\r\n"
            "Shift-JIS.TXT: Shift_JIS\r\n"
            "UTF-16BE with BOM.TXT: UTF-16BE\r\n"
            "UTF-16LE with BOM.TXT: UTF-16LE\r\n"
            "UTF-8 with BOM.TXT: UTF-8\r\n"
            "UTF-8.TXT: UTF-8\r\n");
  EXPECT_EQ(got.status, 0);
  // No run report: no line was read, so none matched.
  r.args = {"*", "ASCII.TXT", "--guess"};
  got = e2e::run(r);
  EXPECT_EQ(got.out, "ASCII.TXT: ASCII\r\n");
  EXPECT_EQ(e2e::mask(got.err),
            sj("\r\nｼﾌﾄJIS検索置換 vorle Ver13.1 1995-4-5, vorle開発者一同\r\nASCII.TXT\n\r"))
      << e2e::show(got.err);
  r.files.clear();
  r.args = {"*", "--guess", "-s", "--encoding=eucjp"};
  r.input = "abc\n";
  got = e2e::run(r);
  EXPECT_EQ(got.out, "EUC-JP\r\n");
}

// Where the program writes its own bytes, a found line goes out as its file holds it, and the
// marks around the match are in the line's encoding.
TEST(TextCodes, OwnBytesAreTheFilesBytes) {
  const std::string line = "前の漢字の後\n";
  for (const Coded& c : every_code(line)) {
    if (std::string(c.name).find("UTF-16") != std::string::npos) continue;
    e2e::Result got = run_on(c.bytes, {sj("漢字"), "T.TXT", "-s"}, "C");
    std::string want = c.bytes.substr(c.bytes.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0);
    EXPECT_EQ(got.out, want) << c.name;
    got = run_on(c.bytes, {sj("漢字"), "T.TXT", "-s", "-\\"}, "C");
    const std::string name = c.name;
    const char* code = name == "Shift-JIS" ? "CP932" : name == "EUC-JP" ? "EUC-JP-MS"
                       : name == "ISO-2022-JP" ? "ISO-2022-JP" : "UTF-8";
    iconv_t cd = iconv_open("UTF-8", code);
    std::string out(got.out.size() * 4 + 8, '\0');
    char* in = got.out.data();
    size_t in_left = got.out.size(), out_left = out.size();
    char* dst = out.data();
    EXPECT_NE(iconv(cd, &in, &in_left, &dst, &out_left), static_cast<size_t>(-1)) << c.name;
    iconv_close(cd);
    out.resize(out.size() - out_left);
    EXPECT_EQ(out, "前の▼漢字▲の後\n") << c.name;
  }
  // UTF-16 lines too are the file's bytes; what the program composes stays its own.
  e2e::Result got = run_on("\xFF\xFE" + conv("UTF-16LE", "a漢字\r\nb\r\n"), {sj("漢字"), "T.TXT", "-s", "-n"}, "C");
  EXPECT_EQ(got.out, "   1: " + conv("UTF-16LE", "a漢字\r\n"));
}

// The lines around a found line, and the found line, are the file's bytes where the output
// takes them as they are: 〜 keeps its own code point, what CP932 cannot hold stays, and the
// last line gets its line end.
TEST(TextCodes, LinesAroundAFoundLineAreTheFilesBytes) {
  const struct {
    const char* name;
    std::string bytes;
  } files[] = {
      {"UTF-8", "a\n" + std::string("\xE3\x80\x9C\r\n") + "前の漢字の後\n" + "b𠮷\n" + "c\n" +
                    "x\n" + "漢字で終わり"},
      {"EUC-JP", "a\n" + std::string("\xA1\xC1\r\n") + conv("EUC-JP-MS", "前の漢字の後\n") +
                     "b\x8F\xB0\xA1\n" + "c\n" + "x\n" + conv("EUC-JP-MS", "漢字で終わり")},
  };
  for (const auto& f : files) {
    e2e::Result got = run_on(f.bytes, {sj("漢字"), "T.TXT", "-s", "-k1"}, "C");
    const size_t a = f.bytes.find('\n') + 1;  // lines 2 to 4, then 6 and 7
    const size_t c = f.bytes.find("c\n");
    const std::string first = f.bytes.substr(a, c - a);
    const std::string last = f.bytes.substr(f.bytes.find("x\n"));
    EXPECT_EQ(got.out, first + last + "\r\n") << f.name;
    EXPECT_EQ(got.status, 0) << f.name;
  }
}

// A character CP932 cannot hold, and an invalid sequence, are one character each: they match
// `.` and negated sets and no class, and go out as the file spells them.
TEST(TextCodes, WhatCp932CannotHoldIsOneCharacter) {
  const std::string text = "x𠮷y\nx\xFFy\nx가y\nx漢y\n";
  const struct {
    const char* pattern;
    std::string want;
  } rows[] = {
      {"x.y", text},
      {"x[^a]y", text},
      {"x\\漢y", "x漢y\n"},
      {"x..y", ""},
  };
  for (const auto& row : rows) {
    e2e::Result got = run_on(text, {row.pattern, "T.TXT", "-s", "--utf8", "--encoding=utf8"});
    EXPECT_EQ(got.out, row.want) << row.pattern;
    got = run_on(text, {sj(row.pattern), "T.TXT", "-s", "--encoding=utf8"}, "C");
    EXPECT_EQ(got.out, row.want) << row.pattern << " (own bytes)";
  }
  // Such a character in the pattern is refused, not searched as the bytes of others.
  e2e::Result got = run_on(text, {"x𠮷y", "T.TXT", "-s"});
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.status, 1);
  EXPECT_NE(got.err.find("Shift-JISにない文字はﾊﾟﾀｰﾝに使えません"), std::string::npos) << got.err;
  got = run_on(text, {"x漢y", "!가", "T.TXT", "-s"});  // an OR word too
  EXPECT_EQ(got.out, "");
  EXPECT_NE(got.err.find("Shift-JISにない文字はﾊﾟﾀｰﾝに使えません"), std::string::npos) << got.err;
  // UTF-16: a character past the BMP is printed as its UTF-8 in UTF-8 output.
  got = run_on("\xFF\xFE" + conv("UTF-16LE", "x𠮷y\n"), {"x.y", "T.TXT", "-s", "--utf8"});
  EXPECT_EQ(got.out, "x𠮷y\n");
}

// In UTF-8 output a UTF-16 line is the file's own characters, not their CP932 twins; its
// line end takes the output's form, and marks split it anywhere.
TEST(TextCodes, Utf16LinesGoOutAsTheFileSpellsThem) {
  const std::string line = "〜−‖x¢£¬\r\n";
  const struct {
    const char* code;
    std::string bom;
  } codes[] = {{"UTF-16LE", "\xFF\xFE"}, {"UTF-16BE", "\xFE\xFF"}};
  for (const auto& c : codes) {
    const std::string file = c.bom + conv(c.code, line + "y\r\n");
    e2e::Result got = run_on(file, {"x", "T.TXT", "-s", "--utf8", "-n"});
    EXPECT_EQ(got.out, "   1: 〜−‖x¢£¬\n") << c.code;
    got = run_on(file, {"x", "T.TXT", "-s", "--utf8", "-\\"});
    EXPECT_EQ(got.out, "〜−‖▼x▲¢£¬\n") << c.code;
  }
}

// Standard input and each archive member are told apart like files: members of one archive
// in different encodings each find their lines.
TEST(TextCodes, StandardInputAndMembersAreToldEachOnItsOwn) {
  e2e::Run r;
  r.env = {{"LC_ALL", "C.UTF-8"}};
  r.args = {"漢字", "-s", "--utf8", "-n"};
  r.input = conv("EUC-JP-MS", "かな\n漢字です\n");
  EXPECT_EQ(e2e::run(r).out, "   2: 漢字です\n");
  r.input.clear();
  r.args = {"漢字", "A.LZH", "-y", "-s", "--utf8"};
  r.files = {{"A.LZH", e2e::arc::lzh({e2e::arc::lzh0("U.TXT", "u8 漢字\n"),
                                      e2e::arc::lzh0("E.TXT", conv("EUC-JP-MS", "euc 漢字\n")),
                                      e2e::arc::lzh0("S.TXT", conv("CP932", "sjis 漢字\n"))})}};
  e2e::Result got = e2e::run(r);
  EXPECT_EQ(got.out, "u8 漢字\neuc 漢字\nsjis 漢字\n") << e2e::show(got.err);
}

// On a terminal a line of another encoding shows as UTF-8, its characters CP932 cannot hold
// as the file spells them.
TEST(TextCodes, TerminalShowsEachEncodingInUtf8) {
  for (const Coded& c : every_code("前の漢字の後\n")) {
    e2e::Run r;
    r.env = {{"LC_ALL", "C.UTF-8"}};
    r.args = {"漢字", "T.TXT", "-s"};
    r.files = {{"T.TXT", c.bytes}};
    e2e::Result got = e2e::run_pty(r, "");
    EXPECT_NE(got.out.find("前の漢字の後"), std::string::npos) << c.name << ": " << got.out;
  }
  e2e::Run r;
  r.env = {{"LC_ALL", "C.UTF-8"}};
  r.args = {"x.y", "T.TXT", "-s"};
  r.files = {{"T.TXT", "x𠮷y\n"}};
  e2e::Result got = e2e::run_pty(r, "");
  EXPECT_NE(got.out.find("x𠮷y"), std::string::npos) << got.out;
}

TEST(TextCodes, EncodingOptionForcesOneForEveryInput) {
  const std::string utf8 = "漢字\n";
  // Counts come out in UTF-8 with LF, as everything under a UTF-8 locale.
  // Shift-JIS is today's reading: the UTF-8 bytes are no 漢字 there.
  e2e::Result got = run_on(utf8, {"漢字", "T.TXT", "-s", "-c", "-r", "--encoding=sjis"});
  EXPECT_EQ(got.out, "0\n");
  got = run_on(utf8, {"漢字", "T.TXT", "-s", "-c", "-r", "--encoding=eucjp"});
  EXPECT_EQ(got.out, "0\n");
  got = run_on(conv("EUC-JP-MS", "ｶﾀ\n"), {"ｶﾀ", "T.TXT", "-s", "-c", "-r", "--encoding=eucjp"});
  EXPECT_EQ(got.out, "1\n");
  got = run_on(conv("UTF-16LE", "漢字\n"), {"漢字", "T.TXT", "-s", "-c", "-r", "--encoding=utf16"});
  EXPECT_EQ(got.out, "1\n");
  got = run_on(utf8, {"漢字", "T.TXT", "-s", "-c", "-r", "--encoding=auto"});
  EXPECT_EQ(got.out, "1\n");
  // In QZOPTION too.
  e2e::Run r;
  r.env = {{"LC_ALL", "C.UTF-8"}, {"QZOPTION", "--encoding=sjis"}};
  r.args = {"漢字", "T.TXT", "-s", "-c", "-r"};
  r.files = {{"T.TXT", utf8}};
  EXPECT_EQ(e2e::run(r).out, "0\n");
  got = run_on(utf8, {"漢字", "T.TXT", "--encoding=latin1"});
  EXPECT_EQ(got.status, 1);
  EXPECT_NE(got.err.find("--encoding=latin1"), std::string::npos) << e2e::show(got.err);
}

TEST(TextCodes, WriteBackKeepsTheFilesEncoding) {
  e2e::Run r;
  r.env = {{"LC_ALL", "C.UTF-8"}};
  r.args = {"漢字", "T.TXT", "-o/漢字/かな/cax"};
  r.files = {{"T.TXT", "漢字です\n𠮷"}};
  std::string dir;
  e2e::Result got = e2e::run(r, &dir);
  EXPECT_EQ(got.status, 0) << got.err;
  auto slurp = [&](const char* name) {
    std::string text;
    if (FILE* f = std::fopen((dir + "/" + name).c_str(), "rb")) {
      char buf[64];
      text.assign(buf, std::fread(buf, 1, sizeof buf, f));
      std::fclose(f);
    }
    return text;
  };
  EXPECT_EQ(slurp("T.TXT"), "かなです\n𠮷");
  EXPECT_EQ(slurp("T.000"), "漢字です\n𠮷");
  std::string rm = "rm -rf '" + dir + "'";
  EXPECT_EQ(std::system(rm.c_str()), 0);
}

}  // namespace
