#include "host/host.h"
#include "options/options.h"
#include "support/console.h"
#include "support/trap.h"
#include "text/mbchar.h"

void setoutput(const char* text) {
  host::on_write_failure(write_failed);
  host::use_stdout();
  if (text == nullptr || *text == '\0') return;
  mbcursor c;
  mbc_init(&c, text);
  mbchar first = mbc_getc(&c, 1);
  bool append = first == '>' || first == Z_GT;
  const char* name = append ? reinterpret_cast<const char*>(c.cur) : text;
  if (*name == '\0') return;
  if (!host::open_output(name, append)) TRAP(err_open, "出力ﾌｧｲﾙ");
  out_to_file = true;
  // An option file read before is the output file: its content stays.
  if (const char* read = host::output_was_read()) {
    host::keep_output();
    TRAP_FATAL(err_output_is_input, host::terminal_safe(read, host::kErr).c_str());
  }
}

void refuse_output_input(int fd, const char* name) {
  if (!host::output_is(fd)) return;
  host::keep_output();
  TRAP_FATAL(err_output_is_input, host::terminal_safe(name, host::kErr).c_str());
}
