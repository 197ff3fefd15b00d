// Captures what the program writes to standard output and standard error (the console channel
// goes to standard error in tests) while a piece of the printer runs.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/host.h"

namespace outtest {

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

template <class Body>
Captured capture(Body&& body) {
  setenv("VORLE_CONSOLE", "stderr", 1);
  std::fflush(stdout);
  std::fflush(stderr);
  host::flush_out();
  char out_name[] = "/tmp/vorle_out_XXXXXX";
  char err_name[] = "/tmp/vorle_err_XXXXXX";
  int out_fd = mkstemp(out_name), err_fd = mkstemp(err_name);
  unlink(out_name);
  unlink(err_name);
  int saved_out = dup(1), saved_err = dup(2);
  dup2(out_fd, 1);
  dup2(err_fd, 2);
  body();
  host::flush_out();
  dup2(saved_out, 1);
  dup2(saved_err, 2);
  close(saved_out);
  close(saved_err);
  Captured c{slurp(out_fd), slurp(err_fd)};
  close(out_fd);
  close(err_fd);
  return c;
}

}  // namespace outtest
