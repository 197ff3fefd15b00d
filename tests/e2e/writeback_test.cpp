// Write-back under hostile conditions: names that look like paths, links, other writers,
// signals, shared temporary directories, extended attributes, and every failure of the disk
// in turn.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <tuple>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace {

namespace fs = std::filesystem;
using e2e::sj;

using e2e::slurp;

void put(const std::string& p, const std::string& text) {
  fs::create_directories(fs::path(p).parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Every file under dir (hidden ones too: a leftover may be hidden), with its content.
std::map<std::string, std::string> tree(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_symlink() || !e.is_regular_file()) continue;
    files[fs::relative(e.path(), dir).string()] = slurp(e.path());
  }
  return files;
}

struct Scratch {
  std::string dir;
  Scratch() {
    char tmpl[] = "/tmp/vorle-e2e-wb2-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  ~Scratch() { fs::remove_all(dir); }
  std::string operator/(const std::string& name) const { return dir + "/" + name; }
};

struct Ran {
  int wait = 0;     // the wait status
  std::string err;  // standard error
  int status() const { return WIFEXITED(wait) ? WEXITSTATUS(wait) : 128 + WTERMSIG(wait); }
};

// Starts vorle in dir (LC_ALL=C unless env says otherwise, console on standard error);
// standard input is keys_fd (-1: /dev/null), standard error goes to err_fd.
pid_t start(const std::string& dir, const std::vector<std::string>& args,
            const std::vector<std::pair<std::string, std::string>>& env, int keys_fd, int err_fd,
            uid_t as = 0, int out_fd = -1) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  struct rlimit none = {0, 0};
  setrlimit(RLIMIT_CORE, &none);
  if (chdir(dir.c_str()) != 0) _exit(126);
  int devnull = open("/dev/null", O_RDWR);
  dup2(keys_fd >= 0 ? keys_fd : devnull, 0);
  dup2(out_fd >= 0 ? out_fd : devnull, 1);
  dup2(err_fd >= 0 ? err_fd : devnull, 2);
  setenv("LC_ALL", "C", 1);
  setenv("VORLE_CONSOLE", "stderr", 1);
  unsetenv("TMP");
  unsetenv("TEMP");
  unsetenv("VORLE_FAULT");
  for (auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
  if (as != 0 && (setgid(as) != 0 || setuid(as) != 0)) _exit(125);
  std::vector<char*> argv = {const_cast<char*>(VORLE_BINARY)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(VORLE_BINARY, argv.data());
  _exit(127);
}

using e2e::drain;

Ran run(const std::string& dir, const std::vector<std::string>& args,
        const std::vector<std::pair<std::string, std::string>>& env = {}) {
  int err[2];
  if (pipe(err) != 0) return {};
  pid_t pid = start(dir, args, env, -1, err[1]);
  close(err[1]);
  Ran r;
  r.err = drain(err[0]);
  waitpid(pid, &r.wait, 0);
  return r;
}

bool has(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

// --- A name is not a path -------------------------------------------------------------------

TEST(WriteBackNames, ABackslashInANameIsPartOfTheName) {
  Scratch s;
  put(s / "victim.txt", "abc victim\r\n");
  put(s / "shared/sub\\..\\..\\victim.txt", "abc planted\r\n");
  put(s / "shared/a/b.txt", "abc inner\r\n");
  put(s / "shared/a\\b.txt", "abc outer\r\n");
  Ran r = run(s.dir, {"abc", "shared/sub\\..\\..\\victim.txt", "shared/a\\b.txt", "-s", "-o/abc/X/xc"});
  EXPECT_EQ(r.status(), 0) << e2e::show(r.err);
  // Each word is the file it spells; the backups are spelled like their files.
  EXPECT_EQ(tree(s.dir), (std::map<std::string, std::string>{
                             {"victim.txt", "abc victim\r\n"},
                             {"shared/sub\\..\\..\\victim.txt", "X planted\r\n"},
                             {"shared/sub\\..\\..\\victim.000", "abc planted\r\n"},
                             {"shared/a/b.txt", "abc inner\r\n"},
                             {"shared/a\\b.txt", "X outer\r\n"},
                             {"shared/a\\b.000", "abc outer\r\n"}}));
  // Where no file has the name as spelled, the backslash still separates.
  Ran dos = run(s.dir, {"abc", "shared\\a\\b.txt", "-s", "-o/abc/Y/xc"});
  EXPECT_EQ(dos.status(), 0) << e2e::show(dos.err);
  EXPECT_EQ(slurp(s / "shared/a/b.txt"), "Y inner\r\n");
}

TEST(WriteBackNames, ARawShiftJisNameKeepsItsSpellingInItsBackup) {
  Scratch s;
  const std::string raw = "\x95\x5C.txt";  // 表 in Shift-JIS; its second byte is a backslash
  put(s / raw, "abc\r\n");
  Ran r = run(s.dir, {"abc", raw, "-s", "-o/abc/X/xc"}, {{"LC_ALL", "C.UTF-8"}});
  EXPECT_EQ(r.status(), 0) << e2e::show(r.err);
  EXPECT_EQ(tree(s.dir), (std::map<std::string, std::string>{{raw, "X\r\n"},
                                                             {"\x95\x5C.000", "abc\r\n"}}));
}

// --- One rewrite per file -------------------------------------------------------------------

TEST(WriteBackLinks, AWalkRewritesAFileOnceThroughAllItsNames) {
  Scratch s;
  put(s / "A.TXT", "abc\r\n");
  put(s / "sub/.keep", "");
  ASSERT_EQ(symlink("A.TXT", (s / "L.TXT").c_str()), 0);
  ASSERT_EQ(symlink("../A.TXT", (s / "sub/M.TXT").c_str()), 0);
  for (auto spec : {std::vector<std::string>{"*.TXT", "-a"}, std::vector<std::string>{"*.TXT"}}) {
    put(s / "A.TXT", "abc\r\n");
    for (auto& e : fs::directory_iterator(s.dir))
      if (e.path().extension() == ".000") fs::remove(e.path());
    std::vector<std::string> args = {"abc"};
    args.insert(args.end(), spec.begin(), spec.end());
    args.push_back("-o/abc/abcX/xac");
    Ran r = run(s.dir, args);
    EXPECT_EQ(r.status(), 0) << e2e::show(r.err);
    EXPECT_EQ(slurp(s / "A.TXT"), "abcX\r\n");
    EXPECT_EQ(slurp(s / "A.000"), "abc\r\n");
    EXPECT_TRUE(has(r.err, sj("L.TXT : 別の名前で書き換えたﾌｧｲﾙなので書き換えません\r\n")))
        << e2e::show(r.err);
  }
  // A hard link is another name of the same file too.
  Scratch h;
  put(h / "A.TXT", "abc\r\n");
  ASSERT_EQ(link((h / "A.TXT").c_str(), (h / "B.TXT").c_str()), 0);
  Ran hard = run(h.dir, {"abc", "*.TXT", "-o/abc/abcX/xac"});
  EXPECT_EQ(hard.status(), 0) << e2e::show(hard.err);
  EXPECT_TRUE(has(hard.err, sj("B.TXT : 別の名前で書き換えたﾌｧｲﾙなので書き換えません\r\n")))
      << e2e::show(hard.err);
  EXPECT_EQ(tree(h.dir), (std::map<std::string, std::string>{
                             {"A.TXT", "abcX\r\n"}, {"A.000", "abc\r\n"}, {"B.TXT", "abc\r\n"}}));
  // Names typed twice are each rewritten in turn, as before.
  put(s / "A.TXT", "abc\r\n");
  Ran twice = run(s.dir, {"abc", "A.TXT", "L.TXT", "-s", "-o/abc/abcX/xac"});
  EXPECT_EQ(twice.status(), 0);
  EXPECT_EQ(slurp(s / "A.TXT"), "abcXX\r\n");
}

// A temporary directory inside the walked tree: the walk never takes this run's own files.
TEST(WriteBackLinks, AWalkNeverTakesTheRunsOwnFiles) {
  Scratch s;
  put(s / "A.TXT", "abc\r\n");
  put(s / "T/.keep", "");
  Ran r = run(s.dir, {"abc", "*.*", "-a", "-o/abc/abcX/xac"}, {{"TMP", "T"}, {"TEMP", "T"}});
  EXPECT_EQ(r.status(), 0) << e2e::show(r.err);
  EXPECT_EQ(tree(s.dir), (std::map<std::string, std::string>{
                             {"A.TXT", "abcX\r\n"}, {"T/.keep", ""}, {"T/A.000", "abc\r\n"}}));
  // Empty variables name no directory: the backup lies next to the file.
  Ran e = run(s.dir, {"abc", "A.TXT", "-s", "-o/abc/Y/xac"}, {{"TMP", ""}, {"TEMP", ""}});
  EXPECT_EQ(e.status(), 0) << e2e::show(e.err);
  EXPECT_EQ(slurp(s / "A.000"), "abcX\r\n");
}

// --- Another process's change is kept -------------------------------------------------------

// The run stops itself before it looks at the file; the test edits the file meanwhile.
Ran run_with_edit(const std::string& dir, const std::string& file,
                  const std::function<void(const std::string&)>& edit) {
  int err[2];
  if (pipe(err) != 0) return {};
  pid_t pid = start(dir, {"abc", file, "-o/abc/XYZ/xac"}, {{"VORLE_FAULT", "stop"}}, -1, err[1]);
  close(err[1]);
  Ran r;
  // Reading standard error while waiting: the run must not block on a full pipe.
  std::thread reader([&] { r.err = drain(err[0]); });
  int st = 0;
  waitpid(pid, &st, WUNTRACED);
  if (WIFSTOPPED(st)) {
    edit(dir + "/" + file);
    kill(pid, SIGCONT);
    waitpid(pid, &st, 0);
  }
  reader.join();
  r.wait = st;
  return r;
}

TEST(WriteBackChanges, AnEditThatSetsTheTimeBackIsStillSeen) {
  struct Edit {
    const char* name;
    std::function<void(const std::string&)> edit;
    std::string after;
  };
  const Edit edits[] = {
      {"same size, modification time put back",
       [](const std::string& p) {
         struct stat st;
         stat(p.c_str(), &st);
         put(p, "abc yours\r\n");
         struct timespec times[2] = {st.st_atim, st.st_mtim};
         utimensat(AT_FDCWD, p.c_str(), times, 0);
       },
       "abc yours\r\n"},
      {"an append", [](const std::string& p) { std::ofstream(p, std::ios::app) << "more\r\n"; },
       "abc mine\r\nmore\r\n"},
  };
  for (const Edit& e : edits) {
    SCOPED_TRACE(e.name);
    Scratch s;
    put(s / "A.TXT", "abc mine\r\n");
    Ran r = run_with_edit(s.dir, "A.TXT", e.edit);
    EXPECT_EQ(r.status(), 1) << e2e::show(r.err);
    EXPECT_TRUE(has(r.err, sj("A.TXT : 処理中にﾌｧｲﾙが変更されたので置き換えません。結果はA.001にあります\r\n")))
        << e2e::show(r.err);
    EXPECT_EQ(tree(s.dir), (std::map<std::string, std::string>{{"A.TXT", e.after},
                                                               {"A.001", "XYZ mine\r\n"}}));
  }
}

// --- Signals commit confirmed work ----------------------------------------------------------

// What the run says on fd up to its n-th replacement question.
std::string until_asked(int fd, size_t n) {
  std::string said;
  const std::string ask = sj("置換しますか？");
  auto asked = [&] {
    size_t k = 0;
    for (size_t at = said.find(ask); at != std::string::npos; at = said.find(ask, at + 1)) k++;
    return k;
  };
  char c;
  while (asked() < n && read(fd, &c, 1) == 1) said += c;
  return said;
}

TEST(WriteBackSignals, AFileAnsweredBeforeTheSignalIsReplaced) {
  for (int sig : {SIGHUP, SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    Scratch s;
    put(s / "F1.TXT", "abc abc\r\n");
    put(s / "F2.TXT", "abc\r\n");
    int keys[2], err[2];
    ASSERT_EQ(pipe(keys), 0);
    ASSERT_EQ(pipe(err), 0);
    pid_t pid = start(s.dir, {"abc", "F1.TXT", "F2.TXT", "-o/abc/X/xa"}, {}, keys[0], err[1]);
    close(keys[0]);
    close(err[1]);
    ASSERT_EQ(write(keys[1], "yy", 2), 2);
    // The third question is F2's; F1 has been reported and waits for the disk with its group.
    const std::string said = until_asked(err[0], 3);
    EXPECT_TRUE(has(said, sj("2 ｹ所ﾊﾟﾀｰﾝを置換しました"))) << e2e::show(said);
    kill(pid, sig);
    close(err[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    close(keys[1]);
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == sig) << st;
    EXPECT_EQ(tree(s.dir), (std::map<std::string, std::string>{{"F1.TXT", "X X\r\n"},
                                                               {"F1.000", "abc abc\r\n"},
                                                               {"F2.TXT", "abc\r\n"}}));
  }
}

// A reader of standard output that goes ends the run as SIGPIPE would, after what an
// interrupt does: the file answered goes in place, the one in hand is left as it was.
TEST(WriteBackSignals, AClosedPipeLeavesNoWorkFile) {
  for (const char* workers : {"--workers=1", "--workers=4"}) {
    SCOPED_TRACE(workers);
    Scratch s;
    put(s / "F1.TXT", "abc abc\r\n");
    put(s / "F2.TXT", "abc\r\n");
    int keys[2], err[2], out[2];
    ASSERT_EQ(pipe(keys), 0);
    ASSERT_EQ(pipe(err), 0);
    // The run itself must not hold the read end open.
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    pid_t pid = start(s.dir, {"abc", "F1.TXT", "F2.TXT", "-o/abc/X/xa", "-c", workers}, {}, keys[0],
                      err[1], 0, out[1]);
    close(keys[0]);
    close(err[1]);
    close(out[1]);
    ASSERT_EQ(write(keys[1], "yy", 2), 2);
    until_asked(err[0], 3);
    // F1's count has gone out; F2's is the write that fails.
    char c;
    EXPECT_EQ(read(out[0], &c, 1), 1);
    close(out[0]);
    ASSERT_EQ(write(keys[1], "y", 1), 1);
    e2e::drain(err[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    close(keys[1]);
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGPIPE) << st;
    EXPECT_EQ(tree(s.dir), (std::map<std::string, std::string>{{"F1.TXT", "X X\r\n"},
                                                               {"F1.000", "abc abc\r\n"},
                                                               {"F2.TXT", "abc\r\n"}}));
  }
}

// A count that cannot be written (-c to a full disk) ends the run at that file: the file is
// abandoned and said so, and the failure reported is the count's, not the work file's.
TEST(WriteBackSignals, ACountThatCannotBeWrittenAbandonsItsFile) {
  for (const char* workers : {"--workers=1", "--workers=4"}) {
    SCOPED_TRACE(workers);
    Scratch s;
    put(s / "F1.TXT", "abc one\r\n");
    put(s / "F2.TXT", "abc two\r\n");
    Ran r = run(s.dir, {"abc", "*.TXT", "-o/abc/X/cx", "-c", ">/dev/full", workers});
    EXPECT_EQ(r.status(), 1);
    EXPECT_TRUE(has(r.err, sj("ﾌｧｲﾙ変換を中止します。") + "\r\n")) << e2e::show(r.err);
    EXPECT_TRUE(has(r.err, "putline : ")) << e2e::show(r.err);
    EXPECT_FALSE(has(r.err, "finrplc")) << e2e::show(r.err);
    EXPECT_EQ(tree(s.dir), (std::map<std::string, std::string>{{"F1.TXT", "abc one\r\n"},
                                                               {"F2.TXT", "abc two\r\n"}}));
  }
}

// --- Private files stay private -------------------------------------------------------------

constexpr uid_t kNobody = 65534;

// Whether user `as` can open path for reading (a child process tries).
bool readable_by(uid_t as, const std::string& path) {
  pid_t pid = fork();
  if (pid == 0) {
    if (setgid(as) != 0 || setuid(as) != 0) _exit(2);
    _exit(open(path.c_str(), O_RDONLY) >= 0 ? 0 : 1);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

TEST(WriteBackPrivacy, ABackupInASharedTempIsACopyOnlyItsOwnerReads) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to try another user";
  Scratch s;
  chmod(s.dir.c_str(), 0755);  // only the modes below stand between another user and the files
  fs::create_directories(s / "private");
  fs::create_directories(s / "shared");
  chmod((s / "private").c_str(), 0700);
  chmod((s / "shared").c_str(), 01777);
  put(s / "private/A.TXT", "abc secret\r\n");
  chmod((s / "private/A.TXT").c_str(), 0644);
  Ran r = run(s.dir, {"abc", "private/A.TXT", "-s", "-o/abc/X/xac"},
              {{"TMP", "x"}, {"TEMP", s / "shared"}});
  EXPECT_EQ(r.status(), 0) << e2e::show(r.err);
  EXPECT_EQ(slurp(s / "private/A.TXT"), "X secret\r\n");
  EXPECT_EQ(slurp(s / "shared/A.000"), "abc secret\r\n");
  struct stat bs, fs_st;
  ASSERT_EQ(stat((s / "shared/A.000").c_str(), &bs), 0);
  ASSERT_EQ(stat((s / "private/A.TXT").c_str(), &fs_st), 0);
  EXPECT_EQ(bs.st_mode & 07777, 0600u);
  EXPECT_EQ(bs.st_nlink, 1u);  // a copy, not a second name of the file
  EXPECT_EQ(fs_st.st_mode & 07777, 0644u);
  EXPECT_FALSE(readable_by(kNobody, s / "shared/A.000"));
}

// The POSIX access ACL as the kernel keeps it in system.posix_acl_access.
std::string acl(std::vector<std::tuple<uint16_t, uint16_t, uint32_t>> entries) {
  std::string v;
  auto u16 = [&](uint16_t x) { v.push_back(static_cast<char>(x & 0xFF)), v.push_back(static_cast<char>(x >> 8)); };
  auto u32 = [&](uint32_t x) { u16(static_cast<uint16_t>(x & 0xFFFF)), u16(static_cast<uint16_t>(x >> 16)); };
  u32(2);
  for (auto& [tag, perm, id] : entries) u16(tag), u16(perm), u32(id);
  return v;
}

std::string xattr_of(const std::string& path, const char* name) {
  char buf[256];
  ssize_t n = getxattr(path.c_str(), name, buf, sizeof buf);
  return n < 0 ? std::string("(none)") : std::string(buf, static_cast<size_t>(n));
}

TEST(WriteBackPrivacy, ExtendedAttributesAndAclsAreKept) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to try another user";
  Scratch s;
  chmod(s.dir.c_str(), 0755);
  put(s / "A.TXT", "abc\r\n");
  const std::string f = s / "A.TXT";
  chmod(f.c_str(), 0644);
  // user::rw- user:nobody:rw- group::r-- mask::rw- other::r--
  const std::string access = acl({{0x01, 6, 0xFFFFFFFF}, {0x02, 6, kNobody}, {0x04, 4, 0xFFFFFFFF},
                                  {0x10, 6, 0xFFFFFFFF}, {0x20, 4, 0xFFFFFFFF}});
  if (setxattr(f.c_str(), "user.note", "kept", 4, 0) != 0 ||
      setxattr(f.c_str(), "system.posix_acl_access", access.data(), access.size(), 0) != 0)
    GTEST_SKIP() << "no extended attributes or ACLs here: " << strerror(errno);
  Ran r = run(s.dir, {"abc", "A.TXT", "-s", "-o/abc/X/xac"});
  EXPECT_EQ(r.status(), 0) << e2e::show(r.err);
  EXPECT_EQ(slurp(f), "X\r\n");
  EXPECT_EQ(xattr_of(f, "user.note"), "kept");
  EXPECT_EQ(xattr_of(f, "system.posix_acl_access"), access);
  struct stat st;
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0070, 0060u);  // the group bits show the mask
  // The user the ACL names may still write the file.
  pid_t pid = fork();
  if (pid == 0) {
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
    _exit(open(f.c_str(), O_WRONLY) >= 0 ? 0 : 1);
  }
  int wst = 0;
  waitpid(pid, &wst, 0);
  EXPECT_TRUE(WIFEXITED(wst) && WEXITSTATUS(wst) == 0);
  // Where the file system refuses them, the rewrite goes on and says so.
  put(f, "abc\r\n");
  setxattr(f.c_str(), "user.note", "kept", 4, 0);
  Ran refused = run(s.dir, {"abc", "A.TXT", "-o/abc/Z/xac"}, {{"VORLE_FAULT", "xattr"}});
  EXPECT_EQ(refused.status(), 0) << e2e::show(refused.err);
  EXPECT_TRUE(has(refused.err, sj("A.TXT : 拡張属性(ACL)を写せませんでした\r\n"))) << e2e::show(refused.err);
  EXPECT_EQ(slurp(f), "Z\r\n");
}

}  // namespace

// --- Every failure in turn ------------------------------------------------------------------

// For each kind of call (write, sync, link, rename, copy) the 1st, 2nd, 3rd ... call fails,
// and for interrupts SIGINT arrives before the 1st, 2nd, 3rd ... call of any kind, until the
// run gets through. After each run: every file holds its old or its new bytes, every changed
// file has its backup, and every other file left is named in the messages.
TEST(WriteBackSweep, EveryFailureInTurnCostsNoFile) {
  const std::map<std::string, std::string> old_files = {
      {"A.TXT", "abc one\r\n"}, {"B.TXT", "abc two\r\nabc\r\n"}, {"C", "no match\r\n"},
      {"D.TXT", "abc four\r\n"}, {"E.TXT", "五 abc\nend"}};  // E.TXT: UTF-8, no last line end
  const std::map<std::string, std::string> new_files = {
      {"A.TXT", "XY one\r\n"}, {"B.TXT", "XY two\r\nXY\r\n"}, {"C", "no match\r\n"},
      {"D.TXT", "XY four\r\n"}, {"E.TXT", "五 XY\nend"}};
  struct Setting {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    std::string backups;  // where the backups lie
    std::string faults;   // fault points of the setting itself
  };
  const Setting settings[] = {
      {"next to the files", {}, "", ""},
      {"in TEMP", {{"TMP", "x"}, {"TEMP", "T"}}, "T/", ""},
      {"where no hard link can be made", {}, "", "link,"},
  };
  int runs = 0;
  for (const Setting& set : settings) {
    for (const char* kind : {"write#", "sync#", "link#", "rename#", "copy#", "signal#"}) {
      bool through = false;
      for (int n = 1; n <= 60 && !through; n++) {
        std::string fault = kind + std::to_string(n);
        SCOPED_TRACE(std::string(set.name) + " " + fault);
        Scratch s;
        for (auto& [name, content] : old_files) put(s / name, content);
        put(s / "T/.keep", "");
        auto env = set.env;
        env.push_back({"VORLE_FAULT", set.faults + fault});
        Ran r = run(s.dir, {"abc", "A.TXT", "B.TXT", "C", "D.TXT", "E.TXT", "-o/abc/XY/xac"}, env);
        runs++;
        std::map<std::string, std::string> left = tree(s.dir);
        left.erase("T/.keep");
        bool all_new = true;
        for (auto& [name, content] : old_files) {
          const std::string& now = left[name];
          EXPECT_TRUE(now == content || now == new_files.at(name)) << name << ": " << now;
          if (now != content) {
            std::string base = name.substr(0, name.find('.'));
            EXPECT_EQ(left[set.backups + base + ".000"], content) << name << " has no backup";
            left.erase(set.backups + base + ".000");
          }
          all_new = all_new && now == new_files.at(name);
          left.erase(name);
        }
        for (auto& [name, content] : left) {
          EXPECT_TRUE(has(r.err, name)) << name << " is left and not named\n" << e2e::show(r.err);
          // A backup-style name holds a whole file: the old content or a complete result.
          bool whole = false;
          for (auto& [f, c] : old_files) whole = whole || content == c || content == new_files.at(f);
          EXPECT_TRUE(whole) << name << " holds part of a file: " << content;
        }
        // A run that says nothing went wrong did all of it.
        if (r.status() == 0) {
          EXPECT_TRUE(all_new && left.empty()) << e2e::show(r.err);
          through = true;
        }
      }
      EXPECT_TRUE(through) << set.name << " " << kind << ": the run never got through";
    }
  }
  EXPECT_GT(runs, 20);
}

// SIGKILL before the 1st, 2nd, 3rd ... call: nothing can be said or cleaned up, yet every file
// holds its old or its new bytes, a changed one has its backup, and a backup's name (NAME.000
// here) holds the whole old file; a work file in progress or a hidden partial copy may be left.
TEST(WriteBackSweep, AKillAtAnyCallCostsNoFile) {
  const std::map<std::string, std::string> old_files = {{"A.TXT", "abc one\r\n"},
                                                        {"B.TXT", "七 abc two\n"}};  // UTF-8
  const std::map<std::string, std::string> new_files = {{"A.TXT", "XY one\r\n"},
                                                        {"B.TXT", "七 XY two\n"}};
  for (const char* temp : {"", "T"}) {
    bool through = false;
    for (int n = 1; n <= 40 && !through; n++) {
      SCOPED_TRACE(std::string("TEMP=") + temp + " kill#" + std::to_string(n));
      Scratch s;
      for (auto& [name, content] : old_files) put(s / name, content);
      put(s / "T/.keep", "");
      std::vector<std::pair<std::string, std::string>> env = {{"VORLE_FAULT", "kill#" + std::to_string(n)}};
      if (*temp) env.insert(env.end(), {{"TMP", "x"}, {"TEMP", temp}});
      Ran r = run(s.dir, {"abc", "A.TXT", "B.TXT", "-s", "-o/abc/XY/xac"}, env);
      through = WIFEXITED(r.wait);
      std::map<std::string, std::string> left = tree(s.dir);
      left.erase("T/.keep");
      for (auto& [name, content] : old_files) {
        const std::string& now = left[name];
        EXPECT_TRUE(now == content || now == new_files.at(name)) << name << ": " << now;
        if (now != content) {
          EXPECT_EQ(left[std::string(*temp ? "T/" : "") + name.substr(0, 1) + ".000"], content);
        }
      }
      for (auto& [name, content] : left) {
        if (fs::path(name).extension() != ".000") continue;
        const std::string& file = name.substr(name.size() - 5, 1) + ".TXT";
        EXPECT_EQ(content, old_files.at(file)) << name << " holds part of a file";
      }
    }
    EXPECT_TRUE(through);
  }
}

// Several renames that fail in one group: each work file is named once.
TEST(WriteBackSweep, EveryWorkFileLeftIsNamedOnce) {
  Scratch s;
  for (const char* f : {"A.TXT", "B.TXT", "C.TXT"}) put(s / f, "abc\r\n");
  Ran r = run(s.dir, {"abc", "*.TXT", "-o/abc/X/xac"}, {{"VORLE_FAULT", "rename"}});
  EXPECT_EQ(r.status(), 1);
  for (const char* w : {"A.001", "B.001", "C.001"}) {
    std::string said = sj(std::string(w) + " : 改名できません");
    size_t at = r.err.find(said);
    EXPECT_NE(at, std::string::npos) << w << "\n" << e2e::show(r.err);
    EXPECT_EQ(r.err.find(said, at + 1), std::string::npos) << w << " named twice";
    EXPECT_EQ(slurp(s / w), "X\r\n");
  }
  EXPECT_EQ(slurp(s / "A.TXT"), "abc\r\n");
  EXPECT_FALSE(fs::exists(s / "A.000"));
}

// Paths are as long as the system allows: typed, in a -f list, and through a walk.
TEST(WriteBackNames, LongPathsWork) {
  Scratch s;
  const std::string deep = std::string(60, 'a') + "/" + std::string(70, 'b') + "/" +
                           std::string(90, 'c') + ".txt";
  put(s / deep, "abc\r\n");
  put(s / "LIST", deep + "\r\n");
  Ran typed = run(s.dir, {"abc", deep, "-s", "-o/abc/abcX/xac"});
  EXPECT_EQ(typed.status(), 0) << e2e::show(typed.err);
  Ran listed = run(s.dir, {"abc", "-fLIST", "-s", "-o/abc/abcX/xac"});
  EXPECT_EQ(listed.status(), 0) << e2e::show(listed.err);
  EXPECT_EQ(slurp(s / deep), "abcXX\r\n");
  EXPECT_EQ(slurp(s / (deep.substr(0, deep.size() - 4) + ".000")), "abc\r\n");
}

// A small file in which nothing changes costs no work file: nothing is made, renamed or
// removed, even in a directory where no file can be made.
TEST(WriteBackCost, AFileLeftAsItWasMakesNoWorkFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to try another user";
  Scratch s;
  chmod(s.dir.c_str(), 0755);
  put(s / "ro/A.TXT", "nothing here\r\n");
  put(s / "ro/B.TXT", "more of nothing\r\n");
  // Past the output buffer, too.
  std::string big;
  for (int i = 0; i < 8000; i++) big += "line " + std::to_string(i) + " of nothing\r\n";
  put(s / "ro/C.TXT", big);
  chmod((s / "ro").c_str(), 0555);
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  pid_t pid = start(s.dir, {"abc", "ro/*.TXT", "-o/abc/X/xac"}, {}, -1, err[1], kNobody);
  close(err[1]);
  std::string text = drain(err[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st << e2e::show(text);
  EXPECT_TRUE(has(text, sj("元のﾌｧｲﾙを変更しませんでした。"))) << e2e::show(text);
  chmod((s / "ro").c_str(), 0755);
  EXPECT_EQ(tree(s.dir).size(), 3u);
  EXPECT_EQ(slurp(s / "ro/C.TXT"), big);
}

// A large file whose first change comes late, or whose output parts from its content late,
// gets exactly its new content; one with no change is left alone.
TEST(WriteBackCost, ALateChangeInALargeFileKeepsEveryByte) {
  std::string lines;
  for (int i = 0; i < 9000; i++) lines += "q line " + std::to_string(i) + "\r\n";
  const size_t cut = lines.find('\n', lines.size() / 2) + 1;
  const std::string half = lines.substr(0, cut), rest = lines.substr(cut);
  struct {
    const char* name;
    std::string before;
    std::vector<std::string> options;
    std::string after;  // empty: left as it was, without a backup
    std::vector<std::pair<std::string, std::string>> env = {};
  } cases[] = {
      {"the last line changes", lines + "abc last\r\n", {"-o/abc/X/xac"}, lines + "X last\r\n"},
      {"a middle line changes", half + "abc mid\r\n" + rest, {"-o/abc/X/xac"},
       half + "X mid\r\n" + rest},
      {"nothing changes", lines, {"-o/abc/X/xac"}, ""},
      // No work file is made, so none can fail to be written.
      {"nothing changes, and files made cannot be written", lines, {"-o/abc/X/xac"}, "",
       {{"VORLE_FAULT", "write=0"}}},
      {"a line is left out late, then one changes", half + "zzz\r\n" + rest + "q abc\r\n",
       {"q", "-o/abc/X/xc"}, half + rest + "q X\r\n"},
      {"a line is left out late and nothing changes", half + "zzz\r\n" + rest, {"q", "-o/abc/X/xc"},
       half + rest},
  };
  for (const auto& c : cases) {
    Scratch s;
    put(s / "BIG.TXT", c.before);
    std::vector<std::string> args = {"abc", "BIG.TXT", "-s"};
    if (c.options.size() > 1) args = {c.options[0], "BIG.TXT", "-s"};
    args.push_back(c.options.back());
    Ran r = run(s.dir, args, c.env);
    EXPECT_EQ(r.status(), 0) << c.name << e2e::show(r.err);
    std::map<std::string, std::string> want = {{"BIG.TXT", c.after.empty() ? c.before : c.after}};
    if (!c.after.empty()) want["BIG.000"] = c.before;
    std::map<std::string, std::string> got = tree(s.dir);
    std::string sizes;
    for (auto& [name, bytes] : got) sizes += " " + name + ":" + std::to_string(bytes.size());
    EXPECT_TRUE(got == want) << c.name << sizes;
  }
}

// The installed program has no fault points: VORLE_FAULT changes nothing there.
TEST(WriteBackFaults, TheInstalledProgramHasNoFaultPoints) {
  Scratch s;
  put(s / "A.TXT", "abc\r\n");
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(s.dir.c_str()) != 0) _exit(126);
    dup2(err[1], 2);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    setenv("LC_ALL", "C", 1);
    setenv("VORLE_FAULT", "rename,write=1,free=0", 1);
    execl(VORLE_INSTALLED_BINARY, VORLE_INSTALLED_BINARY, "abc", "A.TXT", "-s", "-o/abc/X/xac",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(err[1]);
  std::string text = drain(err[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << e2e::show(text);
  EXPECT_EQ(slurp(s / "A.TXT"), "X\r\n");
  EXPECT_EQ(slurp(s / "A.000"), "abc\r\n");
}

// Files that wait for the disk still go in place when an error ends the run; what fails then
// is named too.
TEST(WriteBackLeftovers, TheRunsEndCommitsAndNamesWhatFails) {
  Scratch s;
  put(s / "A.TXT", "abc\r\n");
  put(s / "B.TXT", "abc " + std::string(100, 'b') + "\r\n");
  Ran r = run(s.dir, {"abc", "A.TXT", "B.TXT", "-o/abc/X/xac"}, {{"VORLE_FAULT", "rename,write=20"}});
  EXPECT_EQ(r.status(), 1);
  EXPECT_TRUE(has(r.err, sj("finrplc : ｸﾛｰｽﾞできません"))) << e2e::show(r.err);
  EXPECT_TRUE(has(r.err, sj("A.001 : 改名できません"))) << e2e::show(r.err);
  EXPECT_EQ(tree(s.dir), (std::map<std::string, std::string>{
                             {"A.TXT", "abc\r\n"},
                             {"A.001", "X\r\n"},
                             {"B.TXT", "abc " + std::string(100, 'b') + "\r\n"}}));
}

// Another user's file in a sticky directory cannot be replaced: no backup link is made for
// it, and the work file is named.
TEST(WriteBackLeftovers, AStickyDirectoryGetsNoStrayBackup) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to try another user";
  Scratch s;
  chmod(s.dir.c_str(), 0755);
  fs::create_directories(s / "sticky");
  chmod((s / "sticky").c_str(), 01777);
  put(s / "sticky/A.TXT", "abc\r\n");
  chmod((s / "sticky/A.TXT").c_str(), 0666);
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  pid_t pid = start(s.dir, {"abc", "sticky/A.TXT", "-o/abc/X/xac"}, {}, -1, err[1], kNobody);
  close(err[1]);
  std::string text = drain(err[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << st << e2e::show(text);
  EXPECT_TRUE(has(text, sj("sticky/A.001 : 改名できません"))) << e2e::show(text);
  EXPECT_EQ(tree(s / "sticky"), (std::map<std::string, std::string>{{"A.TXT", "abc\r\n"},
                                                                     {"A.001", "X\r\n"}}));
}

// Names a walk finds are never read as paths again: a backslash in a found name is part of it.
TEST(WriteBackNames, AWalkTakesFoundNamesAsTheyAre) {
  Scratch s;
  put(s / "victim.txt", "abc victim\r\n");
  put(s / "shared/sub\\..\\..\\victim.txt", "abc planted\r\n");
  put(s / "shared/a/b.txt", "abc inner\r\n");
  put(s / "shared/a\\b.txt", "abc outer\r\n");
  // A directory's name is a name too: the walk goes into it and nowhere else.
  put(s / "shared/up\\..\\../victim.txt", "abc deep\r\n");
  Ran r = run(s.dir, {"abc", "shared/*.txt", "-a", "-s", "-o/abc/X/xac"});
  EXPECT_EQ(r.status(), 0) << e2e::show(r.err);
  EXPECT_EQ(tree(s.dir), (std::map<std::string, std::string>{
                             {"victim.txt", "abc victim\r\n"},
                             {"shared/sub\\..\\..\\victim.txt", "X planted\r\n"},
                             {"shared/sub\\..\\..\\victim.000", "abc planted\r\n"},
                             {"shared/a/b.txt", "X inner\r\n"},
                             {"shared/a/b.000", "abc inner\r\n"},
                             {"shared/a\\b.txt", "X outer\r\n"},
                             {"shared/a\\b.000", "abc outer\r\n"},
                             {"shared/up\\..\\../victim.txt", "X deep\r\n"},
                             {"shared/up\\..\\../victim.000", "abc deep\r\n"}}));
}

// A raw Shift-JIS name and its UTF-8 twin: the word names the one it spells, and the backup is
// spelled like that file.
TEST(WriteBackNames, OfTwoTwinsTheOneSpelledIsTheFile) {
  Scratch s;
  const std::string raw = "\x95\x5C.txt", utf8 = "表.txt";
  put(s / raw, "abc raw\r\n");
  put(s / utf8, "abc utf8\r\n");
  Ran r = run(s.dir, {"abc", raw, "-s", "-o/abc/X/xc"}, {{"LC_ALL", "C.UTF-8"}});
  EXPECT_EQ(r.status(), 0) << e2e::show(r.err);
  EXPECT_EQ(tree(s.dir), (std::map<std::string, std::string>{{raw, "X raw\r\n"},
                                                             {"\x95\x5C.000", "abc raw\r\n"},
                                                             {utf8, "abc utf8\r\n"}}));
  Ran u = run(s.dir, {"abc", utf8, "-s", "-o/abc/Y/xc"}, {{"LC_ALL", "C.UTF-8"}});
  EXPECT_EQ(u.status(), 0) << e2e::show(u.err);
  EXPECT_EQ(slurp(s / utf8), "Y utf8\r\n");
  EXPECT_EQ(slurp(s / "表.000"), "abc utf8\r\n");
  EXPECT_EQ(slurp(s / raw), "X raw\r\n");
  // A walk meets both: each is rewritten under its own spelling, once.
  Ran w = run(s.dir, {"[XY]", "*.txt", "-s", "-o/[XY]/Z/xac"}, {{"LC_ALL", "C.UTF-8"}});
  EXPECT_EQ(w.status(), 0) << e2e::show(w.err);
  EXPECT_EQ(tree(s.dir), (std::map<std::string, std::string>{{raw, "Z raw\r\n"},
                                                             {"\x95\x5C.000", "abc raw\r\n"},
                                                             {"\x95\x5C.001", "X raw\r\n"},
                                                             {utf8, "Z utf8\r\n"},
                                                             {"表.000", "abc utf8\r\n"},
                                                             {"表.001", "Y utf8\r\n"}}));
}
