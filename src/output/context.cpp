/*
 * Prints found lines with their surrounding context, using the Printer to remember how far the
 * current input has been printed. Before-context arrives first through print_context, which stores
 * only pointer and length, so those bytes must stay valid until context_block writes them ahead of
 * the found line. After-context comes later and is written at once.
 */
#include "output/context.h"

#include "host/host.h"
#include "output/output.h"
#include "output/sink.h"
#include "support/console.h"
#include "support/settings.h"
#include "support/trap.h"

namespace {
void write_checked(Printer& p, const char* bytes, unsigned n, const char* op) {
  write_found(p, bytes, n, op);
  if (!host::out_ok()) TRAP(err_write, op);
}
}  // namespace

void context_reset(Printer& p) {
  p.last_printed = 0;
  p.before_from = nullptr;
  p.before_len = 0;
}

void context_resume(Printer& p, LineNo last) { p.last_printed = last; }

LineNo context_last_printed(const Printer& p) { return p.last_printed; }

void pre_output(Printer& p) {
  if (p.before_len != 0) write_checked(p, p.before_from, p.before_len, "pre_output");
  p.before_from = nullptr;
  p.before_len = 0;
}

LineNo context_block(Printer& p, LineNo L, const char* line, unsigned len) {
  // Near the start of the input the block begins at line 1, never before.
  LineNo from = L > settings.iBefore ? L - settings.iBefore : 0;
  // Lines already printed are not counted again: with last_printed 12, L 14 and iBefore 3, from is
  // 11 but the block starts at 13.
  LineNo start = from > p.last_printed + 1 ? from : p.last_printed + 1;
  LineNo end = L + settings.iAfter;
  if (settings.fPrefix) {
    p.ulStartLnno = start;
    p.ulEndLnno = end;
    outprefix(p, line, len);
  }
  if (settings.iBefore) pre_output(p);
  putline(p, line, len);
  // Recorded before the after-context is written, so the next block's start already allows for it.
  p.last_printed = end;
  return L;
}

void print_context(const ContextLine& c) {
  if (c.line == nullptr) {
    msg_printf("予定行数前にﾌｧｲﾙが終わりました");
    return;
  }
  Printer& p = *c.printer;
  switch (c.kind) {
    case ContextKind::before:
      p.before_from = c.line;
      p.before_len = c.len;
      return;
    case ContextKind::after: write_checked(p, c.line, c.len, "outline"); return;
    case ContextKind::head:
    case ContextKind::tail: {
      const char* op = c.kind == ContextKind::head ? "head" : "tail";
      write_checked(p, c.line, c.len, op);
      if (run_state.tee) host::write_raw(host::kErr, c.line, c.len);
      return;
    }
  }
}
