// Minimal host services so that every layer links while the full host layer is written.
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "host/host.h"

namespace host {
namespace {
// Standard output collects here until flush_out; error and console writes flush it first, so the
// two keep their order on a shared screen.
std::string out_buf;
// A write may take only part of the bytes, so the loop advances by what was taken.
void put(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}
// Turns a lone LF into CR LF. prev carries the last byte across calls, so "a\r" followed by "\n"
// gains no second CR.
void text(std::string& dst, const char* p, size_t n, char& prev) {
  for (size_t i = 0; i < n; i++) {
    if (p[i] == '\n' && prev != '\r') dst += '\r';
    dst += p[i];
    prev = p[i];
  }
}
char prev_out = 0, prev_err = 0;
}  // namespace

std::vector<std::string> startup(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}
bool utf8() { return false; }
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}
uint32_t free_heap() { return 65535; }
void flush_out() {
  put(1, out_buf.data(), out_buf.size());
  out_buf.clear();
}
// std::exit knows nothing of out_buf, so its bytes must go out first.
void exit(int status) {
  flush_out();
  std::exit(status);
}
void write_text(Stream s, const char* p, size_t n) {
  if (s == kOut) {
    text(out_buf, p, n, prev_out);
  } else {
    flush_out();
    std::string t;
    text(t, p, n, prev_err);
    put(2, t.data(), t.size());
  }
}
void write_raw(Stream s, const char* p, size_t n) {
  if (s == kOut) {
    out_buf.append(p, n);
    // Lets a later write_text see a CR written raw; an empty write leaves prev_out as it was.
    if (n) prev_out = p[n - 1];
  } else {
    flush_out();
    put(2, p, n);
    if (n) prev_err = p[n - 1];
  }
}
void con_write(const char* p, size_t n) {
  flush_out();
  put(2, p, n);
}
int read_key() {
  // Unsigned, so byte 0xFF returns 255 and stays distinct from -1, end of input or failure.
  unsigned char c;
  return ::read(0, &c, 1) == 1 ? c : -1;
}
WallClock now() {
  time_t t = time(nullptr);
  struct tm tm;
  localtime_r(&t, &tm);
  return WallClock{tm.tm_hour, tm.tm_min, tm.tm_sec, 0};
}
}  // namespace host
