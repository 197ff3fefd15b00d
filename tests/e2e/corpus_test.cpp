// Counts of matching lines on the real corpora agree with ripgrep's Shift-JIS mode wherever
// both tools mean the same thing by a pattern. Needs ../shared/corpus; skipped without it.
#include <cstdio>
#include <filesystem>
#include <string>

#include "harness.h"

namespace {

std::string rg_count(const std::string& pattern, const std::string& file, bool ignore_case) {
  std::string cmd = "rg -E shift_jis -c --no-config ";
  if (ignore_case) cmd += "-i ";
  cmd += "-e '" + pattern + "' '" + file + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "popen failed";
  std::string out;
  char buf[256];
  while (fgets(buf, sizeof buf, p)) out += buf;
  int st = pclose(p);
  if (WEXITSTATUS(st) == 1 && out.empty()) return "0";  // rg: no match
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST(Corpus, CountsAgreeWithRipgrep) {
  std::string shared = e2e::shared_dir();
  if (shared.empty() || !std::filesystem::exists(shared + "/corpus/manja.sjis.txt"))
    GTEST_SKIP() << "the shared corpus is not here";
  ASSERT_EQ(std::system("command -v rg >/dev/null"), 0) << "ripgrep is needed (scripts/deps)";

  struct {
    const char* vorle;  // pattern as vorle reads it (UTF-8 here, Shift-JIS when run)
    const char* rg;     // the same condition for ripgrep
    bool ignore_case;
  } cases[] = {
      {"検索", "検索", false},
      {"ファイル", "ファイル", false},
      {"ﾌｧｲﾙ", "ﾌｧｲﾙ", false},
      {"表示", "表示", false},  // trail byte 0x5C
      {"ソース", "ソース", false},
      {"the", "the", false},
      {"linux", "linux", true},
      {"[０-９][０-９]*", "[０-９]", false},
      {"[あ-ん][ァ-ヶ]", "[あ-ん][ァ-ヶ]", false},
      {"^\\.SH", "^\\.SH", false},
      {"名.詞", "名.詞", false},
      {"(n)", "\\(n\\)", false},
      {"設定ファイル.*を", "設定ファイル.*を", false},
  };
  for (const char* name : {"manja.sjis.txt", "edict.sjis.txt"}) {
    std::string file = shared + "/corpus/" + name;
    for (auto& c : cases) {
      e2e::Run r;
      // A word beginning with "/" is an option: absolute paths are written with "\".
      std::string dos_path = file;
      for (char& ch : dos_path)
        if (ch == '/') ch = '\\';
      r.args = {e2e::sj(c.vorle), dos_path, "-c", "-r", "-s"};  // -r: counts only
      if (c.ignore_case) r.args.push_back("-i");
      e2e::Result got = e2e::run(r);
      std::string count = got.out;
      while (!count.empty() && (count.back() == '\n' || count.back() == '\r')) count.pop_back();
      EXPECT_EQ(got.status, 0) << name << " " << c.vorle << ": " << e2e::show(got.err);
      EXPECT_EQ(count, rg_count(c.rg, file, c.ignore_case)) << name << " pattern " << c.vorle;
    }
  }
}

// A literal replacement on the lines' own bytes (the raw mode) against the general way, which
// -q- takes: the same output, messages and count, byte for byte, on the corpora's first 2 MB
// in Shift-JIS and in UTF-8, with and without the a switch, under the C and a UTF-8 locale.
// (The corpora hold no NUL, past which -q-'s own test of a line would not look.)
TEST(Corpus, LiteralReplacementsMatchTheGeneralWay) {
  std::string shared = e2e::shared_dir();
  if (shared.empty() || !std::filesystem::exists(shared + "/corpus/manja.sjis.txt"))
    GTEST_SKIP() << "the shared corpus is not here";
  const char* literals[] = {"ファイル", "の", "ー", "ｶ", "ﾞ", "a", "file", "〜", "＝", "・", "\\"};
  int compared = 0;
  for (const char* name : {"manja.sjis.txt", "edict.sjis.txt"}) {
    std::string sjis = e2e::slurp(shared + "/corpus/" + name).substr(0, 2 << 20);
    sjis.erase(sjis.rfind('\n') + 1);
    std::string utf8;
    ASSERT_TRUE(e2e::iconv_text("UTF-8", "CP932", sjis, utf8) ||
                e2e::iconv_text("UTF-8//IGNORE", "CP932", sjis, utf8));
    for (const std::string* text : {&sjis, &utf8}) {
      // Under a UTF-8 locale the words are typed in UTF-8 and the lines go out in UTF-8.
      for (const bool utf8_locale : {false, true}) {
        auto word = [utf8_locale](const std::string& w) { return utf8_locale ? w : e2e::sj(w); };
        for (const char* lit : literals) {
          for (const char* letters : {"", "a", "o"}) {
            const std::string spec = "-o/" + std::string(lit) + "/<>/" + letters;
            SCOPED_TRACE(std::string(name) + (text == &sjis ? " sjis " : " utf8 ") +
                         (utf8_locale ? "C.UTF-8 " : "C ") + spec);
            e2e::Run r;
            r.files = {{"T.TXT", *text}};
            if (utf8_locale) r.env = {{"LC_ALL", "C.UTF-8"}};
            r.args = {word(lit), "T.TXT", "-s", word(spec)};
            const e2e::Result raw = e2e::run(r);
            r.args = {word(lit), "T.TXT", "-s", "-q-", word(spec)};
            const e2e::Result general = e2e::run(r);
            EXPECT_EQ(raw.status, general.status);
            EXPECT_TRUE(raw.out == general.out) << raw.out.size() << " " << general.out.size();
            EXPECT_EQ(e2e::mask(raw.err), e2e::mask(general.err));
            compared += !raw.out.empty();
          }
        }
      }
    }
  }
  EXPECT_GT(compared, 200);
}

}  // namespace
