// Inputs whose first 64 KB and more are ASCII: the encoding is told where the first byte that
// says more comes, in a file, through standard input and in an archive member; lines before
// it read the same in every encoding, and what a replacement writes follows the whole input.
#include <cstdio>
#include <string>
#include <vector>

#include "archives.h"
#include "harness.h"

namespace {
using e2e::sj;

// UTF-8 text in another encoding (ISO-2022-JP back in ASCII before each line end).
std::string in_code(const std::string& code, const std::string& utf8) {
  if (code == "UTF-8") return utf8;
  std::string out;
  EXPECT_TRUE(e2e::iconv_text(code.c_str(), "UTF-8", utf8, out)) << code;
  return out;
}

// ASCII lines, each with abc, past 64 KB.
std::string ascii_head(unsigned lines) {
  std::string head;
  char buf[40];
  for (unsigned i = 0; i < lines; i++) {
    std::snprintf(buf, sizeof buf, "ascii line %05u abc\n", i);
    head += buf;
  }
  return head;
}

const std::string kTail = "漢字の行 abc\n後の行です abc\n";
const char* const kCodes[] = {"UTF-8", "EUC-JP", "ISO-2022-JP", "CP932"};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

e2e::Result run_c(const std::vector<std::string>& args, const std::string& file,
                  const std::string& input = "", std::string* after = nullptr) {
  e2e::Run r;
  for (const std::string& a : args) r.args.push_back(sj(a));
  if (!file.empty()) r.files = {{"T.TXT", file}};
  r.input = input;
  if (after == nullptr) return e2e::run(r);
  return e2e::run_reading(r, "T.TXT", after);
}

// Found lines go out as the file holds them (LC_ALL=C), numbered as the file's own lines.
TEST(LateCodes, FoundPastAsciiInFileStandardInputAndMember) {
  const std::string head = ascii_head(3500);  // 73,500 bytes
  ASSERT_GT(head.size(), 70000u);
  for (const char* code : kCodes) {
    const std::string file = head + in_code(code, kTail);
    const std::string want = "3501: " + in_code(code, "漢字の行 abc\n");
    e2e::Result got = run_c({"漢字", "T.TXT", "-s", "-n"}, file);
    EXPECT_EQ(got.out, want) << code << e2e::show(got.err);
    got = run_c({"漢字", "-s", "-n"}, "", file);
    EXPECT_EQ(got.out, want) << code << " (standard input)";
    e2e::Run r;
    r.args = {sj("漢字"), "A.LZH", "-y", "-s", "-n"};
    r.files = {{"A.LZH", e2e::arc::lzh({e2e::arc::lzh0("T.TXT", file)})}};
    got = e2e::run(r);
    EXPECT_EQ(got.out, want) << code << " (member)" << e2e::show(got.err);
    // The count of lines searched goes on past the first bytes.
    got = run_c({"行", "T.TXT", "-s", "-c", "-r"}, file);
    EXPECT_EQ(got.out, "2\r\n") << code;
  }
}

TEST(LateCodes, GuessReadsOnUntilAByteTells) {
  const std::string head = ascii_head(3500);
  e2e::Result got = run_c({"*", "T.TXT", "-s", "--guess"}, head + in_code("EUC-JP", kTail));
  EXPECT_EQ(got.out, "T.TXT: EUC-JP\r\n");
  got = run_c({"*", "-s", "--guess"}, "", head + in_code("ISO-2022-JP", kTail));
  EXPECT_EQ(got.out, "ISO-2022-JP\r\n");
  got = run_c({"*", "T.TXT", "-s", "--guess"}, head);
  EXPECT_EQ(got.out, "T.TXT: ASCII\r\n");
}

// A replaced line of the ASCII part takes its new text in the encoding the file turns out to
// be in, as the lines after it: printed (LC_ALL=C) and written back alike.
TEST(LateCodes, ReplacedInTheWholeFilesEncoding) {
  const std::string head = ascii_head(3500);
  for (const char* code : kCodes) {
    const std::string utf8 = head + kTail;
    const std::string file = in_code(code, utf8);
    const std::string want = in_code(code, replaced(utf8, "abc", "漢字"));
    e2e::Result got = run_c({"abc", "T.TXT", "-s", "-o/abc/漢字/"}, file);
    EXPECT_TRUE(got.out == want) << code << e2e::show(got.err);
    std::string after;
    got = run_c({"abc", "T.TXT", "-s", "-o/abc/漢字/cax"}, file, "", &after);
    EXPECT_EQ(got.status, 0) << code << e2e::show(got.err);
    EXPECT_TRUE(after == want) << code;
  }
}

// Standard input and a member cannot be looked into ahead: their lines before the byte that
// tells take new text as ASCII does (UTF-8 under UTF-8 output), the lines after it in the
// encoding told there.
TEST(LateCodes, ReplacedThroughStandardInputAndMember) {
  const std::string head = ascii_head(3500);
  for (const char* code : {"UTF-8", "EUC-JP"}) {
    const std::string file = head + in_code(code, kTail);
    const std::string want_utf8 = replaced(head + kTail, "abc", "漢字");
    e2e::Run r;
    r.env = {{"LC_ALL", "C.UTF-8"}};
    r.args = {"abc", "-s", "-o/abc/漢字/c"};
    r.input = file;
    e2e::Result got = e2e::run(r);
    EXPECT_TRUE(got.out == want_utf8) << code << e2e::show(got.err);
    r.input.clear();
    r.args = {"abc", "A.LZH", "-y", "-s", "-o/abc/漢字/c"};
    r.files = {{"A.LZH", e2e::arc::lzh({e2e::arc::lzh0("T.TXT", file)})}};
    got = e2e::run(r);
    EXPECT_TRUE(got.out == want_utf8) << code << " (member)" << e2e::show(got.err);
    // Under the C locale the lines after it are the input's own bytes around the new text.
    got = run_c({"abc", "-s", "-o/abc/漢字/c"}, "", file);
    const std::string tail = in_code(code, replaced(kTail, "abc", "漢字"));
    ASSERT_GE(got.out.size(), tail.size());
    EXPECT_TRUE(got.out.substr(got.out.size() - tail.size()) == tail) << code;
    EXPECT_TRUE(got.out.substr(0, 40) == replaced(head, "abc", sj("漢字")).substr(0, 40)) << code;
  }
}

// A file of ASCII alone past 64 KB takes new text in UTF-8 under UTF-8 output, Shift-JIS
// otherwise.
TEST(LateCodes, AsciiThroughoutTakesTheOutputsEncoding) {
  const std::string head = ascii_head(3500);
  std::string after;
  e2e::Result got = run_c({"abc", "T.TXT", "-s", "-o/abc/漢字/cax"}, head, "", &after);
  EXPECT_EQ(got.status, 0) << e2e::show(got.err);
  EXPECT_TRUE(after == replaced(head, "abc", sj("漢字")));
  e2e::Run r;
  r.env = {{"LC_ALL", "C.UTF-8"}};
  r.args = {"abc", "T.TXT", "-s", "-o/abc/漢字/cax"};
  r.files = {{"T.TXT", head}};
  got = e2e::run_reading(r, "T.TXT", &after);
  EXPECT_EQ(got.status, 0) << e2e::show(got.err);
  EXPECT_TRUE(after == replaced(head, "abc", "漢字"));
}

}  // namespace

namespace {
// Past the size from which files are mapped: the window's bytes tell, the rest is decoded as
// read, and the same bytes come out with one worker and with pieces searched by several.
std::string mapped_file(const char* code) {
  std::string text = ascii_head(60000);  // 1.26 MB
  text += in_code(code, kTail);
  for (int i = 0; i < 20000; i++) text += "tail line abc\n";
  return text;
}

e2e::Result run_mapped(const std::vector<std::string>& args, const std::string& file,
                       std::string* after = nullptr) {
  e2e::Run r;
  for (const std::string& a : args) r.args.push_back(sj(a));
  r.files = {{"T.TXT", file}};
  r.env = {{"VORLE_PIECE_SIZE", "100000"}};
  if (after == nullptr) return e2e::run(r);
  return e2e::run_reading(r, "T.TXT", after);
}

TEST(LateCodesMapped, ToldPastTheFirstWindow) {
  for (const char* code : kCodes) {
    const std::string file = mapped_file(code);
    const std::string want = "60001: " + in_code(code, "漢字の行 abc\n");
    for (const char* workers : {"--workers=1", "--workers=4"}) {
      e2e::Result got = run_mapped({"漢字", "T.TXT", "-s", "-n", workers}, file);
      EXPECT_EQ(got.out, want) << code << " " << workers << e2e::show(got.err);
      // Every line is counted, those of the pieces and those read after them.
      got = run_mapped({"です", "T.TXT", "-s", "-v", "-c", "-r", workers}, file);
      EXPECT_EQ(got.out, "80001\r\n") << code << " " << workers;
    }
    // Read again from the start (for the file's last lines), the input is told the same.
    e2e::Result got = run_mapped({"です", "T.TXT", "-s", "-t2"}, file);
    EXPECT_EQ(got.out, "tail line abc\ntail line abc\n" + in_code(code, "後の行です abc\n"))
        << code << e2e::show(got.err);
    const std::string want_file = in_code(code, replaced(ascii_head(60000) + kTail, "abc", "漢字")) +
                                  replaced(file.substr(file.size() - 20000 * 14), "abc", in_code(code, "漢字"));
    got = run_mapped({"abc", "T.TXT", "-s", "-o/abc/漢字/"}, file);
    EXPECT_TRUE(got.out == want_file) << code << e2e::show(got.err);
    std::string after;
    got = run_mapped({"abc", "T.TXT", "-s", "-o/abc/漢字/cax"}, file, &after);
    EXPECT_EQ(got.status, 0) << code << e2e::show(got.err);
    EXPECT_TRUE(after == want_file) << code;
  }
}
}  // namespace

namespace {
// Bytes that read as Shift-JIS up to the buffer's first fill and as EUC-JP only by the bytes
// after it (a trail byte Shift-JIS lacks): a file is told from its first 64 KB however it is
// read, so a small file, a mapped one, one worker and pieces agree.
TEST(LateCodesMapped, AFileIsToldFromTheSameFirstBytesHoweverRead) {
  std::string head;
  for (int i = 0; i < 600; i++) head += std::string(50, '\0') + "\n";
  for (size_t i = 0; i < head.size(); i += 51)
    for (size_t k = 0; k < 50; k += 2) head.replace(i + k, 2, "\xE0\xA1");
  std::string tell;
  for (int i = 0; i < 50; i++) tell += "\xB0\xFE";
  const std::string small = head + tell + "\n" + std::string(8000, 'a') + "\n";
  std::string big = small;
  for (int i = 0; i < 11000; i++) big += std::string(99, 'b') + "\n";
  e2e::Result got = run_mapped({"*", "T.TXT", "-s", "--guess"}, small);
  EXPECT_EQ(got.out, "T.TXT: EUC-JP\r\n");
  got = run_mapped({"*", "T.TXT", "-s", "--guess"}, big);
  EXPECT_EQ(got.out, "T.TXT: EUC-JP\r\n");
  // EUC-JP E0 A1 is 燹 (Shift-JIS would read 爍).
  for (const char* workers : {"--workers=1", "--workers=4"}) {
    EXPECT_EQ(run_mapped({"燹", "T.TXT", "-s", "-c", "-r", workers}, big).out, "600\r\n") << workers;
    EXPECT_EQ(run_mapped({"燹", "T.TXT", "-s", "-c", "-r", workers}, small).out, "600\r\n") << workers;
  }
}
}  // namespace
