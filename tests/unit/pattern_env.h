// Shared set-up of the pattern tests: a fresh pool, sets, lists and settings per test, a current
// line with the line reader's sentinels, and trap capture.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pattern/compile.h"
#include "pattern/fixed.h"
#include "pattern/match.h"
#include "replace/state.h"
#include "run/search.h"
#include "support/pool.h"
#include "support/settings.h"
#include "support/trap.h"
#include "testutil.h"

// The line the cases prepare.
inline char* cur_line = nullptr;
inline unsigned cur_len = 0;

// The tests' matcher: the test search's, fresh for every test.
inline Matcher& tmatch() { return testutil::ts().matcher; }
// Its replacement record, which the matcher copies lines to under -o.
inline Replacement& trpl() { return testutil::ts().replacement; }

// Option letters of a case: i, j, h (-b-h), t (-b-t), q (-q), Q (-q-), T (template mode).
inline void apply_options(const char* opts) {
  settings = Settings{};
  run_state = RunState{};
  tmpl_mode = false;
  for (const char* o = opts; *o; o++) {
    switch (*o) {
      case 'i': settings.fIgnoreCase = 1; break;
      case 'j': settings.fIgnoreWidth = 1; break;
      case 'h': settings.fWordHead = 1; break;
      case 't': settings.fWordTail = 1; break;
      case 'q':
        settings.fFixed = 1;
        run_state.fixed = true;
        break;
      case 'Q': settings.fNoBM = 1; break;
      case 'T': tmpl_mode = true; break;
    }
  }
  settings.fFold = settings.fIgnoreCase || settings.fIgnoreWidth;
}

class PatternTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testutil::reset_run_state();
    // The replacement's line buffer, as the line-reader set-up gives it under -o.
    static char rpl_line[RPL_LINE_SIZE + RPL_SPARE];
    trpl().line = rpl_line;
    tmatch().rpl = &trpl();
  }
  void TearDown() override {
    compile_reset_for_test();
    settings = Settings{};
    run_state = RunState{};
  }
};

// The current line: the text followed by an LF and a 0, as the line buffer guarantees.
inline void set_line(const std::string& text) {
  static std::vector<char> buf;
  buf.assign(text.begin(), text.end());
  buf.push_back('\n');
  buf.push_back(0);
  cur_line = buf.data();
  cur_len = static_cast<unsigned>(text.size());
}
// A line as the reader yields it: text, then its LF counted in the length.
inline void set_text_line(const std::string& text) {
  set_line(text + "\n");
}

using testutil::fatal_trapped;
using testutil::trapped;

inline std::vector<patword> words_of(const patword* p) {
  std::vector<patword> v;
  for (; *p; p++) v.push_back(*p);
  return v;
}
