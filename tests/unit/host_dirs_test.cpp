// Directory search: the wildcard rules, what is found and what is not, byte order, and names
// converted between UTF-8 and Shift-JIS.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <vector>

#include "host/host.h"
#include "host/internal.h"
#include "host_testutil.h"

using hosttest::u8;

namespace {

TEST(HostDirs, WildcardMatch) {
  struct Case {
    const char* wildcard;
    const char* name;
    bool match;
  } cases[] = {
      {"*.*", "README", true},
      {"*.*", "READ.ME", true},
      {"*", "READ.ME", true},            // "*" runs over dots too
      {"*.TXT", "a.b.txt", true},
      {"*.TXT", "a.txt.bak", false},
      {"A*.C", "abc.c", true},
      {"A*.C", "abc.cc", false},
      {"README.*", "readme", true},      // ".*" also names no extension
      {"README.*", "readmex", false},
      {"READ.", "READ", true},
      {"?EAD.ME", "READ.ME", true},
      {"?EAD.ME", "EAD.ME", false},
      {"??", "\x8A\xBF\x8E\x9A", true},  // a double-byte character is one
      {"?", "\x8A\xBF\x8E\x9A", false},
      {"\x8A\xBF*", "\x8A\xBF\x8E\x9A.txt", true},
      {"\x82\x60.txt", "\x82\x81.txt", false},  // full-width letters keep their case
      {"\x83\x41", "\x83\x61", false},          // a trail byte is not a letter
      {"*.txt", "\xE5\xAD\x97.txt", true},       // a lead byte before "." stands alone
      {"*b*b*", "abab", true},
      {"*b*b*", "abxa", false},
      {"", "a", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(host::wildcard_match(c.wildcard, c.name), c.match) << c.wildcard << " " << c.name;
}

std::vector<std::string> names(const std::vector<host::DirEntry>& v) {
  std::vector<std::string> r;
  for (const host::DirEntry& e : v) r.push_back(e.name);
  return r;
}

TEST(HostDirs, FindEntries) {
  hosttest::TempDir dir;
  for (const char* f : {"b.txt", "A.TXT", "c.doc", ".hidden.txt", "noext"}) hosttest::put_file(dir / f, f);
  symlink("b.txt", (dir / "link.txt").c_str());
  symlink("nowhere", (dir / "dead.txt").c_str());
  mkfifo((dir / "pipe.txt").c_str(), 0644);
  for (const char* d : {"sub.txt", "Dir", ".git"}) mkdir((dir / d).c_str(), 0755);
  symlink("Dir", (dir / "dirlink").c_str());
  struct Case {
    const char* wildcard;
    bool directories;
    std::vector<std::string> found;
  } cases[] = {
      {"*.TXT", false, {"A.TXT", "b.txt", "link.txt"}},
      {"*.*", false, {"A.TXT", "b.txt", "c.doc", "link.txt", "noext"}},
      {"*.", false, {"noext"}},
      {"*.*", true, {"Dir", "sub.txt"}},
      {"D*", true, {"Dir"}},
  };
  for (const Case& c : cases) {
    std::vector<host::DirEntry> out;
    ASSERT_TRUE(host::find_entries(dir.path().c_str(), c.wildcard, c.directories, out));
    EXPECT_EQ(names(out), c.found) << c.wildcard << " " << c.directories;
  }
  struct timespec times[2] = {{0, UTIME_OMIT}, {946730096, 0}};
  utimensat(AT_FDCWD, (dir / "c.doc").c_str(), times, 0);
  setenv("TZ", "UTC0", 1);
  std::vector<host::DirEntry> out;
  ASSERT_TRUE(host::find_entries((dir.path() + "\\").c_str(), "c.DOC", false, out, true));
  unsetenv("TZ");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].size, 5);
  EXPECT_FALSE(out[0].directory);
  EXPECT_EQ(out[0].stamp, 0x2821645Cu);
  EXPECT_FALSE(host::find_entries((dir / "none").c_str(), "*.*", false, out));
}

// A directory listed for the walk ahead of time comes whole while it is small; a large one is
// left to the walk (answered as not read), so that what waits to be taken stays small.
TEST(HostDirs, ListingsAheadAreSmallOnes) {
  hosttest::TempDir dir;
  mkdir((dir / "small").c_str(), 0755);
  mkdir((dir / "large").c_str(), 0755);
  hosttest::put_file(dir / "small/a.txt", "a");
  const std::string long_name(100, 'n');
  for (int f = 0; f < 1000; f++) hosttest::put_file(dir / ("large/" + long_name + std::to_string(f)), "x");
  const std::string small = dir.path() + "/small/", large = dir.path() + "/large/";
  const std::string one = host::detail::serve_aside(small + '\0');
  ASSERT_FALSE(one.empty());
  EXPECT_EQ(one[0], '1');
  EXPECT_NE(one.find("a.txt"), std::string::npos);
  const std::string both = host::detail::serve_aside(large + '\0' + small + '\0');
  ASSERT_FALSE(both.empty());
  EXPECT_EQ(both[0], '0');
  EXPECT_EQ(both.find(long_name), std::string::npos);
  // The small one after it still comes whole.
  EXPECT_NE(both.find("a.txt"), std::string::npos);
  EXPECT_LT(both.size(), 4096u);
}

// Names a DOS path would read as another path are not found: followed, they would lead out of
// the tree or back into it without end. A backslash that is a trail byte is part of a name.
TEST(HostDirs, NamesThatPathsCannotCarry) {
  hosttest::TempDir dir;
  for (const char* f : {"x\\..\\..\\s.txt", "c:z.txt", "k.txt", "\x95\x5C.txt", "a:b.txt"})
    hosttest::put_file(dir / f, f);
  for (const char* d : {"q\\..", "c:", "sub", "\x95\x5C"}) mkdir((dir / d).c_str(), 0755);
  std::vector<host::DirEntry> out;
  ASSERT_TRUE(host::find_entries(dir.path().c_str(), "*.*", false, out));
  // A backslash is part of a name; only a leading drive is a name a path cannot carry.
  EXPECT_EQ(names(out), (std::vector<std::string>{"k.txt", "x\\..\\..\\s.txt", "\x95\x5C.txt"}));
  ASSERT_TRUE(host::find_entries(dir.path().c_str(), "*.*", true, out));
  EXPECT_EQ(names(out), (std::vector<std::string>{"q\\..", "sub", "\x95\x5C"}));
}

// Every file the directory search finds, opened by the name it gives: "name=content|" each.
std::string found_and_read(const std::string& dir, std::vector<host::DirEntry>& out) {
  host::find_entries(dir.c_str(), "*.*", false, out);
  std::string rep;
  for (const host::DirEntry& e : out) {
    const std::string path = dir + "/" + e.name;
    host::WalkedAs as(path, e.native);
    int f = host::open_read(path.c_str(), true);
    char buf[16];
    long n = f >= 0 ? host::read(f, buf, sizeof buf) : 0;
    rep += e.name + "=" + std::string(buf, n > 0 ? static_cast<size_t>(n) : 0) + "|";
    host::close(f);
  }
  return rep;
}

TEST(HostDirs, NamesUnderUtf8) {
  hosttest::TempDir dir;
  hosttest::put_file(dir / u8(u8"漢字.txt"), "kanji");
  hosttest::put_file(dir / "\x8A\xBF.raw", "raw");  // Shift-JIS bytes on disk
  hosttest::put_file(dir / u8(u8"〜.txt"), "wave");
  auto r = hosttest::in_child([&](int fd) {
    setenv("LC_ALL", "C.UTF-8", 1);
    char* argv[] = {const_cast<char*>("vorle"), nullptr};
    host::startup(1, argv);
    std::vector<host::DirEntry> out;
    std::string rep;
    rep += found_and_read(dir.path(), out);
    host::find_entries(dir.path().c_str(), "?.*", false, out);
    rep += std::to_string(out.size()) + "|";
    int c = host::create_file((dir.path() + "\\新規.txt").c_str(), true);
    host::close(c);
    hosttest::report(fd, rep);
  });
  // "?.*": 漢.raw, and 〜.txt, whose kept UTF-8 is still one character to a wildcard.
  std::string expect = std::string("\x8A\xBF.raw=raw|漢字.txt=kanji|") + u8(u8"〜.txt") + "=wave|2|";
  EXPECT_EQ(r.out, expect);
  struct stat st;
  EXPECT_EQ(lstat((dir / u8(u8"新規.txt")).c_str(), &st), 0);  // created under its UTF-8 name
}

// A raw name whose conversion spells another entry of the same directory would open that
// entry by its program name: it is found with its native path, which opens it.
TEST(HostDirs, RawNameBesideItsConversionIsFoundWithItsNativePath) {
  hosttest::TempDir dir;
  hosttest::put_file(dir / "\x8A\xBF.txt", "raw");
  hosttest::put_file(dir / u8(u8"漢.txt"), "utf8");
  hosttest::put_file(dir / "\x8A\xBF\x8E\x9A.txt", "alone");  // raw, nothing shadows it
  auto r = hosttest::in_child([&](int fd) {
    setenv("LC_ALL", "C.UTF-8", 1);
    char* argv[] = {const_cast<char*>("vorle"), nullptr};
    host::startup(1, argv);
    std::vector<host::DirEntry> out;
    std::string rep;
    rep += found_and_read(dir.path(), out);
    hosttest::report(fd, rep);
  });
  EXPECT_EQ(r.out, "\x8A\xBF.txt=utf8|\x8A\xBF.txt=raw|\x8A\xBF\x8E\x9A.txt=alone|");
}

TEST(HostDirs, NamesUnderCAreRawBytes) {
  hosttest::TempDir dir;
  hosttest::put_file(dir / u8(u8"漢字.txt"), "kanji");
  std::vector<host::DirEntry> out;
  ASSERT_TRUE(host::find_entries(dir.path().c_str(), "*.txt", false, out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].name, u8(u8"漢字.txt"));
}

}  // namespace
