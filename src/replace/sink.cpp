// The line sink of a run with -o: accepted lines are replaced, refused ones go out unchanged
// under the a switch, and with x or w every named file is written back through a work file.
#include "replace/sink.h"

#include "host/host.h"
#include "input/input.h"
#include "input/reader.h"
#include "output/output.h"
#include "pattern/match.h"
#include "replace/replace.h"
#include "support/console.h"
#include "support/settings.h"
#include "support/trap.h"
#include "writeback/writeback.h"

namespace {
// The marks go around the last replacement (or the last match left as it was), not where the
// search found its match in the line as it was before.
void print_replaced(const char* line, unsigned len, LineNo L, const MatchPlace& place) {
  set_found_match(place);
  if (rpl.marked) set_marked_span(line, rpl.match_start, rpl.match_end - rpl.match_start);
  outline(L, line, len);
  set_marked_span(nullptr, 0, 0);
}

// The line preparation has already copied the line to rpl.line and decoded it.
SinkStep replace_accepted(const Found& f) {
  set_found(f);
  return SinkStep{f.number, replace(*f.matcher, f.matcher->wideline, f.number) < 0};
}

// A refused line has no match: the marks would stand where the last search left its tags.
SinkStep print_refused(const Found& f) {
  struct Unmarked {
    Unmarked() { set_marks_off(true); }
    ~Unmarked() { set_marks_off(false); }
  } unmarked;
  set_found(f);
  return SinkStep{outline(f.number, f.line, f.len), false};
}

void write_back_start(const char* path, const Input& in) {
  // The name reached standard input itself: there is no file to put the result in.
  const int in_fd = in.fd;
  if (in_fd == 0) TRAP(err_change, "標準入力");
  // A pipe or device named as a file is read like standard input: renaming a result over it
  // would put a regular file where the FIFO or device (or the link to it) was.
  host::FileStat st;
  if (!host::fd_stat(in_fd, st) || !st.regular) TRAP(err_change, path);
  rpl.file_unchanged = true;
  settle_input(path, in_fd);
  initrplc(path, in_fd);
}

void write_back_finish(const char* path, const Input& in, LineNo count, bool abandoned) {
  // The lines went through CP932: written back, the file would lose its own encoding.
  const Reader* r = found_reader();
  if (r && !reads_as_is(r->code()) && !abandoned) {
    msg_printf("%s : %s のﾌｧｲﾙは変更できません｡\r\n", path, text_code_name(r->code()));
    abandoned = true;
  }
  if (!rpl.file_unchanged) wb.keep_file = false;
  // The output lacks lines of the file (skipped by -g, or refused without the a switch): the
  // file, rewritten, lacks them too, so it differs even where no line changed.
  const LineNo line_no = in.line_no;
  if (settings.ulFirstLine > 1 || line_no > line_limit(settings.ulLastLine) ||
      (!rpl.all_lines && line_no - 1 != count))
    wb.keep_file = false;
  finrplc(abandoned ? -1 : static_cast<long>(count));
  // The command must find the file as it now is.
  if (settings.fExecute) flush_write_back();
}
}  // namespace

LineSink replace_sink() {
  LineSink s = print_sink;
  rpl.output = print_replaced;
  s.accepted = replace_accepted;
  s.refused = rpl.all_lines ? print_refused : nullptr;
  s.result_note = report_replacements;
  if (rpl.write_back) {
    s.file_start = write_back_start;
    s.file_finish = write_back_finish;
  }
  return s;
}
