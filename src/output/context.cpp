#include "output/context.h"

#include "host/host.h"
#include "input/reader.h"
#include "output/output.h"
#include "support/console.h"
#include "support/settings.h"
#include "support/trap.h"

namespace {
// End of the last block printed in the current input; blocks never overlap it.
LineNo last_printed = 0;

void write_checked(const char* p, unsigned n, const char* op) {
  write_found(p, n, op);
  if (!host::out_ok()) TRAP(err_write, op);
}
}  // namespace

void context_reset() { last_printed = 0; }

void pre_output() {
  const char* from = nullptr;
  Reader* r = found_reader();
  unsigned n = r ? r->before_context(&from) : 0;
  if (n != 0) write_checked(from, n, "pre_output");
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
  // A line printed with no input behind it (no line handed out) has no context to read.
  Reader* r = found_reader();
  for (unsigned i = 0; r && i < settings.iAfter; i++) {
    const char* next = r->qfgets();
    if (!next) {
      msg_printf("予定行数前にﾌｧｲﾙが終わりました");
      break;
    }
    write_checked(next, r->cur_len, "outline");
  }
  if (r) {
    r->clear_kept_lines();
    r->skip_record = true;
  }
  last_printed = end;
  return end;
}
