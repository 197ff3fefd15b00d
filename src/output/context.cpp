#include "output/context.h"

#include "host/host.h"
#include "output/output.h"
#include "support/console.h"
#include "support/settings.h"
#include "support/trap.h"

namespace {
// End of the last block printed in the current input; blocks never overlap it.
LineNo last_printed = 0;
// The before-context the loop handed out for the next found line.
const char* before_from = nullptr;
unsigned before_len = 0;

void write_checked(const char* p, unsigned n, const char* op) {
  write_found(p, n, op);
  if (!host::out_ok()) TRAP(err_write, op);
}
}  // namespace

void context_reset() {
  last_printed = 0;
  before_from = nullptr;
  before_len = 0;
}

void pre_output() {
  if (before_len != 0) write_checked(before_from, before_len, "pre_output");
  before_from = nullptr;
  before_len = 0;
}

LineNo context_block(LineNo L, const char* line, unsigned len) {
  // Near the start of the input the block begins at line 1, never before.
  LineNo from = L > settings.iBefore ? L - settings.iBefore : 0;
  LineNo start = from > last_printed + 1 ? from : last_printed + 1;
  LineNo end = L + settings.iAfter;
  if (settings.fPrefix) {
    ulStartLnno = start;
    ulEndLnno = end;
    outprefix(line, len);
  }
  if (settings.iBefore) pre_output();
  putline(line, len);
  last_printed = end;
  return L;
}

void print_context(const ContextLine& c) {
  if (c.line == nullptr) {
    msg_printf("予定行数前にﾌｧｲﾙが終わりました");
    return;
  }
  switch (c.kind) {
    case ContextKind::before:
      before_from = c.line;
      before_len = c.len;
      return;
    case ContextKind::after: write_checked(c.line, c.len, "outline"); return;
    case ContextKind::head:
    case ContextKind::tail: {
      const char* op = c.kind == ContextKind::head ? "head" : "tail";
      write_checked(c.line, c.len, op);
      if (run_state.tee) host::write_raw(host::kErr, c.line, c.len);
      return;
    }
  }
}
