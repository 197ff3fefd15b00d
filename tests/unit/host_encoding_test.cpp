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
