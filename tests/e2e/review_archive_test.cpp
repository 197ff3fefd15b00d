// Archive behaviour found wanting in review: hostile bytes in the messages about damaged
// archives.
#include <cstdint>
#include <string>

#include "harness.h"

namespace {

void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; i++) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A binary-form JAR header whose byte after the size is not 0 (an abnormal header).
std::string bad_binary_jar(const std::string& name) {
  std::string h = "\r\n#jarheader#" + name + '\0';
  put32(h, 3);
  h += '\x01';
  put32(h, 0x1E854C21);
  h.resize(64, '\0');
  return h + "foo";
}

// A text-form JAR header; `rest` follows the name's "^".
std::string text_jar(const std::string& name, const std::string& rest) {
  std::string h = "\r\n#JAR#\x1A" + name + "^" + rest;
  h.resize(64, '\0');
  return h;
}

// Texts from a damaged JAR header reach a terminal without their control bytes; a pipe gets
// them as they are.
TEST(ReviewArchive, DamagedJarMessagesOnATerminal) {
  const std::string esc = "\x1b[31m";
  struct {
    const char* what;
    std::string archive;
    std::string piped;  // part of the message on a pipe
    std::string tty;    // the same part on a terminal
  } cases[] = {
      {"binary form, name", bad_binary_jar("E" + esc + ".TXT"),
       "*p=1 :E" + esc + ".TXT:3..", "*p=1 :E?[31m.TXT:3.."},
      {"text form, size", text_jar("N.TXT", "-5" + esc + "^7"), "hdr_fl:-5:-5" + esc + "^7",
       "hdr_fl:-5:-5?[31m^7"},
      {"text form, stamp", text_jar("N.TXT", "3^0" + esc), "ft:0:0" + esc, "ft:0:0?[31m"},
      {"no marker", "X" + esc + "Y", "getarctop:7:[X" + esc + "Y]", "getarctop:7:[X?[31mY]"},
  };
  for (const auto& c : cases) {
    e2e::Run r;
    r.args = {"foo", "A.JAR"};
    r.files = {{"A.JAR", c.archive}};
    e2e::Result piped = e2e::run(r);
    EXPECT_EQ(piped.status, 1) << c.what;
    EXPECT_NE(piped.err.find(c.piped), std::string::npos) << c.what << e2e::show(piped.err);
    e2e::Result tty = e2e::run_pty(r, "");
    EXPECT_EQ(tty.status, 1) << c.what;
    EXPECT_NE(tty.out.find(c.tty), std::string::npos) << c.what << e2e::show(tty.out);
    EXPECT_EQ(tty.out.find(esc), std::string::npos) << c.what << e2e::show(tty.out);
  }
}

}  // namespace
