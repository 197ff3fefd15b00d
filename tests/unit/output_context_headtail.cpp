// Head and tail of the current input: what they print, and that the reader stands on the found
// line afterwards with its before-context, whatever the rewinds and refills did in between.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/host.h"
#include "input/input.h"
#include "input/reader.h"
#include "options/options.h"
#include "output/context.h"
#include "output/sink.h"
#include "run/around.h"
#include "support/pool.h"
#include "support/settings.h"
#include "support/trap.h"
#include "testutil.h"

using testutil::rd;
using testutil::start_reader;

using testutil::inp;
using testutil::cnt;

namespace {
using testutil::capture;

// The input as each pass sees it: contents[k] after the k-th rewind (the last one repeats), so
// an input that changes between passes can be played.
std::vector<std::string> contents;
size_t pass = 0;
size_t src_pos = 0;

const std::string& src() { return contents[std::min(pass, contents.size() - 1)]; }

// An archive member: rewinds go to it, not to the descriptor.
struct FakeMember final : MemberSource {
  long read(void* buf, unsigned n) override {
    size_t k = std::min<size_t>(n, src().size() - src_pos);
    std::copy_n(src().data() + src_pos, k, static_cast<char*>(buf));
    src_pos += k;
    return static_cast<long>(k);
  }
  void rewind() override {
    pass++;
    src_pos = 0;
  }
} fake_member;

using testutil::fatal_trapped;
using testutil::trapped;

std::vector<uint32_t> queue_slots;

// A 1026-byte line buffer (so that long inputs are refilled many times), two lines of
// before-context, a tail queue of iTail + 1 slots.
void setup(uint16_t tail_lines = 7) {
  testutil::reset_run_state();
  settings.iBefore = 2;
  settings.iTail = tail_lines;
  alloc_work_areas(rd());
  pool_alloc_high(pool_free_space() - 1030);
  alloc_line_buf(rd());
  queue_slots.assign(static_cast<size_t>(tail_lines) + 1, 0xDEAD);
  testutil::ts().tail = TailRing{.slots = queue_slots.data(),
                                 .size = static_cast<uint32_t>(queue_slots.size())};
}

// The lines around go to the printer of the test's search.
ContextTo to_printer() { return ContextTo{print_context, &testutil::ts().printer}; }

// The tail of the input, from where the search stands, through the search's own queue.
void push_tail_here() { push_tail(rd(), testutil::ts().tail, inp().line_no, to_printer()); }

std::string lines(uint32_t from, uint32_t to) {
  std::string s;
  for (uint32_t i = from; i <= to; i++) s += "line" + std::to_string(i) + "\n";
  return s;
}

// Starts the input and reads up to line `current`, as the search loop stands at a match.
void open_at(std::vector<std::string> passes, uint32_t current) {
  contents = std::move(passes);
  pass = src_pos = 0;
  rd().member = &fake_member;
  inp().fd = 7;
  start_reader(static_cast<uint32_t>(contents[0].size()));
  for (inp().line_no = 0; inp().line_no < current; inp().line_no++) ASSERT_NE(rd().qfgets(), nullptr);
}

void close_input() { rd().member = nullptr; }

// The reader stands on line `current` of an input of n lines: its text, the two lines before
// it as before-context, and the lines after it still to come.
void expect_back_on(uint32_t current, uint32_t n, const std::string& name) {
  ASSERT_NE(rd().cur_line, nullptr) << name;
  EXPECT_EQ(std::string(rd().cur_line, rd().cur_len), lines(current, current)) << name;
  if (current > 2) {
    ASSERT_NE(rd().kept_oldest(), nullptr) << name;
    EXPECT_EQ(std::string(rd().kept_oldest(), static_cast<size_t>(rd().cur_line - rd().kept_oldest())),
              lines(current - 2, current - 1))
        << name;
  }
  std::string rest;
  while (rd().qfgets()) rest.append(rd().cur_line, rd().cur_len);
  EXPECT_EQ(rest, lines(current + 1, n)) << name;
}

const char kEarlyEnd[] = "予定行数前にﾌｧｲﾙが終わりました";

TEST(OutputHeadTail, Head) {
  struct Case {
    const char* name;
    uint32_t n, from, to, current;
    std::string out;
    bool early_end;
  } cases[] = {
      {"default bounds", 20, 1, 7, 15, lines(1, 7), false},
      {"-h7-19", 20, 7, 19, 15, lines(7, 19), false},
      {"the head reaches the last line and reads past it", 20, 7, 20, 15, lines(7, 20), true},
      {"file shorter than the head, found line last", 3, 1, 7, 3, lines(1, 3), true},
      {"head beyond the file, found line last", 5, 10, 12, 5, "", true},
      {"head beyond the file", 5, 10, 12, 2, "", true},
      {"from 0 acts like from 1", 20, 0, 2, 1, lines(1, 2), false},
      {"head ends just before the found line", 20, 1, 2, 3, lines(1, 2), false},
      {"head ends on the found line", 20, 3, 3, 3, lines(3, 3), false},
      {"head past the found line", 20, 5, 9, 2, lines(5, 9), false},
      {"found line far past the head, many refills", 400, 1, 2, 390, lines(1, 2), false},
      {"head far past the found line, many refills", 400, 380, 385, 10, lines(380, 385), false},
  };
  for (const auto& c : cases) {
    setup();
    open_at({lines(1, c.n)}, c.current);
    auto got = capture([&] { push_head(rd(), inp().line_no, c.from, c.to, to_printer()); });
    EXPECT_EQ(got.out, c.out) << c.name;
    EXPECT_EQ(got.err, c.early_end ? kEarlyEnd : "") << c.name;
    EXPECT_EQ(inp().line_no, c.current) << c.name;
    expect_back_on(c.current, c.n, c.name);
    close_input();
  }
}

TEST(OutputHeadTail, Tail) {
  struct Case {
    const char* name;
    uint32_t n;
    uint16_t tail_lines;
    uint32_t current;
    std::string out;
  } cases[] = {
      {"file shorter than the tail", 3, 7, 2, lines(1, 3)},
      {"-t2 of 10 lines", 10, 2, 5, lines(9, 10)},
      {"as many lines as the tail", 10, 10, 1, lines(1, 10)},
      {"one line fewer than the file", 10, 9, 10, lines(2, 10)},
      {"one more than the file", 10, 11, 4, lines(1, 10)},
      {"-t1", 10, 1, 10, lines(10, 10)},
      {"-t0 prints nothing", 10, 0, 3, ""},
      {"a count negative as 16 bits prints nothing", 10, 40000, 3, ""},
      {"many refills", 400, 7, 200, lines(394, 400)},
      {"a long tail over refills", 400, 300, 350, lines(101, 400)},
  };
  for (const auto& c : cases) {
    setup(c.tail_lines);
    open_at({lines(1, c.n)}, c.current);
    auto got = capture([&] { push_tail_here(); });
    EXPECT_EQ(got.out, c.out) << c.name;
    EXPECT_EQ(got.err, "") << c.name;
    expect_back_on(c.current, c.n, c.name);
    close_input();
  }
}

TEST(OutputHeadTail, CopiesGoToStandardErrorWithW) {
  setup(2);
  settings.fTee = 1;
  run_state.tee = settings.fTee != 0;
  open_at({lines(1, 6)}, 3);
  auto got = capture([] {
    push_head(rd(), inp().line_no, 1, 1, to_printer());
    push_tail_here();
  });
  EXPECT_EQ(got.out, lines(1, 1) + lines(5, 6));
  EXPECT_EQ(got.err, lines(1, 1) + lines(5, 6));
  expect_back_on(3, 6, "-w");
  close_input();
}

// Same byte count, fewer lines: the input changed under the search.
const std::string kFourLines = "a\nb\nc\nd\n";
const std::string kOneLine = "abcdefg\n";

TEST(OutputHeadTail, TailOfAnInputThatGotShorterEndsTheFile) {
  setup(2);
  open_at({kFourLines, kFourLines, kOneLine}, 1);  // the second pass finds one line of four
  TrapId got = nullptr;
  std::string msg;
  capture([&] { got = trapped([] { push_tail_here(); }, &msg); });
  EXPECT_EQ(got, err_eof_early);
  EXPECT_EQ(msg, "...予定の処理終了前にﾌｧｲﾙが終わりました\n");
  EXPECT_FALSE(trap_fatal);
  close_input();
}

TEST(OutputHeadTail, RepositioningOnAShorterInputIsFatal) {
  struct Case {
    const char* name;
    std::vector<std::string> passes;
    bool use_tail;
    const char* message;
  } cases[] = {
      // -h4-4 reads past the end, so it rewinds to come back to line 3.
      {"head", {kFourLines, kFourLines, kOneLine}, false, "This can't happen!...head\n"},
      {"tail", {kFourLines, kFourLines, kFourLines, kOneLine}, true, "This can't happen!...tail\n"},
  };
  for (const auto& c : cases) {
    setup(2);
    open_at(c.passes, 3);
    TrapId got = nullptr;
    std::string msg;
    capture([&] { got = fatal_trapped([&] { c.use_tail ? push_tail_here() : push_head(rd(), inp().line_no, 4, 4, to_printer()); }, &msg); });
    EXPECT_EQ(got, err_cant_happen) << c.name;
    EXPECT_EQ(msg, c.message) << c.name;
    close_input();
  }
}

TEST(OutputHeadTail, AnInputThatCannotSeekIsFatal) {
  setup();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "x\n", 2), 2);
  close(fds[1]);
  inp().fd = fds[0];
  rd().read_fn = plain_read;
  start_reader(kUnknownSize);
  inp().line_no = 1;  // tail rewinds before it reads anything
  TrapId got = nullptr;
  std::string msg;
  capture([&] { got = fatal_trapped([] { push_tail_here(); }, &msg); });
  EXPECT_EQ(got, err_seek);
  EXPECT_EQ(msg, "vrewind : seekできません\n");
  close(fds[0]);
  inp().fd = 0;
}

TEST(OutputHeadTail, EnqueueDropsTheOldestWhenFull) {
  setup(2);
  for (uint32_t v = 1; v <= 5; v++) enqueue(testutil::ts().tail, v);
  EXPECT_EQ(testutil::ts().tail.used, 3u);
  std::vector<uint32_t> held(queue_slots.begin(), queue_slots.end());
  std::sort(held.begin(), held.end());
  EXPECT_EQ(held, (std::vector<uint32_t>{3, 4, 5}));
}

TEST(OutputHeadTail, ABrokenQueueIsFatal) {
  setup(2);
  testutil::ts().tail.used = 4;  // more than its three slots
  TrapId got = nullptr;
  std::string msg;
  capture([&] { got = fatal_trapped([] { enqueue(testutil::ts().tail, 1); }, &msg); });
  EXPECT_EQ(got, err_cant_happen);
  EXPECT_EQ(msg, "This can't happen!...enqueue\n");
}

}  // namespace
