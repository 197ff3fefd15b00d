// Double-byte boundaries, folding and marks, checked alike in byte mode, with the program
// matcher (-q-) and with the character-mode fixed search (--): the three must agree.
#include <string>
#include <vector>

#include "harness.h"

namespace {
using e2e::Case;
using e2e::sj;

struct Row {
  const char* name;
  std::vector<std::string> args;  // pattern and options; the file is F.TXT
  std::string file;               // bytes of F.TXT
  std::string out;                // with -s and -\ .
};

TEST(SearchModes, BoundariesFoldingAndMarksAgreeInEveryMode) {
  const Row rows[] = {
      {"a trail byte is not a letter", {"A"}, sj("ア\nｃA\n"), "ｃ▼A▲\n"},
      {"a double-byte pattern never starts on a trail byte", {"ア"}, sj("ｃA\nア\n"),
       "▼ア▲\n"},
      {"a 0x5C trail byte is not a backslash", {"\\\\"}, sj("表\nソ\na\\b\n"), "a▼\\▲b\n"},
      {"-i folds no trail byte", {"a", "-i"}, sj("ア\nxA\n"), "x▼A▲\n"},
      {"-i alone keeps full width apart", {"ａｂｃ", "-i"}, sj("ＡＢＣ\nABC\n"), "▼ＡＢＣ▲\n"},
      {"-i alone: half width matches half width", {"abc", "-i"}, sj("ＡＢＣ\nABC\n"),
       "▼ABC▲\n"},
      {"-i -j folds to half-width small letters", {"abc", "-i", "-j"}, sj("xＡＢＣy\nAbC\n"),
       "x▼ＡＢＣ▲y\n▼AbC▲\n"},
      {"-j marks behind a shorter folded prefix", {"C", "-j"}, sj("ＡＢＣ\n"), "ＡＢ▼Ｃ▲\n"},
      {"a last line without an end gets CR LF", {"bc"}, "abc", "a▼bc▲\r\n"},
      {"-b: kanji then hiragana is a boundary", {"漢字", "-b"}, sj("漢字です\n漢字漢字\n"),
       "▼漢字▲です\n"},
  };
  const std::vector<std::vector<std::string>> modes = {{}, {"-q-"}, {"--"}};
  std::vector<Case> cases;
  for (const Row& r : rows)
    for (const auto& mode : modes) {
      Case c{.name = r.name, .args = r.args, .out = r.out, .err = ""};
      c.args.insert(c.args.begin() + 1, "F.TXT");
      c.args.push_back("-s");
      c.args.push_back("-\\");
      for (const auto& m : mode) c.args.push_back(m);
      if (!mode.empty() && mode[0] == "--") c.err = "高速検索を禁止します!\r\n";
      c.files = {{"F.TXT", r.file}};
      cases.push_back(c);
    }
  e2e::check_cases(cases);
}
}  // namespace
