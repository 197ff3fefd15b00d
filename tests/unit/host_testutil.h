// Helpers for the host layer's tests: scratch directories, whole-file I/O, and running a piece
// of code in a child process (for locale, terminal and exit behaviour that must not leak into
// the other tests).
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "testutil.h"

namespace hosttest {

using testutil::TempDir;

inline void put_file(const std::string& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) std::abort();
  if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
  ::close(fd);
}

inline std::string get_file(const std::string& path) {
  std::string r;
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return "<missing>";
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) r.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return r;
}

inline std::string drain(int fd) {
  std::string r;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) r.append(buf, static_cast<size_t>(n));
  return r;
}

struct ChildResult {
  std::string out;  // what the child wrote to its report descriptor
  int status = -1;  // exit status, or 128 + signal
};

// Runs fn in a child; fn writes its findings to the descriptor it is given.
inline ChildResult in_child(const std::function<void(int report)>& fn) {
  int p[2];
  if (pipe(p) != 0) std::abort();
  std::fflush(nullptr);  // or the child's exit writes the parent's pending stdio again
  pid_t pid = fork();
  if (pid == 0) {
    ::close(p[0]);
    fn(p[1]);
    _exit(0);
  }
  ::close(p[1]);
  ChildResult r;
  r.out = drain(p[0]);
  ::close(p[0]);
  int st;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

inline void report(int fd, const std::string& s) {
  if (::write(fd, s.data(), s.size()) < 0) _exit(99);
}

inline const char* u8(const char8_t* s) { return reinterpret_cast<const char*>(s); }

}  // namespace hosttest
