// File specifications as the user types them: wildcards in directory order, plain names in any
// case, -a walks, -e exclusions, the per-pass limit per directory level, and -x with its
// confirmation answered on standard input.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {
namespace fs = std::filesystem;
using e2e::Case;
using e2e::File;
using e2e::sj;

// Two matching lines each, so that limits show.
const std::string kTwo = "foo 1\nbar\nfoo 2\n";

std::vector<File> tree() {
  return {
      {"a.txt", kTwo},
      {"B.TXT", "foo b\n"},
      {"c.doc", "foo c\n"},
      {".hidden.txt", "foo h\n"},
      {"q\x81.txt", "foo q\n"},  // a name that is not Shift-JIS
      {"sub1/b.txt", kTwo},
      {"sub1/deep/c.txt", "foo deep\n"},
      {"sub1/.hid/f.txt", "foo f\n"},
      {".git/e.txt", "foo e\n"},
      {"sub2/d.txt", "foo d\n"},
      {"sub2/z.doc", "foo z\n"},
  };
}

bool contains(const std::string& hay, const std::string& needle) {
  return hay.find(needle) != std::string::npos;
}

TEST(Files, WildcardsAndWalks) {
  std::vector<Case> cases = {
      {.name = "wildcard in directory order, hidden files left out",
       .args = {"foo", "*.txt", "-l", "-s"}, .out = "B.TXT\r\na.txt\r\nq\x81.txt\r\n", .err = ""},
      {.name = "*.* takes every plain file", .args = {"foo", "*.*", "-l", "-s"},
       .out = "B.TXT\r\na.txt\r\nc.doc\r\nq\x81.txt\r\n", .err = ""},
      {.name = "? is one character", .args = {"foo", "?.*", "-l", "-s"},
       .out = "B.TXT\r\na.txt\r\nc.doc\r\n", .err = ""},
      {.name = "a plain name in another case is found as typed",
       .args = {"foo", "SUB1\\B.txt", "-c", "-r", "-s"}, .out = "2\r\n", .err = ""},
      {.name = "a wildcard in a directory", .args = {"foo", "sub1/*.txt", "-l", "-s"},
       .out = "sub1/b.txt\r\n", .err = ""},
      {.name = "-a: each level's files, then its subdirectories depth first",
       .args = {"foo", "*.txt", "-a", "-l", "-s"},
       .out = "B.TXT\r\na.txt\r\nq\x81.txt\r\nsub1/b.txt\r\nsub1/deep/c.txt\r\nsub2/d.txt\r\n",
       .err = ""},
      {.name = "-a from a subdirectory typed with a backslash",
       .args = {"foo", "sub1\\*.txt", "-a", "-l", "-s"}, .out = "sub1/b.txt\r\nsub1/deep/c.txt\r\n",
       .err = ""},
      {.name = "-a with a plain name", .args = {"foo", "d.txt", "-a", "-l", "-s"},
       .out = "sub2/d.txt\r\n", .err = ""},
      {.name = "-a with another extension", .args = {"foo", "*.doc", "-a", "-l", "-s"},
       .out = "c.doc\r\nsub2/z.doc\r\n", .err = ""},
      {.name = "-e by name", .args = {"foo", "*.txt", "-eb.*", "-ea.TXT", "-l", "-s"},
       .out = "q\x81.txt\r\n", .err = ""},
      {.name = "-e by path", .args = {"foo", "*.txt", "-a", "-esub1/b.txt", "-l", "-s"},
       .out = "B.TXT\r\na.txt\r\nq\x81.txt\r\nsub1/deep/c.txt\r\nsub2/d.txt\r\n", .err = ""},
      {.name = "-e of a whole level leaves its subdirectories out too",
       .args = {"foo", "*.txt", "-a", "-esub1/*.*", "-l", "-s"},
       .out = "B.TXT\r\na.txt\r\nq\x81.txt\r\nsub2/d.txt\r\n", .err = ""},
      {.name = "per-pass limit ends the level's files", .args = {"foo", "*.txt", "-^0-2", "-s"},
       .out = "foo b\nfoo 1\n", .err = ""},
      {.name = "the file that reaches the per-pass limit gets its command",
       .args = {"foo", "*.txt", "-^0-2", "-xecho ran ^", "-s"},
       .out = "foo b\nran B.TXT\nfoo 1\nran a.txt\n", .err = ""},
      {.name = "per-pass limit counts afresh in each directory",
       .args = {"foo", "*.txt", "-a", "-^0-1", "-s"}, .out = "foo b\nfoo 1\nfoo deep\nfoo d\n",
       .err = ""},
      {.name = "per-file limit leaves the pass alone", .args = {"foo", "*.txt", "-^1", "-s"},
       .out = "foo b\nfoo 1\nfoo q\n", .err = ""},
  };
  for (auto& c : cases) c.files = tree();
  e2e::check_cases(cases);
}

TEST(Files, NotFound) {
  struct {
    const char* name;
    std::vector<std::string> args;
    bool message;
  } cases[] = {
      {"plain name", {"foo", "NONE.TXT"}, true},
      {"wildcard", {"foo", "*.none"}, true},
      {"not with -a", {"foo", "NONE.TXT", "-a"}, false},
      {"not with -s", {"foo", "NONE.TXT", "-s"}, false},
  };
  for (auto& c : cases) {
    e2e::Run r;
    r.args = c.args;
    r.files = tree();
    e2e::Result got = e2e::run(r);
    std::string msg = c.args[1] + sj(" : 見つかりません\r\n");
    EXPECT_EQ(contains(got.err, msg), c.message) << c.name << "\n" << e2e::show(got.err);
    EXPECT_EQ(got.status, 0) << c.name;
    EXPECT_EQ(got.out, "") << c.name;
  }
}

TEST(Files, UnlistableDirectoryWithWalkEndsTheRun) {
  e2e::Run r;
  r.args = {"foo", "nodir\\*.txt", "-a"};
  r.files = tree();
  e2e::Result got = e2e::run(r);
  EXPECT_EQ(got.status, 1);
  EXPECT_TRUE(contains(got.err, sj("nodir\\*.* : 見つかりません"))) << e2e::show(got.err);
}

// A tree the harness cannot make: symbolic links, a loop among them, a FIFO.
class LinkedTree : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vorle-files-XXXXXX";
    root_ = mkdtemp(tmpl);
    fs::create_directories(root_ + "/real/in");
    put("real/in/r.txt", "foo r\n");
    put("top.txt", "foo t\n");
    fs::create_directory_symlink("..", root_ + "/real/up");     // a loop
    fs::create_directory_symlink("real", root_ + "/linked");    // a second way in
    fs::create_symlink("top.txt", root_ + "/alias.txt");        // a file through a link
    fs::create_symlink("nowhere", root_ + "/dangling.txt");
    ASSERT_EQ(mkfifo((root_ + "/pipe.txt").c_str(), 0644), 0);
  }
  void TearDown() override { fs::remove_all(root_); }
  void put(const std::string& rel, const std::string& text) {
    std::ofstream(root_ + "/" + rel) << text;
  }
  // The root as a specification: written with backslashes, since "/" starts an option word.
  std::string spec(const std::string& name) {
    std::string s = root_ + "/" + name;
    for (char& ch : s)
      if (ch == '/') ch = '\\';
    return s;
  }
  std::string root_;
};

TEST_F(LinkedTree, LinksToFilesFollowedLinksToDirectoriesNot) {
  e2e::Run r;
  r.args = {"foo", spec("*.txt"), "-a", "-l", "-s"};
  e2e::Result got = e2e::run(r);
  EXPECT_EQ(got.status, 0) << e2e::show(got.err);
  EXPECT_EQ(got.out, root_ + "/alias.txt\r\n" + root_ + "/top.txt\r\n" + root_ +
                         "/real/in/r.txt\r\n");
}

// A name found in a directory is never read as a path again: a backslash in it is part of the
// name, of a file or of a directory the walk goes into ("q\.." is not the parent of "q"). A
// name read as a drive is left out: it would take the walk to the root.
TEST(Files, FoundNamesAreNotReadAsPaths) {
  std::vector<Case> cases = {
      {.name = "files and directories", .args = {"foo", "*.txt", "-a", "-l", "-s"},
       .out = "a.txt\r\nq\\..\\a.txt\r\nq/k.txt\r\nq\\../in.txt\r\n", .err = ""},
      {.name = "a plain walk", .args = {"foo", "*.txt", "-l", "-s"},
       .out = "a.txt\r\nq\\..\\a.txt\r\n", .err = ""},
  };
  for (auto& c : cases)
    c.files = {{"a.txt", "foo a\n"},      {"q/k.txt", "foo k\n"},      {"q\\../in.txt", "foo i\n"},
               {"q\\..\\a.txt", "foo\n"}, {"c:/root.txt", "foo r\n"}, {"c:a.txt", "foo\n"}};
  e2e::check_cases(cases);
}

TEST(Files, DeepTree) {
  std::string path;
  for (int i = 0; i < 120; i++) path += "d" + std::to_string(i) + "/";
  e2e::Run r;
  r.args = {"foo", "*.txt", "-a", "-c", "-r", "-s"};
  r.files = {{path + "x.txt", "foo\n"}, {path + "y.txt", "foo\nfoo\n"}};
  e2e::Result got = e2e::run(r);
  EXPECT_EQ(got.status, 0) << e2e::show(got.err);
  EXPECT_EQ(got.out, "1\r\n2\r\n");
}

// -x: the command runs for each matching file after its lines, the name quoted so that it can
// add no command, the confirmation read from standard input.
TEST(Files, CommandPerMatchingFile) {
  const std::vector<File> files = {{"A.TXT", "foo a\n"}, {"B.TXT", "bar\n"}, {"C.TXT", "foo c\n"}};
  const std::string ask = sj("  　実行しますか？:Y(es)/N(o)/Q(uit)/C(ontinue)");
  struct {
    const char* name;
    std::string keys;
    std::string out;
    int prompts;
    int status;
  } cases[] = {
      {"yes to both", "yy", "foo a\nran A.TXT 1\nfoo c\nran C.TXT 1\n", 2, 0},
      {"no, then yes", "ny", "foo a\nfoo c\nran C.TXT 1\n", 2, 0},
      {"other keys wait", "x1y\nn", "foo a\nran A.TXT 1\nfoo c\n", 2, 0},
      {"continue asks no more", "c", "foo a\nran A.TXT 1\nfoo c\nran C.TXT 1\n", 1, 0},
      {"quit ends the run at once", "q", "foo a\n", 1, 0},
      {"the end of input quits", "", "foo a\n", 1, 0},
  };
  for (auto& c : cases) {
    e2e::Run r;
    r.args = {"foo", "*.TXT", "-xecho ran ^ #"};
    r.files = files;
    r.input = c.keys;
    r.has_input = true;
    e2e::Result got = e2e::run(r);
    EXPECT_EQ(got.out, c.out) << c.name;
    EXPECT_EQ(got.status, c.status) << c.name;
    int prompts = 0;
    for (size_t at = got.err.find(ask); at != std::string::npos; at = got.err.find(ask, at + 1))
      prompts++;
    EXPECT_EQ(prompts, c.prompts) << c.name << "\n" << e2e::show(got.err);
    EXPECT_TRUE(contains(got.err, "echo ran A.TXT 1" + ask)) << c.name;
  }
}

TEST(Files, CommandNamesAreNeverParsed) {
  // Each name tries to run a command of its own. A 0x5C just before "^" (an escaped backslash,
  // or the trail byte of ソ) once escaped the quote around the name; now no byte of a name is
  // parsed, whatever the template puts before it.
  const std::vector<File> hostile = {
      {"x;touch PWNED;#.TXT", "foo\n"},  {"b$(touch PWNED).TXT", "foo\n"},
      {"c`touch PWNED`.TXT", "foo\n"},   {"d'touch PWNED'.TXT", "foo\n"},
      {"e\"$(touch PWNED)\".TXT", "foo\n"}, {"f\ntouch PWNED\n.TXT", "foo\n"},
      {"g;touch PWNED;\x83\x5C", "foo\n"},  // ends in the trail byte 0x5C
  };
  struct {
    const char* name;
    std::string tmpl;
    const char* locale;
  } cases[] = {
      {"escaped backslash", "echo \\\\^", "C"},
      {"escaped backslash, UTF-8", "echo \\\\^", "C.UTF-8"},
      {"trail byte 0x5C", "echo \x83\x5C^", "C"},
      {"in quotes of its own", "echo '^' \"^\"", "C"},
      {"plain", "echo [^]", "C"},
  };
  for (auto& c : cases) {
    e2e::Run r;
    r.args = {"foo", "*", "-x", "-s"};  // the template from standard input
    r.input = c.tmpl + "\n";
    r.env = {{"LC_ALL", c.locale}};
    r.files = hostile;
    std::string dir;
    e2e::Result got = e2e::run(r, &dir);
    EXPECT_FALSE(fs::exists(dir + "/PWNED")) << c.name << "\n" << e2e::show(got.err);
    EXPECT_EQ(got.status, 0) << c.name;
    fs::remove_all(dir);
  }
  // The name reaches the command whole, as it is spelled on disk.
  e2e::Run r;
  r.args = {"foo", "*", "-x", "-s"};
  r.input = "printf '[%s]\\\\n' ^\n";
  r.files = hostile;
  e2e::Result got = e2e::run(r);
  std::vector<std::string> names;
  for (auto& f : hostile) names.push_back(f.path);
  std::sort(names.begin(), names.end());  // directory order
  std::string expect;
  for (auto& n : names) expect += "foo\n[" + n + "]\n";
  EXPECT_EQ(got.out, expect);
}

// Ctrl-C reaches the command and vorle alike; vorle waits for the command, then stops as well.
TEST(Files, CommandEndedByAnInterruptEndsTheRun) {
  struct {
    const char* name;
    std::string tmpl;
    std::string out;
    int status;
  } cases[] = {
      {"an interrupt", "kill -INT $$", "foo a\n", 128 + SIGINT},
      {"a status of 130 is only a status", "exit 130", "foo a\nfoo b\n", 0},
  };
  for (auto& c : cases) {
    e2e::Run r;
    r.args = {"foo", "*.TXT", "-s", "-x" + c.tmpl};
    r.files = {{"A.TXT", "foo a\n"}, {"B.TXT", "foo b\n"}};
    e2e::Result got = e2e::run(r);
    EXPECT_EQ(got.out, c.out) << c.name;
    EXPECT_EQ(got.status, c.status) << c.name;
  }
}

TEST(Files, CommandSkippedForStandardInput) {
  e2e::Run r;
  r.args = {"foo", "-xtouch MARK", "-s"};
  r.input = "foo\n";
  std::string dir;
  e2e::Result got = e2e::run(r, &dir);
  EXPECT_EQ(got.out, "foo\n");
  EXPECT_EQ(got.status, 0);
  EXPECT_FALSE(fs::exists(dir + "/MARK"));
  fs::remove_all(dir);
}

TEST(Files, CommandErrors) {
  struct {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    std::string message;
  } cases[] = {
      {"bad hex escape", {"foo", "A.TXT", "-xecho \\x0", "-s"}, {}, "setorder:\\xの後が変です｡"},
      {"interpreter that cannot start", {"foo", "A.TXT", "-xecho", "-s"},
       {{"COMSPEC", "/nonexistent/sh"}}, "xecute fault"},
  };
  for (auto& c : cases) {
    e2e::Run r;
    r.args = c.args;
    r.env = c.env;
    r.files = {{"A.TXT", "foo\n"}};
    e2e::Result got = e2e::run(r);
    EXPECT_EQ(got.status, 1) << c.name;
    EXPECT_TRUE(contains(got.err, sj(c.message))) << c.name << "\n" << e2e::show(got.err);
  }
}

}  // namespace
