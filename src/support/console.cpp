#include "support/console.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/host.h"
#include "support/settings.h"
#include "support/trap.h"
#include "text/ascii.h"

namespace {
// Messages carry file names and user text of any length: a long one is formatted again into a
// buffer of its size rather than cut.
void vstream(const char* fmt, va_list args) {
  char buf[512];
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(buf, sizeof buf, fmt, args);
  if (n >= 0 && static_cast<size_t>(n) < sizeof buf) {
    host::write_text(host::kErr, buf, static_cast<size_t>(n));
  } else if (n >= 0) {
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), fmt, again);
    host::write_text(host::kErr, big.data(), static_cast<size_t>(n));
  }
  va_end(again);
}

// The run's start and outcome, for the summary and the exit status: one run per process.
int start_seconds = 0;
// Noted by every search that finds something, whichever thread it runs in.
std::atomic<bool> found_any{false};
bool run_ended = false;  // the search ran to its end: nothing found is a status of its own
}  // namespace

void msg_printf(const char* fmt, ...) {
  // A failure silenced by -s is still a failure for the exit status.
  if (trap_is_failure(fmt)) trap_note_failure();
  if (!settings.fMessages) return;
  va_list args;
  va_start(args, fmt);
  vstream(fmt, args);
  va_end(args);
}

void err_printf(const char* fmt, ...) {
  if (trap_is_failure(fmt)) trap_note_failure();
  va_list args;
  va_start(args, fmt);
  vstream(fmt, args);
  va_end(args);
}

bool hints_shown() { return settings.fMessages && host::console_is_terminal(); }

void hint_printf(const char* fmt, ...) {
  if (!hints_shown()) return;
  char buf[512];
  va_list args;
  va_start(args, fmt);
  int n = std::vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  if (n < 0) return;
  std::string line = "ﾋﾝﾄ：";
  line.append(buf, std::min(static_cast<size_t>(n), sizeof buf - 1));
  line += "\r\n";
  host::con_write(line.data(), line.size());
}

void con_putc(int c) {
  char b = static_cast<char>(c);
  host::con_write(&b, 1);
}

void con_puts(const char* s) { host::con_write(s, std::strlen(s)); }

void con_putmb(mbchar c) {
  if (c > 0xFF) {
    char b[2] = {static_cast<char>(c >> 8), static_cast<char>(c & 0xFF)};
    host::con_write(b, 2);
  } else {
    con_putc(c);
  }
}

void con_putmbs(const mbchar* s) {
  while (*s) con_putmb(*s++);
}

void con_crlf() { host::con_write("\r\n", 2); }

void con_beep() { con_putc(0x07); }

int con_answer() {
  for (;;) {
    int k = host::read_key();
    if (k < 0) return 'q';
    k = static_cast<int>(ascii_lower(static_cast<unsigned>(k)));
    if (k == 'y' || k == 'n' || k == 'q' || k == 'c') return k;
    con_beep();
  }
}

std::string elapsed_text(int start, int end) {
  int d = end - start;
  if (d < 0) d += 24 * 3600;  // the run passed midnight
  int h = d / 3600, m = d / 60 % 60, s = d % 60;
  char buf[64];
  std::string t = "\t作業時間：";
  if (h) t.append(buf, static_cast<size_t>(std::snprintf(buf, sizeof buf, "%d時間", h)));
  if (m) t.append(buf, static_cast<size_t>(std::snprintf(buf, sizeof buf, "%d分", m)));
  t.append(buf, static_cast<size_t>(std::snprintf(buf, sizeof buf, "%d秒\n", s)));
  return t;
}

void elapsed_time(Elapsed what) {
  host::WallClock t = host::now();
  int secs = t.hour * 3600 + t.minute * 60 + t.second;
  if (what == Elapsed::start) {
    start_seconds = secs;
    return;
  }
  std::string text = elapsed_text(start_seconds, secs);
  host::write_text(host::kErr, text.data(), text.size());
}

void con_note_found() { found_any = true; }
bool con_found() { return found_any; }

void con_end_run() {
  run_ended = true;
  con_exit(trap_run_error() ? 1 : 0);
}

void write_failed(const char* writer) { TRAP(err_write, writer); }

void con_exit(int status) {
  // Output still in the buffer is written now; a run whose last lines could not be written
  // ends with the same report as one whose writes failed on the way, reported here rather than
  // raised, since the traps end the run through this very function.
  host::flush_out();
  if (status == 0 && !host::out_ok()) {
    trap_where(__FILE_NAME__, __LINE__);
    trap_report(err_write, "putline");
    host::flush_out();
    status = 1;
  }
  // The status word: 2 for any failure, even with matches elsewhere; 1 for a search that found
  // nothing; help and version end with 0.
  if (settings.fGrepStatus) status = status != 0 || trap_failed() ? 2 : run_ended && !found_any ? 1 : 0;
  host::exit(status);
}
