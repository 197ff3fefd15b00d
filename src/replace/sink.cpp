// The line sink of a run with -o: accepted lines are replaced, refused ones go out unchanged
// under the a switch, and with x or w every named file is written back through a work file.
#include "replace/sink.h"

#include "host/host.h"
#include "input/input.h"
#include "input/reader.h"
#include "output/output.h"
#include "pattern/match.h"
#include "pattern/raw_literal.h"
#include "replace/replace.h"
#include "replace/splice.h"
#include "support/console.h"
#include "support/settings.h"
#include "support/trap.h"
#include "writeback/writeback.h"

namespace {
// The search's replacement record: its matcher's replacement line (the run sequence points
// the matcher at the record the search owns). Its lines go out through the search's printer.
Replacement& replacement_of(const Found& f) {
  Replacement& rpl = *static_cast<Replacement*>(f.matcher->rpl);
  rpl.printer = f.printer;
  return rpl;
}

void put_bom(Replacement& rpl) {
  if (!rpl.bom_due) return;
  rpl.bom_due = false;
  const Reader* r = rpl.printer ? rpl.printer->reader : nullptr;
  if (r == nullptr || r->bom() == 0) return;
  const char* mark = r->code() == TextCode::utf8      ? "\xEF\xBB\xBF"
                     : r->code() == TextCode::utf16le ? "\xFF\xFE"
                                                      : "\xFE\xFF";
  host::write_raw(host::kOut, mark, r->bom(), "putline");
}

// The marks go around the last replacement (or the last match left as it was), not where the
// search found its match in the line as it was before.
void print_replaced(Replacement& rpl, LineNo L, const MatchPlace& place) {
  put_bom(rpl);
  Printer& pr = *rpl.printer;
  set_found_match(pr, place);
  const char* line = rpl.line;
  const unsigned len = rpl.len;
  if (rpl.marked) set_marked_span(pr, line, rpl.match_start, rpl.match_end - rpl.match_start);
  if (rpl.tracked) {
    splice_line(line, len, rpl.line_from.data(), rpl.orig, rpl.spliced, rpl.shift_at);
    set_line_bytes(pr, line, len, &rpl.spliced);
  }
  outline(pr, L, line, len);
  set_line_bytes(pr, nullptr, 0, nullptr);
  set_marked_span(pr, nullptr, 0, 0);
}

// Where the bytes of the line to be replaced come from: a line of an input in another
// encoding keeps its own bytes, and so does one of ASCII alone that UTF-8 output may extend.
void track_origins(Replacement& rpl, const Found& f) {
  rpl.tracked = false;
  const Reader* r = f.reader;
  if (r == nullptr) return;
  FoundBytes& o = rpl.orig;
  const bool decoded = r->found_bytes(f.line, f.len, o);
  // The input's bytes of a decoded line no longer kept: the line cannot be written back.
  if (!decoded && !reads_as_is(r->code())) rpl.bytes_lost = true;
  // A line read as it is in an input still ASCII so far takes new text in the encoding of the
  // whole input, as the lines after it will: a file of ASCII alone in UTF-8 under UTF-8
  // output, else in Shift-JIS.
  TextCode as = TextCode::sjis;
  if (!decoded && r->code() == TextCode::ascii) {
    as = r->settle_ahead();
    if (as == TextCode::ascii) as = host::output_utf8() ? TextCode::utf8 : TextCode::sjis;
  }
  if (!decoded && reads_as_is(as)) return;
  const size_t size = RPL_LINE_SIZE + RPL_SPARE;
  if (rpl.line_from.size() < size) {
    rpl.line_from.resize(size);
    rpl.new_from.resize(size);
  }
  if (!decoded) {
    o.code = as;
    o.state = 0;
    o.raw.assign(rpl.line, rpl.len);
    o.text = o.raw;
    o.from.resize(rpl.len);
    o.covered = rpl.len;
    for (uint32_t k = 0; k < rpl.len; k++) o.from[k] = k;
  }
  for (uint32_t k = 0; k < rpl.len; k++) rpl.line_from[k] = k;
  rpl.tracked = true;
  rpl.file_name = f.input && f.input->name[0] ? f.input->name : "標準入力";
}

// Whether a line of r goes out as its bytes are, new text in Shift-JIS (as track_origins
// tells).
bool read_as_is(const Reader* r) {
  if (r == nullptr || r->code() == TextCode::sjis) return true;
  if (r->code() != TextCode::ascii) return false;
  TextCode as = r->settle_ahead();
  if (as == TextCode::ascii) as = host::output_utf8() ? TextCode::utf8 : TextCode::sjis;
  return reads_as_is(as);
}

// The line preparation has already copied the line to the record's line and decoded it.
SinkStep replace_accepted(const Found& f) {
  Replacement& rpl = replacement_of(f);
  set_found(*f.printer, f);
  if (is_raw_literal_mode(*f.matcher)) {
    const Reader* r = f.reader;
    if (read_as_is(r) && replace_raw(rpl, *f.matcher, f.number, print_replaced))
      return SinkStep{f.number, false};
    // A UTF-8 line that goes out as its bytes are, nothing put around it, is replaced in
    // them; any other that keeps its input's bytes apart is spliced by the general path.
    std::string& raw = rpl.raw_line;
    std::string& replaced = rpl.raw_replaced;
    if (r != nullptr && r->code() == TextCode::utf8 && !settings.fPrefix && !settings.fMark &&
        !run_state.tee && r->found_line_bytes(f.line, f.len, raw) &&
        replace_raw_utf8(rpl, raw_literal(*f.matcher), f.len, raw, replaced)) {
      put_bom(rpl);
      if (host::out_converts()) {
        // Output in UTF-8 takes the line as the file spells it, its line end as ASCII.
        size_t own = replaced.size();
        while (own > 0 && (replaced[own - 1] == '\n' || replaced[own - 1] == '\r')) own--;
        host::write_utf8(replaced.data(), own, "putline");
        host::write_raw(host::kOut, replaced.data() + own, replaced.size() - own, "putline");
      } else {
        host::write_raw(host::kOut, replaced.data(), replaced.size(), "putline");
      }
      if (!host::out_ok()) TRAP(err_write, "putline");
      return SinkStep{f.number, false};
    }
    mkwline(*f.matcher, f.line, f.len);
  }
  track_origins(rpl, f);
  return SinkStep{f.number, replace(rpl, *f.matcher, f.matcher->wideline, f.number, print_replaced) < 0};
}

// A refused line has no match: the marks would stand where the last search left its tags.
SinkStep print_refused(const Found& f) {
  Printer& pr = *f.printer;
  struct Unmarked {
    Printer& pr;
    explicit Unmarked(Printer& p) : pr(p) { set_marks_off(pr, true); }
    ~Unmarked() { set_marks_off(pr, false); }
  } unmarked{pr};
  set_found(pr, f);
  put_bom(replacement_of(f));
  return SinkStep{outline(pr, f.number, f.line, f.len), false};
}

// Lines passed over untested go out in one write, as print_refused would put out each.
void print_refused_block(const Found& f) {
  Replacement& rpl = replacement_of(f);
  set_found(*f.printer, f);
  put_bom(rpl);
  std::string& raw = rpl.refused_raw;
  if (!host::out_converts() && f.reader->found_line_bytes(f.line, f.len, raw))
    host::write_raw(host::kOut, raw.data(), raw.size(), "putline");
  else
    write_found(*f.printer, f.line, f.len, "putline");
  if (!host::out_ok()) TRAP(err_write, "putline");
}

void replace_input_start(const Found& f) {
  Replacement& rpl = replacement_of(f);
  rpl.unheld_told = false;
  print_sink.input_start(f);
}

void replace_first_match(const Found& f) {
  set_found(*f.printer, f);
  put_bom(replacement_of(f));
  print_sink.first_match(f);
}

void replace_result_note(const Found& f) { report_replacements(replacement_of(f)); }

void write_back_start(const char* path, const Found& f) {
  Replacement& rpl = replacement_of(f);
  // The name reached standard input itself: there is no file to put the result in.
  const int in_fd = f.input->fd;
  if (in_fd == 0) TRAP(err_change, "標準入力");
  // A pipe or device named as a file is read like standard input: renaming a result over it
  // would put a regular file where the FIFO or device (or the link to it) was.
  host::FileStat st;
  if (!host::fd_stat(in_fd, st) || !st.regular) TRAP(err_change, path);
  rpl.file_unchanged = true;
  rpl.bytes_lost = false;
  rpl.bom_due = true;
  settle_input(path, in_fd);
  initrplc(rpl.wb, path, in_fd);
}

void write_back_finish(const char* path, const Found& f, LineNo count, bool abandoned) {
  Replacement& rpl = replacement_of(f);
  rpl.bom_due = false;
  // Line numbers and headers are written in single bytes, which a UTF-16 file cannot take;
  // a line whose own bytes were gone would go in as CP932.
  const Reader* r = f.reader;
  const bool utf16 = r && (r->code() == TextCode::utf16le || r->code() == TextCode::utf16be);
  if (((utf16 && (settings.fPrefix || settings.fHeader)) || rpl.bytes_lost) && !abandoned) {
    msg_printf("%s : %s のﾌｧｲﾙは変更できません｡\r\n", path, text_code_name(r->code()));
    abandoned = true;
  }
  if (!rpl.file_unchanged) rpl.wb.keep_file = false;
  // The output lacks lines of the file (skipped by -g, or refused without the a switch): the
  // file, rewritten, lacks them too, so it differs even where no line changed.
  const LineNo line_no = f.input->line_no;
  if (settings.ulFirstLine > 1 || line_no > line_limit(settings.ulLastLine) ||
      (!rpl_specs.all_lines && line_no - 1 != count))
    rpl.wb.keep_file = false;
  finrplc(rpl.wb, abandoned ? -1 : static_cast<long>(count));
  // The command must find the file as it now is.
  if (settings.fExecute) flush_write_back();
}
}  // namespace

LineSink replace_sink() {
  LineSink s = print_sink;
  s.accepted = replace_accepted;
  s.input_start = replace_input_start;
  s.first_match = replace_first_match;
  s.refused = rpl_specs.all_lines ? print_refused : nullptr;
  // A refused line goes out as it is unless a prefix, context or the terminal copy goes with
  // it.
  if (rpl_specs.all_lines && !settings.fPrefix && !settings.fContext && !settings.fTee)
    s.refused_block = print_refused_block;
  s.result_note = replace_result_note;
  if (rpl_specs.write_back) {
    s.file_start = write_back_start;
    s.file_finish = write_back_finish;
  }
  return s;
}
