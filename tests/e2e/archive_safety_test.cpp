// Archives that try to harm: hostile bytes in the messages about damaged archives, and a member
// that would be extracted over its own archive.
#include <cstdint>
#include <filesystem>
#include <string>

#include "archives.h"
#include "harness.h"

namespace {

using e2e::arc::lzh0;
using e2e::arc::put32;

using e2e::slurp;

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
TEST(ArchiveSafety, DamagedJarMessagesOnATerminal) {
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

// A member named like its own archive is not written over the archive being read, whatever
// the case of its name.
TEST(ArchiveSafety, MemberNamedLikeItsArchiveIsRefused) {
  for (const char* member : {"SELF.LZH", "self.lzh"}) {
    std::string archive = lzh0(member, "foo self\r\n") + lzh0("B.TXT", "foo b\r\n") + '\0';
    e2e::Run r;
    r.args = {"foo", "-z", "-s", "arc/SELF.LZH"};
    r.files = {{"arc/SELF.LZH", archive}};
    std::string dir;
    e2e::Result got = e2e::run(r, &dir);
    EXPECT_EQ(got.status, 1) << member;
    EXPECT_NE(got.err.find("arc/" + std::string(member) + e2e::sj(" : ｵｰﾌﾟﾝできません")),
              std::string::npos)
        << member << e2e::show(got.err);
    EXPECT_EQ(slurp(dir + "/arc/SELF.LZH"), archive) << member;
    std::filesystem::remove_all(dir);
  }
}

// A member that cannot be extracted whole (its data cut short, the disk full, an interrupt)
// leaves the file of its name as it was, and no work file beside it.
TEST(ArchiveSafety, AFailedExtractionLeavesTheOlderFile) {
  std::string text;
  for (int i = 0; i < 40; i++) text += "foo line " + std::to_string(i) + "\r\n";
  std::string whole = lzh0("B.TXT", text) + '\0';
  std::string cut = lzh0("B.TXT", text).substr(0, 200);
  struct {
    const char* name;
    std::string archive;
    std::vector<std::pair<std::string, std::string>> env;
  } cases[] = {
      {"data cut short", cut, {}},
      {"the disk fills", whole, {{"VORLE_FAULT", "write=10"}}},
      {"an interrupt", whole, {{"VORLE_FAULT", "interrupt=10"}}},
  };
  for (auto& c : cases) {
    e2e::Run r;
    r.args = {"foo", "-z", "-s", "-r", "arc/A.LZH"};
    r.files = {{"arc/A.LZH", c.archive}, {"arc/B.TXT", "the user's own text\n"}};
    r.env = c.env;
    std::string dir;
    e2e::Result got = e2e::run(r, &dir);
    EXPECT_NE(got.status, 0) << c.name;
    EXPECT_EQ(slurp(dir + "/arc/B.TXT"), "the user's own text\n") << c.name << e2e::show(got.err);
    size_t entries = 0;
    for (auto& e : std::filesystem::directory_iterator(dir + "/arc")) entries += e.exists();
    EXPECT_EQ(entries, 2u) << c.name;
    std::filesystem::remove_all(dir);
  }
}

}  // namespace
