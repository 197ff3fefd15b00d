// Every unit-test binary runs with the console on standard error, so that a terminal the suite
// happens to run in (a developer's shell) neither takes the console's output nor answers its
// questions.
#include <cstdlib>

namespace {
const bool console_on_stderr = [] { return setenv("VORLE_CONSOLE", "stderr", 1) == 0; }();
}  // namespace
