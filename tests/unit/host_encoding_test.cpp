// The Shift-JIS / UTF-8 bridge: whole-text conversions, the terminal converter, and the
// conversion of arguments and environment values by locale.
#include <gtest/gtest.h>

#include <vector>

#include "host/host.h"
#include "host/internal.h"
#include "host_testutil.h"

using hosttest::u8;

namespace {

TEST(HostEncoding, Utf8Validity) {
  struct Case {
    const char* bytes;
    bool valid;
  } cases[] = {
      {"plain ascii", true},
      {u8(u8"漢字かな"), true},
      {"\xC3\xA9", true},
      {"\xF0\x9F\x98\x80", true},
      {"\xC0\xAF", false},          // overlong "/"
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xE6\xBC", false},          // cut short
      {"\x8A\xBF", false},          // Shift-JIS bytes
  };
  for (const Case& c : cases)
    EXPECT_EQ(host::detail::utf8_valid(c.bytes, strlen(c.bytes)), c.valid) << c.bytes;
}

TEST(HostEncoding, WholeTextConversions) {
  struct Case {
    const char* utf8;
    const char* sjis;  // nullptr: does not convert
  } cases[] = {
      {u8(u8"漢字"), "漢字"},
      {u8(u8"ｱｲｳ"), "\xB1\xB2\xB3"},
      {u8(u8"表示"), "\x95\x5C\x8E\xA6"},
      {u8(u8"a～b"), "a\x81\x60" "b"},
      {u8(u8"😀"), nullptr},
      {"\x8A\xBF", nullptr},
  };
  for (const Case& c : cases) {
    auto s = host::detail::utf8_to_cp932(c.utf8);
    if (!c.sjis) {
      EXPECT_FALSE(s.has_value()) << c.utf8;
      continue;
    }
    ASSERT_TRUE(s.has_value()) << c.utf8;
    EXPECT_EQ(*s, c.sjis);
    auto back = host::detail::cp932_to_utf8(*s);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, c.utf8);
  }
  EXPECT_FALSE(host::detail::cp932_to_utf8("\x85\x40").has_value());  // unassigned pair
}

TEST(HostEncoding, TerminalConverter) {
  struct Case {
    std::vector<std::string> chunks;
    std::string expect;
  } cases[] = {
      {{"abc\r\n"}, "abc\r\n"},
      {{"\x82\xA0"}, u8(u8"あ")},
      {{"\x82", "\xA0"}, u8(u8"あ")},                        // pair split between writes
      {{"x\x95", "\x5C" "y"}, u8(u8"x表y")},                  // trail byte is a backslash
      {{"\xB1\xDE"}, u8(u8"ｱﾞ")},
      {{"\x81\n"}, "\x81\n"},                                 // lead byte without a trail
      {{"\x81", "\n"}, "\x81\n"},
      {{"\x85\x40" "a"}, "\x85\x40" "a"},                     // not CP932: unchanged
      {{"\x82\xA0\x85\x40\x82\xA2"}, u8(u8"あ") + std::string("\x85\x40") + u8(u8"い")},  // inside a run
      {{"\x80\xFD\xFF"}, "\x80\xFD\xFF"},
      {{"\x1b[2D"}, "\x1b[2D"},
      {{"ok\x82"}, "ok\x82"},                                 // held back, then given up
  };
  for (const Case& c : cases) {
    host::detail::TermConverter conv;
    std::string out;
    for (const std::string& ch : c.chunks) conv.feed(ch.data(), ch.size(), out);
    conv.finish(out);
    EXPECT_EQ(out, c.expect) << c.chunks[0];
  }
}

// The converter's answer for chunks fed one after another (with or without the LF form).
std::string converted(const std::vector<std::string>& chunks, bool lf) {
  host::detail::TermConverter conv;
  std::string out;
  for (const std::string& ch : chunks) {
    const size_t base = out.size();
    out.resize(base + host::detail::TermConverter::room(ch.size()));
    char* end = conv.feed(ch.data(), ch.size(), out.data() + base, lf);
    out.resize(static_cast<size_t>(end - out.data()));
  }
  conv.finish(out);
  return out;
}

// iconv's UTF-8 for one CP932 character, or its own bytes when iconv refuses it.
std::string iconv_unit(const std::string& sjis) {
  auto u = host::detail::cp932_to_utf8(sjis);
  return u ? *u : sjis;
}

// Every CP932 code, alone, as a pair and split over two writes: what iconv makes of it. A lead
// byte without a trail and a byte iconv refuses go out as they are.
TEST(HostEncoding, ConverterAgreesWithIconvOnEveryCode) {
  auto single = [](unsigned b) {
    const std::string one(1, static_cast<char>(b));
    return b < 0x80 || is_lead(static_cast<unsigned char>(b)) ? one : iconv_unit(one);
  };
  std::string wrong;
  int checked = 0;
  auto check = [&](const std::vector<std::string>& chunks, const std::string& expect) {
    checked++;
    for (bool lf : {false, true}) {
      if (converted(chunks, lf) == expect || wrong.size() > 400) continue;
      for (const std::string& ch : chunks)
        for (unsigned char c : ch) wrong += "0123456789ABCDEF"[c >> 4], wrong += "0123456789ABCDEF"[c & 15];
      wrong += lf ? "(lf) " : " ";
    }
  };
  for (unsigned b = 0; b < 256; b++) {
    if (b == '\r') continue;  // the LF form's own byte
    const std::string one(1, static_cast<char>(b));
    check({one}, single(b));
    if (!is_lead(static_cast<unsigned char>(b))) continue;
    for (unsigned t = 0; t < 256; t++) {
      if (t == '\r') continue;
      const std::string two{static_cast<char>(b), static_cast<char>(t)};
      const std::string expect =
          is_trail(static_cast<unsigned char>(t)) ? iconv_unit(two) : one + single(t);
      check({two}, expect);
      check({one, std::string(1, static_cast<char>(t))}, expect);
    }
  }
  EXPECT_EQ(wrong, "");
  EXPECT_GT(checked, 2 * 60 * 250);
}

// The LF form: CR LF becomes LF wherever the pair falls, in one write or across two, and in and
// out of the long ASCII stretches the converter takes in blocks; other CRs stay.
TEST(HostEncoding, ConverterLfFormAndSplits) {
  struct Case {
    std::vector<std::string> chunks;
    std::string expect;
  } cases[] = {
      {{"a\r\nb"}, "a\nb"},
      {{"a\r", "\nb"}, "a\nb"},
      {{"a\r", "b"}, "a\rb"},
      {{"a\r"}, "a\r"},
      {{"x\r\r\n"}, "x\r\n"},
      {{"\x82\r\n"}, "\x82\n"},
      {{"\x82", "\r\n"}, "\x82\n"},
      {{"\x82\xA0\r", "\n"}, u8(u8"あ\n")},
      {{"\x82\xA0\r"}, u8(u8"あ\r")},
      {{"\x82", "\r"}, "\x82\r"},  // a held lead, then a held CR: both kept, in order
      {{"\x82", ""}, "\x82"},  // an empty write keeps what is held
      {{"\r", "", "\n"}, "\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(converted(c.chunks, true), c.expect) << c.chunks[0];
  // Every place in and around two blocks of ASCII, for a pair, a half-width kana and a CR LF,
  // in one write and cut at every byte.
  const std::string filler(40, 'q');
  for (const std::string& piece : {std::string("\x8A\xBF"), std::string("\xB1"), std::string("\r\n")}) {
    for (size_t at = 0; at <= filler.size(); at++) {
      const std::string text = filler.substr(0, at) + piece + filler.substr(at);
      std::string expect = *host::detail::cp932_to_utf8(text);
      if (piece == "\r\n") expect.erase(at, 1);
      EXPECT_EQ(converted({text}, true), expect) << at;
      for (size_t cut = 0; cut <= text.size(); cut++)
        EXPECT_EQ(converted({text.substr(0, cut), text.substr(cut)}, true), expect) << at << "/" << cut;
    }
  }
}

// Runs startup in a child under the given locale and reports the converted words.
std::string converted_words(const char* locale, std::vector<std::string> words) {
  return hosttest::in_child([&](int fd) {
           setenv("LC_ALL", locale, 1);
           setenv("QZOPTION", words.back().c_str(), 1);
           std::vector<char*> argv{const_cast<char*>("vorle")};
           for (std::string& w : words) argv.push_back(w.data());
           argv.push_back(nullptr);
           std::string r;
           for (const std::string& a : host::startup(static_cast<int>(words.size() + 1), argv.data()))
             r += a + "|";
           r += *host::env("QZOPTION") + (host::utf8() ? "|utf8" : "|other");
           hosttest::report(fd, r);
         })
      .out;
}

TEST(HostEncoding, ArgumentsUnderUtf8) {
  std::string r = converted_words("C.UTF-8", {u8(u8"漢字"), "-n", "\x8A\xBF", u8(u8"😀x"),
                                              u8(u8"〜"), u8(u8"ｶﾅ")});
  // Valid and convertible: Shift-JIS; raw Shift-JIS and unconvertible text: as typed.
  std::string expect = std::string("漢字|-n|\x8A\xBF|") + u8(u8"😀x") + "|\x81\x60|\xB6\xC5|\xB6\xC5|utf8";
  EXPECT_EQ(r, expect);
}

TEST(HostEncoding, ArgumentsUnderC) {
  std::string r = converted_words("C", {u8(u8"漢字"), "\x8A\xBF"});
  EXPECT_EQ(r, std::string(u8(u8"漢字")) + "|\x8A\xBF|\x8A\xBF|other");
}

TEST(HostEncoding, DirectoryNamesMustConvertBothWays) {
  std::string r = hosttest::in_child([](int fd) {
                    setenv("LC_ALL", "C.UTF-8", 1);
                    char* argv[] = {const_cast<char*>("vorle"), nullptr};
                    host::startup(1, argv);
                    std::string names;
                    for (const char* n : {u8(u8"漢字.txt"), u8(u8"〜.txt"), "\x8A\xBF.txt", "a.txt"})
                      names += host::detail::name_from_host(n) + "|";
                    names += host::detail::name_to_host("漢字");
                    hosttest::report(fd, names);
                  }).out;
  // U+301C becomes 0x8160, which comes back as U+FF5E: kept as raw bytes.
  EXPECT_EQ(r, std::string("漢字.txt|") + u8(u8"〜.txt") + "|\x8A\xBF.txt|a.txt|" + u8(u8"漢字"));
}

}  // namespace
