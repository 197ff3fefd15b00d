// The argument classifier and the option grammar: words in, settings and list entries out.
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "options_fixture.h"

namespace {
using opttest::args;
using opttest::items;
using opttest::trap_of;

// Drives setargs with command-line words and checks what comes out: fields of the global settings,
// entries of the word lists, console text, or the message of a raised trap. All of that state is
// global, so SetUp clears it before each test, and the table-driven tests clear it again before
// each row. Most tables pair words with expected results; the last test feeds generated words and
// checks only relations that must hold for whatever was parsed.
class OptionsParser : public ::testing::Test {
 protected:
  void SetUp() override { opttest::reset_state(); }
};

// A null format pointer becomes visible text, because building a std::string from null is
// undefined; an unset format then shows up as an ordinary mismatch.
std::string text(const char* p) { return p ? p : "(null)"; }

// Settings named as the tables below name them.
std::string field(const std::string& name) {
  const Settings& s = settings;
  // Built on the first call only. Each entry is a function that reads its setting when called, so
  // later rows see current values, not those of the first call.
  static const std::map<std::string, std::function<std::string()>> fields = {
      {"a", [&] { return std::to_string(s.fSubdirs); }},
      {"head", [&] { return std::to_string(s.fWordHead); }},
      {"tail", [&] { return std::to_string(s.fWordTail); }},
      {"c", [&] { return std::to_string(s.fCount); }},
      {"d", [&] { return std::to_string(s.fDateSel); }},
      {"from", [&] { return std::string(s.szDateFrom); }},
      {"to", [&] { return std::string(s.szDateTo); }},
      {"needdate", [&] { return std::to_string(s.fNeedDate); }},
      {"e", [&] { return std::to_string(s.fExclude); }},
      {"g", [&] { return std::to_string(s.fLineRange); }},
      {"first", [&] { return std::to_string(s.ulFirstLine); }},
      {"last", [&] { return std::to_string(s.ulLastLine); }},
      {"h", [&] { return std::to_string(s.fHead); }},
      {"hfrom", [&] { return std::to_string(s.ulHeadFrom); }},
      {"hto", [&] { return std::to_string(s.ulHeadTo); }},
      {"i", [&] { return std::to_string(s.fIgnoreCase); }},
      {"j", [&] { return std::to_string(s.fIgnoreWidth); }},
      {"fold", [&] { return std::to_string(s.fFold); }},
      {"k", [&] { return std::to_string(s.fContext); }},
      {"before", [&] { return std::to_string(s.iBefore); }},
      {"after", [&] { return std::to_string(s.iAfter); }},
      {"l", [&] { return std::to_string(s.fNamesOnly); }},
      {"l-", [&] { return std::to_string(s.fNamesNoMatch); }},
      {"m", [&] { return std::to_string(s.fHeader); }},
      {"mfmt", [&] { return text(s.pucHeaderFmt); }},
      {"n", [&] { return std::to_string(s.fPrefix); }},
      {"nfmt", [&] { return text(s.pucPrefixFmt); }},
      {"o", [&] { return std::to_string(s.fReplace); }},
      {"p", [&] { return std::to_string(s.fPatFiles); }},
      {"q", [&] { return std::to_string(s.fFixed); }},
      {"q-", [&] { return std::to_string(s.fNoBM); }},
      {"--", [&] { return std::to_string(s.fNoFast); }},
      {"r", [&] { return std::to_string(s.fNoLines); }},
      {"s", [&] { return std::to_string(s.fSilent); }},
      {"noconfirm", [&] { return std::to_string(s.fNoConfirm); }},
      {"messages", [&] { return std::to_string(s.fMessages); }},
      {"t", [&] { return std::to_string(s.fTail); }},
      {"itail", [&] { return std::to_string(s.iTail); }},
      {"tailq", [&] { return std::to_string(tail_queue.size); }},
      {"v", [&] { return std::to_string(s.fInvert); }},
      {"w", [&] { return std::to_string(s.fTee); }},
      {"x", [&] { return std::to_string(s.fExecute); }},
      {"cmd", [&] { return text(s.pucCommand); }},
      {"y", [&] { return std::to_string(s.fArcSearch); }},
      {"z", [&] { return std::to_string(s.fExtract); }},
      {"mark", [&] { return std::to_string(s.fMark); }},
      {"mbegin", [&] { return text(s.pucMarkBegin); }},
      {"mend", [&] { return text(s.pucMarkEnd); }},
      {"mlens", [&] { return std::to_string(s.iMarkBeginLen) + "," + std::to_string(s.iMarkEndLen); }},
      {"attr", [&] { return std::to_string(s.ucMarkAttr); }},
      {"colour", [&] { return std::to_string(s.fMarkColour); }},
      {"perfile", [&] { return std::to_string(s.iMaxPerFile); }},
      {"perpass", [&] { return std::to_string(s.iMaxPerPass); }},
      {"atleast", [&] { return std::to_string(s.fAtLeast); }},
      {"$", [&] { return std::to_string(s.fIgnoreTmp); }},
      {"*", [&] { return std::to_string(s.fDebug); }},
  };
  auto it = fields.find(name);
  // ADD_FAILURE records the failure but does not leave the function, so the return below has to
  // test for end() again before using the iterator.
  if (it == fields.end()) ADD_FAILURE() << "no field " << name;
  return it == fields.end() ? "" : it->second();
}

// One row: words go to a single setargs call in order, so later words can override earlier ones.
// Only the fields listed in expect are compared; side effects on other fields go unnoticed unless
// listed.
struct SettingCase {
  std::vector<std::string> words;
  std::vector<std::pair<std::string, std::string>> expect;
};

TEST_F(OptionsParser, OptionGrammar) {
  // A lone number means different things: -g100 sets the first line, while -h20 sets the last and
  // starts at 7. Reversed head bounds are swapped, so -h5-3 gives 3 to 5. The tail count is kept
  // in 16 bits: 65543 - 65536 = 7, with a queue one slot larger, 8. A per-pass limit caps the
  // per-file one, so -^5-3 gives 3 and 3 but -^2-3 stays 2 and 3. A second hyphen binds letters to
  // the option before it: -b-h restricts -b, while -bh also turns on -h.
  const SettingCase cases[] = {
      {{"-a"}, {{"a", "1"}}},
      {{"-A"}, {{"a", "1"}}},
      {{"－ａ"}, {{"a", "1"}}},
      {{"／Ａ"}, {{"a", "1"}}},
      {{"/i"}, {{"i", "1"}, {"fold", "1"}}},
      {{"-ain"}, {{"a", "1"}, {"i", "1"}, {"n", "1"}, {"nfmt", "n"}}},
      {{"-j"}, {{"j", "1"}, {"fold", "1"}, {"i", "0"}}},
      {{"-b"}, {{"head", "1"}, {"tail", "1"}}},
      {{"-b-h"}, {{"head", "1"}, {"tail", "0"}}},
      {{"-b-t"}, {{"head", "0"}, {"tail", "1"}}},
      {{"-b/HT"}, {{"head", "1"}, {"tail", "1"}}},
      {{"-b-"}, {{"head", "0"}, {"tail", "0"}}},
      {{"-bh"}, {{"head", "1"}, {"tail", "1"}, {"h", "1"}}},
      {{"-c"}, {{"c", "1"}}},
      {{"-d"}, {{"d", "1"}, {"needdate", "1"}, {"m", "1"}, {"mfmt", "fd"}, {"from", ""}}},
      {{"-d19950405"}, {{"from", "1995-04-05"}, {"to", ""}, {"m", "0"}}},
      {{"-d1995-1996n"}, {{"from", "1995"}, {"to", "1996"}, {"n", "1"}}},
      {{"-d19950405n"}, {{"from", "1995-04-05"}, {"n", "0"}}},
      {{"-d-19951231"}, {{"from", ""}, {"to", "1995-12-31"}}},
      {{"-d1995", "-d"}, {{"from", ""}, {"m", "1"}}},
      {{"-g"}, {{"g", "1"}, {"first", "1"}, {"last", "2147483647"}}},
      {{"-g100"}, {{"first", "100"}, {"last", "2147483647"}}},
      {{"-g-50"}, {{"first", "1"}, {"last", "50"}}},
      {{"-g５-９"}, {{"first", "5"}, {"last", "9"}}},
      {{"-g150000"}, {{"first", "150000"}, {"last", "2147483647"}}},
      {{"-g100000-100003"}, {{"first", "100000"}, {"last", "100003"}}},
      {{"-g-18446744073709551615"}, {{"first", "1"}, {"last", "18446744073709551615"}}},
      {{"-h"}, {{"h", "1"}, {"hfrom", "1"}, {"hto", "7"}}},
      {{"-h20"}, {{"hfrom", "7"}, {"hto", "20"}}},
      {{"-h-20"}, {{"hfrom", "1"}, {"hto", "20"}}},
      {{"-h5-3"}, {{"hfrom", "3"}, {"hto", "5"}}},
      {{"-h20", "-h"}, {{"hfrom", "1"}, {"hto", "7"}}},
      {{"-k"}, {{"k", "1"}, {"before", "1"}, {"after", "1"}, {"atleast", "1"}}},
      {{"-k3"}, {{"before", "3"}, {"after", "3"}}},
      {{"-k2-5"}, {{"before", "2"}, {"after", "5"}}},
      {{"-k-5"}, {{"before", "1"}, {"after", "5"}}},
      {{"-k0-0"}, {{"before", "0"}, {"after", "0"}, {"atleast", "1"}}},
      {{"-k2-3n"}, {{"before", "2"}, {"after", "3"}, {"n", "1"}}},
      {{"-l"}, {{"l", "1"}, {"l-", "0"}}},
      {{"-l-"}, {{"l", "0"}, {"l-", "1"}}},
      {{"-lc"}, {{"l", "1"}, {"c", "1"}}},
      {{"-m"}, {{"m", "1"}, {"mfmt", "fd"}, {"needdate", "1"}}},
      {{"-m-fn"}, {{"mfmt", "fn"}, {"needdate", "0"}}},
      {{"-m/FP"}, {{"mfmt", "fp"}}},
      {{"-n"}, {{"n", "1"}, {"nfmt", "n"}, {"needdate", "0"}}},
      {{"-n-fn"}, {{"nfmt", "fn"}}},
      {{"-n-dn"}, {{"nfmt", "dn"}, {"needdate", "1"}}},
      {{"-n-ＦＮ"}, {{"nfmt", "fn"}}},
      {{"-n-[Line ]n"}, {{"nfmt", "[Line ]n"}}},
      {{"-n-[行］n"}, {{"nfmt", "[行]n"}}},
      {{"-n-nx f"}, {{"nfmt", "nx"}}},
      {{"-q"}, {{"q", "1"}, {"q-", "0"}}},
      {{"-qn"}, {{"q", "1"}, {"n", "1"}}},
      {{"-q-n"}, {{"q", "0"}, {"q-", "1"}, {"n", "1"}}},
      {{"-r"}, {{"r", "1"}}},
      {{"-s"}, {{"s", "1"}, {"noconfirm", "1"}, {"messages", "0"}}},
      {{"-t"}, {{"t", "1"}, {"itail", "7"}, {"tailq", "8"}}},
      {{"-t0"}, {{"itail", "0"}, {"tailq", "1"}}},
      {{"-t3"}, {{"itail", "3"}, {"tailq", "4"}}},
      {{"-t65543"}, {{"itail", "7"}, {"tailq", "8"}}},
      {{"-v"}, {{"v", "1"}}},
      {{"-w"}, {{"w", "1"}}},
      {{"-xecho ^"}, {{"x", "1"}, {"z", "1"}, {"cmd", "echo ^"}}},
      {{"-y"}, {{"y", "1"}}},
      {{"-z"}, {{"z", "1"}, {"x", "0"}}},
      {{"-\\"}, {{"mark", "1"}, {"mbegin", "▼"}, {"mend", "▲"}, {"mlens", "2,2"}, {"attr", "201"}}},
      {{"-\\/[/]/r"}, {{"mbegin", "["}, {"mend", "]"}, {"mlens", "1,1"}, {"attr", "73"}, {"colour", "1"}}},
      {{"-\\/[/]/b"}, {{"attr", "41"}, {"colour", "1"}}},  // blue, not the yellow of 0xC9
      {{"-\\/[/]/B"}, {{"attr", "45"}}},
      {{"-\\/[/]/y"}, {{"attr", "201"}, {"colour", "1"}}},
      {{"-\\/[/]/x"}, {{"attr", "201"}, {"colour", "0"}}},
      {{"-\\/[/]/"}, {{"attr", "201"}, {"colour", "0"}}},
      {{"-\\//"}, {{"mbegin", ""}, {"mend", ""}, {"mlens", "0,0"}}},
      {{"-\\,<<,>>,W"}, {{"mbegin", "<<"}, {"mend", ">>"}, {"mlens", "2,2"}, {"attr", "237"}}},
      {{"-\\/★"}, {{"mbegin", "★"}, {"mend", ""}, {"mlens", "2,0"}}},
      {{"－￥/a/b/g"}, {{"mark", "1"}, {"mbegin", "a"}, {"mend", "b"}, {"attr", "137"}}},
      {{"-^5"}, {{"perfile", "5"}, {"perpass", "0"}, {"atleast", "1"}}},
      {{"-^5-3"}, {{"perfile", "3"}, {"perpass", "3"}}},
      {{"-^0-3"}, {{"perfile", "3"}, {"perpass", "3"}}},
      {{"-^2-3"}, {{"perfile", "2"}, {"perpass", "3"}}},
      {{"-^"}, {{"perfile", "0"}, {"atleast", "1"}}},
      {{"-^70000"}, {{"perfile", "70000"}, {"perpass", "0"}}},
      {{"-^0-4294967296"}, {{"perfile", "4294967296"}, {"perpass", "4294967296"}}},
      {{"-$"}, {{"$", "1"}}},
      {{"-*"}, {{"*", "1"}}},
      {{"--"}, {{"--", "1"}}},
      {{"-i", "-s", "-i"}, {{"i", "1"}, {"s", "1"}}},
  };
  for (const auto& c : cases) {
    // SetUp runs once for the whole test, so without this reset the settings of one row would leak
    // into the next.
    opttest::reset_state();
    std::string where;
    for (const auto& w : c.words) where += w + " ";
    std::string trap;
    // The trap is caught inside the captured body, so capture sees a normal return, and messages
    // such as the one of -$ stay out of the test log.
    opttest::capture([&] { trap = trap_of([&] { args(c.words); }); });
    EXPECT_EQ(trap, "") << where;
    // An expected value is compared as text, so numbers must be written exactly as std::to_string
    // prints them.
    for (const auto& [name, value] : c.expect) EXPECT_EQ(field(name), value) << where << name;
  }
}

TEST_F(OptionsParser, Lists) {
  opttest::capture([&] {
    // The first character classifies a word, in single-byte or full-width form. Pattern words keep
    // their lead character, archive words lose it, and # words end up in none of the lists. In
    // -ab!x&y the letters a and b act as switches and the rest, from the ! on, becomes a pattern.
    args({"a.txt", "!or", "＆and", "#note", "＃note", "^ARC.LZH", "＾B.LZH", "-eFoo.TXT", "-e",
          "-eＡア.TXT", "-f", "-flist", "-p", "-ppats", "-o/a/b/", "-ab!x&y", "sub/*.c", ""});
  });
  EXPECT_EQ(items(file_specs), (std::vector<std::string>{"a.txt", "sub/*.c", ""}));
  EXPECT_EQ(items(patterns), (std::vector<std::string>{"!or", "＆and", "!x&y"}));
  EXPECT_EQ(items(archive_list), (std::vector<std::string>{"ARC.LZH", "B.LZH"}));
  // Single-byte letters only are lowered: ア (0x83 0x41) keeps its trail byte.
  EXPECT_EQ(items(exclusions), (std::vector<std::string>{"foo.txt", "Ａア.txt"}));
  // A bare -e turns exclusion on but adds no entry, which is why three -e words gave two entries.
  // Bare -f and -p do add an empty entry, as the next checks show.
  EXPECT_EQ(settings.fExclude, 1);
  EXPECT_EQ(items(file_lists), (std::vector<std::string>{"", "list"}));
  EXPECT_EQ(items(pattern_files), (std::vector<std::string>{"", "pats"}));
  EXPECT_EQ(items(replacements), (std::vector<std::string>{"/a/b/"}));
  // Set by the switches in front of the pattern in -ab!x&y.
  EXPECT_EQ(settings.fSubdirs, 1);
  EXPECT_EQ(settings.fWordHead, 1);
}

TEST_F(OptionsParser, SetargsCountsSpecifications) {
  // Starts at a value no count can have, so a call that never assigns it is noticed.
  int n = -1;
  opttest::capture([&] {
    const char* words[] = {"a", "-i", "b", "!p", "c"};
    n = setargs(5, words);
  });
  // Of the five words only a, b and c are file specifications; the option and the pattern are not
  // counted.
  EXPECT_EQ(n, 3);
}

TEST_F(OptionsParser, Errors) {
  const struct {
    std::vector<std::string> words;
    // For a bad option the message quotes the word from the offending character on, so -z9 reports
    // 9. A % in the word must come out literally, not act as a format directive.
    // 18446744073709551616 is 2^64, one more than the largest bound -g accepts.
    std::string message;
  } cases[] = {
      {{"-z9"}, "オプション[9]を訂正して下さい"},
      {{"-ak%s"}, "オプション[%s]を訂正して下さい"},
      {{"-ab-x", "-i@x"}, "オプション[@x]を訂正して下さい"},
      {{"-漢字"}, "オプション[漢字]を訂正して下さい"},
      {{"-g18446744073709551616"}, "オプション[18446744073709551616]を訂正して下さい"},
      {{"-g1-99999999999999999999n"}, "オプション[99999999999999999999n]を訂正して下さい"},
      {{"-^1-18446744073709551620"}, "オプション[18446744073709551620]を訂正して下さい"},
      {{"-n-[abc"}, "見出しが長すぎます!"},
      {{"-m-" + std::string(128, 'f')}, "\nsetfmt : 長すぎます\n"},
      {{"-n-[" + std::string(127, 'x') + "]"}, "見出しが長すぎます!"},
      {{"-e" + std::string(82, 'x')}, "\nﾒﾓﾘが足りません\n"},
      // A file specification may be as long as a path of the system, not longer.
      {{std::string(kPathItem + 1, 'y')}, "\nﾒﾓﾘが足りません\n"},
      {{"-o" + std::string(258, 'o')}, "\nﾒﾓﾘが足りません\n"},
  };
  for (const auto& c : cases) {
    opttest::reset_state();
    std::string trap;
    opttest::capture([&] { trap = trap_of([&] { args(c.words); }); });
    // The whole message is compared, line ends included, so the traps that begin with a newline
    // must keep it.
    EXPECT_EQ(trap, c.message) << c.words[0];
  }
}

TEST_F(OptionsParser, FormatLimits) {
  // 127 characters fit; bracketed text may fill the buffer up to 128 bytes.
  std::string ok = "-m-" + std::string(126, 'f') + "p";
  EXPECT_EQ(trap_of([&] { args({ok}); }), "");
  // The strings handed to args were temporaries and are gone by now, so the settings must hold
  // their own copy of the format, not a pointer into the words.
  EXPECT_EQ(std::string(settings.pucHeaderFmt), std::string(126, 'f') + "p");
  // One bracket, 126 letters and the closing bracket make 128 bytes. One letter more is the row in
  // Errors that traps.
  EXPECT_EQ(trap_of([&] { args({"-n-[" + std::string(126, 'x') + "]"}); }), "");
  EXPECT_EQ(std::string(settings.pucPrefixFmt).size(), 128u);
}

TEST_F(OptionsParser, Getnum) {
  // Values wrap at 16 bits without an error: 70000 - 65536 = 4464, and 65536 gives 0. Full-width
  // digits count as digits.
  const struct {
    const char* text;
    bool ok;
    uint16_t value;
    const char* rest;
  } cases[] = {
      {"123x", true, 123, "x"}, {"x", false, 99, "x"},   {"", false, 99, ""},
      {"65535", true, 65535, ""}, {"65536", true, 0, ""}, {"70000-", true, 4464, "-"},
      {"１２ab", true, 12, "ab"}, {"0", true, 0, ""},
  };
  for (const auto& c : cases) {
    mbcursor cur;
    mbc_init(&cur, c.text);
    // A marker for "not written": when there is no digit, getnum must return false, leave this
    // value alone and not move the cursor.
    uint16_t v = 99;
    EXPECT_EQ(getnum(&cur, &v), c.ok) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
    // The cursor must stop on the first character that is no digit, since the option parser
    // carries on from there.
    EXPECT_STREQ(reinterpret_cast<const char*>(cur.cur), c.rest) << c.text;
  }
}

TEST_F(OptionsParser, PatternAnalysisFollowsFastSearchSwitches) {
  // The need for the regex engine is settled as the pattern word is read, so only switches placed
  // before it count: -q ahead of !a.*c gives false, but after it the result stays true.
  const struct {
    std::vector<std::string> words;
    bool regex;
  } cases[] = {
      {{"!abc"}, false},
      {{"!a.*c"}, true},
      {{"-q", "!a.*c"}, false},
      {{"-q-", "!a.*c"}, false},
      {{"--", "!a.*c"}, false},
      {{"!a.*c", "-q"}, true},
  };
  for (const auto& c : cases) {
    opttest::reset_state();
    opttest::capture([&] { args(c.words); });
    // The word count is part of the label because two rows start with the same pattern and differ
    // only in length.
    EXPECT_EQ(pattern_needs_regex(), c.regex) << c.words[0] << c.words.size();
    EXPECT_EQ(patterns.count, 1);
  }
}

TEST_F(OptionsParser, ConsoleMessages) {
  // After -s the notice of a bare -o disappears, yet the one of -* is still printed, so the two go
  // through different channels. Line ends are expected as CR LF.
  const struct {
    std::vector<std::string> words;
    std::string err;
  } cases[] = {
      {{"-$"}, "環境変数TMPを無視します!\r\n"},
      {{"-s", "-*"}, "ﾃﾞﾊﾞｯｸﾞﾓｰﾄﾞです!\r\n"},
      {{"--"}, "高速検索を禁止します!\r\n"},
      {{"-#hello world"}, "hello world\r\n"},
      {{"-o"}, "標準入力から置換ﾊﾟﾀｰﾝを読みます\r\n"},
      {{"-s", "-o"}, ""},
      {{"-x"}, "標準入力からｺﾏﾝﾄﾞを読込みます｡\r\n"},
  };
  for (const auto& c : cases) {
    opttest::reset_state();
    auto got = opttest::capture([&] { args(c.words); });
    EXPECT_EQ(got.err, c.err) << c.words.back();
    // Notices must not mix with search results, which go to standard output.
    EXPECT_EQ(got.out, "");
  }
}
}  // namespace

namespace {
// Random words of option characters and Shift-JIS fragments (lone lead bytes included) never
// crash the parser, and what it stores keeps its invariants.
TEST_F(OptionsParser, RandomWordsKeepInvariants) {
  // The hyphen is listed three times to make it likelier. %s and %n would do harm if a word were
  // ever used as a printf format, and the lone bytes may leave a double-byte character cut off at
  // the end of the word.
  static const char* const pieces[] = {
      "-", "/", "－", "!", "&", "#", ">", ">>", "^", "a", "b", "d", "e", "f", "g", "h", "k",
      "l", "m", "n", "q", "t", "\\", "z", "9", "0", "1", "５", "[", "]", "］", "\"", " ",
      "漢", "ｶﾞ", "\x81", "\xA0", "\xFD", "%s", "%n", "-", "-", "r", "s", "w", "y", "$", "*"};
  // Output words open their file where they stand: every one is kept in a scratch directory.
  auto entries = [](const std::string& d) {
    std::set<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(d)) names.insert(e.path().filename());
    return names;
  };
  // Taken before the change of directory below, as an absolute path, so the same directory can be
  // listed again at the end.
  const std::string here = std::filesystem::current_path();
  const std::set<std::string> before = entries(here);
  // Members are initialised in order, so the old directory is noted before the constructor moves
  // away. The destructor body runs before dir is destroyed: it takes output off any file a word
  // opened and leaves the directory first. An ASSERT that returns early also passes through here.
  struct InScratch {
    testutil::TempDir dir;
    std::string old = std::filesystem::current_path();
    InScratch() { std::filesystem::current_path(dir.path()); }
    ~InScratch() {
      host::use_stdout();
      std::filesystem::current_path(old);
    }
  } scratch;
  // A fixed seed yields the same words on every run, so a failing word can be reproduced.
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    // Bits 16 to 30 are used, giving 0 to 32767, because the low bits of such a generator repeat
    // after short periods.
    return (seed >> 16) & 0x7FFF;
  };
  for (int round = 0; round < 3000; round++) {
    opttest::reset_state();
    // About three words in four start as options; the rest begin with whatever piece comes first,
    // or stay empty.
    std::string word = next() % 4 ? "-" : "";
    int len = static_cast<int>(next() % 40);
    for (int i = 0; i < len; i++) word += pieces[next() % (sizeof pieces / sizeof pieces[0])];
    // Finds what follows the leading > signs. A slash there would name a path outside the scratch
    // directory, so a dot goes in front: >/a becomes >./a. For a word that is empty or all > signs
    // the result is npos, which fails the size test, and nothing is inserted.
    size_t name = word.find_first_not_of('>');
    if (name > 0 && name < word.size() && (word[name] == '/' || word[name] == '\\'))
      word.insert(name, ".");
    std::string trap;
    // A trap is an acceptable outcome here, so its message is kept but not compared.
    opttest::capture([&] { trap = trap_of([&] { args({word}); }); });
    const Settings& s = settings;
    // Ten characters is the length of a full date such as 1995-04-05.
    ASSERT_LE(std::strlen(s.szDateFrom), 10u) << word;
    ASSERT_LE(std::strlen(s.szDateTo), 10u) << word;
    // The stored lengths must agree with the strings even when no mark option was given or a trap
    // cut the word short.
    ASSERT_EQ(s.iMarkBeginLen, std::strlen(s.pucMarkBegin)) << word;
    ASSERT_EQ(s.iMarkEndLen, std::strlen(s.pucMarkEnd)) << word;
    // The pointer may be null when no prefix format was set; otherwise the 128-byte limit of
    // FormatLimits applies.
    if (s.pucPrefixFmt) {
      ASSERT_LE(std::strlen(s.pucPrefixFmt), 128u) << word;
    }
    if (s.pucHeaderFmt) {
      ASSERT_LE(std::strlen(s.pucHeaderFmt), 128u) << word;
    }
    // The queue has one slot more than the tail has lines. The check is limited to words processed
    // to their end, since a trap can stop the parser part-way.
    if (s.fTail && trap.empty()) {
      ASSERT_EQ(tail_queue.size, s.iTail + 1u) << word;
    }
    // Holds for reversed bounds too, because they are swapped as in -h5-3.
    ASSERT_LE(s.ulHeadFrom, s.ulHeadTo) << word;
  }
  // Shows that some words really opened files; otherwise the next check would prove nothing.
  EXPECT_FALSE(entries(scratch.dir.path()).empty());  // output words were among them
  EXPECT_EQ(entries(here), before);
}
}  // namespace
