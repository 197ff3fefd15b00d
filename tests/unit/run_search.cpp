#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "input/input.h"
#include "input/reader.h"
#include "output/sink.h"
#include "pattern/compile.h"
#include "pattern/fixed.h"
#include "pattern/match.h"
#include "run/search.h"
#include "support/pool.h"
#include "support/settings.h"
#include "support/trap.h"
#include "testutil.h"

using testutil::rd;
using testutil::start_reader;

using testutil::inp;
using testutil::cnt;

namespace {
// A fake matcher: a node matches when its source occurs in the current line; "#bin" in a line
// makes the preparation raise err_binary. Every test is recorded.
std::vector<std::string> tried;

std::string prepared;

void fake_prepare(Matcher&, const char* line, unsigned len) {
  prepared.assign(line, len);
  if (prepared.find("#bin") != std::string::npos) TRAP(err_binary);
}
int fake_match(Matcher&, patnode* n) {
  tried.push_back(n->source);
  return prepared.find(n->source) != std::string::npos;
}

std::vector<patnode> nodes;

// Builds a list from texts, newest first as set-up leaves it; a leading ' is the NOT mark.
// Nodes live for the whole test program, as pool nodes live for the run.
std::deque<patnode> node_store;

patnode* make_list(const std::vector<const char*>& texts) {
  patnode* head = nullptr;
  for (const char* t : texts) {
    patnode* n = &node_store.emplace_back();
    bool neg = t[0] == '\'';
    n->source = neg ? t + 1 : t;
    n->flags = neg ? uint32_t{PF_NOT} : 0u;
    n->next = head;
    head = n;
  }
  return head;
}

void set_lists(const std::vector<const char*>& ands, const std::vector<const char*>& ors) {
  and_list = make_list(ands);
  or_list = make_list(ors);
  testutil::ts().matcher.prepare = fake_prepare;
  testutil::ts().matcher.match = fake_match;
}

std::string line_text;
void set_line(const std::string& s) {
  line_text = s;
  rd().cur_line = line_text.data();
  rd().cur_len = static_cast<unsigned>(line_text.size());
}

TEST(RunSearch, LineMatches) {
  struct Case {
    std::vector<const char*> ands, ors;
    bool invert;
    const char* line;
    bool want;
    std::vector<std::string> order;  // the tests made, in order
  } cases[] = {
      {{}, {}, false, "x\n", true, {}},                       // no pattern at all: "*"
      {{}, {}, true, "x\n", false, {}},                       // -v with no pattern
      {{}, {"ab"}, false, "xaby\n", true, {"ab"}},
      {{}, {"ab"}, false, "xy\n", false, {"ab"}},
      {{}, {"ab"}, true, "xy\n", true, {"ab"}},
      // OR list newest first, stops at the first hit.
      {{}, {"main", "extra"}, false, "extra main\n", true, {"extra"}},
      {{}, {"main", "extra"}, false, "main\n", true, {"extra", "main"}},
      // A failing AND stops before any OR.
      {{"must"}, {"main"}, false, "main\n", false, {"must"}},
      {{"must", "also"}, {"main"}, false, "must main\n", false, {"also"}},
      {{"must", "also"}, {"main"}, false, "also must main\n", true, {"also", "must", "main"}},
      // NOT marks invert each test.
      {{"'bad"}, {"main"}, false, "main\n", true, {"bad", "main"}},
      {{"'bad"}, {"main"}, false, "bad main\n", false, {"bad"}},
      {{}, {"'main"}, false, "other\n", true, {"main"}},
      {{"must"}, {}, true, "must\n", false, {"must"}},
  };
  for (const auto& c : cases) {
    settings = Settings{};
    run_state = RunState{};
    settings.fInvert = c.invert;
    set_lists(c.ands, c.ors);
    set_line(c.line);
    tried.clear();
    EXPECT_EQ(line_matches(testutil::ts().matcher, rd().cur_line, rd().cur_len), c.want) << c.line;
    EXPECT_EQ(tried, c.order) << c.line;
  }
}

// The line loop over an in-memory input.
std::string src;
size_t src_pos = 0;
long fake_read(int, void* buf, unsigned n) {
  size_t k = std::min<size_t>(n, src.size() - src_pos);
  std::memcpy(buf, src.data() + src_pos, k);
  src_pos += k;
  return static_cast<long>(k);
}

void start_input(const std::string& text) {
  src = text;
  src_pos = 0;
  inp().fd = 9;
  inp().size = static_cast<uint32_t>(text.size());
  inp().name[0] = inp().arc_name[0] = '\0';
  std::strcpy(inp().name, "T.TXT");
}

// A recording sink: every call the loop makes, in order, with the bytes it was handed.
std::vector<std::string> calls;
uint32_t consume = 0;    // lines each accepted line reads on (as context would)
uint32_t quit_at = 0;    // the accepted line whose slot answers quit
bool with_refused = false;

std::string text_of(const char* line, unsigned len) {
  std::string t(line, len);
  if (!t.empty() && t.back() == '\n') t.pop_back();
  return t;
}

SinkStep rec_accepted(const Found& f) {
  const LineNo L = f.number;
  calls.push_back("acc " + std::to_string(L) + " " + text_of(f.line, f.len));
  for (uint32_t i = 0; i < consume && rd().qfgets(); i++) {
  }
  return SinkStep{L + consume, L == quit_at};
}
SinkStep rec_refused(const Found& f) {
  calls.push_back("ref " + std::to_string(f.number) + " " + text_of(f.line, f.len));
  return SinkStep{f.number, false};
}

void use_recording_sink() {
  calls.clear();
  consume = quit_at = 0;
  line_sink = LineSink{
      .input_start = [](const Found&) { calls.push_back("start"); },
      .first_match = [](const Found& f) { calls.push_back("first " + text_of(f.line, f.len)); },
      .accepted = rec_accepted,
      .refused = with_refused ? rec_refused : nullptr,
      .result_note = [](const Found&) { calls.push_back("note"); },
      .file_start = [](const char* path, const Found&) { calls.push_back("file start"); },
      .file_finish =
          [](const char*, const Found&, LineNo count, bool abandoned) {
            calls.push_back("file finish " + std::to_string(count) + (abandoned ? " abandoned" : ""));
          },
      .context = nullptr,
  };
}

void loop_setup(uint16_t per_file = 0, uint16_t per_pass = 0) {
  testutil::reset_run_state();
  settings.fSilent = 1;
  settings.fMessages = 0;
  settings.iMaxPerFile = per_file;
  settings.iMaxPerPass = per_pass;
  alloc_work_areas(rd());
  alloc_line_buf(rd());
  rd().read_fn = fake_read;
  set_lists({}, {"k"});
}

// Runs search_lines; yields the trap that left it, if any.
TrapId run_lines(LineNo* got = nullptr) {
  return testutil::trapped([&] {
    LineNo n = search_lines(testutil::ts());
    if (got) *got = n;
  });
}

struct LoopCase {
  const char* name;
  std::string text;
  uint16_t per_file, per_pass;
  uint32_t first, last;
  bool names_only;
  uint32_t want_count;     // inp().lines_in_file
  uint32_t want_line_no;   // inp().line_no after the loop
  bool want_trapped;
  TrapId want_pending;     // what leaves search_lines
  std::vector<std::string> want_calls;
};

TEST(RunSearch, LineLoop) {
  setenv("VORLE_CONSOLE", "stderr", 1);
  const std::string five = "k1\nk2\nno\nk3\nk4\n";
  LoopCase cases[] = {
      {"all lines", five, 0, 0, 1, kNoLastLine, false, 4, 6, false, nullptr,
       {"start", "first k1", "acc 1 k1", "acc 2 k2", "acc 4 k3", "acc 5 k4"}},
      {"-l stops at the first match", "no\nk1\nk2\n", 0, 0, 1, kNoLastLine, true, 1, 2, false,
       nullptr, {"start", "first k1"}},
      {"-^3 ends the file after the third", five, 3, 0, 1, kNoLastLine, false, 3, 5, true,
       nullptr, {"start", "first k1", "acc 1 k1", "acc 2 k2", "acc 4 k3"}},
      // Not read to its end: a write-back of it is abandoned.
      {"-^0-2 ends the file specification", five, 0, 2, 1, kNoLastLine, false, 2, 3, true,
       err_pass_limit, {"start", "first k1", "acc 1 k1", "acc 2 k2"}},
      {"-g range", five, 0, 0, 2, 4, false, 2, 5, false, nullptr,
       {"start", "first k2", "acc 2 k2", "acc 4 k3"}},
      {"-g start beyond the end", "k1\nk2\n", 0, 0, 5, kNoLastLine, false, 0, 3, true, nullptr,
       {"start"}},
      {"binary line ends the file", "k1\nk#bin\nk2\n", 0, 0, 1, kNoLastLine, false, 1, 2, true,
       nullptr, {"start", "first k1", "acc 1 k1"}},
      {"empty input", "", 0, 0, 1, kNoLastLine, false, 0, 1, false, nullptr, {"start"}},
  };
  for (const auto& c : cases) {
    loop_setup(c.per_file, c.per_pass);
    settings.ulFirstLine = c.first;
    settings.ulLastLine = c.last;
    settings.fNamesOnly = c.names_only;
    with_refused = false;
    use_recording_sink();
    start_input(c.text);
    LineNo got = 0;
    TrapId pending = run_lines(&got);
    EXPECT_EQ(pending, c.want_pending) << c.name;
    if (!pending) {
      EXPECT_EQ(got, c.want_count) << c.name;
    }
    EXPECT_EQ(calls, c.want_calls) << c.name;
    EXPECT_EQ(inp().lines_in_file, c.want_count) << c.name;
    EXPECT_EQ(cnt().lines_matched, c.want_count) << c.name;
    EXPECT_EQ(inp().line_no, c.want_line_no) << c.name;
    EXPECT_EQ(inp().loop_trapped, c.want_trapped) << c.name;
    EXPECT_EQ(cnt().files_searched, 1) << c.name;
    EXPECT_EQ(cnt().files_matched, c.want_count ? 1 : 0) << c.name;
  }
  rd().read_fn = plain_read;
}

// What the slots yield steers the loop: lines a slot reads on are never tested or counted, a
// quit ends the input after its line, refused lines reach their slot, -r hands out no line.
TEST(RunSearch, SlotsSteerTheLoop) {
  setenv("VORLE_CONSOLE", "stderr", 1);
  struct Case {
    const char* name;
    uint32_t consume, quit_at;
    bool refused, no_lines;
    uint32_t want_count, want_line_no;
    bool want_trapped;
    std::vector<std::string> want_calls;
  } cases[] = {
      {"a slot reads on", 1, 0, false, false, 2, 6, false,
       {"start", "first k1", "acc 1 k1", "acc 4 k3"}},
      {"a quit answer", 0, 2, false, false, 2, 3, true,
       {"start", "first k1", "acc 1 k1", "acc 2 k2"}},
      {"refused lines", 0, 0, true, false, 4, 6, false,
       {"start", "first k1", "acc 1 k1", "acc 2 k2", "ref 3 no", "acc 4 k3", "acc 5 k4"}},
      {"-r", 0, 0, true, true, 4, 6, false, {"start", "first k1", "ref 3 no"}},
  };
  for (const auto& c : cases) {
    loop_setup();
    settings.fNoLines = c.no_lines;
    with_refused = c.refused;
    use_recording_sink();
    consume = c.consume;
    quit_at = c.quit_at;
    start_input("k1\nk2\nno\nk3\nk4\n");
    EXPECT_EQ(run_lines(), nullptr) << c.name;
    EXPECT_EQ(calls, c.want_calls) << c.name;
    EXPECT_EQ(inp().lines_in_file, c.want_count) << c.name;
    EXPECT_EQ(inp().line_no, c.want_line_no) << c.name;
    EXPECT_EQ(inp().loop_trapped, c.want_trapped) << c.name;
  }
  line_sink = LineSink{};
  rd().read_fn = plain_read;
}

// The per-pass count runs on across files until the file specification resets it.
TEST(RunSearch, PassLimitSpansFiles) {
  loop_setup(0, 3);
  with_refused = false;
  use_recording_sink();
  start_input("k\nk\n");
  EXPECT_EQ(search_lines(testutil::ts()), 2u);
  start_input("k\nk\nk\n");
  EXPECT_EQ(run_lines(), err_pass_limit);
  EXPECT_EQ(inp().lines_in_file, 1u);
  // The line that reached the limit was handed out before the file ended.
  EXPECT_EQ(calls, (std::vector<std::string>{"start", "first k", "acc 1 k", "acc 2 k", "start",
                                             "first k", "acc 1 k"}));
  line_sink = LineSink{};
  rd().read_fn = plain_read;
}

// A named file's lines are bracketed by the file hooks; the finish hook hears whether the file
// was read to its end, and runs before a trap that leaves the loop goes on outward.
TEST(RunSearch, FileHooks) {
  setenv("VORLE_CONSOLE", "stderr", 1);
  testutil::TempDir dir;
  struct Case {
    const char* name;
    std::string text;
    uint16_t per_pass;
    TrapId want_pending;
    std::vector<std::string> want_calls;
  } cases[] = {
      {"read to the end", "k1\nno\n", 0, nullptr,
       {"file start", "start", "first k1", "acc 1 k1", "file finish 1"}},
      {"a handled trap", "k1\nk#bin\nk2\n", 0, nullptr,
       {"file start", "start", "first k1", "acc 1 k1", "file finish 1 abandoned"}},
      {"a trap going outward", "k1\nk2\n", 1, err_pass_limit,
       {"file start", "start", "first k1", "acc 1 k1", "file finish 1 abandoned", "left"}},
  };
  for (const auto& c : cases) {
    loop_setup(0, c.per_pass);
    rd().read_fn = plain_read;
    with_refused = false;
    use_recording_sink();
    std::string path = dir / "T.TXT";
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(c.text.data(), 1, c.text.size(), f);
    std::fclose(f);
    TrapId pending =
        testutil::trapped([&] { EXPECT_EQ(search_file(testutil::ts(), path.c_str()), 0) << c.name; });
    if (pending) calls.push_back("left");
    EXPECT_EQ(pending, c.want_pending) << c.name;
    EXPECT_EQ(calls, c.want_calls) << c.name;
  }
  line_sink = LineSink{};
}
}  // namespace
