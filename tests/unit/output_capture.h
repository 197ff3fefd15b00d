// Captures what the program writes to standard output and standard error (the console channel
// goes to standard error in tests) while a piece of the printer runs.
#pragma once

#include "testutil.h"

namespace outtest {
using testutil::capture;
using testutil::Captured;
}  // namespace outtest
