#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "input/input.h"
#include "input/reader.h"
#include "support/pool.h"
#include "support/settings.h"
#include "support/trap.h"
#include "testutil.h"

using testutil::rd;
using testutil::start_reader;

using testutil::inp;
using testutil::cnt;

namespace {
// The fake input: its bytes, delivered at most `chunk` at a time.
std::string src;
size_t src_pos = 0;
size_t chunk = 0;

long fake_read(int, void* buf, unsigned n) {
  size_t k = std::min<size_t>(n, src.size() - src_pos);
  if (chunk) k = std::min(k, chunk);
  std::copy_n(src.data() + src_pos, k, static_cast<char*>(buf));
  src_pos += k;
  return static_cast<long>(k);
}

using testutil::fatal_trapped;
using testutil::trapped;

// A fresh pool with exactly `free_bytes` left for the line buffer.
void setup(unsigned free_bytes, unsigned before = 1) {
  testutil::reset_run_state();
  settings.iBefore = static_cast<uint16_t>(before);
  alloc_work_areas(rd());
  pool_alloc_high(pool_free_space() - free_bytes);
  alloc_line_buf(rd());
  rd().read_fn = fake_read;
}

struct Result {
  std::vector<std::string> lines;
  TrapId error = nullptr;
};

Result read_all(const std::string& bytes, bool is_stdin, size_t chunk_size = 0) {
  src = bytes;
  src_pos = 0;
  chunk = chunk_size;
  inp().fd = is_stdin ? 0 : 7;
  start_reader(is_stdin ? kUnknownSize : bytes.size());
  Result r;
  r.error = trapped([&] {
    while (char* p = rd().qfgets()) {
      EXPECT_EQ(p, rd().cur_line);
      r.lines.emplace_back(p, rd().cur_len);
    }
    EXPECT_EQ(rd().cur_line, nullptr);
    EXPECT_EQ(rd().qfgets(), nullptr);  // keeps yielding none
  });
  return r;
}

using Lines = std::vector<std::string>;

TEST(RunReader, BufferSizedFromPoolRest) {
  struct Case { unsigned free_bytes, size; } cases[] = {
      {1028, 1026}, {1030, 1026}, {2051, 1026}, {2054, 2052}, {3080, 3078}};
  for (const auto& c : cases) {
    setup(c.free_bytes);
    EXPECT_EQ(rd().line_buf_size, c.size) << c.free_bytes;
    EXPECT_EQ(rd().line_buf[rd().line_buf_size], '\n');
    EXPECT_EQ(rd().line_buf[rd().line_buf_size + 1], 0);
  }
  // The buffer fits but its two sentinel bytes do not: no smaller buffer is tried.
  for (unsigned free_bytes : {1025u, 1026u, 1027u, 2052u, 2053u}) {
    pool_reset_for_test();
    pool_init(4096);
    pool_alloc_high(pool_free_space() - free_bytes);
    EXPECT_EQ(trapped([] { alloc_line_buf(rd()); }), err_no_memory) << free_bytes;
  }
}

TEST(RunReader, KeptLinesTakeFourBytesEach) {
  // Whatever -k asks, the line buffer is what is left after the prepared-line area and four
  // bytes per kept line: no pointer width, no alignment.
  for (bool fixed : {true, false}) {
    for (unsigned before : {0u, 1u, 2u, 3u, 7u, 255u, 256u, 257u, 1000u, 8000u, 12000u}) {
      pool_reset_for_test();
      pool_init(4096);
      const unsigned free0 = pool_free_space();
      settings = Settings{};
      run_state = RunState{};
      settings.fFixed = fixed;
      run_state.fixed = settings.fFixed != 0;
      settings.iBefore = static_cast<uint16_t>(before);
      const unsigned prepared = fixed ? 8194 : 16386;
      if (prepared + 4 * before + 1028 > free0) continue;
      alloc_work_areas(rd());
      alloc_line_buf(rd());
      EXPECT_EQ(rd().line_buf_size, (free0 - prepared - 4 * before) / 1026 * 1026)
          << fixed << " " << before;
    }
  }
}

TEST(RunReader, LineEnds) {
  struct Case { const char* name; std::string in; Lines out; } cases[] = {
      {"plain", "a\nbc\n", {"a\n", "bc\n"}},
      {"crlf kept", "a\r\nb\r\n", {"a\r\n", "b\r\n"}},
      {"no final lf", "a\nbc", {"a\n", "bc\r\n"}},
      {"ctrl-z after crlf", "a\r\n\x1a", {"a\r\n"}},
      {"only ctrl-z", "\x1a", {}},
      {"empty", "", {}},
      {"ctrl-z mid line", "a\x1a" "b\n", {"a\x1a" "b\n"}},
      {"ctrl-z ends last line", "ab\x1a", {"ab\r\n"}},
      {"ctrl-z then lf", "a\n\x1a\n", {"a\n", "\x1a\n"}},
      {"two ctrl-z", "a\n\x1a\x1a", {"a\n", "\x1a\r\n"}},
      {"empty lines", "\n\n", {"\n", "\n"}},
  };
  for (const auto& c : cases)
    for (bool is_stdin : {false, true})
      for (size_t ch : {0, 1, 3}) {
        setup(1030);
        Result r = read_all(c.in, is_stdin, is_stdin ? ch : 0);
        EXPECT_EQ(r.error, nullptr) << c.name;
        EXPECT_EQ(r.lines, c.out) << c.name << " stdin=" << is_stdin << " chunk=" << ch;
      }
}

TEST(RunReader, LongestLines) {
  const unsigned size = 1026;
  struct Case { const char* name; std::string in; size_t lines; TrapId error; } cases[] = {
      {"first line fills the buffer", std::string(size - 1, 'x') + "\n", 1, nullptr},
      {"one byte more", std::string(size, 'x') + "\n", 0, err_line_too_long},
      {"last line, room for cr lf", std::string(size - 2, 'x'), 1, nullptr},
      {"last line, no room for cr lf", std::string(size - 1, 'x'), 0, err_line_too_long},
      {"after a short line", "a\n" + std::string(size - 3, 'x') + "\n", 2, nullptr},
      {"after a short line, too long", "a\n" + std::string(size - 1, 'x') + "\n", 1,
       err_line_too_long},
  };
  for (const auto& c : cases)
    for (bool is_stdin : {false, true}) {
      setup(1030);
      ASSERT_EQ(rd().line_buf_size, size);
      Result r = read_all(c.in, is_stdin);
      EXPECT_EQ(r.error, c.error) << c.name;
      EXPECT_EQ(r.lines.size(), c.lines) << c.name;
      if (c.error == nullptr && !r.lines.empty()) {
        std::string last = r.lines.back();
        EXPECT_EQ(last.back(), '\n') << c.name;
      }
    }
}

// Lines of many lengths across many refills arrive whole and in order, for every chunking.
TEST(RunReader, ManyRefills) {
  std::string in;
  Lines want;
  unsigned seed = 1;
  for (int i = 0; i < 3000; i++) {
    seed = seed * 1103515245 + 12345;
    std::string line(seed >> 16 & 0x1FF, static_cast<char>('a' + i % 26));
    line += (i % 3 == 0) ? "\r\n" : "\n";
    in += line;
    want.push_back(line);
  }
  for (size_t ch : {0, 1, 7, 500, 4096})
    for (bool is_stdin : {false, true}) {
      if (!is_stdin && ch) continue;
      setup(2054);
      Result r = read_all(in, is_stdin, ch);
      EXPECT_EQ(r.error, nullptr);
      EXPECT_TRUE(r.lines == want) << "chunk " << ch;
    }
}

// The lines ahead are whole lines from the next one on, the same bytes qfgets would hand out,
// however many of them are passed over and however the refills move the buffer.
TEST(RunReader, LinesAheadAcrossRefills) {
  std::string in;
  for (int i = 0; i < 2000; i++) in += "l" + std::to_string(i) + std::string(i * 7 % 61, '.') + "\n";
  for (size_t ch : {size_t{0}, size_t{300}}) {
    setup(1030);
    src = in;
    src_pos = 0;
    chunk = ch;
    inp().fd = ch ? 0 : 9;
    start_reader(ch ? kUnknownSize : in.size());
    std::string got;
    unsigned round = 0, aheads = 0;
    while (true) {
      const char* from;
      const char* to;
      if (rd().lines_ahead(&from, &to)) {
        aheads++;
        ASSERT_LT(from, to);
        ASSERT_EQ(to[-1], '\n');
        // Pass over none, one, or all but the last of them.
        const char* stop = from;
        for (unsigned k = 0; k < round % 3 && stop < to; k++) {
          const char* lf = static_cast<const char*>(std::memchr(stop, '\n', to - stop));
          if (lf + 1 == to) break;
          stop = lf + 1;
        }
        got.append(from, stop);
        rd().pass_over_lines(stop);
      }
      char* line = rd().qfgets();
      if (line == nullptr) break;
      got.append(line, rd().cur_len);
      round++;
    }
    EXPECT_EQ(got, in) << "chunk " << ch;
    EXPECT_GT(aheads, round / 2) << "chunk " << ch;
  }
}

// After any refill, the bytes from the oldest kept line to the current line are the true
// previous lines.
TEST(RunReader, KeptLinesSurviveRefills) {
  for (unsigned before : {1u, 2u, 5u}) {
    setup(1030, before);
    std::string in;
    Lines all;
    for (int i = 0; i < 400; i++) {
      std::string line = "line " + std::to_string(i) + std::string(i % 37, '-') + "\n";
      in += line;
      all.push_back(line);
    }
    src = in;
    src_pos = 0;
    chunk = 0;
    inp().fd = 9;
    start_reader(static_cast<uint32_t>(in.size()));
    size_t n = 0;
    while (rd().qfgets()) {
      ASSERT_EQ(std::string(rd().cur_line, rd().cur_len), all[n]);
      std::string expect;
      for (size_t k = n >= before ? n - before : 0; k < n; k++) expect += all[k];
      char* old = rd().kept_oldest();
      std::string got = old ? std::string(old, static_cast<size_t>(rd().cur_line - old)) : "";
      ASSERT_EQ(got, expect) << "before=" << before << " line " << n;
      n++;
    }
    EXPECT_EQ(n, all.size());
  }
}

TEST(RunReader, SkipRecordAndClear) {
  setup(1030, 2);
  src = "a\nb\nc\nd\n";
  src_pos = 0;
  inp().fd = 9;
  start_reader(static_cast<uint32_t>(src.size()));
  rd().qfgets();
  rd().qfgets();  // b; kept: a
  rd().clear_kept_lines();
  rd().skip_record = true;
  rd().qfgets();  // c; b not recorded
  EXPECT_EQ(rd().kept_oldest(), nullptr);
  rd().qfgets();  // d; kept: c
  ASSERT_NE(rd().kept_oldest(), nullptr);
  EXPECT_EQ(std::string(rd().kept_oldest(), static_cast<size_t>(rd().cur_line - rd().kept_oldest())), "c\n");
}

TEST(RunReader, ShortReadOfAFileIsFatal) {
  setup(1030);
  src = "abc\n";
  src_pos = 0;
  inp().fd = 9;
  start_reader(100);  // the file claims more than it has
  std::string msg;
  EXPECT_EQ(fatal_trapped([] { rd().qfgets(); }, &msg), err_read);
  EXPECT_EQ(msg, "qfgets : 読込できません\n");
}

TEST(RunReader, SizeLimitsTheRead) {
  setup(1030);
  Result r;
  src = "a\nb\nc\n";
  src_pos = 0;
  inp().fd = 9;
  start_reader(4);  // a member of 4 bytes inside a longer stream
  while (rd().qfgets()) r.lines.emplace_back(rd().cur_line, rd().cur_len);
  EXPECT_EQ(r.lines, (Lines{"a\n", "b\n"}));
  EXPECT_EQ(src_pos, 4u);
}

// An input of `total` bytes that is never held anywhere: 1 KB lines, "needle\n" last.
uint64_t big_total = 0, big_pos = 0;
long big_read(int, void* buf, unsigned n) {
  static const std::string row = std::string(1023, 'a') + "\n";
  const std::string last = "needle\n";
  auto* out = static_cast<char*>(buf);
  unsigned k = static_cast<unsigned>(std::min<uint64_t>(n, big_total - big_pos));
  for (unsigned i = 0; i < k;) {
    uint64_t p = big_pos + i;
    if (p >= big_total - last.size()) {
      out[i++] = last[p - (big_total - last.size())];
      continue;
    }
    size_t at = p % row.size();
    unsigned m = static_cast<unsigned>(std::min<uint64_t>({row.size() - at, k - i, big_total - last.size() - p}));
    std::memcpy(out + i, row.data() + at, m);
    i += m;
  }
  big_pos += k;
  return k;
}

TEST(RunReader, InputsPastFourGigabytesAreReadToTheirEnd) {
  // Sizes that a signed or an unsigned 32-bit count cuts short; standard input has no size.
  const uint64_t total = (uint64_t{1} << 32) + 3 * 1024 + 7;
  for (bool is_stdin : {false, true}) {
    setup(40 * 1026 + 2);
    rd().read_fn = big_read;
    big_total = total;
    big_pos = 0;
    inp().fd = is_stdin ? 0 : 9;
    start_reader(is_stdin ? kUnknownSize : total);
    uint64_t bytes = 0;
    std::string last;
    while (rd().qfgets()) {
      bytes += rd().cur_len;
      if (rd().cur_len < 16) last.assign(rd().cur_line, rd().cur_len);
    }
    EXPECT_EQ(bytes, total) << is_stdin;
    EXPECT_EQ(last, "needle\n") << is_stdin;
  }
  rd().read_fn = fake_read;
}

TEST(RunReader, RewindRestartsFromTheFirstByte) {
  char path[] = "/tmp/vorle_reader_XXXXXX";
  int tmp = mkstemp(path);
  ASSERT_GE(tmp, 0);
  std::string text;
  for (int i = 0; i < 300; i++) text += "row " + std::to_string(i) + "\n";
  ASSERT_EQ(write(tmp, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(tmp);
  setup(1030, 2);
  rd().read_fn = plain_read;
  inp().fd = host::open_read(path);
  ASSERT_GT(inp().fd, 0);
  start_reader(static_cast<uint32_t>(text.size()));
  for (int i = 0; i < 250; i++) ASSERT_NE(rd().qfgets(), nullptr);
  EXPECT_EQ(std::string(rd().cur_line, rd().cur_len), "row 249\n");
  rd().vrewind();
  EXPECT_EQ(rd().kept_oldest(), nullptr);
  ASSERT_NE(rd().qfgets(), nullptr);
  EXPECT_EQ(std::string(rd().cur_line, rd().cur_len), "row 0\n");
  int n = 1;
  while (rd().qfgets()) n++;
  EXPECT_EQ(n, 300);
  host::close(inp().fd);
  unlink(path);
}
// A temporary file holding `bytes`, removed with the object.
struct TempFile {
  std::string path;
  explicit TempFile(const std::string& bytes) {
    char name[] = "/tmp/vorle_reader_XXXXXX";
    int fd = mkstemp(name);
    path = name;
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
  }
  ~TempFile() { unlink(path.c_str()); }
};

// Everything the reader shows of an input: each line with the before-context bytes it has,
// rewinds at `rewind_at` lines, and the trap that ended it.
struct Seen {
  std::vector<std::string> steps;
  TrapId error = nullptr;
  bool operator==(const Seen& o) const { return steps == o.steps && error == o.error; }
};
Seen watch(unsigned rewind_at) {
  Seen seen;
  seen.error = trapped([&] {
    unsigned n = 0;
    bool rewound = false;
    while (rd().qfgets()) {
      const char* start = nullptr;
      unsigned len = rd().before_context(&start);
      seen.steps.push_back(std::string(rd().cur_line, rd().cur_len) + "|" + std::string(start ? start : "", len));
      if (++n == rewind_at && !rewound) {
        rewound = true;
        rd().vrewind();
      }
    }
  });
  return seen;
}

// A mapped file shows the same lines, context and errors as the same bytes read into the
// buffer: lines up to and past the buffer's room, kept lines that fill it, a last line without
// its end, a Ctrl-Z, rewinds.
TEST(RunReader, AMappedFileReadsAsTheBufferReadsIt) {
  std::mt19937 rng(41);
  for (int round = 0; round < 300; round++) {
    std::string text;
    unsigned lines = rng() % 60;
    for (unsigned i = 0; i < lines; i++) {
      unsigned len = rng() % 4 == 0 ? rng() % 2200 : rng() % 40;
      for (unsigned k = 0; k < len; k++) text.push_back(static_cast<char>("ab\r\x82\x1a"[rng() % 5]));
      text += rng() % 3 ? "\r\n" : "\n";
    }
    if (rng() % 2) text += std::string(rng() % 900, 'z');
    if (rng() % 3 == 0) text += "\x1a";
    if (text.empty()) text = "x";
    unsigned before = rng() % 4;
    const unsigned rewind_at = rng() % 3 ? 0 : 1 + rng() % 20;
    unsigned free_bytes = 1026 * (1 + rng() % 3) + 4;
    if (round % 10 == 0) {
      // Two kept lines and the current one fill the buffer to its last byte: the kept lines
      // are given up for the next line.
      text = std::string(499, 'k') + "\n" + std::string(499, 'l') + "\n" + std::string(25, 'c') +
             "\n" + std::string(round % 20 ? 30 : 1020, 'n') + "\n";
      before = 2;
      free_bytes = 1030;
    }
    TempFile file(text);
    auto run = [&](uint64_t map_from) {
      reader_map_from_for_test(map_from);
      setup(free_bytes, before);
      rd().read_fn = plain_read;
      inp().fd = host::open_read(file.path.c_str());
      EXPECT_GT(inp().fd, 0);
      start_reader(text.size());
      Seen seen = watch(rewind_at);
      rd().close();
      host::close(inp().fd);
      return seen;
    };
    const Seen copied = run(UINT64_MAX);
    const Seen mapped = run(0);
    ASSERT_TRUE(copied == mapped) << "round " << round << ": " << copied.steps.size() << " lines read, "
                                  << mapped.steps.size() << " mapped";
  }
  reader_map_from_for_test(uint64_t{1} << 20);
  rd().read_fn = fake_read;
}

// A file cut short while it is read through its mapping ends the run as a short read does,
// and is never read past its end.
TEST(RunReader, AMappedFileCutShortIsAShortRead) {
  std::string text;
  for (int i = 0; i < 4000; i++) text += "row " + std::to_string(i) + "\n";
  TempFile file(text);
  reader_map_from_for_test(0);
  setup(1030);
  rd().read_fn = plain_read;
  inp().fd = host::open_read(file.path.c_str());
  ASSERT_GT(inp().fd, 0);
  start_reader(text.size());
  ASSERT_NE(rd().qfgets(), nullptr);
  ASSERT_EQ(truncate(file.path.c_str(), 100), 0);
  std::string msg;
  std::string seen;
  EXPECT_EQ(fatal_trapped([&seen] {
              while (rd().qfgets()) seen.append(rd().cur_line, rd().cur_len);
            }, &msg),
            err_read);
  EXPECT_EQ(msg, "qfgets : 読込できません\n");
  EXPECT_EQ(seen, text.substr(text.find('\n') + 1, seen.size()));
  rd().close();
  host::close(inp().fd);
  reader_map_from_for_test(uint64_t{1} << 20);
  rd().read_fn = fake_read;
}
}  // namespace

namespace {
// ASCII lines past several refills, then a line of another encoding: the reader tells the
// encoding there, whatever the chunks the bytes come in, read or mapped, and hands out the
// ASCII lines as they are and the rest decoded. A last line of ASCII says nothing more.
TEST(RunReader, AnEncodingToldPastAsciiLines) {
  std::mt19937 rng(7);
  std::string head;
  Lines head_lines;
  for (int i = 0; i < 400; i++) {
    std::string line(rng() % 3 == 0 ? rng() % 700 : rng() % 30, 'a');
    // An escape of no ISO-2022-JP meaning says nothing either.
    if (i % 50 == 7) line += "\x1B[0m";
    line += "\n";
    head += line;
    head_lines.push_back(line);
  }
  const std::string kanji = "\x8A\xBF\x8E\x9A";  // 漢字 in CP932
  const struct {
    TextCode code;
    std::string line;  // 漢字, then ASCII
  } tails[] = {
      {TextCode::utf8, "x \xE6\xBC\xA2\xE5\xAD\x97 y\n"},
      {TextCode::eucjp, "x \xB4\xC1\xBB\xFA y\n"},
      {TextCode::jis, "x \x1B$B4A;z\x1B(B y\n"},
      {TextCode::sjis, "x " + kanji + " y\n"},
  };
  for (const auto& t : tails) {
    const std::string text = head + t.line + "after\n";
    Lines want = head_lines;
    want.push_back("x " + kanji + " y\n");
    want.push_back("after\n");
    for (size_t ch : {0, 1, 2, 3, 5, 64, 1000}) {
      for (bool is_stdin : {true, false}) {
        setup(3 * 1026 + 4);
        const Result r = read_all(text, is_stdin, ch);
        EXPECT_EQ(r.error, nullptr);
        EXPECT_TRUE(r.lines == want) << text_code_name(t.code) << " chunk " << ch << " stdin " << is_stdin;
        EXPECT_EQ(rd().code(), t.code) << " chunk " << ch;
      }
    }
    TempFile file(text);
    for (uint64_t map_from : {UINT64_MAX, uint64_t{0}}) {
      reader_map_from_for_test(map_from);
      setup(3 * 1026 + 4);
      rd().read_fn = plain_read;
      inp().fd = host::open_read(file.path.c_str());
      start_reader(text.size());
      Lines got;
      EXPECT_EQ(trapped([&] {
                  while (char* p = rd().qfgets()) got.emplace_back(p, rd().cur_len);
                }),
                nullptr);
      EXPECT_TRUE(got == want) << text_code_name(t.code) << " mapped from " << map_from;
      EXPECT_EQ(rd().code(), t.code);
      // Read again from its start, it is told the same.
      rd().vrewind();
      Lines again;
      while (char* p = rd().qfgets()) again.emplace_back(p, rd().cur_len);
      EXPECT_TRUE(again == want) << text_code_name(t.code) << " again, mapped from " << map_from;
      rd().close();
      host::close(inp().fd);
    }
    reader_map_from_for_test(uint64_t{1} << 20);
    rd().read_fn = fake_read;
  }
  setup(3 * 1026 + 4);
  const Result r = read_all(head, true, 3);
  EXPECT_TRUE(r.lines == head_lines);
  EXPECT_EQ(rd().code(), TextCode::ascii);
  EXPECT_FALSE(rd().code_open());
  // A byte order mark that comes a byte at a time is still one, not part of the first line.
  for (size_t ch : {1, 2, 4}) {
    setup(3 * 1026 + 4);
    const Result b = read_all("\xEF\xBB\xBF\xE6\xBC\xA2\xE5\xAD\x97\nx", true, ch);
    EXPECT_TRUE(b.lines == (Lines{kanji + "\n", "x\r\n"})) << "chunk " << ch;
    EXPECT_EQ(rd().code(), TextCode::utf8);
    EXPECT_EQ(rd().bom(), 3u);
  }
}
}  // namespace

namespace {
// The byte that tells at every place against the reads and refills: each chunking of
// standard input, a file read and one mapped give the same lines.
TEST(RunReader, AnEncodingToldAnywhereGivesTheSameLines) {
  std::mt19937 rng(11);
  const std::string kanji = "\x8A\xBF\x8E\x9A";
  const std::string tails[] = {"\xE6\xBC\xA2\xE5\xAD\x97", "\xB4\xC1\xBB\xFA", "\x1B$B4A;z\x1B(B",
                               kanji};
  for (int round = 0; round < 1000; round++) {
    std::string text;
    Lines want;
    const unsigned lines = 1 + rng() % 40;
    for (unsigned i = 0; i < lines; i++) {
      std::string line(rng() % 4 == 0 ? rng() % 1500 : rng() % 20, 'b');
      if (rng() % 9 == 0) line += "\x1B(";
      line += "\n";
      text += line;
      want.push_back(line);
    }
    const std::string& tail = tails[round % 4];
    const std::string pre(rng() % 30, 'c');
    text += pre + tail + "\n" + "z\n";
    want.push_back(pre + kanji + "\n");
    want.push_back("z\n");
    const size_t ch = 1 + rng() % 60;
    setup(4 * 1026 + 4, 0);
    const Result r = read_all(text, true, ch);
    EXPECT_EQ(r.error, nullptr);
    EXPECT_TRUE(r.lines == want) << "round " << round << " chunk " << ch;
    TempFile file(text);
    for (uint64_t map_from : {UINT64_MAX, uint64_t{0}}) {
      reader_map_from_for_test(map_from);
      setup(4 * 1026 + 4, 0);
      rd().read_fn = plain_read;
      inp().fd = host::open_read(file.path.c_str());
      start_reader(text.size());
      Lines got;
      EXPECT_EQ(trapped([&] {
                  while (char* p = rd().qfgets()) got.emplace_back(p, rd().cur_len);
                }),
                nullptr);
      EXPECT_TRUE(got == want) << "round " << round << " mapped from " << map_from;
      rd().close();
      host::close(inp().fd);
    }
    reader_map_from_for_test(uint64_t{1} << 20);
    rd().read_fn = fake_read;
  }
}
}  // namespace
