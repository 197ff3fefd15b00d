#include "support/trap.h"

#include <cstdio>
#include <cstdlib>

#include "support/console.h"

// The trap being raised and the handlers in force: each thread raises and handles its own.
thread_local TrapId trap_error = nullptr;
thread_local const char* trap_module = "";
thread_local unsigned trap_line = 0;
thread_local bool trap_fatal = false;
thread_local TrapFrame* trap_chain = nullptr;

namespace {
// Formatted once, where the trap is first raised; no allocation while raising.
thread_local char pending_message[4096];
thread_local bool passing_on = false;
// What the run's exit status is to say, and how the run ends (a worker ends otherwise):
// one run per process.
bool failed = false;
bool run_error = false;

void default_exit(int status) { con_exit(status); }
TrapExitFn exit_fn = default_exit;

[[noreturn]] void end_run(int status) {
  exit_fn(status);
  std::abort();  // an exit hook must not return
}

// The report of a trap that ends the run: bell, place, message, closing line.
void report_pending() {
  failed = true;
  con_beep();
  trap_where_line();
  err_printf("%s", pending_message);
  err_printf("\nﾌﾟﾛｸﾞﾗﾑを終了します");
}

[[noreturn]] void report_broken_chain() {
  err_printf("\n%s %d: %s", trap_module, static_cast<int>(trap_line), err_stack_broken);
  end_run(1);
}
}  // namespace

const char* trap_message() { return pending_message; }

void trap_note_failure() { failed = true; }
bool trap_failed() { return failed; }
void trap_note_run_error() {
  failed = true;
  run_error = true;
}
bool trap_run_error() { return run_error; }

bool trap_is_failure(const char* id) {
  for (const char* f : {err_read, err_write, err_change, err_get, err_open, err_close, err_delete,
                        err_rename, err_seek, err_not_found, err_output_is_input, err_no_memory_for, err_cant_happen,
                        err_no_memory, err_too_long, err_eof_early, err_line_too_long,
                        err_archive_broken, err_extract, err_unknown_method, err_crc})
    if (id == f) return true;
  return false;
}

void trap_where(const char* module, unsigned line) {
  // Module and line are each filled only while empty, so the place pass_on offers counts only when
  // the raiser recorded none.
  if (trap_module == nullptr || trap_module[0] == '\0') trap_module = module ? module : "";
  if (trap_line == 0) trap_line = line;
}

void trap_where_line() {
  err_printf("\n%s -%d：エラー検出\n", trap_module, static_cast<int>(trap_line));
}

void trap_clear() {
  trap_error = nullptr;
  trap_module = "";
  trap_line = 0;
}

void trap_set_exit(TrapExitFn fn) { exit_fn = fn ? fn : default_exit; }

void trap_vexception(TrapId id, va_list args) {
  trap_error = id;
  if (!passing_on && id != nullptr) std::vsnprintf(pending_message, sizeof pending_message, id, args);
  // Reset at once, so that the next fresh trap formats its own message.
  passing_on = false;
  if (id == nullptr) {
    err_printf("%s %d: trap_exception() called without arguments", trap_module,
               static_cast<int>(trap_line));
    end_run(1);
  }
  // A throw with no region open would find no catch and terminate without a report.
  if (trap_chain != nullptr && !trap_fatal) {
    if (trap_chain->self != trap_chain) report_broken_chain();
    throw trap_detail::Signal{};
  }
  report_pending();
  end_run(1);
}

void trap_report(TrapId id, ...) {
  va_list args;
  va_start(args, id);
  trap_error = id;
  std::vsnprintf(pending_message, sizeof pending_message, id, args);
  va_end(args);
  report_pending();
}

void trap_exception(TrapId id, ...) {
  va_list args;
  va_start(args, id);
  trap_vexception(id, args);
}

namespace trap_detail {
void enter(TrapFrame* f) {
  f->outer = trap_chain;
  trap_chain = f;
  f->self = f;
  // Entering a region drops the identity and place of a trap still pending; the message text
  // stays.
  trap_clear();
}

void leave_normally(TrapFrame* f) {
  if (f->self != f) report_broken_chain();
  trap_chain = f->outer;
}

void leave_on_trap(TrapFrame* f) { trap_chain = f->outer; }

void pass_on(const char* module, unsigned line) {
  trap_where(module, line);
  // Without the flag, trap_error would be formatted again with no arguments, and a "%s" in it
  // would read one that was never passed.
  passing_on = true;
  trap_exception(trap_error);
}
}  // namespace trap_detail
