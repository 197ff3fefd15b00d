// File-name matching: name part, name patterns, path patterns and the -e exclusion test.
#include <gtest/gtest.h>

#include <string>

#include "run/fname.h"
#include "support/settings.h"

namespace {

TEST(FnamePart, FindsTheNamePart) {
  struct {
    const char* path;
    size_t offset;
  } cases[] = {
      {"README", 0},
      {"a:README", 2},
      {"1:README", 0},  // only a letter makes a drive
      {"dir\\sub\\x.c", 8},
      {"dir/sub/x.c", 8},
      {"a\\b/c\\d", 6},  // both separate: the last one counts
      {"a/b\\c.txt", 4},
      {"C:\\d/x", 5},
      {"dir/", 4},
      {"\x95\x5C\x8E\xA6.txt", 0},          // 表 ends in 0x5C: not a separator
      {"d\\\x95\x5C\x8E\xA6.txt", 2},       // only the real backslash counts
      {"\x83\x5C\\x", 3},                   // ソ then a real backslash
      {"x\x95\x5C", 0},                     // 表 at the end
      {"\x81", 0},                          // a lone lead byte at the end
      {"a\x81/b", 3},                       // "/" is never a trail byte
      {"", 0},
  };
  for (auto& c : cases) {
    const char* r = fname_part(c.path);
    ASSERT_NE(r, nullptr) << c.path;
    EXPECT_EQ(static_cast<size_t>(r - c.path), c.offset) << c.path;
  }
  EXPECT_EQ(fname_part(nullptr), nullptr);
}

TEST(FnameCmp, MatchesDosNamePatterns) {
  struct {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.*", "README", true},
      {"*.*", "READ.ME", true},
      {"*", "READ.ME", false},
      {"*", "README", true},
      {"A*.C", "ABC.C", true},
      {"A*.C", "ABC.CC", false},
      {"A*.C", "XBC.C", false},
      {"READ.", "READ", true},
      {"READ.", "READ.ME", false},
      {"?EAD.ME", "READ.ME", true},
      {"?EAD.ME", "EAD.ME", false},
      {"READ?", "READ", false},  // "?" needs a byte
      {"????", "AB.C", true},    // "?" takes any byte, the dot too
      {"readme.txt", "README.TXT", true},
      {"README.TXT", "readme.txt", true},
      {"AB*X.TXT", "ABCDEF.TXT", true},  // characters after "*" before "." are ignored
      {"*.T*", "A.TXT", true},
      {"*.TXT", "A.TX", false},
      {"abc", "abcd", false},
      {"abcd", "abc", false},
      {"", "", true},
      {"", "a", false},
      {"\x82\x60.txt", "\x82\x60.TXT", true},   // Ａ
      {"\x82\x60.txt", "\x82\x81.txt", false},  // Ａ is not ａ
      {"\x8A\xBF*.*", "\x8A\xBF\x8E\x9A.doc", true},
      {"?\x8E\x9A", "\x8A\xBF\x8E\x9A", false},  // "?" is one byte, not one character
      {"??\x8E\x9A", "\x8A\xBF\x8E\x9A", true},
      {"a\x81", "a\x81", true},  // a lead byte at the very end compares as a byte
  };
  for (auto& c : cases) {
    EXPECT_EQ(fname_cmp(c.pattern, c.name) == 0, c.match) << c.pattern << " vs " << c.name;
  }
}

TEST(FnameCmp, SignFollowsTheFirstDifference) {
  EXPECT_LT(fname_cmp("b", "a"), 0);  // pattern greater
  EXPECT_GT(fname_cmp("a", "b"), 0);
  EXPECT_LT(fname_cmp("AB", "A.B"), 0);
  EXPECT_GT(fname_cmp("A.B", "AB"), 0);  // a pattern "." against another byte
}

TEST(PathCmp, ComparesDirectoriesLiterally) {
  struct {
    const char* pattern;
    const char* path;
    bool match;
  } cases[] = {
      {"src/*.c", "src/a.c", true},
      {"SRC\\*.C", "src/a.c", true},  // separators of either kind, case folded
      {"src/*.c", "lib/a.c", false},
      {"src/*.c", "src/sub/a.c", false},
      {"src/sub/*.c", "src/a.c", false},
      {"s*/a.c", "src/a.c", false},  // no wildcards in the directory part
      {"*.c", "a.c", true},
      {"*.c", "dir/a.c", false},
      {"a:x/*.*", "a:x/y.z", true},
      {"\x95\x5C/*.txt", "\x95\x5C/a.txt", true},     // 表/ as a directory
      {"\x95\x5C\\*.txt", "\x95\x5C/a.txt", true},
      {"\x95\x5C\\*.txt", "\x95x/a.txt", false},
  };
  for (auto& c : cases) {
    EXPECT_EQ(path_cmp(c.pattern, c.path) == 0, c.match) << c.pattern << " vs " << c.path;
  }
}

TEST(Exclusion, EntriesWithAndWithoutDirectory) {
  lists_init();
  for (const char* e : {"*.bak", "tmp/*.*", "core"}) sq_push_string(e, &exclusions);
  struct {
    const char* path;
    bool excluded;
  } cases[] = {
      {"a.bak", true},
      {"dir/A.BAK", true},  // name part only, case ignored
      {"a.txt", false},
      {"tmp/a.txt", true},
      {"TMP\\a.txt", true},
      {"other/tmp/a.txt", false},  // a directory entry compares with the whole path
      {"core", true},
      {"x/core", true},
      {"core.1", false},
  };
  for (auto& c : cases) EXPECT_EQ(is_excluded(c.path), c.excluded) << c.path;
  EXPECT_FALSE(is_excluded(nullptr));
  sq_clear(&exclusions);
  EXPECT_FALSE(is_excluded("a.bak"));
}

}  // namespace
