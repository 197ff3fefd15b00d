// The unit tests' toolkit: scratch directories; capture of what the program writes to standard
// output and standard error (the console goes to standard error in tests) while standard input
// brings the keys that answer its questions; trap catching; interception of the run's end; and
// a reset of every piece of run state.
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "host/host.h"
#include "input/input.h"
#include "input/reader.h"
#include "options/options.h"
#include "output/output.h"
#include "output/sink.h"
#include "pattern/compile.h"
#include "pattern/fixed.h"
#include "pattern/match.h"
#include "replace/state.h"
#include "run/search.h"
#include "support/pool.h"
#include "support/settings.h"
#include "support/strqueue.h"
#include "support/trap.h"
#include "writeback/writeback.h"

namespace testutil {

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/vorle-test-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() {
    nftw(path_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); },
         16, FTW_DEPTH | FTW_PHYS);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct Captured {
  std::string out, err;
};

inline std::string slurp(int fd) {
  std::string s;
  lseek(fd, 0, SEEK_SET);
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  return s;
}

// Standard input is fed from `input` (a file) while body runs. Test failures reported inside
// body are captured too: check results after the capture.
template <class Body>
Captured capture(Body&& body, const std::string& input = "") {
  setenv("VORLE_CONSOLE", "stderr", 1);
  std::fflush(stdout);
  std::fflush(stderr);
  host::flush_out();
  char names[3][32] = {"/tmp/vorle_o_XXXXXX", "/tmp/vorle_e_XXXXXX", "/tmp/vorle_i_XXXXXX"};
  int fds[3];
  for (int i = 0; i < 3; i++) {
    fds[i] = mkstemp(names[i]);
    unlink(names[i]);
  }
  if (write(fds[2], input.data(), input.size()) != static_cast<ssize_t>(input.size())) abort();
  lseek(fds[2], 0, SEEK_SET);
  int saved[3] = {dup(1), dup(2), dup(0)};
  dup2(fds[0], 1);
  dup2(fds[1], 2);
  dup2(fds[2], 0);
  body();
  {
    // What the body left unread (given back to the host) must not reach the next capture.
    host::TextReader rest;
    rest.open_stdin();
    std::string line;
    while (rest.gets(line, 4096)) {
    }
  }
  host::flush_out();
  dup2(saved[0], 1);
  dup2(saved[1], 2);
  dup2(saved[2], 0);
  for (int fd : saved) close(fd);
  Captured c{slurp(fds[0]), slurp(fds[1])};
  for (int fd : fds) close(fd);
  return c;
}

// Runs body in a guarded region; yields the identity of the trap it raised (nullptr when
// none) and, when asked, its message. The trap is cleared and the fatal switch put back, so
// the next case starts clean.
template <class Body>
TrapId trapped(Body&& body, std::string* message = nullptr) {
  TrapId seen = nullptr;
  trap_region("test", 1, body, [&](TrapId id) {
    seen = id;
    if (message) *message = trap_message();
    trap_clear();
  });
  trap_fatal = false;
  return seen;
}

// Runs body with the run's end intercepted (a fatal trap, or any report that ends the run):
// yields the identity of the trap that would have ended it (nullptr when body ran to its end),
// and when asked its message and the exit status. Regions left on the way are unlinked.
struct RunEnded {
  int status;
};
template <class Body>
TrapId fatal_trapped(Body&& body, std::string* message = nullptr, int* status = nullptr) {
  TrapFrame* chain = trap_chain;
  trap_set_exit([](int st) { throw RunEnded{st}; });
  TrapId seen = nullptr;
  try {
    body();
  } catch (RunEnded& e) {
    seen = trap_error;
    if (message) *message = trap_message();
    if (status) *status = e.status;
  }
  trap_set_exit(nullptr);
  trap_chain = chain;
  trap_clear();
  trap_fatal = false;
  return seen;
}

// Puts every piece of run state back as a run starts: settings, a fresh pool (`reserve` bytes
// of the heap kept outside it), the option lists, patterns and the compiler, the current
// input and the counters, the reader, the matcher slots, the printer, the sink, the
// replacement record and the traps.
// The tests' search, constructed afresh by every reset as a run constructs its own; its reader,
// input and counters, and the reader's start on the input.
inline std::unique_ptr<Search> test_records = std::make_unique<Search>();
inline Search& ts() { return *test_records; }
inline Reader& rd() { return ts().reader; }
inline Input& inp() { return ts().input; }
inline SearchCounters& cnt() { return ts().counters; }
inline Printer& prn() { return ts().printer; }
inline void start_reader(uint64_t size) {
  rd().fd = inp().fd;
  rd().start(size);
}

inline void reset_run_state(unsigned reserve = 4096) {
  for (StrQueue* q : {&file_specs, &file_lists, &pattern_files, &archive_list, &exclusions,
                      &replacements, &patterns})
    sq_clear(q);
  lists_init();
  settings = Settings{};
  run_state = RunState{};
  tail_queue = TailQueue{};
  pat_flags_seen = 0;
  tmpl_mode = false;
  compile_reset_for_test();
  setpat(nullptr);
  pool_reset_for_test();
  pool_init(reserve);
  files_replaced = 0;
  test_records = std::make_unique<Search>();
  console_mode = out_to_file = false;
  line_sink = LineSink{};
  rpl_specs = ReplaceSpecs{};
  trap_set_exit(nullptr);
  trap_chain = nullptr;
  trap_clear();
  trap_fatal = false;
}

}  // namespace testutil
