// The member loop over a fake archive table (filters, single mode, the header errors the loop
// handles), extraction to files (blocks, marks, size, stamp, the partial target removed), the
// names extraction accepts, and plain reading restored after a trap leaves an archive.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "archive_support.h"
#include "host/host.h"
#include "input/input.h"
#include "input/reader.h"
#include "run/arcsearch.h"
#include "support/settings.h"
#include "testutil.h"
#include "pattern/compile.h"
#include "pattern/fixed.h"
#include "pattern/match.h"
#include "replace/state.h"
#include "output/sink.h"
#include "run/search.h"
#include "support/pool.h"
#include "support/trap.h"

using testutil::rd;
using testutil::start_reader;

using testutil::inp;
using testutil::cnt;

namespace {
namespace fs = std::filesystem;
using archive_test::trapped;

// --- A fake archive: members in memory, errors raised where a member says so -----------------
struct FakeMember {
  std::string name;
  // When raise is set, the name is handed to the trap as one of its arguments and date and data go
  // unused, which is why the broken entries in the tables leave those two empty.
  std::string date;   // stamp text
  std::string data;
  TrapId raise = nullptr;  // raised by the header read instead of yielding the member
};
std::vector<FakeMember> members;
// next_member is the index of the header read next, cur_member the member whose bytes read()
// serves, and data_pos the offset inside it. A test that calls arc_extract without a header read
// sets cur_member itself.
size_t next_member = 0, cur_member = 0, data_pos = 0;
long short_by = 0;  // arc_read delivers this many bytes fewer than the member holds

// Plays the header read: returns 0 with the member's fields filled in, or -1 once the table is
// used up. Each of the three out pointers may be null, and then that field is left out.
int fake_getnext(char* name, uint32_t* size, char* stamp) {
  if (next_member >= members.size()) return -1;
  // The index moves on before the trap below can leave the function. A caller that catches a
  // skippable error and asks again therefore gets the following member; otherwise the bad header
  // would be raised forever.
  cur_member = next_member++;
  data_pos = 0;
  const FakeMember& m = members[cur_member];
  if (m.raise) TRAP(m.raise, "F.LZH", m.name.c_str(), "-lhx-");
  if (name) std::strcpy(name, m.name.c_str());
  if (size) *size = static_cast<uint32_t>(m.data.size());
  if (stamp) std::snprintf(stamp, kStampTextSize, "%s", m.date.c_str());
  return 0;
}
// Only the header index goes back; the data offset is cleared by the next header read.
void fake_start() { next_member = 0; }
struct FakeArchive final : ArcMembers {
  void start() override { fake_start(); }
  int next_member(char* name, uint32_t* size, char* stamp) override {
    return fake_getnext(name, size, stamp);
  }
  // Goes back to the start of the current member's data, not to the first member.
  void rewind() override { data_pos = 0; }
  long read(void* buf, unsigned n) override {
    const std::string& d = members[cur_member].data;
    // Signed arithmetic, because short_by can push the value below zero, which the next line
    // clamps to 0. With 10 bytes held, short_by 1 and data_pos 8, a read of 4 gets 10 - 1 - 8 = 1
    // byte, and the read after it gets 0, the end of the data.
    long avail = static_cast<long>(d.size()) - short_by - static_cast<long>(data_pos);
    size_t k = std::min<size_t>(n, static_cast<size_t>(std::max(0L, avail)));
    std::memcpy(buf, d.data() + data_pos, k);
    data_pos += k;
    return static_cast<long>(k);
  }
} fake_arc;

// A matcher that finds "foo" anywhere in the line.
std::string prepared;
// Keeps a copy of the line for has_foo, which looks at this copy and at neither of its arguments.
// The matcher must therefore prepare a line before it matches it.
void no_prepare(Matcher&, const char* line, unsigned len) { prepared.assign(line, len); }
int has_foo(Matcher&, patnode*) { return prepared.find("foo") != std::string::npos; }
patnode foo_node;

// Puts the run into a known state with the fake matcher installed. An empty node serves as the one
// pattern in or_list, since has_foo never reads it, and short_by is cleared because a test of
// short members may have left it set.
void setup_run() {
  testutil::reset_run_state();  // and no sink: the lines go nowhere
  settings.fSilent = 1;
  settings.fMessages = 0;
  alloc_work_areas(rd());
  alloc_line_buf(rd());
  and_list = nullptr;
  foo_node = patnode{};
  or_list = &foo_node;
  testutil::ts().matcher.prepare = no_prepare;
  testutil::ts().matcher.match = has_foo;
  rpl_specs.write_back = false;
  short_by = 0;
}

// Searches the fake archive; yields arc_search's result and the members searched, in order.
struct LoopResult {
  // 0 when at least one member was searched, -1 when none was, and -9 when a trap left the loop
  // before arc_search could return.
  int result;
  std::vector<std::string> searched;
  TrapId left;  // what left the loop
};
LoopResult run_loop(const char* pattern) {
  rd().member = &fake_arc;
  fake_start();
  cnt().files_searched = 0;
  // -9 is no result of arc_search in these tests, so finding it afterwards shows that the
  // assignment inside the lambda was never reached.
  LoopResult r{-9, {}, nullptr};
  // -c lists every member searched: the count goes to standard output with the name before it.
  settings.fCount = 1;
  settings.fNamesNoMatch = 1;
  settings.fNamesOnly = 1;
  testutil::Captured c = testutil::capture([&] {
    r.left = trapped([&] { r.result = arc_search(testutil::ts(), fake_arc, pattern); });
  });
  // Takes the captured output apart at each CR LF. A line that begins with a digit is a count and
  // is dropped, so the members in the table need names that begin with something else.
  for (size_t at = 0; at < c.out.size();) {
    size_t eol = c.out.find("\r\n", at);
    std::string line = c.out.substr(at, eol - at);
    if (!line.empty() && !std::isdigit(static_cast<unsigned char>(line[0])))
      r.searched.push_back(line);
    at = eol + 2;
  }
  // The reader must not keep pointing at the fake once the loop is over, as the tests that follow
  // may read plain files.
  rd().member = nullptr;
  return r;
}

// The times sit at the edges of the day, so a date filter that compared the time as well would go
// wrong at a bound. The names carry both kinds of directory separator. B.DOC holds no "foo", yet
// it is expected among the searched members, because the listing includes those without a match.
const std::vector<FakeMember> kThree = {
    {"DOC\\A.TXT", "1995-04-05  9:33:02", "foo a\n"},
    {"B.DOC", "1995-04-06 23:59:59", "none\n"},
    {"dir/C.TXT", "1995-04-07  0:00:00", "foo c\n"},
};

// Each case is a whole archive with its filters. In the first single mode case both members are
// called S.TXT and only the second holds "foo": one name in the result shows that the loop stopped
// at the first, match or not. In the second, A.TXT and B.DOC fail the pattern and do not use up
// the single search.
TEST(ArchiveSearch, MemberLoop) {
  struct Case {
    const char* name;
    std::vector<FakeMember> arc;
    const char* pattern;
    // An empty string means no bound on that side.
    const char* from;
    const char* to;
    const char* exclude;
    int result;
    std::vector<std::string> searched;
    TrapId left;
  } cases[] = {
      {"every member, names without directory", kThree, nullptr, "", "", nullptr, 0,
       {"A.TXT", "B.DOC", "C.TXT"}, nullptr},
      {"wildcard pattern", kThree, "*.TXT", "", "", nullptr, 0, {"A.TXT", "C.TXT"}, nullptr},
      {"the pattern's directory is ignored", kThree, "X\\*.DOC", "", "", nullptr, 0, {"B.DOC"},
       nullptr},
      {"no match", kThree, "*.C", "", "", nullptr, -1, {}, nullptr},
      {"single mode stops after the first that passes",
       {{"ONE\\S.TXT", "1995-04-05  9:33:02", "x\n"}, {"TWO\\S.TXT", "1995-04-05  9:33:02", "foo\n"}},
       "S.TXT", "", "", nullptr, 0, {"S.TXT"}, nullptr},
      {"single mode passes over members that fail the filters", kThree, "C.TXT", "", "", nullptr,
       0, {"C.TXT"}, nullptr},
      {"-d both bounds inclusive, time of day ignored", kThree, nullptr, "1995-04-06",
       "1995-04-06", nullptr, 0, {"B.DOC"}, nullptr},
      {"-d from only", kThree, nullptr, "1995-04-06", "", nullptr, 0, {"B.DOC", "C.TXT"}, nullptr},
      {"-e by member name", kThree, nullptr, "", "", "a.txt", 0, {"B.DOC", "C.TXT"}, nullptr},
      {"CRC error and unknown method skip the member",
       {{"BAD", "", "", err_crc}, kThree[0], {"X.Z", "", "", err_unknown_method}, kThree[2]},
       nullptr, "", "", nullptr, 0, {"A.TXT", "C.TXT"}, nullptr},
      {"a broken header ends the archive, what was searched counts",
       {kThree[0], {"?", "", "", err_archive_broken}, kThree[2]}, nullptr, "", "", nullptr, 0,
       {"A.TXT"}, nullptr},
      {"a broken first header: nothing searched", {{"?", "", "", err_archive_broken}}, nullptr, "",
       "", nullptr, -1, {}, nullptr},
      {"other errors go on outward", {kThree[0], {"?", "", "", err_read}, kThree[2]}, nullptr, "",
       "", nullptr, -9, {"A.TXT"}, err_read},
  };
  for (const Case& c : cases) {
    setup_run();
    members = c.arc;
    std::snprintf(settings.szDateFrom, sizeof settings.szDateFrom, "%s", c.from);
    std::snprintf(settings.szDateTo, sizeof settings.szDateTo, "%s", c.to);
    // Date selection is switched on by the lower bound alone, so a case that gives just an upper
    // bound would run without the filter.
    settings.fDateSel = c.from[0] != 0;
    // The queue is set up for every case and cleared at the end of it, so a name excluded in one
    // case cannot hide a member in the next. The excluded name is "a.txt" and the member A.TXT, so
    // the comparison has to ignore case.
    sq_init(81, &exclusions);
    if (c.exclude) {
      settings.fExclude = 1;
      sq_push_string(c.exclude, &exclusions);
    }
    LoopResult r = run_loop(c.pattern);
    EXPECT_EQ(r.result, c.result) << c.name;
    EXPECT_EQ(r.searched, c.searched) << c.name;
    // nullptr here means that arc_search returned in the ordinary way. An error the loop handles
    // itself must not show up as a trap that left it.
    EXPECT_EQ(r.left, c.left) << c.name;
    sq_clear(&exclusions);
  }
}

TEST(ArchiveSearch, BrokenHeaderReport) {
  setup_run();
  settings.fMessages = 1;
  members = {{"?", "", "", err_archive_broken}};
  next_member = 0;
  rd().member = &fake_arc;
  testutil::Captured c =
      testutil::capture([] { EXPECT_EQ(arc_search(testutil::ts(), fake_arc, nullptr), -1); });
  EXPECT_NE(c.err.find("エラー検出"), std::string::npos) << c.err;
  // A trap id is also the text of its message, so it can be compared with the tail of the error
  // output. Nothing may follow the text, not even a line end.
  EXPECT_EQ(c.err.substr(c.err.size() - std::strlen(err_archive_broken)), err_archive_broken);
  rd().member = nullptr;
}

TEST(ArchiveSearch, WriteBackRefused) {
  setup_run();
  settings.fMessages = 1;
  // Write-back is refused for the archive as a whole: the result is -1, as when nothing was
  // searched, and a message tells the user to extract first.
  rpl_specs.write_back = true;
  members = kThree;
  next_member = 0;
  testutil::Captured c =
      testutil::capture([] { EXPECT_EQ(arc_search(testutil::ts(), fake_arc, nullptr), -1); });
  EXPECT_EQ(next_member, 0u);  // not a header read
  EXPECT_NE(c.err.find("解凍してから処理してください"), std::string::npos);
  rpl_specs.write_back = false;
}

// The target is the archive's directory part, up to the last slash, backslash or colon, with the
// member's name put behind it. It is filled in even when the name is refused: "d/X.LZH" with ".."
// gives false and "d/..". Refused are the empty name, "." and "..", and names that hold a
// separator or a colon; "..." is an ordinary name. The separator search has to step over
// double-byte characters whole, because a trail byte can equal a backslash.
TEST(ArchiveSearch, NamesForExtraction) {
  struct {
    const char* arc;
    const char* member;
    bool ok;
    std::string target;
  } cases[] = {
      {"X.LZH", "A.TXT", true, "A.TXT"},
      {"d/X.LZH", "A.TXT", true, "d/A.TXT"},
      {"d\\e\\X.LZH", "A.TXT", true, "d\\e\\A.TXT"},
      {"C:X.LZH", "A.TXT", true, "C:A.TXT"},
      {"\x95\x5C.LZH", "A.TXT", true, "A.TXT"},         // 表: its trail byte is no separator
      {"X.LZH", "\x95\x5C.TXT", true, "\x95\x5C.TXT"},
      {"X.LZH", "", false, ""},
      {"X.LZH", ".", false, "."},
      {"d/X.LZH", "..", false, "d/.."},
      {"X.LZH", "a/b", false, "a/b"},
      {"X.LZH", "a\\b", false, "a\\b"},
      {"X.LZH", "C:b", false, "C:b"},
      {"X.LZH", "...", true, "..."},
  };
  for (const auto& c : cases) {
    std::string t;
    EXPECT_EQ(extract_target(c.arc, c.member, t), c.ok) << c.arc << " " << c.member;
    EXPECT_EQ(t, c.target) << c.arc << " " << c.member;
  }
  // Only the last path component counts. The dot in the directory name does no harm, an archive
  // name in the middle of a path is not enough, and a base name with a second dot is not accepted.
  // Lower case passes as well.
  EXPECT_TRUE(names_archive("some.dir/X.lzh"));
  EXPECT_FALSE(names_archive("X.LZH/A.TXT"));
  EXPECT_FALSE(names_archive("A.B.LZH"));
}

class Extract : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/vorle-extract-XXXXXX";
    dir_ = mkdtemp(tmpl);
    setup_run();
    settings.fNoConfirm = 1;
    // The run works with its own copy of the setting, so both are set here; this way no extraction
    // waits for an answer.
    run_state.no_confirm = settings.fNoConfirm != 0;
  }
  void TearDown() override {
    fs::remove_all(dir_);
  }
  std::string read(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  std::string dir_;
};

// One "o" is written for each block with data in it: 9 bytes through a buffer of 4 go as 4, 4 and
// 1, three marks. A member of exactly 4 bytes gives one mark, because the empty read that ends it
// is not counted, and an empty member gives none but still creates its file.
TEST_F(Extract, BlocksMarksSizeAndStamp) {
  struct {
    std::string data;
    unsigned buf;
    std::string marks;
  } cases[] = {
      {"", 4, ""},
      {"abcd", 4, "o"},
      {"abcdefgh", 4, "oo"},
      {"abcdefghi", 4, "ooo"},
      {"xyz", 8, "o"},
  };
  const dosstamp stamp = 0x1E854C21;
  for (const auto& c : cases) {
    members = {{"M.TXT", "", c.data}};
    // No header was read, so the member is chosen by hand. data_pos is not reset between the
    // cases; they rely on the extraction to rewind the member before it reads.
    cur_member = 0;
    std::string target = dir_ + "/M.TXT";
    // The old content is longer than any of the members, so bytes left over from it would show in
    // the comparison below. The temporary stream closes the file at the end of the statement.
    std::ofstream(target) << "an older, longer content";
    std::vector<char> buf(c.buf);
    std::string arc = dir_ + "/X.LZH";
    testutil::Captured out = testutil::capture([&] {
      EXPECT_EQ(arc_extract(fake_arc, 3, buf.data(), c.buf, arc.c_str(), "M.TXT",
                            static_cast<uint32_t>(c.data.size()), stamp),
                0);
    });
    EXPECT_EQ(out.err, c.marks) << c.data;
    EXPECT_EQ(read(target), c.data);
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    // The file's time is turned back into the packed DOS form before it is compared, the form in
    // which the stamp was passed in.
    EXPECT_EQ(host::unix_to_dos(st.st_mtime), stamp);
  }
}

TEST_F(Extract, ShortMemberRemovesTheTarget) {
  members = {{"M.TXT", "", "abcdefghij"}};
  cur_member = 0;
  // The size passed below is 10 but only 9 bytes arrive, as reads of 4, 4 and 1. The shortfall is
  // known only at the end, after data has already been written.
  short_by = 1;
  char buf[4];
  std::string arc = dir_ + "/X.LZH";
  TrapId got = nullptr;
  testutil::Captured out = testutil::capture([&] {
    got = trapped(
        [&] { arc_extract(fake_arc, 3, buf, sizeof buf, arc.c_str(), "M.TXT", 10, 0x1E854C21); });
  });
  EXPECT_EQ(got, err_extract);
  EXPECT_EQ(out.err.substr(0, 2), "oo");  // two full blocks went out before the short one
  EXPECT_FALSE(fs::exists(dir_ + "/M.TXT"));
  EXPECT_TRUE(fs::is_empty(dir_)) << "no work file stays behind";
}

// A member that cannot be extracted whole leaves the file it was to replace as it was: the
// member is written beside it and takes its place only when complete.
TEST_F(Extract, ShortMemberLeavesAnOlderFileAsItWas) {
  members = {{"M.TXT", "", "abcdefghij"}};
  cur_member = 0;
  short_by = 1;
  std::ofstream(dir_ + "/M.TXT") << "the user's own text";
  // A mode that a newly created file would not get under the usual umask of 022, so the check at
  // the end can tell a kept mode from a default one.
  fs::permissions(dir_ + "/M.TXT", fs::perms(0640));
  char buf[4];
  std::string arc = dir_ + "/X.LZH";
  TrapId got = nullptr;
  testutil::capture([&] {
    got = trapped(
        [&] { arc_extract(fake_arc, 3, buf, sizeof buf, arc.c_str(), "M.TXT", 10, 0x1E854C21); });
  });
  EXPECT_EQ(got, err_extract);
  EXPECT_EQ(read(dir_ + "/M.TXT"), "the user's own text");
  // One entry means that the older file stands alone and the work file is gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  // Extracted whole, the member takes the name and keeps the older file's permissions.
  short_by = 0;
  // The failed attempt left data_pos past the start. The full text expected below therefore also
  // shows that a second extraction begins at the member's first byte.
  cur_member = 0;
  testutil::capture([&] {
    got = trapped(
        [&] { arc_extract(fake_arc, 3, buf, sizeof buf, arc.c_str(), "M.TXT", 10, 0x1E854C21); });
  });
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(read(dir_ + "/M.TXT"), "abcdefghij");
  EXPECT_EQ(fs::status(dir_ + "/M.TXT").permissions(), fs::perms(0640));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(Extract, RefusedNamesAndLinksAreTheOpenError) {
  // The link's destination does not exist. An open that followed the link would create it, and the
  // last check of the test would find it.
  fs::create_symlink(dir_ + "/elsewhere", dir_ + "/L.TXT");
  members = {{"x", "", "data"}};
  cur_member = 0;
  char buf[8];
  std::string arc = dir_ + "/X.LZH";
  // The first two are refused for the name itself, the third for what stands in the directory
  // under a name that is otherwise fine. All three must end in the same error.
  for (const char* name : {"..", "", "L.TXT"}) {
    std::string msg;
    TrapId got = nullptr;
    // The open error ends the run whatever regions are active.
    testutil::capture([&] {
      got = testutil::fatal_trapped(
          [&] { arc_extract(fake_arc, 3, buf, sizeof buf, arc.c_str(), name, 4, 0x1E854C21); },
          &msg);
    });
    EXPECT_EQ(got, err_open) << name;
    // The message gives the full target path; for the empty name that is the directory with its
    // slash.
    EXPECT_NE(msg.find(std::string(dir_ + "/") + name), std::string::npos) << msg;
  }
  EXPECT_FALSE(fs::exists(dir_ + "/elsewhere"));
}

// Each open archive is its own record: two of them, of either kind, read in turn, each go on
// where they stood.
TEST(ArchiveSearch, TwoArchivesOpenSideBySide) {
  char tmpl[] = "/tmp/vorle-two-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  archive_test::Bytes lzh;
  for (const char* n : {"A.TXT", "B.TXT"}) {
    archive_test::Member m;
    m.name = n;
    m.data = std::string("in ") + n + "\r\n";
    archive_test::Bytes b = archive_test::lzh_member(m);
    lzh.insert(lzh.end(), b.begin(), b.end());
  }
  // A zero byte where the next header would begin marks the end of an LZH archive.
  lzh.push_back(0);
  // The header holds name, size and stamp with ^ between them; 6 is the length of "in jar". The
  // literal is split after \x1A because the C of the name is a hex digit and would otherwise be
  // taken into the escape.
  std::string jar = "\r\n#JAR#\x1A" "C.TXT^6^" + std::to_string(0x1E854C21);
  // The header is filled up with blanks to 64 bytes and the data follows directly, so the name and
  // numbers have to fit in that space.
  jar.resize(64, ' ');
  jar += "in jar";
  const std::string lzh_path = dir + "/X.LZH", jar_path = dir + "/Y.JAR";
  std::ofstream(lzh_path, std::ios::binary)
      .write(reinterpret_cast<const char*>(lzh.data()), static_cast<std::streamsize>(lzh.size()));
  std::ofstream(jar_path, std::ios::binary) << jar;
  const int lfd = host::open_read(lzh_path.c_str()), jfd = host::open_read(jar_path.c_str());
  ASSERT_GE(lfd, 0);
  ASSERT_GE(jfd, 0);
  {
    // The inner block destroys both readers before the descriptors they were opened on are closed.
    std::unique_ptr<ArcMembers> x = open_archive(lfd, lzh_path.c_str());
    std::unique_ptr<ArcMembers> y = open_archive(jfd, jar_path.c_str());
    x->start();
    y->start();
    char name[256] = "";
    uint32_t size = 0;
    char buf[32];
    // Reads in steps of 3, which divide neither LZH member evenly, until a read returns 0. It
    // starts from wherever the archive stands and not from the member's beginning.
    auto read_all = [&](ArcMembers& a) {
      std::string got;
      for (long n; (n = a.read(buf, 3)) > 0;) got.append(buf, static_cast<size_t>(n));
      return got;
    };
    ASSERT_EQ(x->next_member(name, &size, nullptr), 0);
    EXPECT_STREQ(name, "A.TXT");
    // Takes "in " and stops in the middle of the member. The other archive is then opened up and
    // read to its end before the remaining "A.TXT\r\n" is asked for here.
    EXPECT_EQ(x->read(buf, 3), 3);
    ASSERT_EQ(y->next_member(name, &size, nullptr), 0);
    EXPECT_STREQ(name, "C.TXT");
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(read_all(*y), "in jar");
    EXPECT_EQ(read_all(*x), "A.TXT\r\n");
    x->rewind();
    y->rewind();
    EXPECT_EQ(read_all(*x), "in A.TXT\r\n");
    // Moving on in one archive must leave the other's rewound position alone: the jar still
    // delivers its whole text afterwards.
    ASSERT_EQ(x->next_member(name, &size, nullptr), 0);
    EXPECT_STREQ(name, "B.TXT");
    EXPECT_EQ(read_all(*y), "in jar");
    EXPECT_EQ(read_all(*x), "in B.TXT\r\n");
    EXPECT_EQ(y->next_member(nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(x->next_member(nullptr, nullptr, nullptr), -1);
  }
  host::close(lfd);
  host::close(jfd);
  fs::remove_all(dir);
}

// A trap that leaves the member walk leaves plain reading behind it.
TEST(ArchiveSearch, TrapLeavesPlainReading) {
  setup_run();
  char tmpl[] = "/tmp/vorle-greparc-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  archive_test::Bytes arc;
  for (const char* n : {"A.TXT", "B.TXT"}) {
    archive_test::Member m;
    m.name = n;
    m.data = "foo\r\nfoo\r\n";
    archive_test::Bytes b = archive_test::lzh_member(m);
    arc.insert(arc.end(), b.begin(), b.end());
  }
  arc.push_back(0);
  std::string path = dir + "/T.LZH";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(arc.data()),
                                              static_cast<std::streamsize>(arc.size()));
  // Matches are counted across members. A.TXT gives two and the first line of B.TXT the third, so
  // the limit is reached inside the second member, with the archive still open and two members
  // counted as searched.
  settings.iMaxPerPass = 3;
  cnt().pass_matches = 0;
  cnt().files_searched = 0;
  TrapId got = nullptr;
  testutil::capture([&] { got = trapped([&] { greparc(testutil::ts(), "*.*", path.c_str()); }); });
  EXPECT_EQ(got, err_pass_limit);
  // After the trap the reader must be back to plain files with no member source and no archive
  // name, or the next ordinary file would be read through an archive that is gone.
  EXPECT_EQ(rd().read_fn, &plain_read);
  EXPECT_EQ(rd().member, nullptr);
  EXPECT_EQ(inp().arc_name[0], '\0');
  EXPECT_EQ(cnt().files_searched, 2);
  // The whole archive again, with no limit: both members.
  settings.iMaxPerPass = 0;
  cnt().files_searched = 0;
  int r = -1;
  testutil::capture([&] { r = greparc(testutil::ts(), "*.*", path.c_str()); });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(cnt().files_searched, 2);
  // An archive that cannot be opened gives -1 and raises no trap.
  EXPECT_EQ(greparc(testutil::ts(), "*.*", (dir + "/NONE.LZH").c_str()), -1);
  fs::remove_all(dir);
}

}  // namespace

namespace {
// Each thread records what its archive's search hands out.
thread_local std::vector<std::string>* arc_record = nullptr;

// The sink is given no context, so the thread-local pointer is what leads to the right record; it
// must be set before the walk starts. The line is taken by its length and loses its line end,
// giving an entry such as "X.LZH/L1.TXT 9 [a needle 8]" with the path in front.
SinkStep arc_accepted(const Found& f) {
  std::string t(f.line, f.len);
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  arc_record->push_back(std::string(f.input->arc_name) + "/" + f.input->name + " " +
                        std::to_string(f.number) + " [" + t + "]");
  return SinkStep{f.number, false};
}

// Members of some hundred lines, some holding the needle.
std::string member_text(unsigned seed) {
  std::string t;
  for (unsigned i = 0; i < 600; i++) {
    // 7 and 11 share no factor, so k takes each value once in 11 lines and the needle returns at
    // that interval; the seed shifts where it begins. The numbers depend on the seed too, so text
    // that strayed from one member into another would be noticed.
    unsigned k = (i * 7 + seed * 13) % 11;
    t += k == 3 ? "a needle " : k == 5 ? "漢字 hay " : "hay ";
    t += std::to_string(i * seed) + "\r\n";
  }
  return t;
}

// One search of one archive's members with records of its own: its reader, input and counters,
// and the open archive.
struct OwnArchiveSearch {
  Search s;
  std::vector<char> buf;
  std::string path;
  std::vector<std::string> got;

  // The reader keeps a pointer into buf, so buf must not be resized afterwards. It is told of two
  // bytes fewer than are allocated.
  explicit OwnArchiveSearch(std::string p) : buf(64 * 1026 + 2), path(std::move(p)) {
    s.reader.set_buffer(buf.data(), 64 * 1026);
    set_matcher_mode(s.matcher, false);
  }

  void run() {
    // Set here and not in the constructor: the pointer is thread-local, and the constructor runs
    // in the main thread while run() may run in another.
    arc_record = &got;
    const int fd = host::open_read(path.c_str());
    s.input.fd = fd;
    const int result = arc_walk(s, fd, path.c_str(), nullptr);
    // The result and the counters go in as the last entry, so comparing two records compares them
    // along with the lines.
    got.push_back("result " + std::to_string(result) + " searched " +
                  std::to_string(s.counters.files_searched) + " matched " +
                  std::to_string(s.counters.files_matched));
    arc_record = nullptr;
  }
};
}  // namespace

// Two archives walked at once, each through its own records, hand out what each hands out
// when walked alone: no reader state is shared between them.
TEST(ArchiveThreads, TwoArchivesInTwoThreadsMatchTheSequentialRun) {
  testutil::TempDir dir;
  archive_test::Bytes lzh;
  for (unsigned k = 1; k <= 3; k++) {
    archive_test::Member m;
    m.name = "L" + std::to_string(k) + ".TXT";
    m.data = member_text(k);
    archive_test::Bytes b = archive_test::lzh_member(m);
    lzh.insert(lzh.end(), b.begin(), b.end());
  }
  lzh.push_back(0);
  std::string jar;
  for (unsigned k = 4; k <= 6; k++) {
    const std::string data = member_text(k);
    std::string h = "\r\n#JAR#\x1AJ" + std::to_string(k) + ".TXT^" + std::to_string(data.size()) +
                    "^" + std::to_string(0x1E854C21);
    h.resize(64, ' ');
    jar += h + data;
  }
  const std::string paths[2] = {dir / "X.LZH", dir / "Y.JAR"};
  std::ofstream(paths[0], std::ios::binary)
      .write(reinterpret_cast<const char*>(lzh.data()), static_cast<std::streamsize>(lzh.size()));
  std::ofstream(paths[1], std::ios::binary) << jar;

  testutil::reset_run_state();
  settings.fSilent = 1;
  settings.fMessages = 0;
  // Pattern, settings and sink are common to both threads. They are set before the threads start
  // and put back only after both have been joined.
  setpat("needle");
  settings.fPrefix = 1;  // the lines are counted, so that their numbers are known
  line_sink = LineSink{.input_start = nullptr,
                       .first_match = nullptr,
                       .accepted = arc_accepted,
                       .refused = nullptr,
                       .result_note = nullptr,
                       .file_start = nullptr,
                       .file_finish = nullptr,
                       .context = nullptr};

  std::vector<std::string> alone[2];
  for (int k = 0; k < 2; k++) {
    OwnArchiveSearch one(paths[k]);
    one.run();
    alone[k] = one.got;
  }
  // Every member was searched and its needle lines handed out, 600 * 3 / 11 or so of them.
  for (int k = 0; k < 2; k++) {
    // Guards the comparison below, which two empty records would pass as well.
    ASSERT_GT(alone[k].size(), 100u) << paths[k];
    EXPECT_EQ(alone[k].back(), "result 0 searched 3 matched 3") << paths[k];
  }
  // With seed 1, line i = 8 gives (56 + 13) % 11 = 3, the first needle. It is the ninth line, and
  // the number behind the needle is 8 * 1.
  EXPECT_EQ(alone[0].front(), paths[0] + "/L1.TXT 9 [a needle 8]");
  // Threads interleave differently from run to run, so the comparison is repeated, each time with
  // fresh records.
  for (int round = 0; round < 3; round++) {
    OwnArchiveSearch one(paths[0]), two(paths[1]);
    std::thread a([&] { one.run(); });
    std::thread b([&] { two.run(); });
    a.join();
    b.join();
    EXPECT_EQ(one.got, alone[0]) << "round " << round;
    EXPECT_EQ(two.got, alone[1]) << "round " << round;
  }
  line_sink = {};
  setpat(nullptr);
}
