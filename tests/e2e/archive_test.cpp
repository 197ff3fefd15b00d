// Archives as the user meets them: members searched like files (named archives, member
// patterns, archives found by extension, the ^ list, -y), members of real archives, damaged
// headers, extraction with the overwrite question, and hostile member names.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archives.h"
#include "harness.h"

namespace {
namespace fs = std::filesystem;
using e2e::Case;
using e2e::File;
using e2e::sj;
using namespace e2e::arc;

using e2e::slurp;
bool contains(const std::string& hay, const std::string& needle) {
  return hay.find(needle) != std::string::npos;
}
// Matches may overlap, because the search resumes one character after the last hit and not after
// the whole needle: "aa" in "aaa" counts 2. The needles used in this file cannot overlap
// themselves, so there the result is the plain number of occurrences.
size_t count_of(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) n++;
  return n;
}

// The directory that the search cases run in. Its contents are picked so that a wrong choice shows
// in the output: A.LZH mixes extensions and holds a member with a directory, D.LZH has two members
// that differ in directory alone, X.JAR has one member without a match, plain.txt is the one plain
// file, and sub/E.LZH is out of reach unless a directory or -a is given. A member added here
// changes the expected output of many cases below.
std::vector<File> shelf() {
  return {
      {"A.LZH", lzh({lzh0("DOC\\README.TXT", "foo readme\r\n"), lzh0("B.TXT", "bar\r\nfoo b\r\n"),
                     lzh0("C.DOC", "foo c\r\n")})},
      {"D.LZH", lzh({lzh0("ONE\\SAME.TXT", "foo one\r\n"), lzh0("TWO\\SAME.TXT", "foo two\r\n")})},
      {"X.JAR", jar("J1.TXT", "foo j\r\n") + jar("NOTE.DOC", "nothing\r\n")},
      {"plain.txt", "foo plain\r\n"},
      {"sub/E.LZH", lzh({lzh0("E.TXT", "foo e\r\n")})},
  };
}

// Runs one table of command lines over the same shelf. The -l cases show which members were chosen
// and in what order; the -c -r cases give one count line for each file searched, so a member
// without a match still shows as 0.
TEST(Archive, MembersSearchedLikeFiles) {
  // Two results need counting out. With -a and -y the seven lines are plain.txt, README.TXT,
  // B.TXT, both SAME.TXT, J1.TXT and E.TXT. With ^*.LZH, ^A and -y, the newest entry ^A gives
  // A.LZH first, ^*.LZH gives A.LZH again and then D.LZH, and -y adds just X.JAR, as the ^ list
  // has covered the other two.
  std::vector<Case> cases = {
      {.name = "an archive named directly: its members, never its bytes",
       .args = {"foo", "A.LZH", "-l", "-s"},
       .out = "A.LZH/README.TXT\r\nA.LZH/B.TXT\r\nA.LZH/C.DOC\r\n", .err = ""},
      {.name = "a JAR named directly", .args = {"foo", "X.JAR", "-l", "-s"},
       .out = "X.JAR/J1.TXT\r\n", .err = ""},
      {.name = "lower-case name of an archive", .args = {"foo", "x.jar", "-c", "-s", "-r"},
       .out = "1\r\n0\r\n", .err = ""},
      {.name = "member lines", .args = {"foo", "A.LZH", "-s"},
       .out = "foo readme\r\nfoo b\r\nfoo c\r\n", .err = ""},
      {.name = "member pattern with a wildcard", .args = {"foo", "A.LZH/*.DOC", "-l", "-s"},
       .out = "A.LZH/C.DOC\r\n", .err = ""},
      {.name = "ARC/ is ARC/*.*", .args = {"foo", "A.LZH/", "-c", "-r", "-s"},
       .out = "1\r\n1\r\n1\r\n", .err = ""},
      {.name = "the archive found by extension", .args = {"foo", "A/*.TXT", "-l", "-s"},
       .out = "A.LZH/README.TXT\r\nA.LZH/B.TXT\r\n", .err = ""},
      {.name = "a JAR found by extension", .args = {"foo", "X/", "-l", "-s"},
       .out = "X.JAR/J1.TXT\r\n", .err = ""},
      {.name = "archive path with a directory", .args = {"foo", "sub/E/", "-l", "-s"},
       .out = "sub/E.LZH/E.TXT\r\n", .err = ""},
      {.name = "archives named by a wildcard", .args = {"foo", "*.LZH/*.TXT", "-c", "-r", "-s"},
       .out = "1\r\n1\r\n1\r\n1\r\n", .err = ""},
      {.name = "a name without wildcard takes the first member of that name",
       .args = {"foo", "D.LZH/SAME.TXT", "-s"}, .out = "foo one\r\n", .err = ""},
      {.name = "with a wildcard every member of that name", .args = {"foo", "D.LZH/SAME.T?T", "-s"},
       .out = "foo one\r\nfoo two\r\n", .err = ""},
      {.name = "-e by member name", .args = {"foo", "A.LZH", "-eb.txt", "-l", "-s"},
       .out = "A.LZH/README.TXT\r\nA.LZH/C.DOC\r\n", .err = ""},
      {.name = "-e of the archive", .args = {"foo", "A/*.TXT", "-ea.lzh", "-l", "-s"}, .out = "",
       .err = ""},
      {.name = "-d bounds are inclusive",
       .args = {"foo", "A.LZH/", "-d19950405-19950405", "-c", "-r", "-s"}, .out = "1\r\n1\r\n1\r\n",
       .err = ""},
      {.name = "-d on an archive named directly tests the archive's own date",
       .args = {"foo", "A.LZH", "-d19950405-19950405", "-c", "-r", "-s"}, .out = "", .err = ""},
      {.name = "-d to a month takes in the whole month",
       .args = {"foo", "A.LZH/", "-d-199504", "-c", "-r", "-s"}, .out = "1\r\n1\r\n1\r\n",
       .err = ""},
      {.name = "-d after the members' date",
       .args = {"foo", "X.JAR/", "-d19950406", "-c", "-r", "-s"}, .out = "", .err = ""},
      {.name = "a specification that names no file looks into the directory's archives",
       .args = {"foo", "B.TXT", "-l", "-s"}, .out = "A.LZH/B.TXT\r\n", .err = ""},
      {.name = "plain files found: archives left alone", .args = {"foo", "*.TXT", "-l", "-s"},
       .out = "plain.txt\r\n", .err = ""},
      {.name = "-y: the directory's archives as well", .args = {"foo", "*.TXT", "-y", "-l", "-s"},
       .out = "plain.txt\r\nA.LZH/README.TXT\r\nA.LZH/B.TXT\r\nD.LZH/SAME.TXT\r\nD.LZH/SAME.TXT\r\n"
       "X.JAR/J1.TXT\r\n", .err = ""},
      {.name = "^archive without extension", .args = {"foo", "*.DOC", "^A", "-l", "-s"},
       .out = "A.LZH/C.DOC\r\n", .err = ""},
      {.name = "^ list newest first", .args = {"foo", "*.TXT", "^X.JAR", "^D", "-l", "-s"},
       .out = "plain.txt\r\nD.LZH/SAME.TXT\r\nD.LZH/SAME.TXT\r\nX.JAR/J1.TXT\r\n", .err = ""},
      {.name = "^ list and -y search each archive once",
       .args = {"foo", "*.TXT", "^*.LZH", "^A", "-y", "-l", "-s"},
       .out = "plain.txt\r\nA.LZH/README.TXT\r\nA.LZH/B.TXT\r\nA.LZH/README.TXT\r\nA.LZH/B.TXT\r\n"
       "D.LZH/SAME.TXT\r\nD.LZH/SAME.TXT\r\nX.JAR/J1.TXT\r\n", .err = ""},
      {.name = "-a: archives of subdirectories with -y",
       .args = {"foo", "*.TXT", "-a", "-y", "-c", "-r", "-s"},
       .out = "1\r\n1\r\n1\r\n1\r\n1\r\n1\r\n1\r\n", .err = ""},
      {.name = "the per-pass limit closes the archive; the next file is read plain",
       .args = {"foo", "A.LZH", "plain.txt", "-^0-1", "-s"}, .out = "foo readme\r\nfoo plain\r\n",
       .err = ""},
      {.name = "the member that reaches the per-pass limit is extracted and gets its command",
       .args = {"foo", "A.LZH", "-^0-1", "-xcat ^", "-s"}, .out = "foo readme\r\nfoo readme\r\n",
       .err = "o"},
  };
  // No case names its own files; each gets a fresh copy of the shelf here, before the table is
  // run.
  for (auto& c : cases) c.files = shelf();
  e2e::check_cases(cases);

  // Kept out of the table because the error text is matched in part and not whole. The base name
  // ABCDEFGHI has nine characters, one more than an 8.3 name allows, and the run must fail with
  // the "file name: too long" message.
  e2e::Run r;
  r.args = {"foo", "A.LZH/ABCDEFGHI.TXT", "-s"};
  r.files = shelf();
  e2e::Result got = e2e::run(r);
  EXPECT_EQ(got.status, 1);
  EXPECT_TRUE(contains(got.err, sj("ﾌｧｲﾙ名 : 長すぎます"))) << e2e::show(got.err);
}

// Each member is a file of the run: progress, result lines and the summary count members.
TEST(Archive, MembersCountAsFiles) {
  // There is no -s here, so the progress and summary texts checked below are printed. The pattern
  // takes README.TXT and B.TXT and leaves out C.DOC, which would match as well and would raise the
  // figures to three.
  e2e::Run r;
  r.args = {"foo", "A.LZH/*.TXT"};
  r.files = shelf();
  e2e::Result got = e2e::run(r);
  EXPECT_EQ(got.status, 0);
  // B.TXT holds "bar" and "foo b", hence "2 lines searched, 1 matched" under the member's own
  // name.
  EXPECT_TRUE(contains(got.err, sj("A.LZH/B.TXT\n : 2行検索、1行ﾏｯﾁしました｡\r\n\n")))
      << e2e::show(got.err);
  // The summary reads "2 of 2 files (2 lines)": the files are the two members, not the one
  // archive, and the lines are one match from each.
  EXPECT_TRUE(contains(got.err, sj("2ﾌｧｲﾙ中2ﾌｧｲﾙ（2行）でマッチ"))) << e2e::show(got.err);
}

// Sets two kinds of trouble side by side. A header that cannot be read ends its archive, since the
// place of the next member is not known, so "foo c" is missing from the output. An unknown method
// costs one member, since its header still tells where the next begins, so "foo v" is found. In
// both cases the run goes on to the next file and ends with status 0.
TEST(Archive, DamagedHeaders) {
  std::string good = lzh0("A.TXT", "foo a\r\n");
  std::string bad = lzh0("B.TXT", "foo b\r\n");
  // Byte 20 is where an LZH header keeps its level. The change is made to the middle member, so
  // that the test sees both that the member before it is still searched and that the one after it
  // is not.
  bad[20] = 9;  // no such header level
  std::string unknown = lzh0("U.TXT", "foo u\r\n", kStamp, "-lhx-");
  e2e::Run r;
  r.args = {"foo", "K.LZH", "M.LZH", "plain.txt"};
  r.files = {{"K.LZH", lzh({good, bad, lzh0("C.TXT", "foo c\r\n")})},
             {"M.LZH", lzh({unknown, lzh0("V.TXT", "foo v\r\n")})},
             {"plain.txt", "foo plain\r\n"}};
  e2e::Result got = e2e::run(r);
  EXPECT_EQ(got.status, 0) << e2e::show(got.err);
  EXPECT_EQ(got.out, "foo a\r\nfoo v\r\nfoo plain\r\n");
  EXPECT_TRUE(contains(got.err, sj("アーカイブが異常、処理できません"))) << e2e::show(got.err);
  EXPECT_TRUE(contains(got.err, sj("エラー検出"))) << e2e::show(got.err);
  EXPECT_TRUE(contains(got.err, sj("M.LZH/U.TXTは未知の方法 \"-lhx-\" で圧縮されています")))
      << e2e::show(got.err);
}

// A level-0 member whose header states another uncompressed size than its data has.
std::string claiming(std::string member, uint32_t original) {
  // Bytes 11 to 14 hold the uncompressed size, lowest byte first: 1000 is 0x3E8 and is stored as
  // E8 03 00 00. The packed size is left as it was, which makes the two disagree.
  for (int i = 0; i < 4; i++) member[11 + i] = static_cast<char>((original >> (8 * i)) & 0xFF);
  // The header's checksum has to follow the change, so that the header itself stays valid and the
  // size is the sole damage. Byte 0 is the header's length without its first two bytes, so the sum
  // runs from byte 2 over that many bytes. The casts matter where char is signed: a byte of 0x80
  // or more would otherwise be added as a negative number, and a length that large would come out
  // wrong.
  unsigned sum = 0;
  for (size_t i = 2; i < 2u + static_cast<unsigned char>(member[0]); i++)
    sum += static_cast<unsigned char>(member[i]);
  // The stored checksum is one byte wide, so just the low eight bits of the sum are kept.
  member[1] = static_cast<char>(sum & 0xFF);
  return member;
}

// Damage met while a member is read ends that member only, and stays cheap: a stored member
// longer than its stored bytes, one cut by the archive's end, and compressed members that
// claim a large size with no data behind it.
TEST(Archive, DamagedMemberData) {
  // An intact member placed behind the damaged ones. Its line in the output proves that reading
  // went on at the right place after the damage.
  const std::string next = lzh0("N.TXT", "foo next\r\n");
  const std::string damage = sj("アーカイブが異常、処理できません");
  // The first member claims 1000 bytes and has 7. The second would have 5007 bytes of data but the
  // whole archive is cut to 200, which still leaves its first line complete; the run of x that
  // follows has no match. The third case claims 0xFFFFFFF0 bytes, nearly 4 GB, for two members
  // with no data, so a reader that trusted the figure would produce or reserve gigabytes before it
  // noticed.
  struct {
    const char* name;
    std::string archive;
    std::string out;
    std::vector<std::string> damaged;  // display names reported
  } cases[] = {
      {"stored, longer than its bytes", lzh({claiming(lzh0("S.TXT", "foo s\r\n"), 1000), next}),
       "foo s\r\nfoo next\r\n", {"S.TXT"}},
      {"stored, cut by the end of the archive",
       lzh0("S.TXT", "foo s\r\n" + std::string(5000, 'x')).substr(0, 200), "foo s\r\n", {"S.TXT"}},
      {"-lh1- and -lh2- with no data",
       lzh({claiming(lzh0("H1.TXT", "", kStamp, "-lh1-"), 0xFFFFFFF0),
            claiming(lzh0("H2.TXT", "", kStamp, "-lh2-"), 0xFFFFFFF0), next}),
       "foo next\r\n", {"H1.TXT", "H2.TXT"}},
  };
  for (const auto& c : cases) {
    e2e::Run r;
    r.args = {"foo", "D.LZH", "-s"};
    r.files = {{"D.LZH", c.archive}};
    e2e::Result got = e2e::run(r);
    EXPECT_EQ(got.status, 0) << c.name << e2e::show(got.err);
    EXPECT_EQ(got.out, c.out) << c.name;
    // The report is looked for under the member's display name, archive first, so the test fails
    // if the damage is blamed on another member. The last case expects one report for each of its
    // two members.
    for (const std::string& m : c.damaged)
      EXPECT_TRUE(contains(got.err, "D.LZH/" + m + "\n" + damage)) << c.name << e2e::show(got.err);
    // This "error detected" text is what DamagedHeaders expects for a broken header. Its absence
    // here is what tells damage within one member from damage that ends the archive.
    EXPECT_FALSE(contains(got.err, sj("エラー検出"))) << c.name << e2e::show(got.err);
  }
}

// Members of later archivers: a 64 KB-window member under a level-3 header, a level-2 header
// whose total size was counted short (its CRC proves it), and one whose CRC does not.
TEST(Archive, LaterHeadersAndMethods) {
  // The two texts are packed as literals under different methods: 16 goes with -lh7- and its 64 KB
  // window, 15 with -lh6- and its 32 KB one. The plain text is passed too, next to the packed
  // data.
  const std::string seven = "first line\r\nfoo seven\r\nlast\r\n";
  const std::string six = "foo six\r\n";
  std::string l3 = lzh23(3, "DOC\xFF", "SEVEN.TXT", "-lh7-", lh_literals(seven, 16), seven,
                         800000000);
  // The -2 makes this the header whose total size is counted short. A reader that took that size
  // at its word would begin the member's data two bytes early, so finding "foo six" and then the
  // level-0 member behind it shows that the size was put right.
  std::string l2 = lzh23(2, "", "SIX.TXT", "-lh6-", lh_literals(six, 15), six, 800000000, -2);
  std::string bad = l2;
  // The copy keeps the short size and gets one flipped bit. A CRC changes with any single-bit
  // error, so nothing now confirms a corrected size and the header has to be taken as damaged.
  bad[33] ^= 1;  // in the name: the CRC no longer matches
  e2e::Run r;
  r.args = {"foo", "L.LZH", "-n", "-s"};
  r.files = {{"L.LZH", lzh({l3, l2, lzh0("B.TXT", "foo b\r\n")})}, {"M.LZH", lzh({bad})}};
  e2e::Result got = e2e::run(r);
  EXPECT_EQ(got.status, 0) << e2e::show(got.err);
  EXPECT_EQ(got.out, "   2: foo seven\r\n   1: foo six\r\n   1: foo b\r\n");
  // The same archive again for the names: SEVEN.TXT is shown without the DOC directory from its
  // header, as level-0 members are.
  r.args = {"foo", "L.LZH", "-l", "-s"};
  got = e2e::run(r);
  EXPECT_EQ(got.out, "L.LZH/SEVEN.TXT\r\nL.LZH/SIX.TXT\r\nL.LZH/B.TXT\r\n");
  // M.LZH was in the directory during the earlier runs but not named. Here it is, and the damage
  // gives a message and no output, while the status stays 0.
  r.args = {"foo", "M.LZH"};
  got = e2e::run(r);
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.out, "");
  EXPECT_TRUE(contains(got.err, sj("アーカイブが異常、処理できません"))) << e2e::show(got.err);
}

// --- Real archives from the shared fixtures ------------------------------------------------
std::string fixture(const std::string& rel) {
  // Returns the fixture's bytes, or an empty string when the shared directory is not set up or
  // lacks the file. Callers take an empty result as "skip", so a fixture that exists but has no
  // bytes would be skipped as well. The test for an empty directory name comes first, so a path
  // that starts at the root is not tried by mistake.
  std::string shared = e2e::shared_dir();
  std::string p = shared + "/fixtures/lzh/" + rel;
  return shared.empty() || !fs::exists(p) ? "" : slurp(p);
}

// Searches archives written by several archivers, which covers header levels and methods that the
// built archives of this file do not. The expected output of long.lzh is left empty in the table
// because it is worked out during the test.
TEST(Archive, RealArchives) {
  struct {
    const char* file;
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      // Counts as the members' own text has them (checked against a reference lister).
      {"lha213/lh5.lzh", {"GNU", "lh5.lzh", "-c", "-r", "-s"}, "8\r\n"},
      {"lharc113/lh1.lzh", {"GNU", "lh1.lzh", "-c", "-r", "-s"}, "8\r\n"},
      {"lha_amiga_122/lh4.lzh", {"GNU", "lh4.lzh", "-c", "-r", "-s"}, "8\r\n"},
      {"lha_unix114i/h2_lh5.lzh", {"GNU", "h2_lh5.lzh", "-c", "-r", "-s"}, "8\r\n"},
      {"lha_unix114i/h1_lh6.lzh", {"GNU", "h1_lh6.lzh", "-c", "-r", "-s"}, "8\r\n"},
      {"lha_unix114i/h2_lh7.lzh", {"GNU", "h2_lh7.lzh", "-c", "-r", "-s"}, "8\r\n"},
      {"lharc113/long.lzh", {"Hamlet", "long.lzh", "-c", "-r", "-s"}, ""},
      {"regression/multiple.lzh", {"file", "multiple.lzh/file2*.txt", "-l", "-s"},
       "multiple.lzh/file2-1.txt\r\nmultiple.lzh/file2-2.txt\r\n"},
      {"lha_unix114i/h2_subdir.lzh", {"hello", "h2_subdir.lzh", "-n", "-s"}, "   1: hello world\n"},
  };
  for (auto& c : cases) {
    std::string bytes = fixture(c.file);
    // A missing fixture skips its own row and not the test, so the remaining archives are still
    // checked where some are absent.
    if (bytes.empty()) {
      GTEST_LOG_(INFO) << "skipped, no fixture " << c.file;
      continue;
    }
    e2e::Run r;
    r.args = c.args;
    // The file is placed under its last name part, which is the name the arguments use; the
    // fixture's directory is not recreated.
    r.files = {{fs::path(c.file).filename().string(), bytes}};
    e2e::Result got = e2e::run(r);
    EXPECT_EQ(got.status, 0) << c.file << e2e::show(got.err);
    if (std::string(c.file) == "lharc113/long.lzh") {
      // The member's count equals the count over its text extracted by the program itself.
      e2e::Run x = r;
      // The copy of the run keeps the archive and swaps the arguments: the same program extracts
      // the member, and LONG.TXT is read back as the text to count in.
      x.args = {"*", "long.lzh", "-z", "-s", "-r"};
      std::string text;
      e2e::run_reading(x, "LONG.TXT", &text);
      // The known length guards the comparison below. If extraction and search both stopped early
      // at the same place, their counts could agree and hide it.
      EXPECT_EQ(text.size(), 1241658u);
      // Counts lines that contain the word, not occurrences, as -c does: a line with the word
      // twice adds 1. A last line without a newline is counted too: eol then becomes the text's
      // size, and the next start lies beyond the end, which stops the loop.
      size_t lines = 0;
      for (size_t at = 0; at < text.size();) {
        size_t eol = text.find('\n', at);
        if (eol == std::string::npos) eol = text.size();
        if (text.substr(at, eol - at).find("Hamlet") != std::string::npos) lines++;
        at = eol + 1;
      }
      // Without this, an extraction and a search that both found nothing would agree on 0 and
      // pass.
      EXPECT_GT(lines, 0u);
      EXPECT_EQ(got.out, std::to_string(lines) + "\r\n");
    } else {
      EXPECT_EQ(got.out, c.out) << c.file;
    }
  }
}

// Level-3 headers as a real archiver wrote them (tests/e2e/fixtures/README.md): searched,
// named and extracted with their stamp.
TEST(Archive, RealLevel3Archive) {
  // This fixture is part of the source tree, so its absence is an error and not a reason to skip.
  std::string bytes = slurp(std::string(VORLE_SOURCE_DIR) + "/tests/e2e/fixtures/level3_lh7.lzh");
  ASSERT_FALSE(bytes.empty());
  // Rebuilds line i of the packed text, which ends in the square of i. The expected content is
  // thus computed and needs no second copy of the text in the fixtures.
  auto line = [](int i) {
    return sj("第" + std::to_string(i) + "行：漢字とかなとカナの行です。search me " +
              std::to_string(i * i) + "\r\n");
  };
  std::string text;
  for (int i = 1; i <= 60; i++) text += line(i);
  e2e::Run r;
  r.files = {{"L3.LZH", bytes}};
  // The pattern picks the lines whose square begins with 9. Among 1 to 60 these are 3 (9), 30
  // (900) and 31 (961), which gives a match near the start and two neighbours further on.
  r.args = {"search me 9", "L3.LZH", "-n", "-s"};
  e2e::Result got = e2e::run(r);
  EXPECT_EQ(got.status, 0) << e2e::show(got.err);
  EXPECT_EQ(got.out, "   3: " + line(3) + "  30: " + line(30) + "  31: " + line(31));
  r.args = {"needle", "L3.LZH", "-l", "-s"};
  got = e2e::run(r);
  EXPECT_EQ(got.out, "L3.LZH/B.TXT\r\n");
  // Extracts both members beside the archive, which lies at the top of the run's directory. That
  // directory is asked for through dir, so this test has to remove it at its end.
  r.args = {"*", "L3.LZH", "-z", "-s"};
  std::string dir;
  got = e2e::run(r, &dir);
  EXPECT_EQ(got.status, 0) << e2e::show(got.err);
  EXPECT_EQ(slurp(dir + "/LEVEL3.TXT"), text);
  EXPECT_EQ(slurp(dir + "/B.TXT"), sj("短い行\r\n二行目に一致 needle\r\n"));
  struct stat st;
  EXPECT_EQ(stat((dir + "/LEVEL3.TXT").c_str(), &st), 0);
  // Level-2 and level-3 headers store the time as seconds since 1970 in UTC, so the number is
  // compared as it stands. The level-0 tests go through jst instead, because their stamps are
  // local time.
  EXPECT_EQ(st.st_mtime, 800000000);
  fs::remove_all(dir);
}

// --- Extraction ------------------------------------------------------------------------------
// A directory of its own, so that stamps of existing targets can be set before the run.
class Extraction : public ::testing::Test {
 protected:
  // mkdtemp writes the final name into its argument, so the template has to be a writable array
  // and not a pointer to a literal.
  void SetUp() override {
    char tmpl[] = "/tmp/vorle-extract-XXXXXX";
    root_ = mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(root_); }
  // Creates the missing directories on the way and replaces a file that is already there. Binary
  // mode keeps the archive bytes and the CR LF pairs as given. Tests that empty the root between
  // cases rely on it to make the directories again.
  void put(const std::string& rel, const std::string& bytes) {
    fs::create_directories(fs::path(root_ + "/" + rel).parent_path());
    std::ofstream(root_ + "/" + rel, std::ios::binary) << bytes;
  }
  std::string path(const std::string& rel) { return root_ + "/" + rel; }
  // A path the program takes as a specification ("/" would start an option word).
  std::string spec(const std::string& rel) {
    // "/tmp/x/A.LZH" becomes "\\tmp\\x\\A.LZH". The program's messages repeat a name as it was
    // typed, so expected messages are built with spec, while files are read back through path.
    std::string s = path(rel);
    for (char& ch : s)
      if (ch == '/') ch = '\\';
    return s;
  }
  // Turns a Japanese local time into seconds since 1970, whatever time zone the test machine is
  // in: timegm reads the fields as UTC, and nine hours are then taken off. 9:33:02 thus becomes
  // 0:33:02 UTC, and 4:05:06 becomes 19:05:06 UTC of the day before.
  static time_t jst(int y, int mo, int d, int h, int mi, int s) {
    struct tm t = {};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return timegm(&t) - 9 * 3600;
  }
  void set_mtime(const std::string& rel, time_t when) {
    struct timespec ts[2] = {{when, 0}, {when, 0}};
    utimensat(AT_FDCWD, path(rel).c_str(), ts, 0);
  }
  // A missing file yields 0, which equals none of the stamps the tests expect, so a file that was
  // not extracted fails the comparison.
  time_t mtime(const std::string& rel) {
    struct stat st;
    return stat(path(rel).c_str(), &st) == 0 ? st.st_mtime : 0;
  }
  // Runs the program on the fixture's own directory, so no files are handed to the harness.
  // has_input is set even when keys is empty: a question then meets the end of input, which is the
  // case that the last row of OverwriteQuestion needs.
  e2e::Result run(std::vector<std::string> args, const std::string& keys = "") {
    e2e::Run r;
    r.args = std::move(args);
    r.input = keys;
    r.has_input = true;
    return e2e::run(r);
  }
  std::string root_;
};

TEST_F(Extraction, NextToTheArchiveWithItsStamp) {
  put("arc/A.LZH", lzh({lzh0("DOC\\README.TXT", "foo readme\r\n"),
                        lzh0("B.TXT", "bar\r\nfoo b\r\n"), lzh0("Z.TXT", "nothing\r\n")}));
  e2e::Result got = run({"foo", spec("arc/A.LZH"), "-z", "-s"});
  EXPECT_EQ(got.status, 0) << e2e::show(got.err);
  EXPECT_EQ(got.out, "foo readme\r\nfoo b\r\n");
  EXPECT_EQ(got.err, "oo");  // one block each; -s leaves the marks
  EXPECT_EQ(slurp(path("arc/README.TXT")), "foo readme\r\n");
  EXPECT_EQ(slurp(path("arc/B.TXT")), "bar\r\nfoo b\r\n");
  EXPECT_FALSE(fs::exists(path("arc/Z.TXT")));  // no matching line, nothing extracted
  // The member's DOC directory is dropped, not created: its file was expected directly in arc
  // above.
  EXPECT_FALSE(fs::exists(path("arc/DOC")));
  // The stamp is the member's, read as Japanese time. Its seconds are even because the DOS format
  // of level-0 headers counts in steps of two.
  EXPECT_EQ(mtime("arc/B.TXT"), jst(1995, 4, 5, 9, 33, 2));
}

TEST_F(Extraction, CommandRunsAfterExtraction) {
  put("A.LZH", lzh({lzh0("B.TXT", "bar\r\nfoo b\r\n")}));
  e2e::Run r;
  r.args = {"foo", spec("A.LZH"), "-xcat ^", "-s"};
  e2e::Result got = e2e::run(r);
  EXPECT_EQ(got.status, 0) << e2e::show(got.err);
  // The found line, then the command's output: the member was written before it ran, and the
  // command got the path it was written at.
  EXPECT_EQ(got.out, "foo b\r\nbar\r\nfoo b\r\n");
}

// Extraction checks the data CRC that a search leaves alone: a damaged member is reported, an
// older file of its name stays, the other members are extracted and the run fails.
TEST_F(Extraction, ADamagedMemberIsNotPutInPlace) {
  std::string damaged = lzh0("B.TXT", "bar\r\nfoo b\r\n");
  // The member is stored uncompressed and its 12 data bytes end the string, so the tenth byte from
  // the end is the third of the data, the "r" of "bar". The line "foo b" stays intact and is still
  // found.
  damaged[damaged.size() - 10] = 'z';  // "baz": the stored CRC is the one of "bar"
  put("arc/A.LZH", lzh({damaged, lzh0("C.TXT", "foo c\r\n")}));
  put("arc/B.TXT", "old");
  // The runs of this test share one directory and build on each other. This one has neither -z nor
  // -x, so it writes nothing and B.TXT and C.TXT stay as they were put.
  e2e::Result searched = run({"foo", spec("arc/A.LZH"), "-s"});
  EXPECT_EQ(searched.status, 0) << e2e::show(searched.err);
  EXPECT_EQ(searched.out, "foo b\r\nfoo c\r\n");
  EXPECT_EQ(searched.err, "");
  e2e::Result got = run({"foo", spec("arc/A.LZH"), "-z", "-s"});
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.out, "foo b\r\nfoo c\r\n");
  // A bell, the member's name and the damage text, then a single "o": that mark belongs to C.TXT,
  // as the damaged member gets none.
  EXPECT_EQ(got.err, "\a" + spec("arc/A.LZH") + "/B.TXT\n" + sj("アーカイブが異常、処理できません") +
                         "\r\no");
  EXPECT_EQ(slurp(path("arc/B.TXT")), "old");
  EXPECT_EQ(slurp(path("arc/C.TXT")), "foo c\r\n");
  // Without -s the same report, and the figures of the check only in the debug mode.
  e2e::Result shown = run({"foo", spec("arc/A.LZH"), "-z"}, "yy");
  EXPECT_EQ(shown.status, 1);
  EXPECT_NE(shown.err.find(sj("アーカイブが異常、処理できません")), std::string::npos) << e2e::show(shown.err);
  EXPECT_EQ(shown.err.find("Given crc"), std::string::npos) << e2e::show(shown.err);
  EXPECT_EQ(slurp(path("arc/B.TXT")), "old");
  // No command for the member that was not extracted.
  e2e::Result cmd = run({"foo", spec("arc/A.LZH"), "-xecho ran ^", "-s"});
  EXPECT_EQ(cmd.status, 1);
  // The command is handed the native path with "/", although the archive was named with
  // backslashes, and it runs once, for C.TXT.
  EXPECT_EQ(cmd.out, "foo b\r\nfoo c\r\nran " + path("arc/C.TXT") + "\n");
  EXPECT_EQ(slurp(path("arc/B.TXT")), "old");
}

// The command acts on the file just extracted, not on a file of the member's name elsewhere.
TEST(ExtractionCommand, GetsThePathTheMemberWasWrittenAt) {
  // In the first case a decoy of the member's name lies in the current directory: a command given
  // the bare name would print "decoy". In the second the path gains "./", so that a command does
  // not take "-A.TXT" for an option.
  e2e::check_cases({
      {.name = "an archive in a directory", .args = {"foo", "W/ARC.LZH", "-xcat ^", "-s"},
       .out = "foo a\r\nfoo a\r\n", .err = "o",
       .files = {{"W/ARC.LZH", lzh({lzh0("A.TXT", "foo a\r\n")})}, {"A.TXT", "decoy\r\n"}}},
      {.name = "a name that begins with a dash", .args = {"foo", "ARC.LZH", "-xecho ^", "-s"},
       .out = "foo a\r\n./-A.TXT\n", .err = "o",
       .files = {{"ARC.LZH", lzh({lzh0("-A.TXT", "foo a\r\n")})}}},
  });
}

TEST_F(Extraction, OverwriteQuestion) {
  // The question shows the file on disk first and the member second. "old" is 3 bytes and carries
  // the stamp set in the loop below; the member's "bar" and "foo b" lines make 5 + 7 = 12 bytes
  // under the archive's stamp. The text ends with a bell.
  const std::string ask_tail =
      sj("はすでに存在！   \r\nFree:    2001-02-03  4:05:06       3byte\r\n"
         "Archive: 1995-04-05  9:33:02      12byte\r\n"
         "上書き？   :Y(es)/N(o)/Q(uit)/C(ontinue)\r\n\x07");
  const std::string stop = sj("中止します\r\n");
  const std::string all = sj("指定ﾌｧｲﾙをﾀｲﾑｽﾀﾝﾌﾟにかかわらず全て展開します。\r\n");
  // The keys are read one at a time across both members. In "x1y\\ry" the x and 1 are refused, y
  // answers for B.TXT, the return is refused, and y answers for C.TXT; the question is printed
  // twice and not again after a refused key. "No" and "quit" both end the run with status 1 and
  // differ in the second stop line, which comes from the error report.
  struct {
    const char* name;
    std::string keys;
    int status;
    std::string b, c;   // B.TXT and C.TXT afterwards
    size_t questions;
    size_t stops;       // "中止します" lines: the answer's and the error report's
    bool all_message;
  } cases[] = {
      {"yes, yes", "yy", 0, "bar\r\nfoo b\r\n", "foo c\r\n", 2, 0, false},
      {"other keys beep and wait", "x1y\ry", 0, "bar\r\nfoo b\r\n", "foo c\r\n", 2, 0, false},
      {"no ends the run", "n", 1, "old", "old", 1, 2, false},
      {"quit ends the run quietly", "q", 1, "old", "old", 1, 1, false},
      {"continue answers every later question", "c", 0, "bar\r\nfoo b\r\n", "foo c\r\n", 1, 0,
       true},
      {"yes, then quit", "yq", 1, "bar\r\nfoo b\r\n", "old", 2, 1, false},
      {"the end of input quits", "", 1, "old", "old", 1, 1, false},
  };
  for (const auto& c : cases) {
    // Everything is written again for each case, because the one before may have replaced the
    // files and their stamps. The stamps have to be set after the contents, as writing a file
    // renews its time, and the question quotes them.
    put("A.LZH", lzh({lzh0("B.TXT", "bar\r\nfoo b\r\n"), lzh0("C.TXT", "foo c\r\n")}));
    put("B.TXT", "old");
    put("C.TXT", "old");
    set_mtime("B.TXT", jst(2001, 2, 3, 4, 5, 6));
    set_mtime("C.TXT", jst(2001, 2, 3, 4, 5, 6));
    e2e::Result got = run({"foo", spec("A.LZH"), "-z"}, c.keys);
    EXPECT_EQ(got.status, c.status) << c.name;
    EXPECT_EQ(slurp(path("B.TXT")), c.b) << c.name;
    EXPECT_EQ(slurp(path("C.TXT")), c.c) << c.name;
    EXPECT_TRUE(contains(got.err, spec("B.TXT") + ask_tail)) << c.name << e2e::show(got.err);
    // "Continue" is told from two times "yes" by this count alone as far as the files go: both
    // leave the same contents, but after "c" the question is not asked for C.TXT.
    EXPECT_EQ(count_of(got.err, sj("上書き？")), c.questions) << c.name << e2e::show(got.err);
    EXPECT_EQ(count_of(got.err, stop), c.stops) << c.name;
    EXPECT_EQ(contains(got.err, all), c.all_message) << c.name;
    if (c.b != "old") {
      EXPECT_EQ(mtime("B.TXT"), jst(1995, 4, 5, 9, 33, 2)) << c.name;
    }
  }
}

TEST_F(Extraction, Level3HeaderAndLh7Member) {
  const std::string text = "first line\r\nfoo seven\r\nlast\r\n";
  // The header's directory uses 0xFF as separator, the form that LZH extended headers have. It is
  // dropped on extraction like the backslash form of level 0.
  put("arc/L.LZH", lzh({lzh23(3, "DOC\xFF", "SEVEN.TXT", "-lh7-", lh_literals(text, 16), text,
                              800000000)}));
  e2e::Result got = run({"foo", spec("arc/L.LZH"), "-z", "-s"});
  EXPECT_EQ(got.status, 0) << e2e::show(got.err);
  EXPECT_EQ(got.out, "foo seven\r\n");
  EXPECT_EQ(slurp(path("arc/SEVEN.TXT")), text);
  EXPECT_FALSE(fs::exists(path("arc/DOC")));
  EXPECT_EQ(mtime("arc/SEVEN.TXT"), 800000000);
}

// The same text packed with 8, 32 and 64 KB windows is extracted to the same bytes.
TEST_F(Extraction, EveryWindowSizeGivesTheSameText) {
  std::string first;
  for (const char* file : {"lha213/lh5.lzh", "lha_unix114i/h1_lh6.lzh", "lha_unix114i/h2_lh7.lzh"}) {
    std::string bytes = fixture(file);
    if (bytes.empty()) {
      GTEST_LOG_(INFO) << "skipped, no fixture " << file;
      continue;
    }
    // Clears away the text of the previous archive, so that the loop over the directory cannot
    // pick it up; put makes the directories again.
    fs::remove_all(root_);
    put("arc/X.LZH", bytes);
    e2e::Result got = run({"GNU", spec("arc/X.LZH"), "-z", "-s"});
    EXPECT_EQ(got.status, 0) << file << e2e::show(got.err);
    EXPECT_EQ(count_of(got.out, "\n"), 8u) << file;
    // The member's name differs between the archives, so the extracted text is taken to be
    // whatever lies beside X.LZH. If nothing was extracted, text stays empty and the length check
    // fails.
    std::string text;
    for (const auto& e : fs::directory_iterator(root_ + "/arc"))
      if (e.path().filename() != "X.LZH") text = slurp(e.path().string());
    // Length and CRC pin the text itself, so the test still says something when just one fixture
    // is present and the comparison with first has nothing else to compare.
    EXPECT_EQ(text.size(), 18092u) << file;
    EXPECT_EQ(crc16(text), 0xA33A) << file;
    if (first.empty()) first = text;
    EXPECT_EQ(text, first) << file;
  }
}

// The old content is the longer one, 22 bytes against 5, so a file written over in place without
// being cut would show leftovers. With -s the replacement happens without a question, and the sole
// message is the "o" mark.
TEST_F(Extraction, SilentRunOverwritesWithoutAsking) {
  put("A.LZH", lzh({lzh0("B.TXT", "foo\r\n")}));
  put("B.TXT", "a longer old content\r\n");
  e2e::Result got = run({"foo", spec("A.LZH"), "-z", "-s"});
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.err, "o");
  EXPECT_EQ(slurp(path("B.TXT")), "foo\r\n");
}

// Hostile names: extraction stays in the archive's directory, refuses what could leave it, never
// writes through a planted link.
TEST_F(Extraction, HostileNames) {
  struct {
    const char* name;
    std::string archive;  // file name in arc/
    std::string bytes;
    std::string pattern;
    int status;
    std::vector<std::pair<std::string, std::string>> written;  // below root_
  } cases[] = {
      {"\"..\" in a JAR name: refused", "H.JAR", jar("..", "foo\r\n"), "foo", 1, {}},
      {"an empty JAR name: refused", "H.JAR", jar("", "foo\r\n"), "foo", 1, {}},
      {"a JAR name with directories: its last part", "H.JAR", jar("../../x/N.TXT", "foo\r\n"),
       "foo", 0, {{"arc/N.TXT", "foo\r\n"}}},
      {"dotdot.lzh", "dotdot.lzh", fixture("regression/dotdot.lzh"), "bad", 0,
       {{"arc/evil1.txt", "this is bad.\n"}, {"arc/evil2.txt", "this is also bad.\n"}}},
      {"abspath.lzh", "abspath.lzh", fixture("regression/abspath.lzh"), "absolute", 0,
       {{"arc/absolute_path.txt", "This is a file that has an absolute filename.\n"}}},
      {"unixsep.lzh", "unixsep.lzh", fixture("regression/unixsep.lzh"), "hello", 0,
       {{"arc/HELLO.TXT", "hello world\n"}}},
  };
  for (const auto& c : cases) {
    if (c.bytes.empty()) {
      GTEST_LOG_(INFO) << "skipped, no fixture " << c.archive;
      continue;
    }
    fs::remove_all(root_);
    fs::create_directories(root_);
    put("arc/" + c.archive, c.bytes);
    // Another program may have left a file of this name, so its presence is compared before and
    // after the run and not required to be absent.
    bool tmp_before = fs::exists("/tmp/absolute_path.txt");
    e2e::Result got = run({c.pattern, spec("arc/" + c.archive), "-z", "-s"});
    EXPECT_EQ(got.status, c.status) << c.name << e2e::show(got.err);
    if (c.status != 0) {
      EXPECT_TRUE(contains(got.err, sj(" : ｵｰﾌﾟﾝできません"))) << c.name << e2e::show(got.err);
    }
    std::vector<std::string> found;
    // Lists the regular files below the root and compares them with the archive plus the expected
    // ones. A member that landed in an unexpected place below the root is caught this way, and a
    // refused name must leave the archive alone there.
    for (const auto& e : fs::recursive_directory_iterator(root_))
      if (e.is_regular_file()) found.push_back(fs::relative(e.path(), root_).string());
    std::vector<std::string> want = {"arc/" + c.archive};
    for (const auto& w : c.written) {
      want.push_back(w.first);
      EXPECT_EQ(slurp(path(w.first)), w.second) << c.name;
    }
    // Directory iteration has no fixed order, so both lists are sorted before they are compared.
    std::sort(found.begin(), found.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(found, want) << c.name;
    EXPECT_EQ(fs::exists("/tmp/absolute_path.txt"), tmp_before) << c.name;
  }
}

TEST_F(Extraction, PlantedLinksAreNotFollowed) {
  // The two states fail in different ways if the link is followed: with a target the outside file
  // would be overwritten, without one the write would create it.
  for (bool dangling : {false, true}) {
    fs::remove_all(root_);
    fs::create_directories(root_ + "/arc");
    put("arc/A.LZH", lzh({lzh0("B.TXT", "foo\r\n")}));
    if (!dangling) put("outside.txt", "keep me");
    // A relative target is resolved from the link's own directory, so from arc this leads to
    // outside.txt in the root.
    fs::create_symlink("../outside.txt", path("arc/B.TXT"));
    e2e::Result got = run({"foo", spec("arc/A.LZH"), "-z", "-s"});
    EXPECT_EQ(got.status, 1) << dangling;
    EXPECT_TRUE(contains(got.err, spec("arc/B.TXT") + sj(" : ｵｰﾌﾟﾝできません"))) << e2e::show(got.err);
    if (dangling) {
      EXPECT_FALSE(fs::exists(path("outside.txt")));
    } else {
      EXPECT_EQ(slurp(path("outside.txt")), "keep me");
    }
    // The link has to survive too: replacing it with a regular file would leave outside.txt alone
    // but still counts as a failure here.
    EXPECT_TRUE(fs::is_symlink(path("arc/B.TXT")));
  }
}

// An archive reached through a link holds a member named like the file behind the link: the
// names differ, the file is the same, and writing the member would empty the archive mid-read.
TEST_F(Extraction, ArchiveBehindALinkIsNotWrittenOver) {
  const std::string archive =
      lzh({lzh0("REAL.LZH", "foo real\r\n"), lzh0("B.TXT", "foo b\r\n" + std::string(4000, 'x'))});
  // With -s there is no question, and the other two cases answer it with consent, so the refusal
  // has to hold whatever the user says. Hard links are tried as well because they cannot be
  // recognised by resolving a path; the two names have just the file itself in common.
  struct {
    const char* name;
    bool hard;
    std::vector<std::string> options;
    std::string keys;
  } cases[] = {
      {"symbolic link, -s", false, {"-z", "-s"}, ""},
      {"hard link, -s", true, {"-z", "-s"}, ""},
      {"symbolic link, yes", false, {"-z"}, "y"},
      {"hard link, continue", true, {"-z"}, "c"},
  };
  for (const auto& c : cases) {
    fs::remove_all(root_);
    fs::create_directories(root_);
    put("REAL.LZH", archive);
    if (c.hard)
      fs::create_hard_link(path("REAL.LZH"), path("LINK.LZH"));
    else
      fs::create_symlink("REAL.LZH", path("LINK.LZH"));
    std::vector<std::string> args = {"foo", spec("LINK.LZH")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    e2e::Result got = run(args, c.keys);
    EXPECT_EQ(got.status, 1) << c.name << e2e::show(got.err);
    // The message names REAL.LZH, the file that would have been written, although the archive was
    // opened as LINK.LZH.
    EXPECT_TRUE(contains(got.err, spec("REAL.LZH") + sj(" : ｵｰﾌﾟﾝできません"))) << c.name << e2e::show(got.err);
    EXPECT_EQ(slurp(path("REAL.LZH")), archive) << c.name;
  }
}

// A member name with control bytes reaches a terminal as "?"; a pipe gets its bytes.
// An archive whose own name holds an escape sequence, found by a wildcard, -y or the directory
// step, reaches the terminal cleaned in every message, the unknown-method one included.
TEST(Archive, ControlBytesInArchiveNamesOnATerminal) {
  // The name holds the sequence that sets a terminal's window title: escape, "]2;", a text and a
  // bell. Cleaning turns the escape and the bell into "?" and leaves the printable part, which
  // gives "E?]2;x?.LZH".
  const std::string name = "E\x1b]2;x\x07.LZH";
  // The first member's unknown method provokes the message that quotes the archive's name; the
  // second shows that the search went on after it.
  const std::string archive = lzh({lzh0("A.TXT", "foo a\r\n", kStamp, "-lhz-"), lzh0("B.TXT", "foo b\r\n")});
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"foo", "*.LZH"}, {"foo", "*.TXT", "-y"}, {"foo", "*.LZH", "-a"}}) {
    e2e::Run r;
    r.args = args;
    // The archive lies in the directory and in a subdirectory, so that the -a case has one to find
    // below.
    r.files = {{"sub/" + name, archive}, {name, archive}};
    e2e::Result tty = e2e::run_pty(r, "");
    EXPECT_EQ(tty.status, 0) << args[1];
    EXPECT_TRUE(contains(tty.out, "E?]2;x?.LZH/A.TXT" + sj("は未知の方法 \"-lhz-\" で圧縮されています")))
        << args[1] << e2e::show(tty.out);
    EXPECT_TRUE(contains(tty.out, "foo b")) << args[1] << e2e::show(tty.out);
    EXPECT_FALSE(contains(tty.out, "\x1b]2;")) << args[1] << e2e::show(tty.out);
  }
}

TEST(Archive, ControlBytesInNamesOnATerminal) {
  std::string bytes = fixture("regression/badterm.lzh");
  if (bytes.empty()) GTEST_SKIP() << "no badterm.lzh";
  e2e::Run r;
  r.args = {"foo", "badterm.lzh", "-l-", "-s"};
  r.files = {{"badterm.lzh", bytes}};
  e2e::Result tty = e2e::run_pty(r, "");
  EXPECT_EQ(tty.status, 0);
  // Run on a terminal first, where the name must come out cleaned; the same arguments on a pipe
  // further down must give the original bytes, so that scripts see the real name.
  EXPECT_TRUE(contains(tty.out, "badterm.lzh/?]2;malicious??")) << e2e::show(tty.out);
  EXPECT_FALSE(contains(tty.out, "\x1b]2;")) << e2e::show(tty.out);
  e2e::Result piped = e2e::run(r);
  EXPECT_EQ(piped.out, "badterm.lzh/\x1b]2;malicious\x07\r\n\r\n");
  // The progress name goes to the console: made safe there too.
  r.args = {"foo", "badterm.lzh"};
  tty = e2e::run_pty(r, "");
  EXPECT_TRUE(contains(tty.out, "badterm.lzh/?]2;malicious??")) << e2e::show(tty.out);
  EXPECT_FALSE(contains(tty.out, "\x1b]2;")) << e2e::show(tty.out);
}

}  // namespace
