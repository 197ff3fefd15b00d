// The console of the fuzzer, which has no terminal and no host layer: what the traps report
// goes to standard error as it is, and the bell rings nowhere.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "support/console.h"

void err_printf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::vfprintf(stderr, fmt, args);
  va_end(args);
}

void con_beep() {}

void con_exit(int status) {
  std::fflush(nullptr);
  std::exit(status);
}
