// Header and prefix formats, the line-number item and the plain found line, as bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "input/input.h"
#include "output/output.h"
#include "pattern/fixed.h"
#include "pattern/match.h"
#include "run/search.h"
#include "support/console.h"
#include "support/settings.h"
#include "support/trap.h"
#include "testutil.h"

using testutil::inp;
using testutil::cnt;
using testutil::prn;

namespace {
using testutil::capture;
using testutil::trapped;

// The input of the line the printer was handed.
void set_file(const char* name, const char* date) {
  std::strcpy(inp().name, name);
  std::strcpy(inp().date, date);
  Found f{};
  f.input = &inp();
  set_found(prn(), f);
}

struct Reset {
  Reset() {
    settings = Settings{};
    run_state = RunState{};
    console_mode = false;
    prn() = Printer{};
    set_file("", "");
  }
  ~Reset() { settings = Settings{}; }
};

TEST(OutputFormat, Items) {
  struct Case {
    const char* fmt;
    LineNo start, end;
    const char* name;
    const char* date;
    std::string out;
  } cases[] = {
      {"n", 7, 7, "", "", "   7: "},
      {"n", 4294967301u, 4294967301u, "", "", "4294967301: "},  // past 32 bits, shown whole
      {"n", 4294967290u, 4294967301u, "", "", "4294967290:-4294967301: "},
      {"n", 12345, 12345, "", "", "12345: "},
      {"n", 0, 0, "", "", "   0: "},
      {"n", 4294967295u, 4294967295u, "", "", "4294967295: "},
      {"n", 10, 14, "", "", "10:-14: "},
      {"fn", 7, 7, "FOO.TXT", "", "FOO.TXT    7: "},
      {"d", 1, 1, "", "1995-04-05  9:03:06", "1995-04-05  9:03:06 "},
      {"fd", 1, 1, "", "", "  "},
      {"n[\\t]", 7, 7, "", "", "   7: \t"},
      {"[>]", 1, 1, "", "", ">"},
      {"r", 1, 1, "", "", "\r\n"},
      {"[a\\rb]", 1, 1, "", "", "a\r\nb"},
      {"[\\s\\S\\t\\T]", 1, 1, "", "", "  \t\t"},
      {"[\\x41\\X4a\\x7e]", 1, 1, "", "", "AJ~"},
      {"[\\x３４２]", 1, 1, "", "", "B"},      // full-width digits, low 8 bits of 0x342
      {"[\\x2041]", 1, 1, "", "", "A"},       // four digits at most, low 8 bits
      {"[\\x414]", 1, 1, "", "", "\x14"},     // 0x414, then "]"
      {"[\\x41g]", 1, 1, "", "", "Ag"},       // a non-digit ends the number
      {"[\\x\x85\x50]", 1, 1, "", "", std::string("\0\x85\x50", 3)},  // as patterns: no row-0x85 digits
      {"[a\\x0b]", 1, 1, "", "", std::string("a\x0b")},
      {"[\\xg]", 1, 1, "", "", std::string("\0g", 2)},  // no digit is the byte 0
      {"[\\\\]", 1, 1, "", "", "\\"},
      {"[a\\]n", 1, 1, "", "", "a]n"},        // an escaped "]" makes the rest text
      {"[ab\\", 1, 1, "", "", "ab"},          // a backslash at the end ends the format
      {"[ab", 1, 1, "", "", "ab"},
      {"[表]n", 3, 3, "", "", "表   3: "},   // 0x95 0x5C: the trail byte is no escape
      {"[\\表]", 1, 1, "", "", "表"},
      {"[ゾ]", 1, 1, "", "", "ゾ"},           // trail byte 0x5D is no "]"
      {"[\x82", 1, 1, "", "", "\x82"},       // a lead byte before the terminator
      {"f[:]n[ ]", 2, 9, "a.c", "", "a.c :2:-9:  "},
      {"", 1, 1, "x", "y", ""},
  };
  for (const Case& c : cases) {
    Reset r;
    set_file(c.name, c.date);
    prn().ulStartLnno = c.start;
    prn().ulEndLnno = c.end;
    auto got = capture([&] { outfmt(prn(), c.fmt, "x\n", 2); });
    EXPECT_EQ(got.out, c.out) << c.fmt;
    EXPECT_EQ(got.err, "") << c.fmt;
  }
}

// With -w every item is copied to the console, some in a form of their own.
TEST(OutputFormat, ConsoleCopy) {
  struct Case {
    const char* fmt;
    uint32_t start, end;
    std::string out, err;
  } cases[] = {
      {"n", 7, 7, "   7: ", "   7: "},
      {"n", 10, 14, "10:-14: ", "10-14: "},
      {"d", 1, 1, "1995-04-05 12:00:00 ", " 1995-04-05 12:00:00 "},
      {"f", 1, 1, "A.TXT ", "A.TXT "},
      {"r", 1, 1, "\r\n", "\r\n"},
      {"[a\\rb]", 1, 1, "a\r\nb", "a\r\nb"},
  };
  for (const Case& c : cases) {
    Reset r;
    settings.fTee = 1;
    run_state.tee = settings.fTee != 0;
    set_file("A.TXT", "1995-04-05 12:00:00");
    prn().ulStartLnno = c.start;
    prn().ulEndLnno = c.end;
    auto got = capture([&] { outfmt(prn(), c.fmt, "x\n", 2); });
    EXPECT_EQ(got.out, c.out) << c.fmt;
    EXPECT_EQ(got.err, c.err) << c.fmt;
  }
}

TEST(OutputFormat, Errors) {
  Reset r;
  std::string msg;
  auto got = capture([&] { trapped([] { outfmt(prn(), "nz", "x\n", 2); }, &msg); });
  EXPECT_EQ(msg, "outfmt:wrong puc_format");
  prn().ulStartLnno = 5;
  prn().ulEndLnno = 4;
  msg.clear();
  capture([&] { trapped([] { outlineno(prn()); }, &msg); });
  EXPECT_EQ(msg, "outlineno:ulStartLnno>ulEndLnno");
  msg.clear();
  capture([&] { trapped([] { outfmt(prn(), "n", "x\n", 2); }, &msg); });
  EXPECT_EQ(msg, "outlineno:ulStartLnno>ulEndLnno");
}

TEST(OutputFormat, HeaderAndPrefix) {
  struct Case {
    const char* header;
    const char* name;
    const char* date;
    int tee;
    std::string out, err;
  } cases[] = {
      {"fd", "", "", 0, "  \r\n", ""},
      {"fd", "B.TXT", "1995-04-05  9:03:06", 0, "B.TXT 1995-04-05  9:03:06 \r\n", ""},
      {"f", "B.TXT", "", 1, "B.TXT \r\n", "B.TXT \r\n"},
  };
  for (const Case& c : cases) {
    Reset r;
    settings.pucHeaderFmt = c.header;
    settings.fTee = c.tee;
    run_state.tee = settings.fTee != 0;
    set_file(c.name, c.date);
    auto got = capture([] { outheader(prn(), "x\n", 2); });
    EXPECT_EQ(got.out, c.out) << c.header;
    EXPECT_EQ(got.err, c.err) << c.header;
  }
}

// Found lines without marks: the line as read, line end included; outline gives the prefix.
TEST(OutputLine, PlainLines) {
  struct Case {
    const char* prefix;  // nullptr: no -n
    int tee, invert, mark;
    LineNo L;
    std::string line, out, err;
  } cases[] = {
      {"n", 0, 0, 0, 4294967301u, "x\n", "4294967301: x\n", ""},
      {nullptr, 0, 0, 0, 3, "abc\n", "abc\n", ""},
      {nullptr, 0, 0, 0, 3, "abc\r\n", "abc\r\n", ""},
      {nullptr, 0, 0, 0, 3, "no end", "no end", ""},
      {"n", 0, 0, 0, 7, "x\n", "   7: x\n", ""},
      {"n", 1, 0, 0, 7, "x\n", "   7: x\n", "   7: x\n"},
      {nullptr, 1, 0, 0, 1, "x\n", "x\n", "x\n"},
      {nullptr, 0, 1, 1, 1, "abcdef\n", "abcdef\n", ""},  // -v prints unmarked
  };
  for (const Case& c : cases) {
    Reset r;
    settings.fPrefix = c.prefix != nullptr;
    settings.pucPrefixFmt = c.prefix;
    settings.fTee = c.tee;
    run_state.tee = settings.fTee != 0;
    settings.fInvert = c.invert;
    settings.fMark = c.mark;
    std::string buf = c.line;
    LineNo next = 0;
    auto got = capture([&] { next = outline(prn(), c.L, buf.data(), static_cast<unsigned>(buf.size())); });
    EXPECT_EQ(next, c.L);
    EXPECT_EQ(got.out, c.out) << c.line;
    EXPECT_EQ(got.err, c.err) << c.line;
  }
}

// A context block never starts at or before the end of the last one in the same input; the
// reset at the start of an input forgets it, so a lower line number prints again.
TEST(OutputLine, ResetForgetsTheLastBlock) {
  Reset r;
  settings.fContext = 1;
  settings.iBefore = settings.iAfter = 0;
  settings.fPrefix = 1;
  settings.pucPrefixFmt = "n";
  std::string a = "a\n", b = "b\n";
  std::string msg;
  auto got = capture([&] {
    outline_reset(prn());
    EXPECT_EQ(outline(prn(), 5, a.data(), 2), 5u);
    outline_reset(prn());
    EXPECT_EQ(outline(prn(), 3, b.data(), 2), 3u);
    trapped([&] { outline(prn(), 2, b.data(), 2); }, &msg);
  });
  EXPECT_EQ(got.out, "   5: a\n   3: b\n");
  EXPECT_EQ(msg, "outlineno:ulStartLnno>ulEndLnno");
}

// Each search prints through its own record: the before-context waiting in one, and where
// its last block ended, are nothing to the other.
TEST(OutputLine, EachSearchPrintsThroughItsOwnRecord) {
  Reset r;
  settings.fContext = 1;
  settings.iBefore = 1;
  settings.iAfter = 0;
  settings.fPrefix = 1;
  settings.pucPrefixFmt = "n";
  auto a = std::make_unique<Search>(), b = std::make_unique<Search>();
  auto line = [](Search& s, const std::string& text, LineNo L) {
    return Found{text.data(), static_cast<unsigned>(text.size()), L, nullptr, &s.matcher,
                 &s.reader, &s.input, &s.printer};
  };
  const std::string a3 = "a3\n", a4 = "a4\n", a9 = "a9\n", b2 = "b2\n", b5 = "b5\n";
  auto got = capture([&] {
    print_sink.input_start(line(*a, "", 0));
    print_sink.input_start(line(*b, "", 0));
    print_sink.context(ContextLine{ContextKind::before, a3.data(), 3, &a->printer});
    print_sink.accepted(line(*b, b2, 2));
    print_sink.accepted(line(*a, a4, 4));
    // b's block ended at 2, a's at 4: b's next block starts at 4, a's at 8.
    print_sink.accepted(line(*b, b5, 5));
    print_sink.accepted(line(*a, a9, 9));
  });
  EXPECT_EQ(got.out, "1:-2: b2\n3:-4: a3\na4\n4:-5: b5\n8:-9: a9\n");
}

// Takes two clock times in seconds. The first row is 39610 - 36050 = 3560 seconds, or 59 minutes
// 20. An end below the start means midnight was passed, so a day is added: 15 - 86370 + 86400 =
// 45. Zero hours and minutes are left out, but seconds stay even when 0.
TEST(Console, ElapsedText) {
  struct Case {
    int start, end;
    const char* text;
  } cases[] = {
      {10 * 3600 + 50, 11 * 3600 + 10, "\t作業時間：59分20秒\n"},
      {100, 103, "\t作業時間：3秒\n"},
      {23 * 3600 + 59 * 60 + 30, 15, "\t作業時間：45秒\n"},
      {0, 3600 + 5 * 60 + 20, "\t作業時間：1時間5分20秒\n"},
      {0, 2 * 3600, "\t作業時間：2時間0秒\n"},
      {5, 5, "\t作業時間：0秒\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(elapsed_text(c.start, c.end), c.text);
}

// All of this text belongs on the console side, so got.out stays empty. Clearing fMessages
// silences msg_printf but not err_printf. Both turn \n into CR LF, while con_puts passes it on as
// it is. A two-byte character goes out high byte first: 0x8ABF becomes 8A BF.
TEST(Console, Channels) {
  struct Case {
    int messages;
    void (*body)();
    std::string err;
  } cases[] = {
      {1, [] { msg_printf("%s : %d\n", "a.txt", 3); }, "a.txt : 3\r\n"},
      {0, [] { msg_printf("%s : %d\n", "a.txt", 3); }, ""},
      {0, [] { err_printf("x%sy\n", "漢"); }, "x漢y\r\n"},
      {1, [] { con_putmb(0x8ABF); con_putmb('a'); con_putmb(0xB6DE); }, "\x8A\xBF" "a\xB6\xDE"},
      {1, [] { static const mbchar s[] = {0x82A0, 'b', 0}; con_putmbs(s); }, "\x82\xA0" "b"},
      {1, [] { con_puts("ab\n"); con_crlf(); con_beep(); con_putc(0x1b); }, "ab\n\r\n\x07\x1b"},
  };
  for (const Case& c : cases) {
    Reset r;
    settings.fMessages = c.messages;
    auto got = capture(c.body);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, c.err);
  }
  // A message longer than any fixed buffer comes out whole.
  Reset r;
  std::string long_name(3000, 'n');
  auto got = capture([&] { msg_printf("%s : x\n", long_name.c_str()); });
  EXPECT_EQ(got.err, long_name + " : x\r\n");
}
}  // namespace

namespace {
// A line printed with the match the engine reported, in either mode.
TEST(OutputLine, Marks) {
  struct Case {
    const char* note;
    bool byte_mode;
    int fold_width, tee, console;
    const char* begin;  // nullptr: the default marks
    std::string line;
    unsigned s, e;
    std::string out, err;
  } cases[] = {
      {"default marks", true, 0, 0, 0, nullptr, "abcdef\n", 2, 4, "ab▼cd▲ef\n", ""},
      {"at the start", true, 0, 0, 0, nullptr, "abcdef\n", 0, 1, "▼a▲bcdef\n", ""},
      {"taking the line end", true, 0, 0, 0, nullptr, "ab\r\n", 2, 4, "ab▼\r\n▲", ""},
      {"-j maps back", true, 1, 0, 0, nullptr, "ＡＢcd\n", 1, 3, "Ａ▼Ｂc▲d\n", ""},
      {"own marks", true, 0, 0, 0, "<", "abcdef\n", 2, 4, "ab<cd>ef\n", ""},
      {"-w copy", true, 0, 1, 0, nullptr, "abcdef\n", 2, 4, "ab▼cd▲ef\n", "ab▼cd▲ef\n"},
      {"console mode", true, 0, 0, 1, nullptr, "abcdef\n", 2, 4, "ab▼cd▲ef\n", ""},
      {"character mode", false, 0, 0, 0, nullptr, "aｶﾞ漢b\n", 1, 3, "a▼ｶﾞ漢▲b\n", ""},
      {"stale range", true, 0, 0, 0, nullptr, "ab\n", 7, 9, "ab\n▼▲", ""},
  };
  for (const Case& c : cases) {
    Reset r;
    settings.fMark = 1;
    settings.fIgnoreWidth = c.fold_width;
    settings.fTee = c.tee;
    run_state.tee = settings.fTee != 0;
    console_mode = c.console;
    if (c.begin) {
      settings.pucMarkBegin = "<";
      settings.pucMarkEnd = ">";
      settings.iMarkBeginLen = settings.iMarkEndLen = 1;
    }
    std::string buf = c.line;
    // The printer prints the bytes it is handed, never the reader's own line.
    std::string other = "reader's line\n";
    testutil::rd().cur_line = other.data();
    testutil::rd().cur_len = static_cast<unsigned>(other.size());
    set_found_match(prn(), MatchPlace{c.byte_mode != 0, c.s, c.e});
    auto got = capture([&] { putline(prn(), buf.data(), static_cast<unsigned>(buf.size())); });
    EXPECT_EQ(got.out, c.out) << c.note;
    EXPECT_EQ(got.err, c.err) << c.note;
    console_mode = false;
  }
  set_found_match(prn(), MatchPlace{});
}

TEST(OutputFormat, MatchAndPatternItems) {
  patnode main_pat{}, or_pat{}, and_pat{};
  main_pat.source = "cd";
  or_pat.source = "xy";
  and_pat.source = "ab";
  or_pat.next = &main_pat;
  struct Case {
    const char* fmt;
    int and_marked, or_marked, main_marked, tee;
    std::string out, err;
    int main_after;  // the main pattern's mark after the echo
  } cases[] = {
      {"s", 0, 0, 0, 0, "cd ", "", 0},
      {"[>]s", 0, 0, 0, 1, ">cd ", ">cd ", 0},
      {"p", 0, 0, 1, 0, "cd ", "", 0},
      {"p", 0, 1, 1, 0, "xy ", "", 1},  // only the first marked node of a list
      {"p", 1, 0, 1, 1, "abcd ", "abcd ", 0},
      {"p", 0, 0, 0, 0, " ", "", 0},
  };
  std::string buf = "abcdef\n";
  for (const Case& c : cases) {
    Reset r;
    settings.fTee = c.tee;
    run_state.tee = settings.fTee != 0;
    // The marks the search left in its matcher, which the printer is handed with the line.
    Matcher m;
    for (auto [marked, node] : {std::pair{c.and_marked, &and_pat}, {c.or_marked, &or_pat},
                                {c.main_marked, &main_pat}})
      if (marked) m.result.marked.push_back(node);
    Found f{};
    f.matcher = &m;
    set_found(prn(), f);
    set_found_match(prn(), MatchPlace{true, 2, 4});
    and_list = &and_pat;
    or_list = &or_pat;
    auto got = capture([&] { outfmt(prn(), c.fmt, buf.data(), static_cast<unsigned>(buf.size())); });
    EXPECT_EQ(got.out, c.out) << c.fmt;
    EXPECT_EQ(got.err, c.err) << c.fmt;
    EXPECT_EQ(is_marked(m.result, &main_pat), c.main_after != 0) << c.fmt;
    EXPECT_FALSE(is_marked(m.result, &and_pat)) << c.fmt;
    set_found(prn(), Found{});
  }
  Reset r;
  settings.fReplace = 1;
  std::string msg;
  capture([&] { trapped([] { outfmt(prn(), "p", "x\n", 2); }, &msg); });
  EXPECT_EQ(msg, "置換中はもとのﾊﾟﾀｰﾝを出力できません！");
  and_list = or_list = nullptr;
  set_found_match(prn(), MatchPlace{});
}
}  // namespace
