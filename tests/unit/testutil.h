// What several unit-test binaries share: scratch directories, and capture of what the program
// writes to standard output and standard error (the console goes to standard error in tests)
// while standard input is fed from a string.
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/host.h"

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

}  // namespace testutil
