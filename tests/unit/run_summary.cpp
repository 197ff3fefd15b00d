/*
 * Sets the global settings and a set of counters for each case, lets report_run write its closing
 * sentence, and compares the bytes that reached standard error with the expected text.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "input/input.h"
#include "run/search.h"
#include "run/summary.h"
#include "support/settings.h"
#include "writeback/writeback.h"

namespace {
// What report_run writes to standard error.
std::string captured_summary(const SearchCounters& counters) {
  // Earlier buffered output must go to the real descriptor before 2 is redirected, or it would
  // land in the captured text.
  std::fflush(stderr);
  FILE* tmp = std::tmpfile();
  int saved = dup(2);
  dup2(fileno(tmp), 2);
  report_run(counters);
  dup2(saved, 2);
  close(saved);
  std::string text;
  // Descriptor 2 shares its file offset with tmp, so reading has to go back to the start.
  std::rewind(tmp);
  for (int c; (c = std::fgetc(tmp)) != EOF;) text += static_cast<char>(c);
  std::fclose(tmp);
  return text;
}

TEST(RunSummary, Sentences) {
  struct Case {
    uint16_t searched, matched, replaced;
    uint32_t lines;
    bool at_least, silent;
    const char* want;
  } cases[] = {
      {0, 0, 0, 0, false, false, "該当するﾌｧｲﾙがありません。"},
      {3, 1, 0, 2, true, false, "3ﾌｧｲﾙ中1ﾌｧｲﾙ（2行以上）でマッチしました。"},
      {3, 1, 0, 2, false, false, "3ﾌｧｲﾙ中1ﾌｧｲﾙ（2行）でマッチしました。"},
      {2, 0, 0, 0, false, false, "2ﾌｧｲﾙ中マッチするﾌｧｲﾙはありません。"},
      {5, 2, 2, 70000, false, false, "5ﾌｧｲﾙ中2ﾌｧｲﾙ（70000行）でマッチ、2ﾌｧｲﾙを置換しました。"},
      {5, 2, 2, 7, false, true, ""},
  };
  for (const auto& c : cases) {
    settings = Settings{};
    run_state = RunState{};
    settings.fAtLeast = c.at_least;
    settings.fMessages = !c.silent;
    SearchCounters counters;
    counters.files_searched = c.searched;
    counters.files_matched = c.matched;
    // The replaced count is a global outside SearchCounters, so each case must set it.
    files_replaced = c.replaced;
    counters.lines_matched = c.lines;
    EXPECT_EQ(captured_summary(counters), c.want);
  }
}
}  // namespace
