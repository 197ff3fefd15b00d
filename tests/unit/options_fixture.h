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
#include "support/settings.h"
#include "testutil.h"
#include "options/options.h"
#include "pattern/compile.h"
#include "support/pool.h"
#include "support/strqueue.h"
#include "support/trap.h"

namespace opttest {

inline void reset_state() { testutil::reset_run_state(); }

// Runs body; yields the message of the trap it raised, or "" when it raised none.
template <class Body>
std::string trap_of(Body&& body) {
  std::string message;
  testutil::trapped(body, &message);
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

using testutil::capture;
using testutil::Captured;

}  // namespace opttest
