// Shared set-up of the options tests: fresh settings, lists and pool per test, traps caught
// as values, and capture of standard output and standard error (the console goes there).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/host.h"
#include "options/options.h"
#include "options/settings.h"
#include "pattern/compile.h"
#include "support/pool.h"
#include "support/strqueue.h"
#include "support/trap.h"

namespace opttest {

inline void reset_state() {
  for (StrQueue* q : {&file_specs, &file_lists, &pattern_files, &archive_list, &exclusions,
                      &replacements, &patterns})
    sq_clear(q);
  lists_init();
  settings = Settings{};
  tail_queue = TailQueue{};
  pat_flags_seen = 0;
  compile_reset_for_test();
  pool_reset_for_test();
  pool_init(4096);
}

// Runs body; yields the message of the trap it raised, or "" when it raised none.
template <class Body>
std::string trap_of(Body&& body) {
  std::string message;
  TRAP_REGION([&] { body(); }, [&](TrapId) {
    message = trap_message();
    trap_clear();
  });
  return message;
}

// Processes words as setargs does for the command line.
inline void args(const std::vector<std::string>& words) {
  std::vector<const char*> p;
  for (const auto& w : words) p.push_back(w.c_str());
  setargs(static_cast<int>(p.size()), p.data());
}

inline std::vector<std::string> items(const StrQueue& q) {
  std::vector<std::string> v;
  for (const SqNode* n = q.first; n != nullptr; n = n->newer) v.push_back(n->str());
  return v;
}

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

}  // namespace opttest
