// Replacement in files of other encodings: each replaced line comes out in its file's own
// encoding, as the Shift-JIS run's result would be converted, with every byte outside the
// replaced text as the file has it; what the encoding cannot hold is not put in.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archives.h"
#include "harness.h"

namespace {
namespace fs = std::filesystem;
using e2e::sj;

using e2e::slurp;

// Runs under LC_ALL=C with the file T.TXT; args in UTF-8 (given as Shift-JIS). The file's
// content afterwards goes to *after when asked.
e2e::Result run_on(const std::string& content, const std::vector<std::string>& args,
                   std::string* after = nullptr,
                   std::vector<std::pair<std::string, std::string>> env = {}) {
  e2e::Run r;
  for (const std::string& a : args) r.args.push_back(sj(a));
  r.files = {{"T.TXT", content}};
  r.env = std::move(env);
  std::string file;
  e2e::Result got = e2e::run_reading(r, "T.TXT", &file);
  if (after) *after = file;
  got.err = e2e::mask(got.err);
  return got;
}

// The replacement cases, each on a file with Japanese text around what it replaces.
struct Differential {
  const char* name;
  std::vector<std::string> args;
  std::string text;  // the file, UTF-8
  // The result joins lines: ISO-2022-JP ends each of them in ASCII where the whole text,
  // converted at once, would not; there the characters are compared.
  bool joins_lines = false;
};

const std::string kMixed =
    "abc xyz 日本語\r\nfoo ファイル\r\nabcabc かな カナ\r\n全角ＡＢＣ abc\r\n";
// ISO-2022-JP has no half-width kana.
const std::string kHalf = "ｶﾀｶﾅ abc\r\n" + kMixed;

const Differential kCases[] = {
    {"every abc", {"abc", "T.TXT", "-s", "-o/abc/xyz/"}, kMixed},
    {"deleted", {"abc", "T.TXT", "-s", "-o/abc//"}, kMixed},
    {"kanji for ASCII", {"abc", "T.TXT", "-s", "-o/abc/漢字/"}, kMixed},
    {"kana for kanji", {"日本", "T.TXT", "-s", "-o/日本/にほん/"}, kMixed},
    {"full-width delimiter", {"abc", "T.TXT", "-s", "-o／abc／ＸＹ／"}, kMixed},
    {"empty Old takes the main pattern", {"ファイル", "T.TXT", "-s", "-o//書類/"}, kMixed},
    {"the whole line", {"*", "T.TXT", "-s", "-o//行/"}, kMixed},
    {"tags swapped", {"日本", "T.TXT", "-s", "-o/\\(日\\)\\(本\\)/\\2\\1/"}, kMixed},
    {"once per line", {"a", "T.TXT", "-s", "-o/a/-/o"}, kMixed},
    {"folded match upper-cased", {"abc", "T.TXT", "-s", "-i", "-o/abc/\\0/u"}, kMixed},
    {"full width to half width", {"ＡＢＣ", "T.TXT", "-s", "-o/ＡＢＣ/\\0/h"}, kMixed},
    {"half width to full width", {"ｶﾀｶﾅ", "T.TXT", "-s", "-o/ｶﾀｶﾅ/\\0/z"}, kHalf},
    {"half-width kana put in", {"abc", "T.TXT", "-s", "-o/abc/ﾊﾝｶｸ/"}, kMixed},
    {"half-width kana taken out", {"abc", "T.TXT", "-s", "-o/ｶﾀｶﾅ//"}, kHalf},
    {"kana to hiragana", {"カナ", "T.TXT", "-s", "-o/カナ/\\0/ﾋ"}, kMixed},
    {"hiragana to katakana", {"かな", "T.TXT", "-s", "-o/かな/\\0/ｶ"}, kMixed},
    {"two specifications in a row", {"abc", "T.TXT", "-s", "-o/abc/語/", "-o/語/ご/"}, kMixed},
    {"refused lines too, numbered", {"abc", "T.TXT", "-s", "-n", "-o/abc/Ｘ/a"}, kMixed},
    {"refused lines too", {"ファイル", "T.TXT", "-s", "-o/ファイル/書類/a"}, kMixed},
    {"after each replacement", {"abc", "T.TXT", "-s", "-o/b/Ｂ/k"}, kMixed},
    {"marks", {"abc", "T.TXT", "-s", "-\\/[/]/", "-o/abc/長い/"}, kMixed},
    {"the line end taken", {"abc", "T.TXT", "-s", "-o/\\r//"}, kMixed, true},
    {"kanji next to kanji", {"語", "T.TXT", "-s", "-o/語/言葉/"}, kMixed},
    {"ASCII between kanji", {"本", "T.TXT", "-s", "-o/本/-/"}, kMixed},
};

TEST(ReplaceEncodings, EachResultIsTheShiftJisResultConverted) {
  int compared = 0;
  for (const Differential& c : kCases) {
    const std::string sjis = sj(c.text);
    const e2e::Result want = run_on(sjis, c.args);
    ASSERT_EQ(want.status, 0) << c.name << "\n" << e2e::show(want.err);
    ASSERT_NE(want.out, "") << c.name;
    for (const char* code : {"UTF-8", "EUC-JP", "ISO-2022-JP"}) {
      SCOPED_TRACE(std::string(c.name) + " in " + code);
      std::string file, expected;
      if (!e2e::iconv_text(code, "CP932", sjis, file)) continue;
      // A result the encoding cannot hold is refused, as its own test shows.
      if (!e2e::iconv_text(code, "CP932", want.out, expected)) continue;
      const e2e::Result got = run_on(file, c.args);
      EXPECT_EQ(got.status, 0);
      if (c.joins_lines && std::string(code) == "ISO-2022-JP") {
        std::string as_text, want_text;
        EXPECT_TRUE(e2e::iconv_text("UTF-8", code, got.out, as_text));
        EXPECT_TRUE(e2e::iconv_text("UTF-8", "CP932", want.out, want_text));
        EXPECT_EQ(as_text, want_text);
      } else {
        EXPECT_EQ(got.out, expected) << e2e::show(got.out);
      }
      compared++;
    }
  }
  EXPECT_GT(compared, 55);
}

TEST(ReplaceEncodings, WrittenBackEachFileIsTheShiftJisResultConverted) {
  for (const Differential& c : kCases) {
    std::vector<std::string> args = c.args;
    args.push_back("-o/\x7f//x");  // x for the run; this Old finds nothing
    const std::string sjis = sj(c.text);
    std::string want;
    ASSERT_EQ(run_on(sjis, args, &want).status, 0) << c.name;
    for (const char* code : {"UTF-8", "EUC-JP", "ISO-2022-JP"}) {
      SCOPED_TRACE(std::string(c.name) + " in " + code);
      std::string file, expected, after;
      if (!e2e::iconv_text(code, "CP932", sjis, file)) continue;
      if (!e2e::iconv_text(code, "CP932", want, expected)) continue;
      EXPECT_EQ(run_on(file, args, &after).status, 0);
      if (c.joins_lines && std::string(code) == "ISO-2022-JP") continue;  // as above
      EXPECT_EQ(after, expected);
    }
  }
}

// Bytes that CP932 has no character for, invalid ones, line ends and what the reader would add
// stay as the file has them.
TEST(ReplaceEncodings, BytesOutsideTheReplacedTextStayAsTheyAre) {
  struct Row {
    const char* name;
    std::string file;
    std::vector<std::string> args;
    std::string out;
  };
  const std::string jis_0212 = "\x1b$(D0!\x1b(B";  // 丂 in JIS X 0212
  const Row rows[] = {
      {"UTF-8 beyond CP932", "日本 abc 𠮷 abc\n", {"abc", "T.TXT", "-s", "-o/abc/X/"},
       "日本 X 𠮷 X\n"},
      {"UTF-8 tag copies keep it", "日本 abc 𠮷!\n", {"abc", "T.TXT", "-s", "-o/abc \\(.\\)/\\1\\1/"},
       "日本 𠮷𠮷!\n"},
      {"UTF-8 invalid bytes", "日本 abc \xff\xfe abc\r\n",
       {"abc", "T.TXT", "-s", "--encoding=utf8", "-o/abc/語/"}, "日本 語 \xff\xfe 語\r\n"},
      {"UTF-8 last line without its end", "日本\nabc", {"abc", "T.TXT", "-s", "-o/abc/語/a"},
       "日本\n語"},
      {"UTF-8 JIS form of a wave dash", "abc\xe3\x80\x9c 日本\n", {"abc", "T.TXT", "-s", "-o/abc/X/"},
       "X\xe3\x80\x9c 日本\n"},
      // A literal is found where the decoded line holds it: both forms of a wave dash read as
      // one, a half-width kana takes the voiced mark after it, a bad byte ends before the next
      // character.
      {"UTF-8 both wave dashes", "a\xe3\x80\x9c b\xef\xbd\x9e\n", {"〜", "T.TXT", "-s", "-o/〜/-/"},
       "a- b-\n"},
      {"UTF-8 kana and its mark", "ﾊﾞﾊ ﾊﾟ\n", {"ﾊ", "T.TXT", "-s", "-o/ﾊ/ha/"}, "ﾊﾞha ﾊﾟ\n"},
      {"UTF-8 bad bytes by the literal", "\xe3ファイル\xe3\x83 𠮷ファイル\n",
       {"ファイル", "T.TXT", "-s", "--encoding=utf8", "-o/ファイル/X/"}, "\xe3X\xe3\x83 𠮷X\n"},
      {"EUC-JP beyond CP932", "\xc6\xfc abc \x8f\xb0\xa1 abc\r\n", {"abc", "T.TXT", "-s", "-o/abc/X/"},
       "\xc6\xfc X \x8f\xb0\xa1 X\r\n"},
      {"ISO-2022-JP beyond CP932", "\x1b$BF|\x1b(B abc " + jis_0212 + " abc\r\n",
       {"abc", "T.TXT", "-s", "-o/abc/X/"}, "\x1b$BF|\x1b(B X " + jis_0212 + " X\r\n"},
      {"ISO-2022-JP kanji after the shift", "\x1b$BF|K\\\x1b(B\n", {"日", "T.TXT", "-s", "-o/日/x/"},
       "x\x1b$BK\\\x1b(B\n"},
      {"ISO-2022-JP a line left in JIS X 0208", "\x1b$BF|K\\\n", {"日", "T.TXT", "-s", "-o/日/x/"},
       "x\x1b$BK\\\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const e2e::Result got = run_on(row.file, row.args);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.out, row.out) << e2e::show(got.out);
  }
}

// A UTF-8 line that holds the literal is replaced in its own bytes without being decoded;
// one with a NUL (where Old's search stops), one too long for that and one that holds only a
// piece of the literal are decoded and go the general way.
TEST(ReplaceEncodings, LinesTakenInTheirOwnBytesComeOutAsDecodedOnesWould) {
  const std::string nul("a\0ファイル b ファイル\n", 30);
  const std::string nul_done("a\0X b X\n", 8);  // a NUL is a character of the line
  const std::string longer = "ファイル" + std::string(5000, 'a') + "ファイル\n";
  // The lines come after the buffer's first fill, which decodes all it takes.
  std::string filler;
  for (int k = 0; k < 5000; k++) filler += "日本語の行 " + std::to_string(k) + "\n";
  const std::string file =
      filler + "ファイル と ファイル\n" "ファイ ル\n" + nul + longer + "𠮷ファイル\r\n";
  const std::string want = "X と X\n" + nul_done + "X" + std::string(5000, 'a') + "X\n" "𠮷X\r\n";
  for (const char* spec : {"-o/ファイル/X/", "-o//X/"}) {
    SCOPED_TRACE(spec);
    const e2e::Result got = run_on(file, {"ファイル", "T.TXT", "-s", spec});
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.out, want) << e2e::show(got.out.substr(0, 200));
  }
  // Output in UTF-8 takes the same lines, each ending in LF, as the general way (-q-) does.
  const std::vector<std::pair<std::string, std::string>> utf8_out = {{"LC_ALL", "C.UTF-8"}};
  std::string want_lf = want;
  for (size_t at; (at = want_lf.find("\r\n")) != std::string::npos;) want_lf.erase(at, 1);
  for (const char* spec : {"-o/ファイル/X/", "-o/ファイル/X/a"}) {
    SCOPED_TRACE(spec);
    const e2e::Result own = run_on(file, {"ファイル", "T.TXT", "-s", spec}, nullptr, utf8_out);
    const e2e::Result general =
        run_on(file, {"ファイル", "T.TXT", "-s", "-q-", spec}, nullptr, utf8_out);
    EXPECT_TRUE(own.out == general.out) << own.out.size() << " " << general.out.size();
    if (std::string(spec).back() == '/') {
      EXPECT_TRUE(own.out == want_lf) << own.out.size();
    }
  }
  // A line too long to decode is refused as ever, though what it holds could be replaced.
  const e2e::Result refused = run_on(filler + "ファイル" + std::string(9000, 'a') + "\nファイル\n",
                                     {"ファイル", "T.TXT", "-s", "-o/ファイル/X/"});
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err.find(sj("行が長すぎて")), std::string::npos) << e2e::show(refused.err);
  // The same text as an archive's member comes out the same.
  e2e::Run arc;
  arc.files = {{"A.LZH", e2e::arc::lzh({e2e::arc::lzh0("U8.TXT", file)})}};
  arc.args = {sj("ファイル"), "A.LZH", "-s", sj("-o/ファイル/X/")};
  const e2e::Result member = e2e::run(arc);
  EXPECT_EQ(member.status, 0);
  EXPECT_TRUE(member.out == want) << member.out.size() << " " << want.size();
  arc.args = {sj("ファイル"), "A.LZH", "-s", sj("-o/ファイル/X/a")};
  EXPECT_TRUE(e2e::run(arc).out == run_on(file, {"ファイル", "T.TXT", "-s", "-o/ファイル/X/a"}).out);
  // Written back, the file is what was printed, with the lines that did not match.
  std::string after;
  const e2e::Result got = run_on(file, {"ファイル", "T.TXT", "-s", "-o/ファイル/X/xa"}, &after);
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(after, filler + "X と X\n" "ファイ ル\n" + nul_done + "X" + std::string(5000, 'a') +
                       "X\n" "𠮷X\r\n");
}

// A replacement the encoding cannot hold is not made: the line keeps its bytes, the user hears
// of the first one in each file, and the count leaves it out.
TEST(ReplaceEncodings, WhatTheEncodingCannotHoldIsNotPutIn) {
  struct Row {
    const char* code;
    const char* refused;  // what cannot be written
    std::string note;     // how the note names the character
  };
  const Row rows[] = {
      {"ISO-2022-JP", "ﾌｧｲﾙ", "ﾌ"},
      {"EUC-JP", "\xf0\x40", "\xf0\x40"},  // a character of the user's own area
      {"UTF-8", "\x85\x40", "\x85\x40"},   // a code CP932 leaves empty
  };
  const std::string text = "日本 abc\r\nabc abc\r\nxyz\r\n";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    std::string file, after;
    ASSERT_TRUE(e2e::iconv_text(row.code, "UTF-8", text, file));
    const std::string option = "-o/abc/" + std::string(row.refused) + "/c";
    e2e::Result got = run_on(file, {"*", "T.TXT", option, "-o/xyz/語/x"}, &after);
    std::string want;
    ASSERT_TRUE(e2e::iconv_text(row.code, "UTF-8", "日本 abc\r\nabc abc\r\n語\r\n", want));
    EXPECT_EQ(after, want);
    const std::string note = "T.TXT : 1行目の「" + row.note + "」は" + row.code +
                             "のﾌｧｲﾙに書けないので置換しません｡\r\n";
    const std::string err = e2e::show(got.err);
    const size_t at = got.err.find(sj(note));
    EXPECT_NE(at, std::string::npos) << err;
    EXPECT_EQ(got.err.find(sj("に書けないので"), at + sj(note).size()), std::string::npos) << err;
    EXPECT_NE(got.err.find(sj("1 ｹ所ﾊﾟﾀｰﾝを置換しました｡")), std::string::npos) << err;
    EXPECT_EQ(got.status, 0);
  }
}

TEST(ReplaceEncodings, AUtf16FileWrittenBackKeepsItsByteOrderMark) {
  for (const char* code : {"UTF-16LE", "UTF-16BE"}) {
    SCOPED_TRACE(code);
    const bool le = std::string(code) == "UTF-16LE";
    const std::string bom = le ? "\xff\xfe" : "\xfe\xff";
    std::string file, want, after;
    ASSERT_TRUE(e2e::iconv_text(code, "UTF-8", "日本語 abc\r\n𠮷 no\r\nabc", file));
    ASSERT_TRUE(e2e::iconv_text(code, "UTF-8", "日本語 漢字\r\n𠮷 no\r\n漢字", want));
    const e2e::Result got = run_on(bom + file, {"abc", "T.TXT", "-s", "-o/abc/漢字/cax"}, &after);
    EXPECT_EQ(got.status, 0) << e2e::show(got.err);
    EXPECT_EQ(after, bom + want);
    // Line numbers would go in as single bytes: the file is left as it was, with a message.
    const e2e::Result numbered =
        run_on(bom + file, {"abc", "T.TXT", "-n", "-o/abc/漢字/cax"}, &after);
    EXPECT_EQ(after, bom + file);
    EXPECT_NE(numbered.err.find(sj("T.TXT : UTF-16")), std::string::npos) << e2e::show(numbered.err);
    EXPECT_NE(numbered.err.find(sj("のﾌｧｲﾙは変更できません｡")), std::string::npos)
        << e2e::show(numbered.err);
  }
}

TEST(ReplaceEncodings, AnAsciiFileTakesNewTextInTheOutputsEncoding) {
  std::string after;
  // Under the C locale the program's own Shift-JIS; under a UTF-8 one, UTF-8.
  EXPECT_EQ(run_on("abc\nxyz", {"abc", "T.TXT", "-s", "-o/abc/漢字/cax"}, &after).status, 0);
  EXPECT_EQ(after, sj("漢字\nxyz\r\n"));
  e2e::Run r;
  r.env = {{"LC_ALL", "C.UTF-8"}};
  r.args = {"abc", "T.TXT", "-s", "-o/abc/漢字/cax"};
  r.files = {{"T.TXT", "abc\r\nxyz\r\n"}};
  std::string dir;
  EXPECT_EQ(e2e::run(r, &dir).status, 0);
  EXPECT_EQ(slurp(dir + "/T.TXT"), "漢字\r\nxyz\r\n");
  fs::remove_all(dir);
  // ASCII as far as its encoding is told, Shift-JIS after: the new text is Shift-JIS too.
  std::string head;
  for (int i = 0; i < 7000; i++) head += "xxxxxxxx\r\n";
  r.files = {{"T.TXT", head + "abc\r\n" + sj("日本") + "\r\n"}};
  EXPECT_EQ(e2e::run(r, &dir).status, 0);
  EXPECT_TRUE(slurp(dir + "/T.TXT") == head + sj("漢字\r\n日本\r\n"));
  fs::remove_all(dir);
}

}  // namespace

namespace {
// Lines that cannot match are passed over unread, yet counted: the notes name the right line,
// and a file written back without them is rewritten though no line of it changed.
TEST(ReplaceEncodings, LinesPassedOverAreStillCounted) {
  std::string file, after;
  ASSERT_TRUE(e2e::iconv_text("ISO-2022-JP", "UTF-8", "日本\r\nxyz\r\nabc\r\n", file));
  e2e::Result got = run_on(file, {"abc", "T.TXT", "-o/abc/ﾌ/c"});
  EXPECT_NE(got.err.find(sj("T.TXT : 3行目の「ﾌ」は")), std::string::npos) << e2e::show(got.err);
  got = run_on("abc\r\nfoo\r\nfoo\r\nabcabc\r\n", {"abc", "T.TXT", "-s", "-n", "-o/abc/X/"});
  EXPECT_EQ(got.out, "   1: X\r\n   4: XX\r\n");
  got = run_on("abc\r\nfoo\r\nabc\r\n", {"abc", "T.TXT", "-s", "-o/abc/abc/cx"}, &after);
  EXPECT_EQ(after, "abc\r\nabc\r\n");
  EXPECT_EQ(got.status, 0);
}
}  // namespace

namespace {
// Under the a switch the lines between matches go out as the file has them, a block at a
// time, in a file long enough for lines to be passed over undecoded.
TEST(ReplaceEncodings, ALongFileKeepsEveryLineBetweenTheMatches) {
  std::string text, want;
  for (int i = 0; i < 20000; i++) {
    const std::string n = std::to_string(i);
    if (i % 997 == 5) {
      text += "第" + n + "行 ファイル 𠮷\r\n";
      want += "第" + n + "行 書類 𠮷\r\n";
    } else {
      const std::string line = i % 2 ? "日本語の行 " + n + "\n" : "plain " + n + " 𠮷\r\n";
      text += line;
      want += line;
    }
  }
  text += "ファイル";
  want += "書類";
  std::string after;
  e2e::Result got = run_on(text, {"ファイル", "T.TXT", "-s", "-o/ファイル/書類/a"});
  EXPECT_EQ(got.status, 0);
  EXPECT_TRUE(got.out == want) << got.out.size() << " bytes against " << want.size();
  got = run_on(text, {"ファイル", "T.TXT", "-s", "-o/ファイル/書類/cax"}, &after);
  EXPECT_EQ(got.status, 0);
  EXPECT_TRUE(after == want) << after.size() << " bytes against " << want.size();
}
}  // namespace

namespace {
// The question shows the line before and after in the terminal's encoding; what CP932 cannot
// hold shows as the geta mark, and the line itself keeps it.
TEST(ReplaceEncodings, TheQuestionShowsTheLineInTheTerminalsEncoding) {
  e2e::Run r;
  r.env = {{"LC_ALL", "C.UTF-8"}};
  r.args = {"abc", "T.TXT", "-o/abc/語/"};
  r.files = {{"T.TXT", "日本 abc 𠮷\n"}};
  r.input = "y";
  e2e::Result got = e2e::run(r);
  EXPECT_NE(got.err.find("置換前:\n日本 abc 〓\n置換後:\n日本 語 〓\n"), std::string::npos) << got.err;
  EXPECT_EQ(got.out, "日本 語 𠮷\n");
  r.env = {};
  r.args = {sj("abc"), "T.TXT", "-o/abc/" + sj("語") + "/"};
  got = e2e::run(r);
  EXPECT_NE(got.err.find(sj("置換前:\r\n日本 abc 〓\r\n置換後:\r\n日本 語 〓\r\n")), std::string::npos)
      << e2e::show(got.err);
  EXPECT_EQ(got.out, "日本 語 𠮷\n");
}
}  // namespace

namespace {
// Extraction takes a member's bytes as they are, whatever its encoding: its byte order mark,
// characters CP932 cannot hold, and a last line without a line end.
TEST(ReplaceEncodings, ExtractionKeepsEveryMembersBytes) {
  std::string utf16;
  ASSERT_TRUE(e2e::iconv_text("UTF-16LE", "UTF-8", "日本 abc\r\nno end", utf16));
  const std::string members[][2] = {
      {"U8.TXT", "\xef\xbb\xbf日本 abc 𠮷\nno end"},
      {"U16.TXT", "\xff\xfe" + utf16},
      {"SJ.TXT", sj("日本 abc\r\n")},
  };
  std::vector<std::string> parts;
  for (const auto& m : members) parts.push_back(e2e::arc::lzh0(m[0], m[1]));
  e2e::Run r;
  r.files = {{"A.LZH", e2e::arc::lzh(parts)}};
  r.args = {"abc", "A.LZH", "-z", "-s"};
  std::string dir;
  e2e::Result got = e2e::run(r, &dir);
  EXPECT_EQ(got.status, 0) << e2e::show(got.err);
  for (const auto& m : members) EXPECT_EQ(slurp(dir + "/" + m[0]), m[1]) << m[0];
  fs::remove_all(dir);
}
}  // namespace

namespace {
// What -o prints (without x, LC_ALL=C) is, line for line, what x writes into the file: the
// file's own bytes with the new text spliced in, whatever the encoding.
TEST(ReplaceEncodings, PrintedLinesAreTheBytesWriteBackWrites) {
  const std::string text =
      "abc 〜‖−¢£¬ 日本\r\nfoo ファイル abc カナ\nabcabc かな\r\n全角ＡＢＣ abc";
  const struct {
    const char* code;
    std::string bom;
    std::string extra;  // what only this encoding holds: a character CP932 lacks, bad bytes
  } codes[] = {{"UTF-8", "", "𠮷 \xFF abc\n"},
               {"EUC-JP-MS", "", ""},
               {"ISO-2022-JP", "", ""},
               {"UTF-16LE", "\xFF\xFE", "𠮷 abc\n"},
               {"UTF-16BE", "\xFE\xFF", "𠮷 abc\n"}};
  const std::vector<std::vector<std::string>> specs = {
      {"-o/abc/漢字/"},           {"-o/abc//"},
      {"-o/\\(日\\)\\(本\\)/\\2\\1/"}, {"-o/ＡＢＣ/\\0/h"},
      {"-o/カナ/\\0/ﾋ"},          {"-o/abc/語/", "-o/語/ご/"},
      {"-o/abc/〜/"},
  };
  for (const auto& c : codes) {
    std::string extra;
    if (!c.extra.empty()) {
      // The bad byte stays as it is in UTF-8; the rest is text in the encoding.
      const std::string fine = c.extra.substr(0, c.extra.find('\xFF'));
      ASSERT_TRUE(e2e::iconv_text(c.code, "UTF-8", fine, extra));
      if (fine.size() != c.extra.size()) extra += c.extra.substr(fine.size());
    }
    std::string body;
    ASSERT_TRUE(e2e::iconv_text(c.code, "UTF-8", text, body)) << c.code;
    const std::string file = c.bom + extra + body;
    for (const auto& spec : specs) {
      SCOPED_TRACE(std::string(c.code) + " " + spec[0]);
      std::vector<std::string> print = {"*", "T.TXT", "-s"}, write = print;
      for (size_t i = 0; i < spec.size(); i++) {
        const bool last = i + 1 == spec.size();
        print.push_back(spec[i] + (last ? "a" : ""));
        write.push_back(spec[i] + (last ? "ax" : ""));
      }
      const e2e::Result printed = run_on(file, print);
      std::string after;
      const e2e::Result written = run_on(file, write, &after);
      EXPECT_EQ(printed.status, 0) << e2e::show(printed.err);
      EXPECT_EQ(written.status, 0) << e2e::show(written.err);
      EXPECT_NE(after, file);
      EXPECT_EQ(c.bom + printed.out, after);
      // In UTF-8 output the same characters, as the file spells them, each line ending in LF
      // (the last one too, as every found line in UTF-8 output).
      const std::string code = c.code;
      if (code.rfind("UTF-", 0) != 0) continue;
      const e2e::Result shown = run_on(file, print, nullptr, {{"LC_ALL", "C.UTF-8"}});
      std::string want = after.substr(c.bom.size());
      if (code != "UTF-8") {
        std::string own = want;
        ASSERT_TRUE(e2e::iconv_text("UTF-8", code.c_str(), own, want));
      }
      for (size_t at; (at = want.find("\r\n")) != std::string::npos;) want.erase(at, 1);
      if (!want.empty() && want.back() != '\n') want += '\n';
      EXPECT_EQ(shown.out, want);
    }
  }
}
}  // namespace

namespace {
// In UTF-8 output every line end is LF: the lines passed over between replaced ones, a block
// of them at a time, and the lines around a found one, whatever the file's encoding.
TEST(ReplaceEncodings, Utf8OutputEndsEveryLineOfABlockInLf) {
  const std::string text =
      "あい\r\nかき\r\nabc く\r\nさし\r\nすせ\nそ\r\nabc\r\nたち\r\nつ\r\nて\r\nと\r\nabc な\r\n";
  std::string want = text;
  for (size_t at; (at = want.find("\r\n")) != std::string::npos;) want.erase(at, 1);
  std::string replaced = want;
  for (size_t at; (at = replaced.find("abc")) != std::string::npos;) replaced.replace(at, 3, "X");
  const std::vector<std::pair<std::string, std::string>> locale = {{"LC_ALL", "C.UTF-8"}};
  const struct {
    const char* code;
    std::string bom;
  } codes[] = {{"UTF-8", ""}, {"UTF-16LE", "\xFF\xFE"}, {"SHIFT_JIS", ""}, {"EUC-JP", ""}};
  for (const auto& c : codes) {
    std::string body;
    ASSERT_TRUE(e2e::iconv_text(c.code, "UTF-8", text, body)) << c.code;
    const std::string file = c.bom + body;
    SCOPED_TRACE(c.code);
    EXPECT_EQ(run_on(file, {"abc", "T.TXT", "-s", "-o/abc/X/a"}, nullptr, locale).out, replaced);
    EXPECT_EQ(run_on(file, {"abc", "T.TXT", "-s", "--utf8", "-o/abc/X/a"}).out, replaced);
    EXPECT_EQ(run_on(file, {"abc", "T.TXT", "-s", "-k3"}, nullptr, locale).out, want);
    // The C locale keeps the file's own bytes.
    if (c.bom.empty()) {
      EXPECT_EQ(run_on(file, {"abc", "T.TXT", "-s", "-k3"}).out, body);
    }
  }
}
}  // namespace
