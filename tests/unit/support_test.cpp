/*
 * Exercises three support pieces: trap regions, the memory pool and the string queue. The trap
 * tests nest regions and record what reaches the outer one: the identity, the place it was raised,
 * the message, and whether clean-up ran first. A trap that a handler does not clear travels
 * outward, so the outermost handler here clears it, and the chain of frames must be empty
 * afterwards. Reports that end the run are intercepted through testutil::fatal_trapped, so the
 * test program survives them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/pool.h"
#include "support/strqueue.h"
#include "support/trap.h"
#include "testutil.h"

namespace {
using testutil::trapped;

TEST(Trap, RegionHandlesAndPassesOn) {
  EXPECT_EQ(trapped([] { TRAP(err_binary); }), err_binary);
  EXPECT_EQ(trapped([] {}), nullptr);

  // An inner region that handles only err_binary passes err_read on with its first place.
  TrapId outer_seen = nullptr;
  const char* module = nullptr;
  unsigned line = 0;
  trap_region("outer", 10, [] {
    trap_region("inner", 20, [] {
      trap_where("raiser", 30);
      trap_exception(err_read, "a.txt");
    }, [](TrapId id) { if (id == err_binary) trap_clear(); });
  }, [&](TrapId id) {
    outer_seen = id;
    module = trap_module;
    line = trap_line;
    trap_clear();
  });
  EXPECT_EQ(outer_seen, err_read);
  EXPECT_STREQ(module, "raiser");
  EXPECT_EQ(line, 30u);
  EXPECT_EQ(trap_chain, nullptr);
}

TEST(Trap, HandlerTrapGoesOutward) {
  int inner_calls = 0;
  TrapId outer_seen = nullptr;
  trap_region("outer", 1, [&] {
    // The handler's own trap must not come back to the same handler: inner_calls stays at 1 and
    // the outer region sees err_abort.
    trap_region("inner", 2, [] { TRAP(err_binary); }, [&](TrapId) {
      inner_calls++;
      trap_clear();
      TRAP(err_abort);
    });
  }, [&](TrapId id) {
    outer_seen = id;
    trap_clear();
  });
  EXPECT_EQ(inner_calls, 1);
  EXPECT_EQ(outer_seen, err_abort);
}

// Clean-up runs on both ways out, and before a trap goes on outward; one it raises goes out.
TEST(Trap, CleanupRunsEitherWay) {
  std::vector<std::string> seen;
  auto outer = [&](auto body) {
    trap_region("outer", 1, body, [&](TrapId id) {
      seen.push_back(std::string("outer ") + (id == err_read ? "read" : "other"));
      trap_clear();
    });
  };
  outer([&] {
    trap_cleanup("t", 2, [&] { seen.push_back("body"); },
                 [&](bool trapped) { seen.push_back(trapped ? "clean trapped" : "clean"); });
  });
  outer([&] {
    trap_cleanup("t", 3, [] { TRAP(err_binary); }, [&](bool trapped) {
      seen.push_back(trapped ? "clean trapped" : "clean");
    });
  });
  // Clean-up clears the pending err_binary and raises err_read in its place, so the outer region
  // hears only the second, recorded as "outer read".
  outer([&] {
    trap_cleanup("t", 4, [] { TRAP(err_binary); }, [](bool) {
      trap_clear();
      TRAP(err_read, "x");
    });
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"body", "clean", "clean trapped", "outer other",
                                            "outer read"}));
  EXPECT_EQ(trap_chain, nullptr);
}

TEST(Trap, MessageKeepsFirstArguments) {
  std::string msg;
  trap_region("outer", 1, [] {
    trap_region("inner", 2, [] { TRAP(err_read, "first.txt"); }, [](TrapId) {});
  }, [&](TrapId) {
    msg = trap_message();
    trap_clear();
  });
  // The argument stands in place of the first two characters of the identity's text, so the
  // expected message is "first.txt" followed by that text from its third character on.
  EXPECT_EQ(msg, std::string("first.txt") + (err_read + 2));
}

// Runs body inside a region that would handle everything, and yields what reached the
// standard-error stream when the run ended (or "no end").
std::string run_to_end(void (*body)()) {
  testing::internal::CaptureStderr();
  int status = -1;
  // Status is written only when the run's end was intercepted. If the region handles the trap
  // instead, it stays -1 and the result starts with "no end".
  testutil::fatal_trapped(
      [&] { trap_region("test", 1, body, [](TrapId) { trap_clear(); }); }, nullptr, &status);
  std::string err = testing::internal::GetCapturedStderr();
  std::erase(err, '\a');  // the bell goes to the console, which may be a terminal
  return (status < 0 ? std::string("no end") : "status " + std::to_string(status)) + ": " + err;
}

TEST(Trap, ReportsThatEndTheRun) {
  // The fatal switch skips every region; the report names the first place.
  EXPECT_EQ(run_to_end([] {
              trap_where("reader.cpp", 42);
              trap_fatal = true;
              trap_exception(err_read, "qfgets");
            }),
            "status 1: \r\nreader.cpp -42：エラー検出\r\nqfgets : 読込できません\r\n"
            "\r\nﾌﾟﾛｸﾞﾗﾑを終了します");
  EXPECT_EQ(run_to_end([] {
              trap_where("x.cpp", 7);
              trap_exception(nullptr);
            }),
            "status 1: x.cpp 7: trap_exception() called without arguments");
  EXPECT_EQ(run_to_end([] {
              trap_chain->self = nullptr;  // what a stray write over the frame would do
              trap_where("y.cpp", 9);
              trap_exception(err_binary);
            }),
            std::string("status 1: \r\ny.cpp 9: ") + err_stack_broken);
}

TEST(Pool, MarksAndLimits) {
  pool_reset_for_test();
  // The reserve is taken off the total: 61424 + 4096 = 65520. A second call on a pool already set
  // up yields 0.
  EXPECT_EQ(pool_init(4096), 61424u);
  EXPECT_EQ(pool_init(4096), 0u);
  void* low = pool_alloc_low(100);
  pool_release_low();
  EXPECT_EQ(pool_alloc_low(10), low);
  pool_release_low();
  // Read before the oversized request, so taking exactly this much afterwards also proves that the
  // refused request used up nothing.
  unsigned avail = pool_free_space();
  EXPECT_EQ(trapped([] { pool_alloc_high(pool_free_space() + 1); }), err_no_memory);
  pool_alloc_high(avail);
  EXPECT_EQ(pool_free_space(), 0u);
  EXPECT_EQ(trapped([] { pool_alloc_low(1); }), err_no_memory);
  pool_reset_for_test();
}

TEST(StrQueue, OrderLimitsAndFind) {
  StrQueue q;
  sq_init(81, &q);
  EXPECT_EQ(sq_push_string(std::string(81, 'a').c_str(), &q), 0);
  EXPECT_EQ(sq_push_string(std::string(82, 'a').c_str(), &q), -1);
  sq_clear(&q);
  for (const char* s : {"one", "two", "three", "two"}) sq_push_string(s, &q);
  // "two" is queued twice; the expected node is the later one, at the end of the queue.
  SqNode* found = sq_find("two", &q, [](const char* item, const void* key) {
    return std::strcmp(item, static_cast<const char*>(key));
  });
  EXPECT_EQ(found, q.last);
  // Room for the longest string the queue accepts, 81 characters, plus its terminator.
  char buf[82] = "unchanged";
  std::vector<std::string> out;
  while (sq_pop_string(buf, &q, q.first) == 0) out.push_back(buf);
  EXPECT_EQ(out, (std::vector<std::string>{"one", "two", "three", "two"}));
  EXPECT_EQ(q.count, 0);
  EXPECT_STREQ(buf, "two");
  EXPECT_EQ(sq_pop_string(buf, &q, q.first), -1);

  StrQueue r;
  sq_init(sizeof(int), &r);
  // One loop variable supplies all three records, so the queue has to copy the bytes; popping from
  // the last end then yields 3, 2, 1.
  for (int v : {1, 2, 3}) sq_push_record(&v, &r);
  std::vector<int> got;
  int v;
  while (sq_pop_record(&v, &r, r.last) == 0) got.push_back(v);
  EXPECT_EQ(got, (std::vector<int>{3, 2, 1}));
  // A queue emptied by popping must still take new items.
  sq_push_string("x", &q);
  EXPECT_EQ(q.count, 1);
  sq_clear(&q);
}
}  // namespace
