// Rewriting a file through a work file: the names chosen, what is where afterwards, and what
// happens to the user's file when something fails on the way.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "input/input.h"
#include "input/reader.h"
#include "pattern_env.h"
#include "support/settings.h"
#include "testutil.h"
#include "writeback/writeback.h"

namespace {

// Binary mode keeps "\r\n" intact for the comparisons. A file that cannot be opened also yields
// "", so absence has to be checked with present().
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces any existing content. The stream is a temporary, so the file is flushed and closed
// before the function returns.
void write_all(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Uses lstat so that a symbolic link counts as present even when its target is gone.
bool present(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

char copy_buffer[4096];

class WriteBackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings = Settings{};
    run_state = RunState{};
    trap_clear();
    trap_fatal = false;
    set_write_back_scratch(copy_buffer, sizeof copy_buffer);
    files_replaced = 0;
    unsetenv("TMP");
    unsetenv("TEMP");
    unsetenv("VORLE_FAULT");
    file = dir / "README.TXT";
    write_all(file, "old\r\n");
  }
  void TearDown() override {
    unsetenv("TMP");
    unsetenv("TEMP");
    unsetenv("VORLE_FAULT");
    set_write_back_scratch(nullptr, 0);
  }

  // One file through write-back: the new content goes to the output stream in between.
  // Yields what the message printer and the console wrote.
  std::string rewrite(const std::string& path, const std::string& content, bool changed = true,
                      long result = 1) {
    testutil::Captured got = testutil::capture([&] {
      initrplc(wb, path.c_str(), 0);
      host::write_raw(host::kOut, content.data(), content.size());
      if (changed) wb.keep_file = false;
      finrplc(wb, result);
      flush_write_back();
    });
    return got.err;
  }

  testutil::TempDir dir;
  std::string file;
  // The record of the file being rewritten, as a replacing search owns one.
  WriteBack wb;
};

TEST_F(WriteBackTest, TheBackupAndTheWorkFileTakeTheNextFreeNumbers) {
  EXPECT_EQ(rewrite(file, "new\r\n"), "");
  EXPECT_EQ(read_all(file), "new\r\n");
  EXPECT_EQ(read_all(dir / "README.000"), "old\r\n");
  // The work file had this number, and it is gone because it has taken the place of README.TXT.
  EXPECT_FALSE(present(dir / "README.001"));
  EXPECT_EQ(files_replaced, 1);
  // The next rewrite keeps the first backup and takes the next numbers.
  write_all(dir / "README.002", "someone's");
  rewrite(file, "newer\r\n");
  // .000 is the first backup and .002 belongs to someone else, so the free numbers are .001 for
  // the backup and .003 for the work file.
  EXPECT_EQ(wb.backup_path, dir / "README.001");
  EXPECT_EQ(wb.work_path, dir / "README.003");
  EXPECT_EQ(read_all(dir / "README.000"), "old\r\n");
  EXPECT_EQ(read_all(dir / "README.001"), "new\r\n");
  EXPECT_EQ(read_all(dir / "README.002"), "someone's");
  EXPECT_EQ(read_all(file), "newer\r\n");
}

TEST_F(WriteBackTest, AFileWithoutExtensionGetsNumbersAfterItsName) {
  std::string bare = dir / "NOTES";
  write_all(bare, "a\n");
  rewrite(bare, "b\n");
  EXPECT_EQ(read_all(dir / "NOTES.000"), "a\n");
  EXPECT_EQ(read_all(bare), "b\n");
}

// The first call ends normally without a change, the second has a change but ends with -1. In
// both, what was written to the output must not reach the file, and no numbered file may remain.
TEST_F(WriteBackTest, UnchangedOrAbandonedFilesStayAndUseNoNumber) {
  EXPECT_EQ(rewrite(file, "old\r\n", false), "元のﾌｧｲﾙを変更しませんでした。\r\n");
  EXPECT_EQ(rewrite(file, "half", true, -1), "ﾌｧｲﾙ変換を中止します。\r\n");
  EXPECT_EQ(read_all(file), "old\r\n");
  EXPECT_FALSE(present(dir / "README.000"));
  EXPECT_FALSE(present(dir / "README.001"));
  EXPECT_EQ(files_replaced, 0);
}

TEST_F(WriteBackTest, TempHoldsTheBackupWhenTmpIsSetToo) {
  testutil::TempDir temp;
  setenv("TEMP", temp.path().c_str(), 1);
  // TEMP alone is not enough.
  rewrite(file, "one\r\n");
  EXPECT_TRUE(present(dir / "README.000"));
  setenv("TMP", "/nowhere", 1);
  // A value that ends in a separator gets no second one.
  setenv("TEMP", (temp.path() + "\\").c_str(), 1);
  rewrite(file, "two\r\n");
  EXPECT_EQ(wb.backup_path, temp.path() + "/README.000");
  EXPECT_EQ(read_all(temp / "README.000"), "one\r\n");
  EXPECT_EQ(read_all(file), "two\r\n");
  EXPECT_FALSE(present(temp / "README.001"));
  // -$ puts everything next to the file again.
  settings.fIgnoreTmp = 1;
  rewrite(file, "three\r\n");
  EXPECT_EQ(read_all(dir / "README.001"), "two\r\n");
}

TEST_F(WriteBackTest, AcrossFileSystemsTheResultIsCopiedNextToTheFile) {
  testutil::TempDir temp;
  setenv("TMP", "x", 1);
  setenv("TEMP", temp.path().c_str(), 1);
  setenv("VORLE_FAULT", "apart", 1);
  std::string err = rewrite(file, "new\r\n");
  // The message ends in a bare "\r", so on a console the second one overwrites the first.
  EXPECT_EQ(err, "結果を書込みます\r結果を書込みます\r");
  EXPECT_EQ(read_all(file), "new\r\n");
  EXPECT_EQ(read_all(temp / "README.000"), "old\r\n");
  EXPECT_FALSE(present(temp / "README.001"));
  EXPECT_FALSE(present(dir / "README.000"));
  // An empty result is copied too.
  err = rewrite(file, "");
  EXPECT_EQ(read_all(file), "");
  EXPECT_NE(err.find("empty file!\r\n"), std::string::npos);
}

TEST_F(WriteBackTest, ARealSecondFileSystemWorksTheSameWay) {
  struct stat a, b;
  // Different st_dev values prove that a rename between the two directories cannot work; without
  // that the test would show nothing.
  if (stat("/dev/shm", &b) != 0 || stat(dir.path().c_str(), &a) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system at /dev/shm";
  // mkdtemp fills in the X's in place, so this has to be a writable array.
  char tmpl[] = "/dev/shm/vorle-wb-XXXXXX";
  std::string temp = mkdtemp(tmpl);
  setenv("TMP", "x", 1);
  setenv("TEMP", temp.c_str(), 1);
  rewrite(file, "new\r\n");
  EXPECT_EQ(read_all(file), "new\r\n");
  EXPECT_EQ(read_all(temp + "/README.000"), "old\r\n");
  // No TempDir owns this directory, and rmdir removes only an empty one, so the backup has to go
  // first.
  unlink((temp + "/README.000").c_str());
  rmdir(temp.c_str());
}

TEST_F(WriteBackTest, TheFileKeepsItsPermissionsAndALinkStaysALink) {
  chmod(file.c_str(), 0640);
  rewrite(file, "new\r\n");
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  mkdir((dir / "real").c_str(), 0755);
  write_all(dir / "real/TARGET.TXT", "linked\n");
  // The target is relative to the directory of the link. The backup is therefore expected as
  // real/TARGET.000, named after the target and placed beside it.
  ASSERT_EQ(symlink("real/TARGET.TXT", (dir / "LINK.TXT").c_str()), 0);
  rewrite(dir / "LINK.TXT", "rewritten\n");
  ASSERT_EQ(lstat((dir / "LINK.TXT").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(read_all(dir / "real/TARGET.TXT"), "rewritten\n");
  EXPECT_EQ(read_all(dir / "real/TARGET.000"), "linked\n");
}

TEST_F(WriteBackTest, AFileChangedMeanwhileIsNotReplaced) {
  std::string err;
  testutil::Captured got = testutil::capture([&] {
    initrplc(wb, file.c_str(), 0);
    host::write_raw(host::kOut, "new\r\n", 5);
    wb.keep_file = false;
    write_all(file, "someone else's\r\n");
    finrplc(wb, 1);
    flush_write_back();
  });
  EXPECT_EQ(got.err, file + " : 処理中にﾌｧｲﾙが変更されたので置き換えません。結果は" + dir.path() +
                         "/README.001にあります\r\n");
  EXPECT_EQ(read_all(file), "someone else's\r\n");
  EXPECT_EQ(read_all(dir / "README.001"), "new\r\n");
  EXPECT_EQ(files_replaced, 0);  // the summary counts only files that got their new content
  EXPECT_FALSE(present(dir / "README.000"));
}

// Failures: the file's content survives every one, and the message is the system's own.
TEST_F(WriteBackTest, FailuresNeverCostTheFile) {
  struct FailCase {
    const char* name;
    const char* faults;
    bool env_dir;
    TrapId fatal;         // the error that ends the run, or nullptr
    const char* report;   // the fatal error's text, or what the printer says first
    bool work_kept;
  };
  const FailCase cases[] = {
      {"the work file cannot be written", "write=2", false, err_close,
       "finrplc : ｸﾛｰｽﾞできません\n", false},
      {"the result cannot be renamed", "rename", false, err_rename, nullptr, true},
      {"no room for the result elsewhere", "apart,free=3", true, nullptr,
       "ﾄﾞﾗｲﾌﾞC:容量不足(3)...", true},
      {"the backup copy fails", "apart,write=5", true, nullptr,
       "結果を書込みます\rﾃﾞｨｽｸ満杯？ﾊﾞｯｸｱｯﾌﾟﾌｧｲﾙを作れません\r\n", true},
      {"a full disk at the start", "free=0", false, err_open, "作業用ﾌｧｲﾙ : ｵｰﾌﾟﾝできません\n",
       false},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::TempDir temp;
    if (c.env_dir) {
      setenv("TMP", "x", 1);
      setenv("TEMP", temp.path().c_str(), 1);
    } else {
      unsetenv("TMP");
      unsetenv("TEMP");
    }
    write_all(file, "old\r\n");
    wb = WriteBack{};
    setenv("VORLE_FAULT", c.faults, 1);
    TrapId id = nullptr;
    std::string message;
    testutil::Captured got = testutil::capture([&] {
      id = fatal_trapped(
          [&] {
            initrplc(wb, file.c_str(), 0);
            host::write_raw(host::kOut, "new\r\n", 5);
            wb.keep_file = false;
            finrplc(wb, 1);
            flush_write_back();
          },
          &message);
    });
    unsetenv("VORLE_FAULT");
    EXPECT_EQ(id, c.fatal);
    if (c.report && c.fatal) {
      EXPECT_EQ(message, c.report);
    } else if (c.report) {
      EXPECT_EQ(got.err.substr(0, std::strlen(c.report)), c.report);
    }
    EXPECT_EQ(read_all(file), "old\r\n");
    if (!wb.work_path.empty()) {
      EXPECT_EQ(present(wb.work_path), c.work_kept) << wb.work_path;
    }
    // A backup made on the way is gone again, or a whole copy of the old content.
    if (!wb.backup_path.empty() && present(wb.backup_path)) {
      EXPECT_EQ(read_all(wb.backup_path), "old\r\n");
    }
    if (!wb.work_path.empty()) unlink(wb.work_path.c_str());
    if (!wb.backup_path.empty()) unlink(wb.backup_path.c_str());
  }
}

TEST_F(WriteBackTest, NumbersRunOutAfter999) {
  for (unsigned n = 0; n <= 998; n++) {
    char ext[8];
    std::snprintf(ext, sizeof ext, ".%03u", n);
    write_all(dir / ("README" + std::string(ext)), "");
  }
  // The names are chosen when the work file is made: once the file has new content to keep.
  auto changed_file = [&] {
    initrplc(wb, file.c_str(), 0);
    host::write_raw(host::kOut, "new\r\n", 5);
    wb.keep_file = false;
    finrplc(wb, 1);
  };
  std::string message;
  testutil::Captured got = testutil::capture([&] { fatal_trapped(changed_file, &message); });
  EXPECT_EQ(got.err.substr(0, got.err.find('\n') + 1), "作業用ﾌｧｲﾙ名 : 取得できません\r\n");
  EXPECT_EQ(message, "作業用ﾌｧｲﾙ : ｵｰﾌﾟﾝできません\n");
  write_all(dir / "README.999", "");
  got = testutil::capture([&] { fatal_trapped(changed_file); });
  EXPECT_EQ(got.err.substr(0, got.err.find('\n') + 1), "ﾊﾞｯｸｱｯﾌﾟ用ﾌｧｲﾙ名 : 取得できません\r\n");
}

TEST_F(WriteBackTest, NamesWithWildcardsAreRefused) {
  testutil::Captured got = testutil::capture([&] {
    EXPECT_EQ(get_wrkfh(wb, (dir / "*.TXT").c_str(), "wb"), -1);
  });
  EXPECT_EQ(got.err, dir / "*.TXT:対象にできません(get_wrkfh)");
}

}  // namespace
