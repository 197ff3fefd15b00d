// Runs over generated trees give the same bytes on standard output and standard error, and the
// same status, with one worker, two and eight; runs that write back leave the same tree too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "archives.h"
#include "harness.h"

namespace {

using e2e::File;
using e2e::sj;

// A deterministic tree: three levels, files with and without matches, Shift-JIS text, an
// empty file, a last line without a line end, long output, and an archive among the files.
std::vector<File> tree(unsigned seed) {
  std::vector<File> files;
  unsigned x = seed;
  auto next = [&x] {
    x = x * 1103515245u + 12345u;
    return (x >> 16) & 0x7FFF;
  };
  const char* dirs[] = {"", "a/", "a/b/", "a/b/c/", "d/", "d/e/"};
  for (const char* dir : dirs) {
    unsigned n = 6 + next() % 10;
    for (unsigned i = 0; i < n; i++) {
      std::string text;
      unsigned lines = next() % 30;
      for (unsigned l = 0; l < lines; l++) {
        switch (next() % 6) {
          case 0: text += "abc line " + std::to_string(l) + "\n"; break;
          case 1: text += sj("漢字のabcと東京") + "\n"; break;
          case 2: text += "nothing here " + std::to_string(next()) + "\n"; break;
          case 3: text += "ABC upper\r\n"; break;
          case 4: text += sj("ｶﾀｶﾅ and ａｂｃ") + "\n"; break;
          default: text += "\n"; break;
        }
      }
      if (next() % 7 == 0) text += "abc without end";
      files.push_back({std::string(dir) + "f" + std::to_string(i) + (i % 3 ? ".txt" : ".doc"),
                       text});
    }
  }
  std::string big;
  for (int i = 0; i < 20000; i++) big += "abc " + std::to_string(i) + " of a long file\n";
  files.push_back({"a/big.txt", big});
  files.push_back({"a/empty.txt", ""});
  files.push_back({"d/ARC.LZH", e2e::arc::lzh0("IN.TXT", "abc in the archive\n") +
                                     e2e::arc::lzh0("OUT.TXT", "other\n") + std::string(1, '\0')});
  return files;
}

struct Set {
  const char* name;
  std::vector<std::string> args;
  bool reader_gone = false;
  bool as_nobody = false;
  std::vector<File> extra = {};
  std::vector<std::pair<std::string, std::string>> env = {};
  std::string input = {};  // the answers to its questions
  std::function<void(const std::string& dir)> prepare = {};  // as e2e::Run::prepare
};

e2e::Result run_with(const Set& s, const std::vector<File>& files, unsigned workers,
                     std::string* keep_dir = nullptr) {
  e2e::Run r;
  for (const std::string& a : s.args) r.args.push_back(sj(a));
  r.args.push_back("--workers=" + std::to_string(workers));
  r.files = files;
  r.files.insert(r.files.end(), s.extra.begin(), s.extra.end());
  r.stdout_reader_gone = s.reader_gone;
  r.as_nobody = s.as_nobody;
  r.env = s.env;
  r.input = s.input;
  r.prepare = s.prepare;
  e2e::Result res = e2e::run(r, keep_dir);
  // Each run writes its tree anew: the files' dates in headers are of that moment.
  static const std::regex stamp("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}");
  res.out = std::regex_replace(e2e::mask(res.out), stamp, "(date)");
  res.err = std::regex_replace(e2e::mask(res.err), stamp, "(date)");
  return res;
}

// The set's runs with two and eight workers write what one wrote (one), byte for byte.
void expect_as_one_worker(const Set& s, const std::vector<File>& files, const e2e::Result& one) {
  for (unsigned w : {2u, 8u}) {
    e2e::Result many = run_with(s, files, w);
    EXPECT_EQ(e2e::show(one.out), e2e::show(many.out)) << w << " workers";
    EXPECT_EQ(e2e::show(one.err), e2e::show(many.err)) << w << " workers";
    EXPECT_EQ(one.status, many.status) << w << " workers";
  }
}

void every_option_set_on(unsigned seed) {
  const std::vector<File> list = {{"list.txt", "a/f1.txt\nmissing.txt\nd/ARC.LZH/IN.TXT\na\nf2.txt\n"}};
  const std::vector<Set> sets = {
      {"lines", {"abc", "*.*", "-a"}},
      {"numbers", {"abc", "*.*", "-a", "-n"}},
      {"names", {"abc", "*.*", "-a", "-l"}},
      {"names without a match", {"abc", "*.*", "-a", "-l-"}},
      {"counts", {"abc", "*.*", "-a", "-c"}},
      {"quiet counts", {"abc", "*.*", "-a", "-c", "-s"}},
      {"context", {"abc", "*.*", "-a", "-k2", "-n"}},
      {"head lines", {"abc", "*.*", "-a", "-h2"}},
      {"tail lines", {"abc", "*.*", "-a", "-t2"}},
      {"headers", {"abc", "*.*", "-a", "-m"}},
      {"per-file limit", {"abc", "*.*", "-a", "-^3"}},
      {"per-pass limit", {"abc", "*.*", "-a", "-^0-5"}},
      {"per-pass limit of one line", {"abc", "*.*", "-a", "-^0-1", "-n"}},
      {"per-pass limit past the big file", {"abc", "*.*", "-a", "-^0-40", "-c"}},
      {"per-pass limit, names", {"abc", "*.*", "-a", "-^0-3", "-l"}},
      {"per-pass limit with commands", {"abc", "*.*", "-a", "-^0-7", "-s", "-xecho ran ^"}},
      {"per-pass limit in one directory", {"abc", "*.txt", "-^0-9", "-n"}},
      {"case and width", {"abc", "*.*", "-a", "-i", "-j", "-n"}},
      {"inverted", {"abc", "*.*", "-a", "-v", "-c"}},
      {"kanji", {"漢字", "*.*", "-a", "-n"}},
      {"wildcard", {"abc", "*.txt", "-n"}},
      {"wildcard in a tree", {"abc", "*.doc", "-a", "-l"}},
      {"several specifications", {"abc", "f1.txt", "a", "nothing.txt", "d/*.*", "-n"}},
      {"a list", {"abc", "-flist.txt", "-n"}, false, false, list},
      {"archives searched too", {"abc", "*.txt", "-a", "-y", "-l"}},
      {"archive members", {"abc", "d/ARC.LZH/*.*", "-n"}},
      {"status word", {"東京", "*.*", "-a", "-l", "--grep-status"}},
      {"names with NUL", {"abc", "*.*", "-a", "-l", "-s", "--null"}},
      {"a command per file", {"abc", "*.*", "-a", "-s", "-xecho ran ^ \\#"}},
      {"commands asked for", {"abc", "*.*", "-a", "-xecho ran ^"}, false, false, {}, {},
       "ynnyyynynyynnnyyc"},
      {"commands, the last answer quits", {"abc", "*.*", "-a", "-xecho ran ^"}, false, false, {}, {},
       "yynyq"},
      {"replaced without questions", {"abc", "*.*", "-a", "-o/abc/XYZ/c", "-n"}},
      {"replaced, every line", {"abc", "*.*", "-a", "-o/abc/XYZ/ca"}},
      {"replaced with questions", {"abc", "*.*", "-a", "-o/abc/XYZ/"}, false, false, {}, {},
       "yynnsyq"},
      {"extraction in a tree", {"abc", "*.*", "-a", "-z", "-s", "-l"}},
      {"commands and extraction in a tree", {"abc", "*.*", "-a", "-s", "-xecho ran ^"}},
      {"extraction", {"abc", "d/ARC.LZH", "-z", "-s"}},
      {"write-back", {"abc", "*.*", "-a", "-o/abc/xyz/cxa"}},
      {"an unreadable file in the middle", {"abc", "*.*", "-a", "-n"}, false, true,
       {{"a/b/secret.txt", "abc secret\n", 0}}},
      {"a binary file in the middle", {"abc", "*.*", "-a", "-n"}, false, false,
       {{"a/bin.txt", std::string("abc\0\0\0\1\2\3binary\n", 16)}}},
      {"a closed pipe", {"abc", "*.*", "-a", "-n"}, true},
      {"a failed write", {"abc", "*.*", "-a", "-n", ">/dev/full"}},
      {"the output file met in the middle of the walk", {"abc", "*.*", "-a", "-n", ">a/f2.txt"}},
      {"encodings told", {"*", "*.*", "-a", "--guess"}},
      {"names without a match, NUL", {"abc", "*.*", "-a", "-l-", "--null", "-s"}},
      {"UTF-8 locale", {"漢字", "*.*", "-a", "-n"}, false, false, {}, {{"LC_ALL", "C.UTF-8"}}},
      {"UTF-8 locale, names", {"abc", "*.*", "-a", "-l"}, false, false, {}, {{"LC_ALL", "C.UTF-8"}}},
      // The 20,000-line file is cut into pieces by the worker that meets it in the walk.
      {"a large file in pieces in the walk", {"abc", "*.*", "-a", "-n"}, false, false, {},
       {{"VORLE_PIECE_SIZE", "65536"}}},
      {"a large file in pieces in the walk, -c", {"abc", "*.*", "-a", "-c"}, false, false, {},
       {{"VORLE_PIECE_SIZE", "65536"}}},
      {"a large file in pieces in the walk, -k2", {"abc", "*.*", "-a", "-k2", "-n"}, false, false,
       {}, {{"VORLE_PIECE_SIZE", "65536"}}},
  };
  {
    const std::vector<File> files = tree(seed);
    for (const Set& s : sets) {
      SCOPED_TRACE(std::string(s.name) + ", tree " + std::to_string(seed));
      e2e::Result one = run_with(s, files, 1);
      // The table is of runs that do something: a set whose run writes nothing shows nothing.
      EXPECT_FALSE(one.out.empty() && one.err.empty() && !s.reader_gone);
      expect_as_one_worker(s, files, one);
    }
  }
}

// Two trees, each a test of its own, so that they run side by side.
TEST(WorkersThread, EveryOptionSetWritesTheSameBytesWithOneTwoAndEightWorkers) {
  every_option_set_on(1);
}
TEST(WorkersThread, EveryOptionSetWritesTheSameBytesOnAnotherTree) { every_option_set_on(7); }

namespace fs = std::filesystem;

// What a run leaves of one name: its kind and permission bits, its link count and its bytes.
struct Entry {
  unsigned mode = 0;
  unsigned long links = 0;
  std::string content;  // a regular file's bytes, a symbolic link's target
  bool operator==(const Entry&) const = default;
};
using Tree = std::map<std::string, Entry>;

// Every name under dir, hidden ones included: a work file left behind is a difference too.
Tree snapshot(const std::string& dir) {
  Tree names;
  for (auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st;
    if (lstat(e.path().c_str(), &st) != 0) continue;
    Entry entry{static_cast<unsigned>(st.st_mode), static_cast<unsigned long>(st.st_nlink), {}};
    if (S_ISREG(st.st_mode)) entry.content = e2e::slurp(e.path());
    if (S_ISLNK(st.st_mode)) entry.content = fs::read_symlink(e.path()).string();
    if (S_ISDIR(st.st_mode)) entry.links = 0;  // the count of subdirectories is said by the names
    names[fs::relative(e.path(), dir).string()] = entry;
  }
  return names;
}

std::string said(const Entry& e) {
  char head[64];
  std::snprintf(head, sizeof head, "mode %o, %lu links, %zu bytes: ", e.mode, e.links,
                e.content.size());
  return head + e2e::show(e.content.substr(0, 40));
}

// The names one tree has and the other has not, and those that differ ("" when none do).
std::string differences(const Tree& want, const Tree& got) {
  std::string d;
  for (auto& [name, e] : want) {
    auto it = got.find(name);
    if (it == got.end()) {
      d += "missing " + name + "\n";
    } else if (!(it->second == e)) {
      d += name + ": " + said(e) + "\n  now " + said(it->second) + "\n";
    }
  }
  for (auto& [name, e] : got)
    if (!want.count(name)) d += "extra " + name + " (" + said(e) + ")\n";
  return d;
}

// tree(seed) with enough files besides for eight workers to run ahead of the one that commits:
// base names shared in a directory (their backups take numbers in turn), a name without an
// extension, and permission bits that a rewritten file keeps.
std::vector<File> writable_tree(unsigned seed) {
  std::vector<File> files = tree(seed);
  for (int d = 0; d < 4; d++) {
    for (int f = 0; f < 70; f++) {
      std::string text;
      for (int l = 0; l < 1 + (f * 7 + d) % 9; l++)
        text += (l + f) % 3 ? "abc " + std::to_string(d * 100 + f) + sj(" 漢字abc") + "\n"
                            : std::string("other\r\n");
      if (f % 6 == 5) text = "nothing to replace\n";
      unsigned mode = f % 10 == 7 ? 0600 : f % 10 == 9 ? 0444 : 0644;
      files.push_back({"m" + std::to_string(d) + "/n" + std::to_string(f / 2) +
                           (f % 2 ? ".txt" : ".doc"),
                       text, mode});
    }
  }
  files.push_back({"m0/n0", "abc without an extension\n"});
  files.push_back({"a/f1.doc", "abc shares its base name\n"});
  return files;
}

// Gives the tree below dir (and dir) to nobody, as if it had made them.
void give_to_nobody(const std::string& dir) {
  ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
  for (auto& e : fs::recursive_directory_iterator(dir))
    ASSERT_EQ(lchown(e.path().c_str(), 65534, 65534), 0) << e.path();
}

void every_write_back_set_on(unsigned seed) {
  const std::vector<std::string> tree_args = {"abc", "*.*", "-a"};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> args = tree_args;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  const std::vector<Set> sets = {
      {"write-back", with({"-o/abc/xyz/cx"})},
      {"write-back, every line", with({"-o/abc/xyz/cxa"})},
      {"write-back and standard output", with({"-o/abc/xyz/cw"})},
      {"write-back with line numbers", with({"-o/abc/xyz/cxa", "-n"})},
      {"write-back with a per-pass limit", with({"-o/abc/xyz/cxa", "-^0-40"})},
      {"write-back asked for", with({"-o/abc/xyz/x"}), false, false, {}, {}, "yynnsyynyyyc"},
      {"write-back asked for, a file quit", with({"-o/abc/xyz/xa"}), false, false, {}, {},
       "yynysnyyyqyynyyyysyyyyyyyyynyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyc"},
      {"write-back asked for, answers run out", with({"-o/abc/xyz/xa"}), false, false, {}, {},
       std::string(60, 'y')},
      {"write-back asked for, the rest at once", with({"-o/abc/xyz/xa"}), false, false, {}, {},
       "yyc"},
      {"write-back asked for, refused and then the rest", with({"-o/abc/xyz/xa"}), false, false,
       {}, {}, std::string(50, 'n') + "c"},
      {"backups already there", with({"-o/abc/xyz/cxa"}), false, false,
       {{"a/f1.000", "an old backup\n"}, {"a/f1.001", "another\n"}, {"m1/n3.000", "old\n"},
        {"m1/n3.002", "older\n", 0600}}},
      {"two names of one file", with({"-o/abc/xyz/cxa"}), false, false, {}, {}, {},
       [](const std::string& dir) {
         ASSERT_EQ(link((dir + "/a/f1.txt").c_str(), (dir + "/a/g1.txt").c_str()), 0);
         ASSERT_EQ(link((dir + "/m2/n4.txt").c_str(), (dir + "/m0/n40.txt").c_str()), 0);
         ASSERT_EQ(symlink("../a/f2.txt", (dir + "/m1/link.txt").c_str()), 0);
       }},
      {"one file named twice", {"abc", "a/f1.txt", "*.*", "-a", "a/f1.txt", "-o/abc/xyz/cx"}},
      {"backups apart", with({"-o/abc/xyz/cxa"}), false, false, {{"tmp/.keep", ""}},
       {{"TMP", "tmp"}, {"TEMP", "tmp"}}},
      {"backups apart on another disk", with({"-o/abc/xyz/cxa"}), false, false,
       {{"tmp/.keep", ""}}, {{"TMP", "tmp"}, {"TEMP", "tmp"}, {"VORLE_FAULT", "apart"}}},
      {"renames that fail", with({"-o/abc/xyz/cxa"}), false, false, {},
       {{"VORLE_FAULT", "rename"}}},
      {"a read-only file and directory", with({"-o/abc/xyz/cxa"}), false, true, {}, {}, {},
       [](const std::string& dir) {
         give_to_nobody(dir);
         ASSERT_EQ(chmod((dir + "/d/e").c_str(), 0555), 0);
       }},
      {"an unreadable file in the middle", with({"-o/abc/xyz/cxa"}), false, true,
       {{"a/b/secret.txt", "abc secret\n", 0}}, {}, {}, give_to_nobody},
      {"write-back with commands", with({"-o/abc/xyz/cx", "-s", "-xecho ran ^"})},
      {"write-back of a list", {"abc", "-flist.txt", "-o/abc/xyz/cxa"}, false, false,
       {{"list.txt", "a/f1.txt\nmissing.txt\nd/ARC.LZH/IN.TXT\nm1\nm2/n3.doc\nf2.txt\n"}}},
      {"write-back of several specifications",
       {"abc", "f1.txt", "a", "nothing.txt", "d/*.*", "m3/*.txt", "-o/abc/xyz/cx"}},
      {"write-back with archives searched too", with({"-o/abc/xyz/cxa", "-y"})},
      {"write-back of a binary file in the middle", with({"-o/abc/xyz/cxa"}), false, false,
       {{"a/bin.txt", std::string("abc\0\0\0\1\2\3binary\n", 16)}}},
      {"write-back of a line too long in the middle", with({"-o/abc/xyzxyz/cxa"}), false,
       false, {{"m1/long.txt", "abc before\n" + std::string(1500, 'x') + [] {
         std::string many;
         for (int i = 0; i < 1000; i++) many += " abc";
         return many;
       }() + "\nabc after\n"}}},
      {"write-back and commands asked for", with({"-o/abc/xyz/xa", "-xecho ran ^"}), false,
       false, {}, {}, "yyyyyyyyynyyyyyyyyyynnyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyq"},
      {"extraction asked to overwrite", with({"-z"}), false, false,
       {{"d/IN.TXT", "old\n"}, {"m2/A.TXT", "old a\n"},
        {"m2/ARC.LZH", e2e::arc::lzh0("A.TXT", "abc a\n") + e2e::arc::lzh0("B.TXT", "abc b\n") +
                           std::string(1, '\0')}},
       {}, "yn"},
      {"write-back with a per-file limit", with({"-o/abc/xyz/cxa", "-^3"})},
      {"write-back with head lines", with({"-o/abc/xyz/cx", "-h2"})},
      {"write-back with tail lines", with({"-o/abc/xyz/cx", "-t2"})},
      {"write-back of two replacements", with({"-o/abc/xyz/cxa", "-o/xyz/XYZ/o"})},
      {"write-back of each replacement", with({"-o/abc/xyz/cxk"})},
      {"write-back in a UTF-8 locale", with({"-o/abc/xyz/cxa"}), false, false, {},
       {{"LC_ALL", "C.UTF-8"}}},
      // Large files are searched in pieces, but not one that is rewritten.
      {"write-back where large files are pieces", with({"-o/abc/xyz/cxa", "-n"}), false, false,
       {}, {{"VORLE_PIECE_SIZE", "4096"}}},
      {"write-back, case and width", with({"-o/abc/xyz/cxa", "-i", "-j"})},
      // Counts are the lines a write-back run writes to standard output.
      {"write-back to a closed pipe", with({"-o/abc/xyz/cx", "-c"}), true},
      {"write-back and a failed write", with({"-o/abc/xyz/cx", "-c", ">/dev/full"})},
  };
  const std::vector<File> files = writable_tree(seed);
  for (const Set& s : sets) {
    SCOPED_TRACE(std::string(s.name) + ", tree " + std::to_string(seed));
    std::string dir;
    e2e::Result one = run_with(s, files, 1, &dir);
    const Tree left = snapshot(dir);
    fs::remove_all(dir);
    // A run that ends well writes something: a backup, or a work file that could not take its
    // place. (A closed pipe or a full disk ends it at the first file.)
    auto made = [&](const auto& name) {
      auto given = [&](const File& f) { return f.path == name.first; };
      return S_ISREG(name.second.mode) && name.first != ".stdin" &&
             std::none_of(files.begin(), files.end(), given) &&
             std::none_of(s.extra.begin(), s.extra.end(), given);
    };
    if (one.status == 0) {
      EXPECT_TRUE(std::any_of(left.begin(), left.end(), made));
    }
    EXPECT_FALSE(one.out.empty() && one.err.empty());
    for (unsigned w : {2u, 8u}) {
      e2e::Result many = run_with(s, files, w, &dir);
      const Tree now = snapshot(dir);
      fs::remove_all(dir);
      EXPECT_EQ(e2e::show(one.out), e2e::show(many.out)) << w << " workers";
      EXPECT_EQ(e2e::show(one.err), e2e::show(many.err)) << w << " workers";
      EXPECT_EQ(one.status, many.status) << w << " workers";
      EXPECT_EQ(differences(left, now), "") << w << " workers";
    }
  }
}

TEST(WorkersThread, WriteBackLeavesTheSameTreeWithOneTwoAndEightWorkers) {
  every_write_back_set_on(3);
}
TEST(WorkersThread, WriteBackLeavesTheSameTreeOnAnotherTree) { every_write_back_set_on(11); }

// The dialogue at a terminal, with write-back: the keys are read from the terminal, not from
// standard input, and what the terminal shows and the tree left are the same with more workers.
TEST(WorkersThread, TheDialogueAtATerminalRewritesTheSameTree) {
  std::vector<File> files;
  for (const char* dir : {"", "p/", "p/q/"})
    for (int f = 0; f < 8; f++)
      files.push_back({std::string(dir) + "g" + std::to_string(f) + ".txt",
                       "abc " + std::to_string(f) + "\nother\n" + (f % 3 ? "abc again\n" : "")});
  std::string screen_one;
  Tree tree_one;
  for (unsigned w : {1u, 2u, 8u}) {
    SCOPED_TRACE(std::to_string(w) + " workers");
    e2e::Run r;
    r.args = {"abc", "*.*", "-a", "-o/abc/xyz/xa", "--workers=" + std::to_string(w)};
    r.files = files;
    r.unset = {"VORLE_CONSOLE"};
    r.pty_prompt = sj("置換しますか？");
    std::string dir;
    e2e::Result tty = e2e::run_pty(r, "ynnyysnyc", &dir);
    const Tree left = snapshot(dir);
    fs::remove_all(dir);
    EXPECT_EQ(tty.status, 0);
    const std::string screen = e2e::mask(tty.out);
    if (w == 1) {
      screen_one = screen;
      tree_one = left;
      // Answered at the terminal: some files rewritten, one left as it was.
      EXPECT_NE(screen.find("Continue"), std::string::npos) << e2e::show(screen);
      EXPECT_TRUE(left.count("g0.000") && !left.count("g1.000"));
      continue;
    }
    EXPECT_EQ(e2e::show(screen_one), e2e::show(screen));
    EXPECT_EQ(differences(tree_one, left), "");
  }
}

// Wide directories, whose next subdirectories the workers list while the walk is in one: the
// walk's order, what it leaves out and what it is told to skip stay as with one worker.
TEST(WorkersThread, WideTreesListedAheadWriteTheSameBytes) {
  std::vector<File> files;
  for (int d = 0; d < 30; d++) {
    char dir[16];
    std::snprintf(dir, sizeof dir, "w%02d/", 29 - d);
    for (int f = 0; f < 1 + d % 3; f++)
      files.push_back({std::string(dir) + "f" + std::to_string(f) + ".txt",
                       "abc " + std::to_string(d) + "\nother\n" + sj("漢字のabc") + "\n"});
    if (d % 10 == 3)
      for (int k = 0; k < 12; k++)
        files.push_back({std::string(dir) + "s" + std::to_string(k) + "/g.txt", "abc deep\n"});
  }
  files.push_back({"top.txt", "abc top\n"});
  files.push_back({"w07/s1/locked.txt", "abc locked\n", 0});
  const std::vector<Set> sets = {
      {"lines", {"abc", "*.*", "-a"}, false, true},
      {"numbers", {"abc", "*.*", "-a", "-n"}, false, true},
      {"names", {"abc", "*.txt", "-a", "-l"}, false, true},
      {"quiet counts", {"abc", "*.*", "-a", "-c", "-s"}, false, true},
      {"a subdirectory skipped", {"abc", "*.*", "-a", "-n", "-ew05/*.*", "-ew06/s3/*.*"}},
      {"per-pass limit", {"abc", "*.*", "-a", "-^0-2"}},
      {"a command per file", {"abc", "*.*", "-a", "-s", "-xecho ran ^"}},
      {"a tree below a directory", {"abc", "w06/*.*", "-a", "-n"}},
      {"UTF-8 locale", {"漢字", "*.*", "-a", "-n"}, false, false, {}, {{"LC_ALL", "C.UTF-8"}}},
  };
  for (const Set& s : sets) {
    SCOPED_TRACE(s.name);
    e2e::Result one = run_with(s, files, 1);
    EXPECT_NE(one.out, "");
    expect_as_one_worker(s, files, one);
  }
}

// A directory too large to be read ahead is read by the walk in its turn, among others that are.
TEST(WorkersThread, ALargeDirectoryAmongWideOnesIsListedInItsTurn) {
  std::vector<File> files;
  for (int d = 0; d < 20; d++)
    files.push_back({"d" + std::to_string(10 + d) + "/f.txt", "abc " + std::to_string(d) + "\n"});
  const std::string long_name(56, 'n');
  for (int f = 0; f < 1200; f++)
    files.push_back({"d15/" + long_name + std::to_string(1000 + f) + ".txt",
                     f % 97 == 0 ? "abc in the large one\n" : "other\n"});
  for (const std::string opts : {"-n", "-l"}) {
    SCOPED_TRACE(opts);
    const Set s{"large", {"abc", "*.*", "-a", opts}};
    e2e::Result one = run_with(s, files, 1);
    // A line found in it, or its name.
    EXPECT_NE(one.out.find(opts == "-n" ? "abc in the large one" : long_name + "1097.txt"),
              std::string::npos);
    for (unsigned w : {2u, 8u}) {
      e2e::Result many = run_with(s, files, w);
      EXPECT_TRUE(one.out == many.out) << w << " workers";
      EXPECT_EQ(one.err, many.err) << w << " workers";
      EXPECT_EQ(one.status, many.status) << w << " workers";
    }
  }
}

// A large output of one input, behind inputs still being searched, arrives whole and in order.
TEST(WorkersThread, LargeOutputsOfManyInputsStayInWalkOrder) {
  std::vector<File> files;
  std::string expected;
  for (int f = 0; f < 40; f++) {
    std::string text;
    int lines = f % 5 == 0 ? 30000 : 3;
    for (int i = 0; i < lines; i++) text += "abc " + std::to_string(f) + " " + std::to_string(i) + "\n";
    char name[16];
    std::snprintf(name, sizeof name, "t/f%02d.txt", f);
    files.push_back({name, text});
    expected += text;
  }
  e2e::Run r;
  r.args = {"abc", "t", "-s", "--workers=8"};
  r.files = files;
  e2e::Result res = e2e::run(r);
  EXPECT_EQ(res.status, 0);
  EXPECT_EQ(res.err, "");
  // Found lines keep their own line ends.
  EXPECT_TRUE(res.out == expected) << res.out.size() << " bytes, " << expected.size() << " expected";
}

// Long paths and large outputs: the jobs in flight hold more bytes than a pipe does while a
// worker whose output waits cannot take more of them.
TEST(WorkersThread, InputsWithLongPathsFillTheJobPipes) {
  std::string dir;
  for (int level = 0; level < 12; level++) dir += std::string(200, static_cast<char>('a' + level)) + "/";
  std::string lines;
  for (int i = 0; i < 1000; i++) lines += "abc and some more text to make the output large\n";
  std::vector<File> files;
  for (int f = 0; f < 400; f++)
    files.push_back({dir + "f" + std::to_string(f) + ".txt", lines + "abc " + std::to_string(f) + "\n"});
  e2e::Result want;
  for (unsigned w : {1u, 2u}) {
    e2e::Run r;
    r.args = {"abc", "*.*", "-a", "-s", "-n", "--workers=" + std::to_string(w)};
    r.files = files;
    e2e::Result got = e2e::run(r);
    if (w == 1) {
      want = got;
      EXPECT_EQ(got.status, 0);
      EXPECT_NE(got.out.find("abc 399"), std::string::npos);
      continue;
    }
    EXPECT_TRUE(got.out == want.out) << got.out.size() << " bytes, " << want.out.size() << " expected";
    EXPECT_EQ(got.err, want.err);
    EXPECT_EQ(got.status, want.status);
  }
}

TEST(WorkersThread, AWorkerCountThatIsNoNumberIsABadOption) {
  for (const char* word : {"--workers=0", "--workers=", "--workers=x", "--workers=99999999"}) {
    e2e::Run r;
    r.args = {"abc", "a.txt", word};
    r.files = {{"a.txt", "abc\n"}};
    e2e::Result res = e2e::run(r);
    EXPECT_EQ(res.status, 1) << word;
    EXPECT_EQ(res.out, "") << word;
  }
}

}  // namespace

namespace {

// The run's processes below pid, from /proc (the workers are its children).
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> kids;
  std::ifstream f("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  pid_t k;
  while (f >> k) kids.push_back(k);
  return kids;
}

// Gone, or a zombie no one reaps yet: it runs no more.
bool ended(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(f, line)) return true;
  size_t close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z';
}

// Waits for the run pid (its status into status); whether every one of its workers has ended
// within five seconds after it.
bool ended_with_workers(pid_t pid, const std::vector<pid_t>& workers, int* status) {
  waitpid(pid, status, 0);
  for (int i = 0; i < 500; i++) {
    bool all = true;
    for (pid_t w : workers) all = all && ended(w);
    if (all) return true;
    usleep(10000);
  }
  return false;
}

// A run over a tree whose output fills the pipe it writes to, which no one reads: it is
// stopped in the middle, with every worker busy or waiting.
struct StuckRun {
  std::string dir;
  pid_t pid = -1;
  int out = -1;
  std::vector<pid_t> workers;

  explicit StuckRun(unsigned n) {
    char tmpl[] = "/tmp/vorle-workers-XXXXXX";
    dir = mkdtemp(tmpl);
    std::string line(200, 'a');
    line += " abc\n";
    std::string text;
    for (int i = 0; i < 2000; i++) text += line;
    for (int d = 0; d < 4; d++) {
      std::filesystem::create_directories(dir + "/t/d" + std::to_string(d));
      for (int f = 0; f < 50; f++) {
        std::ofstream(dir + "/t/d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt") << text;
      }
    }
    int p[2];
    if (pipe(p) != 0) return;
    pid = fork();
    if (pid == 0) {
      setpgid(0, 0);
      dup2(p[1], 1);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      close(p[0]);
      if (chdir(dir.c_str()) != 0) _exit(127);
      std::string count = "--workers=" + std::to_string(n);
      setenv("LC_ALL", "C", 1);
      execl(VORLE_BINARY, "vorle", "abc", "t", "-a", "-n", count.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(p[1]);
    out = p[0];
    // The workers are there once the walk has begun; the pipe is full soon after. A
    // sanitizer build on a busy machine may take seconds to get there.
    for (int i = 0; i < 1000 && workers.size() < n; i++) {
      usleep(10000);
      workers = children_of(pid);
    }
    usleep(100000);
  }
  ~StuckRun() {
    if (out >= 0) close(out);
    std::filesystem::remove_all(dir);
  }
  // The status the run ended with, and whether every worker ended within five seconds.
  bool all_ended(int* status) { return ended_with_workers(pid, workers, status); }
};

TEST(WorkersThread, SignalsAndAClosedPipeEndEveryWorker) {
  struct {
    const char* name;
    std::function<void(StuckRun&)> stop;
    int signal;
  } cases[] = {
      {"SIGTERM to the run", [](StuckRun& r) { kill(r.pid, SIGTERM); }, SIGTERM},
      {"Ctrl-C to its process group", [](StuckRun& r) { kill(-r.pid, SIGINT); }, SIGINT},
      {"the reader goes", [](StuckRun& r) {
         close(r.out);
         r.out = -1;
       }, SIGPIPE},
  };
  for (auto& c : cases) {
    StuckRun run(4);
    ASSERT_EQ(run.workers.size(), 4u) << c.name;
    c.stop(run);
    int status = 0;
    EXPECT_TRUE(run.all_ended(&status)) << c.name;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal)
        << c.name << ": status " << status;
  }
}

// A write-back run over files of about 90 KB, each line with many matches, that copies what it
// writes to standard error (w). Stuck: the pipe there, which no one reads, holds about ten
// files' lines, so the run stops with some files committed and the workers' files in progress.
// Otherwise standard error is /dev/null and the run goes on for `stop_after` microseconds.
struct RewriteRun {
  std::string dir;
  pid_t pid = -1;
  int err = -1;
  std::vector<pid_t> workers;
  std::map<std::string, std::string> old_text, new_text;  // by path below dir

  static constexpr int kStuck = -1;

  RewriteRun(unsigned n, int stop_after) {
    char tmpl[] = "/tmp/vorle-rewrite-XXXXXX";
    dir = mkdtemp(tmpl);
    for (int d = 0; d < 4; d++) {
      std::filesystem::create_directories(dir + "/t/d" + std::to_string(d));
      for (int f = 0; f < 100; f++) {
        const std::string name = "t/d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt";
        std::string before, after;
        for (int l = 0; l < 1200; l++) {
          std::string head =
              " " + std::to_string(d) + " " + std::to_string(f) + " " + std::to_string(l);
          before += "abc" + head;
          after += "xyz" + head;
          for (int k = 0; k < 16; k++) before += " abc", after += " xyz";
          before += "\n", after += "\n";
        }
        std::ofstream(dir + "/" + name, std::ios::binary) << before;
        old_text[name] = before;
        new_text[name] = after;
      }
    }
    int p[2];
    if (pipe(p) != 0) return;
    fcntl(p[1], F_SETPIPE_SZ, 1 << 20);
    pid = fork();
    if (pid == 0) {
      setpgid(0, 0);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(stop_after == kStuck ? p[1] : null, 2);
      close(p[0]);
      if (chdir(dir.c_str()) != 0) _exit(127);
      std::string count = "--workers=" + std::to_string(n);
      setenv("LC_ALL", "C", 1);
      setenv("VORLE_CONSOLE", "stderr", 1);
      for (const char* v : {"TMP", "TEMP", "VORLE_FAULT"}) unsetenv(v);
      execl(VORLE_BINARY, "vorle", "abc", "t", "-a", "-o/abc/xyz/cwa", count.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(p[1]);
    err = p[0];
    if (stop_after != kStuck) {
      usleep(stop_after);
      workers = children_of(pid);
      return;
    }
    // Stuck once the pipe is full: the run has made files of its own and nothing more changes
    // in the tree for a while. A sanitizer build on a busy machine may take seconds to get there.
    size_t names = 0, same = 0;
    for (int i = 0; i < 1000 && !(names > old_text.size() && same >= 50); i++) {
      usleep(10000);
      size_t now = 0;
      for (auto& e : std::filesystem::recursive_directory_iterator(dir)) now += !e.is_directory();
      same = now == names ? same + 1 : 0;
      names = now;
    }
    workers = children_of(pid);
  }
  ~RewriteRun() {
    if (err >= 0) close(err);
    std::filesystem::remove_all(dir);
  }
  bool all_ended(int* status) { return ended_with_workers(pid, workers, status); }
  // What is wrong with the tree: a name that is neither a file of the run nor the backup of a
  // rewritten one, a file neither whole old nor whole new, a backup that is not the old file.
  std::string faults(size_t* rewritten) const {
    std::string said;
    *rewritten = 0;
    for (auto& e : std::filesystem::recursive_directory_iterator(dir)) {
      if (e.is_directory()) continue;
      const std::string name = std::filesystem::relative(e.path(), dir).string();
      const std::string text = e2e::slurp(e.path());
      static const std::regex backup(R"((.*)\.[0-9]{3})");
      std::smatch m;
      if (old_text.count(name)) {
        if (text == new_text.at(name)) {
          ++*rewritten;
        } else if (text != old_text.at(name)) {
          said += name + " holds " + std::to_string(text.size()) + " bytes, neither old nor new\n";
        }
      } else if (std::regex_match(name, m, backup) && old_text.count(m[1].str() + ".txt")) {
        const std::string file = m[1].str() + ".txt";
        if (text != old_text.at(file)) said += name + " is not the old " + file + "\n";
        if (e2e::slurp(dir + "/" + file) != new_text.at(file))
          said += file + " has a backup but not its new content\n";
      } else {
        said += "stray " + name + "\n";
      }
    }
    return said;
  }
};

TEST(WorkersThread, ARewriteStoppedInTheMiddleLeavesEachFileOldOrNew) {
  struct {
    const char* name;
    std::function<void(RewriteRun&)> stop;
    int signal;
  } cases[] = {
      {"SIGTERM to the run", [](RewriteRun& r) { kill(r.pid, SIGTERM); }, SIGTERM},
      {"Ctrl-C to its process group", [](RewriteRun& r) { kill(-r.pid, SIGINT); }, SIGINT},
      {"a hang-up of its process group", [](RewriteRun& r) { kill(-r.pid, SIGHUP); }, SIGHUP},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    RewriteRun run(4, RewriteRun::kStuck);
    ASSERT_GT(run.pid, 0);
    EXPECT_EQ(run.workers.size(), 4u);
    c.stop(run);
    int status = 0;
    EXPECT_TRUE(run.all_ended(&status));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << "status " << status;
    size_t rewritten = 0;
    EXPECT_EQ(run.faults(&rewritten), "");
    // It was stopped in the middle: some files were rewritten, most were not.
    EXPECT_GT(rewritten, 0u);
    EXPECT_LT(rewritten, run.old_text.size() / 2);
  }
}

// The same run stopped at moments of its own: while the workers write their files, while the
// parent takes one over or puts one in place. A run that was done before the signal counts as
// such; most of them are not.
TEST(WorkersThread, ARewriteStoppedAtAnyMomentLeavesEachFileOldOrNew) {
  int stopped = 0, runs = 0;
  for (int sig : {SIGTERM, SIGINT}) {
    for (int after : {1000, 5000, 15000, 30000, 60000, 150000}) {
      SCOPED_TRACE(std::string(strsignal(sig)) + " after " + std::to_string(after) + " us");
      RewriteRun run(4, after);
      ASSERT_GT(run.pid, 0);
      kill(sig == SIGINT ? -run.pid : run.pid, sig);
      int status = 0;
      EXPECT_TRUE(run.all_ended(&status));
      runs++;
      if (WIFSIGNALED(status)) {
        EXPECT_EQ(WTERMSIG(status), sig);
        stopped++;
      } else {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
      }
      size_t rewritten = 0;
      EXPECT_EQ(run.faults(&rewritten), "");
    }
  }
  EXPECT_GT(stopped, runs / 2);
}

}  // namespace
