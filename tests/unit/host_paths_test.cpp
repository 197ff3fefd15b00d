// DOS path split and merge; drives as file systems.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "host/host.h"
#include "host_testutil.h"

namespace {

// The three parts joined again give back the path: dir keeps its last separator or drive colon,
// ext keeps its dot. The last dot starts the extension, so a.b.lzh splits into a.b and .lzh, but
// the dots of .profile and .. start none. A bare final dot still counts, which is how README.
// differs from README in has_ext.
TEST(HostPaths, SplitPath) {
  struct Case {
    const char* path;
    const char* dir;
    const char* name;
    const char* ext;
    bool has_ext, wildcards;
  } cases[] = {
      {"A.TXT", "", "A", ".TXT", true, false},
      {"C:\\DOC\\*.TXT", "C:\\DOC\\", "*", ".TXT", true, true},
      {"src/sub/x?.c", "src/sub/", "x?", ".c", true, true},
      {"a.b.lzh", "", "a.b", ".lzh", true, false},
      {"README", "", "README", "", false, false},
      {"README.", "", "README", ".", true, false},
      {"dir.d\\name", "dir.d\\", "name", "", false, false},
      {"C:NAME.EXT", "C:", "NAME", ".EXT", true, false},
      {"\\\\", "\\\\", "", "", false, false},
      {".profile", "", ".profile", "", false, false},
      {"..", "", "..", "", false, false},
      {"\x95\x5C.TXT", "", "\x95\x5C", ".TXT", true, false},            // trail "\" is no separator
      {"\x95\x5C\\\x95\x5C", "\x95\x5C\\", "\x95\x5C", "", false, false},
      {"", "", "", "", false, false},
  };
  for (const Case& c : cases) {
    host::PathParts p = host::split_path(c.path);
    EXPECT_EQ(p.dir, c.dir) << c.path;
    EXPECT_EQ(p.name, c.name) << c.path;
    EXPECT_EQ(p.ext, c.ext) << c.path;
    EXPECT_EQ(p.has_ext, c.has_ext) << c.path;
    EXPECT_EQ(p.wildcards, c.wildcards) << c.path;
  }
}

// A slash is added only if dir is not empty and does not already end in a separator or colon; a
// missing dot is added before a non-empty ext. So src, x and c give src/x.c, while C: and x.c stay
// C:x.c.
TEST(HostPaths, MergePath) {
  struct Case {
    const char* dir;
    const char* name;
    const char* ext;
    const char* path;
  } cases[] = {
      {"", "A", ".TXT", "A.TXT"},
      {"C:\\DOC\\", "x", ".c", "C:\\DOC\\x.c"},
      {"src", "x", "c", "src/x.c"},
      {"src/", "x", "", "src/x"},
      {"C:", "x", ".c", "C:x.c"},
      {"\x95\x5C", "x", "", "\x95\x5C/x"},  // ends in a trail byte, not in a separator
  };
  for (const Case& c : cases) EXPECT_EQ(host::merge_path(c.dir, c.name, c.ext), c.path) << c.path;
}

TEST(HostPaths, DrivesAreFileSystems) {
  hosttest::TempDir dir;
  mkdir((dir / "sub").c_str(), 0755);
  hosttest::put_file(dir / "sub/f", "x");
  EXPECT_TRUE(host::same_drive((dir / "sub/f").c_str(), (dir.path() + "\\").c_str()));
  // Neither name exists as spelled, yet both must still be placed on the directory's file system.
  EXPECT_TRUE(host::same_drive((dir / "SUB").c_str(), (dir / "new-file").c_str()));
  struct stat a, b;
  // The negative check needs /proc on another device; where it is absent or shares the device, the
  // check is skipped.
  if (stat("/proc", &a) == 0 && stat(dir.path().c_str(), &b) == 0 && a.st_dev != b.st_dev) {
    EXPECT_FALSE(host::same_drive("\\proc\\self", dir.path().c_str()));
  }
  EXPECT_GT(host::free_space(dir.path().c_str()), 0u);
}

}  // namespace
