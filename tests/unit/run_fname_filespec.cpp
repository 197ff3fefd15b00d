// The archive-kind test and the archive/member split of a file specification.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "run/filespec.h"

namespace {
namespace fs = std::filesystem;

TEST(ArchiveKind, FirstDotToTheEnd) {
  struct {
    const char* path;
    const char* ext;  // nullptr: not an archive
  } cases[] = {
      {"X.LZH", ".LZH"},
      {"x.lzh", ".LZH"},
      {"DATA.Jar", ".JAR"},
      {"A.B.LZH", nullptr},  // only the first dot counts
      {"..\\X.LZH", nullptr},  // a path beginning with two dots is none
      {".LZH", nullptr},
      {"X.LZHX", nullptr},
      {"X.TXT", nullptr},
      {"LZH", nullptr},
      {"", nullptr},
      {"\x95.LZH", ".LZH"},      // a dot is never a trail byte
      {"\x95\x5C.lzh", ".LZH"},  // 表
      {"\x8A\xBF.jar", ".JAR"},
  };
  for (auto& c : cases) {
    const ArchiveKind* k = archive_kind(c.path);
    if (c.ext == nullptr) {
      EXPECT_EQ(k, nullptr) << c.path;
    } else {
      ASSERT_NE(k, nullptr) << c.path;
      EXPECT_STREQ(k->ext, c.ext) << c.path;
    }
  }
  EXPECT_EQ(archive_kind(nullptr), nullptr);
}

TEST(MemberSlash, FirstSlashAfterWhatIsNoDirectory) {
  char tmpl[] = "/tmp/vorle-slash-XXXXXX";
  std::string root = mkdtemp(tmpl);
  fs::create_directories(root + "/docs/sub");
  std::string cwd = fs::current_path();
  fs::current_path(root);
  struct {
    const char* spec;
    size_t slash;
  } cases[] = {
      {"docs/a.txt", std::string::npos},
      {"docs/sub/*.c", std::string::npos},
      {"DOCS/a.txt", std::string::npos},  // the directory in another case
      {"ARC/*.DOC", 3},
      {"ARC/", 3},
      {"docs/ARC.LZH/*.TXT", 12},
      {"docs\\ARC.LZH/*.TXT", 12},
      {"a.txt", std::string::npos},
      {"docs\\a.txt", std::string::npos},
      {"\x95\x5C/x", 2},  // 表 is no directory here; its 0x5C is no separator
  };
  for (auto& c : cases) EXPECT_EQ(member_slash(c.spec), c.slash) << c.spec;
  std::string abs = root + "/docs/a.txt";
  EXPECT_EQ(member_slash(abs.c_str()), std::string::npos);  // a leading "/" is the root
  fs::current_path(cwd);
  fs::remove_all(root);
}

}  // namespace
