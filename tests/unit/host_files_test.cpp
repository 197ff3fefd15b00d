// DOS-shaped paths onto the file system, safe creation, stamps, renames, text-mode reading.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "host/host.h"
#include "host_testutil.h"

namespace {

// The DOS spelling of a POSIX path: backslashes and a drive letter.
std::string dos(const std::string& posix) {
  // Replacing byte by byte cannot damage a double-byte name, as "/" (0x2F) lies below the range of
  // Shift-JIS trail bytes.
  std::string r = "C:" + posix;
  for (char& c : r)
    if (c == '/') c = '\\';
  return r;
}

class HostFiles : public ::testing::Test {
 protected:
  // The test framework builds a new fixture for each test, so every test starts with a directory
  // of its own.
  hosttest::TempDir dir;
};

TEST_F(HostFiles, NativePathSeparatorsDriveAndCase) {
  mkdir((dir / "Sub").c_str(), 0755);
  mkdir((dir / "\x95\x5C").c_str(), 0755);  // a Shift-JIS name whose trail byte is "\"
  hosttest::put_file(dir / "Sub/ReadMe.txt", "r");
  hosttest::put_file(dir / "\x95\x5C/x", "x");
  hosttest::put_file(dir / "low.txt", "l");
  hosttest::put_file(dir / "Sub/NoExt", "n");
  // Read as Shift-JIS, E3 80 forms a pair and 9C is left as a lead byte just before the separator.
  // Were it to take the "/" as its trail byte, the two path components would run together.
  mkdir((dir / "\xE3\x80\x9C").c_str(), 0755);  // a UTF-8 name read as Shift-JIS bytes
  hosttest::put_file(dir / "\xE3\x80\x9C/x", "x");
  struct Case {
    std::string dospath, native;
  } cases[] = {
      {dos(dir / "low.txt"), dir / "low.txt"},
      {dir.path() + "\\LOW.TXT", dir / "low.txt"},            // case-insensitive fallback
      {dos(dir / "SUB/README.TXT"), dir / "Sub/ReadMe.txt"},  // in every component
      {dir.path() + "/sub\\readme.TXT", dir / "Sub/ReadMe.txt"},
      {dos(dir / "\x95\x5C/X"), dir / "\x95\x5C/x"},
      {dir / "\xE3\x80\x9C/X", dir / "\xE3\x80\x9C/x"},  // lead byte before "/" stands alone
      {dos(dir / "SUB/new.txt"), dir / "Sub/new.txt"},        // not there: named as given
      {dos(dir / "SUB/NOEXT."), dir / "Sub/NoExt"},           // a trailing dot: no extension
      {dos(dir / "none/a/b"), dir / "none/a/b"},
  };
  for (const Case& c : cases) EXPECT_EQ(host::native_path(c.dospath.c_str()), c.native) << c.dospath;
  EXPECT_TRUE(host::exists((dir.path() + "\\SUB\\README.TXT").c_str()));
  EXPECT_TRUE(host::is_directory((dir.path() + "\\sub\\").c_str()));
  EXPECT_FALSE(host::is_directory((dir / "low.txt").c_str()));
  EXPECT_FALSE(host::exists((dir / "nothing").c_str()));
  // An empty name is no file; it must not come to mean the current directory.
  EXPECT_FALSE(host::exists(""));
}

TEST_F(HostFiles, OpenReadRefusesDirectoriesAndMissingFiles) {
  hosttest::put_file(dir / "f", "abc");
  int fd = host::open_read((dir.path() + "\\F").c_str());
  ASSERT_GE(fd, 0);
  char buf[8];
  EXPECT_EQ(host::read(fd, buf, sizeof buf), 3);
  // seek returns the new position. From offset 1 of the three bytes, the next read gets 3 - 1 = 2.
  EXPECT_EQ(host::seek(fd, 1, SEEK_SET), 1);
  EXPECT_EQ(host::read(fd, buf, sizeof buf), 2);
  host::close(fd);
  // POSIX lets a directory be opened for reading, so the refusal has to come from open_read.
  EXPECT_EQ(host::open_read(dir.path().c_str()), -1);
  EXPECT_EQ(host::open_read((dir / "missing").c_str()), -1);
}

TEST_F(HostFiles, CreateNeverFollowsWhatIsPlantedAtTheName) {
  hosttest::put_file(dir / "victim", "precious");
  symlink((dir / "victim").c_str(), (dir / "link").c_str());
  symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str());
  mkfifo((dir / "fifo").c_str(), 0644);
  hosttest::put_file(dir / "old", "old content");
  // The order of the cases matters: the exclusive attempt on "old" must fail and leave the file
  // there, so that the next case can replace its content.
  struct Case {
    const char* name;
    bool exclusive;
    bool ok;
  } cases[] = {
      {"link", false, false}, {"link", true, false},  {"dangling", false, false},
      {"fifo", false, false}, {"old", true, false},   {"old", false, true},
      {"new", true, true},
  };
  // A fixed umask makes the expected mode independent of the caller's: 0666 without the bits of
  // 022 is 0644.
  mode_t old_mask = umask(022);
  for (const Case& c : cases) {
    int fd = host::create_file((dir / c.name).c_str(), c.exclusive);
    EXPECT_EQ(fd >= 0, c.ok) << c.name << " " << c.exclusive;
    if (fd >= 0) {
      EXPECT_EQ(host::write(fd, "w", 1), 1);
      host::close(fd);
      // Exactly "w" also shows that nothing of "old content" is left behind the new byte.
      EXPECT_EQ(hosttest::get_file(dir / c.name), "w");
      struct stat st;
      stat((dir / c.name).c_str(), &st);
      EXPECT_EQ(st.st_mode & 0777, 0644u);  // 0666 less the umask
    }
  }
  // The umask belongs to the whole process, so later tests would inherit the changed one.
  umask(old_mask);
  // Writing through "link" would have changed "victim", and writing through "dangling" would have
  // created "nowhere".
  EXPECT_EQ(hosttest::get_file(dir / "victim"), "precious");
  EXPECT_EQ(hosttest::get_file(dir / "nowhere"), "<missing>");
}

TEST_F(HostFiles, CreateNeverEmptiesTheFileBeingRead) {
  hosttest::put_file(dir / "arc", "archive bytes");
  ::link((dir / "arc").c_str(), (dir / "hard").c_str());
  symlink((dir / "arc").c_str(), (dir / "soft").c_str());
  hosttest::put_file(dir / "other", "other bytes");
  // The file is opened through the symbolic link on purpose: what counts is which file the
  // descriptor refers to, not the name it was opened by. The same file is then recognised by its
  // own name, a hard link and the symbolic link.
  int in = host::open_read((dir / "soft").c_str());
  ASSERT_GE(in, 0);
  for (const char* name : {"arc", "hard", "soft"}) {
    EXPECT_TRUE(host::same_file(in, (dir / name).c_str())) << name;
    EXPECT_EQ(host::create_file((dir / name).c_str(), false, in), -1) << name;
  }
  EXPECT_FALSE(host::same_file(in, (dir / "other").c_str()));
  EXPECT_FALSE(host::same_file(in, (dir / "missing").c_str()));
  // A different file passes the check and is emptied as usual. Nothing is written to it, hence the
  // empty content at the end.
  int out = host::create_file((dir / "other").c_str(), false, in);
  EXPECT_GE(out, 0);
  host::close(out);
  host::close(in);
  EXPECT_EQ(hosttest::get_file(dir / "arc"), "archive bytes");
  EXPECT_EQ(hosttest::get_file(dir / "other"), "");
}

TEST_F(HostFiles, StampSizeAndMode) {
  // A DOS stamp carries no zone, so TZ must be fixed for the stamp to match one Unix time.
  setenv("TZ", "UTC0", 1);
  int fd = host::create_file((dir / "s").c_str(), true);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(host::write(fd, "12345", 5), 5);
  EXPECT_TRUE(host::set_size(fd, 3));  // before the stamp: a change of length touches it
  // This is 2000-01-01 12:34:56. DOS stamps count in steps of two seconds, so the even second
  // comes back unchanged and st_mtime is exactly 946730096.
  EXPECT_TRUE(host::set_stamp(fd, 0x2821645C));
  EXPECT_TRUE(host::set_mode(fd, 0600));
  host::FileInfo info;
  ASSERT_TRUE(host::file_info(fd, info));
  host::close(fd);
  EXPECT_EQ(info.size, 3);
  EXPECT_EQ(info.stamp, 0x2821645Cu);
  EXPECT_TRUE(info.regular);
  EXPECT_EQ(info.mode, 0600u);
  struct stat st;
  stat((dir / "s").c_str(), &st);
  EXPECT_EQ(st.st_mtime, 946730096);
  unsetenv("TZ");
}

TEST_F(HostFiles, RenameNeverReplacesAndRemoveOnlyFiles) {
  hosttest::put_file(dir / "a", "A");
  hosttest::put_file(dir / "b", "B");
  // "B" leads to the existing "b" by the case-insensitive lookup, so the target counts as taken. A
  // plain POSIX rename would create "B" or replace an existing target without a word.
  EXPECT_FALSE(host::rename_file((dir / "a").c_str(), (dir / "B").c_str()));
  EXPECT_FALSE(host::rename_file((dir / "missing").c_str(), (dir / "c").c_str()));
  EXPECT_TRUE(host::rename_file((dir.path() + "\\A").c_str(), (dir / "c").c_str()));
  EXPECT_EQ(hosttest::get_file(dir / "c"), "A");
  EXPECT_EQ(hosttest::get_file(dir / "b"), "B");
  EXPECT_FALSE(host::remove_file(dir.path().c_str()));
  EXPECT_TRUE(host::remove_file((dir.path() + "\\C").c_str()));
  EXPECT_FALSE(host::exists((dir / "c").c_str()));
  EXPECT_FALSE(host::remove_file((dir / "c").c_str()));
}

TEST_F(HostFiles, TextReaderLines) {
  // With chunks of 4096 bytes, the CR at offset 4095 is the last byte of the first chunk and the
  // LF opens the second. The reader has to hold the CR back until it knows what follows.
  std::string long_cr = std::string(4095, 'a') + "\r\nz";  // CR LF across a read chunk
  // CR LF becomes a single LF, while a CR without LF stays. The byte 0x1A ends the text wherever
  // it stands, and a last line without LF is still returned. max limits the converted line, LF
  // included: "ab\r\n" fits into 3 as "ab\n", while "abcdef\n" comes out as "abc", "def" and "\n".
  struct Case {
    std::string content;
    size_t max;
    std::vector<std::string> lines;
  } cases[] = {
      {"a\r\nb\n", 100, {"a\n", "b\n"}},
      {"a\rb\r\n", 100, {"a\rb\n"}},
      {"ab\r", 100, {"ab\r"}},
      {"abc\x1A" "def\n", 100, {"abc"}},
      {"x\n\x1A\nmore\n", 100, {"x\n"}},
      {"\x1A", 100, {}},
      {"", 100, {}},
      {"last", 100, {"last"}},
      {"abcdef\n", 3, {"abc", "def", "\n"}},
      {"ab\r\n", 3, {"ab\n"}},
      {"\x81\x0D\n", 100, {"\x81\n"}},
      {long_cr, 5000, {std::string(4095, 'a') + "\n", "z"}},
  };
  for (const Case& c : cases) {
    hosttest::put_file(dir / "t", c.content);
    host::TextReader tr;
    ASSERT_TRUE(tr.open((dir / "T").c_str()));
    std::vector<std::string> got;
    std::string line;
    while (tr.gets(line, c.max)) got.push_back(line);
    EXPECT_EQ(got, c.lines) << c.content.substr(0, 20);
    // The end is lasting: asking again gives no line, even where bytes follow the 0x1A.
    EXPECT_FALSE(tr.gets(line, c.max));
  }
  host::TextReader none;
  EXPECT_FALSE(none.open((dir / "missing").c_str()));
  std::string line;
  // A reader whose open failed can still be asked for lines and simply has none.
  EXPECT_FALSE(none.gets(line, 10));
}

// A descriptor number a text reader gave back is used again by the next open: what is asked
// of the new file must be that file's, not what was known of the reader's.
TEST_F(HostFiles, StatusOfAReusedDescriptorIsTheNewFiles) {
  // Size 6 and mode 0600 differ from what a new empty file normally has, so status left over from
  // the reader would show in the checks below.
  hosttest::put_file(dir / "opts.txt", "-n -c\n");
  chmod((dir / "opts.txt").c_str(), 0600);
  {
    // The block ends the reader's life before the next file is created. POSIX hands out the lowest
    // free descriptor number, which is how the number comes to be reused.
    host::TextReader tr;
    ASSERT_TRUE(tr.open((dir / "opts.txt").c_str()));
    std::string line;
    ASSERT_TRUE(tr.gets(line, 79));
  }
  int fd = host::create_file((dir / "new.txt").c_str(), true);
  ASSERT_GE(fd, 0);
  host::FileInfo info;
  ASSERT_TRUE(host::file_info(fd, info));
  // fstat asks the system directly and serves as the reference, so the expected mode holds under
  // any umask.
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(info.size, 0);
  EXPECT_EQ(info.mode, static_cast<unsigned>(st.st_mode & 07777));
  host::close(fd);
}

// A mapped file cut short under the reader: the pages that are gone read as zeros and the cut
// is told, where the access would otherwise kill the program.
TEST_F(HostFiles, AMappingOfAFileCutShortReadsZeros) {
  const std::string path = dir / "cut.txt";
  // Three blocks of 65536 bytes put the later probe at 2 * 65536 + 7 well past the page that holds
  // the 10 remaining bytes. Within that last page the system itself supplies zeros, and nothing
  // would be tested.
  hosttest::put_file(path, std::string(3 * 65536, 'a'));
  int fd = host::open_read(path.c_str());
  ASSERT_GE(fd, 0);
  const char* m = host::map_file(fd, 3 * 65536);
  ASSERT_NE(m, nullptr);
  EXPECT_FALSE(host::mapping_cut_short());
  EXPECT_EQ(m[2 * 65536], 'a');
  host::release_pages(m, m + 3 * 65536);  // given back, the pages come from the file again
  ASSERT_EQ(truncate(path.c_str(), 10), 0);
  // The size is the file's present one, not the length that was mapped.
  EXPECT_EQ(host::mapped_file_size(fd), 10);
  EXPECT_EQ(m[5], 'a');
  // Touching a page wholly beyond the end of the file normally raises SIGBUS. This read has to
  // come before the question whether the mapping was cut short.
  EXPECT_EQ(m[2 * 65536 + 7], 0);
  EXPECT_TRUE(host::mapping_cut_short());
  // unmap_file takes no argument, so the old mapping is given up before the next one is made.
  host::unmap_file();
  // A new mapping starts uncut.
  const char* again = host::map_file(fd, 10);
  ASSERT_NE(again, nullptr);
  EXPECT_FALSE(host::mapping_cut_short());
  EXPECT_EQ(again[9], 'a');
  host::unmap_file();
  host::close(fd);
}

// The amount varies with the machine, so only a lower bound is checked.
TEST(HostMisc, FreeHeap) { EXPECT_GE(host::free_heap(), 65535u); }

}  // namespace
