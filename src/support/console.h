// The console channels: the message printer (silenced by -s), the standard-error stream, and
// direct console output, plus the bell, the answer prompt and the elapsed-time line. Every
// layer reports through them.
#pragma once

#include <cstdint>
#include <string>

#include "text/mbchar.h"

// Message printer: printf-style to the standard-error stream while fMessages is set.
void msg_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The standard-error stream regardless of -s (trap reports, elapsed time, prompts that -s
// does not silence).
void err_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Hints for a user at a terminal (a word that was read otherwise than it may have been
// meant): only when the console is a terminal and messages are on, so scripts never see them.
bool hints_shown();
void hint_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Direct console output.
void con_putc(int c);
void con_puts(const char* s);
void con_putmb(mbchar c);
void con_putmbs(const mbchar* s);
void con_crlf();
void con_beep();

// Reads keys until y, n, q or c (folded to lower case) and yields it; other keys beep. The
// end of input answers "q".
int con_answer();

enum class Elapsed {
  report,  // writes the elapsed-time line
  start,   // records the start time
};
void elapsed_time(Elapsed what);
// The elapsed-time line for a run from start to end (seconds of the day).
std::string elapsed_text(int start, int end);

// A line matched or a name was listed: the run found something (for the status word).
void con_note_found();
bool con_found();
// Ends a run whose search ran to its end: status 0 (1 after trap_note_run_error), or with the
// status word 0, 1 or 2.
[[noreturn]] void con_end_run();

// What a failed write to the output stream does (host::on_write_failure): raises err_write
// with the writer's name.
void write_failed(const char* writer);

// Ends the run, the one place that does (a trap's report ends here too): flushes every stream
// and exits with the status. A run ending with 0 whose output could not all be written gets the
// write-error report and ends with 1.
[[noreturn]] void con_exit(int status);
