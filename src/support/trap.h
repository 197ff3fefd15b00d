// Traps: the one error channel of the program.
//
// A trap carries an identity (the address of its message text, compared by address) and the
// message formatted with its arguments. It travels to the innermost guarded region; a region
// handles some identities and passes the rest outward. A trap no region handles ends the run
// with the report on standard error and exit status 1.
#pragma once

#include <cstdarg>
#include <functional>

using TrapId = const char*;

// Identities of the message table. Other Parts may raise literal messages of their own.
extern const char err_stack_broken[];
extern const char err_read[];
extern const char err_write[];
extern const char err_change[];
extern const char err_get[];
extern const char err_open[];
extern const char err_close[];
extern const char err_delete[];
extern const char err_rename[];
extern const char err_seek[];
extern const char err_not_found[];
extern const char err_output_is_input[];
extern const char err_no_memory_for[];
extern const char err_cant_happen[];
extern const char err_no_memory[];
extern const char err_too_long[];
extern const char err_eof_early[];
extern const char err_line_too_long[];
extern const char err_binary[];
extern const char err_abort[];
extern const char err_archive_broken[];
extern const char err_extract[];
extern const char err_unknown_method[];
extern const char err_crc[];
extern const char err_file_limit[];
extern const char err_pass_limit[];
// Not a message: a worker met a step that is the parent's to take (a question), which does the
// input over in its turn.
extern const char err_elsewhere[];

// Trap state.
// A trap travels up the thread that raised it: each thread has its own.
extern thread_local TrapId trap_error;        // identity of the pending trap, or nullptr
extern thread_local const char* trap_module;  // source place first recorded for it ("" when none)
extern thread_local unsigned trap_line;
extern thread_local bool trap_fatal;          // once set, traps skip every region

// The pending trap's formatted message.
const char* trap_message();

// Records the place of the next trap; the first place recorded since the state was cleared wins.
void trap_where(const char* module, unsigned line);

// Raises a trap; never returns.
[[noreturn]] void trap_exception(TrapId id, ...);
[[noreturn]] void trap_vexception(TrapId id, va_list args);

// The error-location line of a report ("\n%s -%d：エラー検出\n" with the place first recorded),
// on standard error; also shown by handlers that report a trap and go on.
void trap_where_line();

// Clears trap_error, trap_module and trap_line: what a handler does for an identity it handles.
void trap_clear();

// Raise with the current source place, as every raise site does.
#define TRAP(...) (trap_where(__FILE_NAME__, __LINE__), trap_exception(__VA_ARGS__))
// The same, past every region.
#define TRAP_FATAL(...) (trap_fatal = true, TRAP(__VA_ARGS__))

// One guarded region. It lives in the region's own activation; `self` detects a corrupt chain.
struct TrapFrame {
  TrapFrame* outer;
  TrapFrame* self;
};

extern thread_local TrapFrame* trap_chain;

namespace trap_detail {
struct Signal {};  // what travels up the stack; the state lives in the globals above
void enter(TrapFrame* f);
void leave_normally(TrapFrame* f);  // checks self, unlinks
void leave_on_trap(TrapFrame* f);   // unlinks
[[noreturn]] void pass_on(const char* module, unsigned line);
}  // namespace trap_detail

// Runs body() as a guarded region. When a trap arrives, handler(trap_error) runs with the trap
// state as the raiser left it; it handles an identity by reporting and calling trap_clear(). A
// trap still pending afterwards is raised again outward, keeping its message and first place.
// A trap raised inside the handler goes to the enclosing region.
template <class Body, class Handler>
void trap_region(const char* module, unsigned line, Body&& body, Handler&& handler) {
  TrapFrame frame;
  trap_detail::enter(&frame);
  bool trapped = false;
  try {
    body();
  } catch (trap_detail::Signal&) {
    trapped = true;
  }
  if (trapped) {
    trap_detail::leave_on_trap(&frame);
    handler(trap_error);
  } else {
    trap_detail::leave_normally(&frame);
  }
  if (trap_error) trap_detail::pass_on(module, line);
}

#define TRAP_REGION(body, handler) trap_region(__FILE_NAME__, __LINE__, body, handler)

// The one way to put things back when a trap leaves a place that opened them (an input, an
// archive, a member being written): runs body as a guarded region, then cleanup(trapped) either
// way. When a trap leaves body, cleanup(true) runs before that trap goes on outward; a trap that
// cleanup raises goes to the enclosing region. A fatal trap ends the run at once and runs none.
template <class Body, class Cleanup>
void trap_cleanup(const char* module, unsigned line, Body&& body, Cleanup&& cleanup) {
  bool trapped = false;
  trap_region(module, line, body, [&](TrapId) {
    trapped = true;
    cleanup(true);
  });
  if (!trapped) cleanup(false);
}

#define TRAP_CLEANUP(body, cleanup) trap_cleanup(__FILE_NAME__, __LINE__, body, cleanup)

// The report a trap that ends the run gets, for an error found while the run is ending (no
// region may take it any more); the caller then ends the run. Record the place first (TRAP's
// trap_where).
void trap_report(TrapId id, ...);

// Something went wrong that scripts must be able to tell from success (a name not found, a file
// that could not be read or written, a report), though the run went on: the status word makes
// the exit status 2 then. Every reported trap counts; handlers that report and go on mark it.
void trap_note_failure();
bool trap_failed();
// A fault that the run reports and goes on from, yet one that leaves the user's request undone
// (a damaged member not extracted, an output file that is also an input): the run still ends
// with status 1. Counts as a failure too.
void trap_note_run_error();
bool trap_run_error();
// Whether a message identity reports such a failure (the messages of the support table that
// name a file or an operation that failed).
bool trap_is_failure(const char* id);

// How the run ends after a report: con_exit, the one place that ends the run, unless a worker
// (which reports its search's results first) or a test sets another.
using TrapExitFn = std::function<void(int status)>;
void trap_set_exit(TrapExitFn fn);
