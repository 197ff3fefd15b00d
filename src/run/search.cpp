#include "run/search.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "input/input.h"
#include "input/reader.h"
#include "options/date.h"
#include "options/options.h"
#include "output/context.h"
#include "output/sink.h"
#include "pattern/compile.h"
#include "pattern/fixed.h"
#include "pattern/match.h"
#include "pattern/prefilter.h"
#include "run/arcsearch.h"
#include "run/around.h"
#include "run/command.h"
#include "run/fname.h"
#include "run/parallel.h"
#include "support/console.h"
#include "support/settings.h"
#include "support/trap.h"
#include "writeback/writeback.h"

namespace {
void copy_name(char* dst, const char* src) { std::snprintf(dst, kNameSize, "%s", src); }

// Goes on from the last line a slot consumed; a quit ends the input after it.
void take(Input& in, SinkStep step) {
  in.line_no = step.last;
  if (step.quit) {
    in.line_no++;
    TRAP(err_abort);
  }
}

bool line_level(TrapId id) {
  return id == err_eof_early || id == err_abort || id == err_archive_broken ||
         id == err_too_long || id == err_line_too_long || id == err_binary;
}

// line_matches for an OR set of literals when only the patterns in may (bit k: the k-th) can
// match: a failing search leaves nothing that a later one or the printer reads, so passing
// over the others changes nothing but the time. The line is prepared first, as it may be
// refused.
[[gnu::always_inline]] inline bool or_matches_among(Matcher& m, const Reader& r, uint64_t may) {
  m.prepare(m, r.cur_line, r.cur_len);
  for (patnode* n = or_list; may != 0; n = n->next, may >>= 1)
    if ((may & 1) && m.match(m, n)) return true;
  return false;
}

// Under a fold, the one pattern's first match in a line that holds a string of the filter at
// hit is most often in the copy of the line up to a little past it: that prefix is searched
// first, and what it finds is the whole line's first match. False when it finds none (the
// whole line is then tested) or cannot be used.
[[gnu::always_inline]] inline bool found_in_prefix(Matcher& m, const LineFilter& f,
                                                   const char* line, unsigned len) {
  if (f.fold_reach == 0 || f.hit < line || f.hit >= line + len) return false;
  const unsigned upto = static_cast<unsigned>(f.hit - line) + f.fold_reach;
  if (!mkbline_upto(m, line, len, upto)) return false;
  return m.match(m, and_list ? and_list : or_list) != 0;
}

Found found(Search& s) {
  Matcher& m = s.matcher;
  return Found{s.reader.cur_line, s.reader.cur_len, s.input.line_no, m.result.node, &m, &s.reader,
               &s.input, &s.printer};
}

// The search as the sink's slots outside a line see it.
Found no_line(Search& s) {
  return Found{nullptr, 0, 0, nullptr, &s.matcher, &s.reader, &s.input, &s.printer};
}

// The lines of one input from the -g start on. Whether refused lines go anywhere is known per
// run; the common case pays nothing for them.
template <bool kRefused>
void scan_lines(Search& s) {
  Matcher& m = s.matcher;
  Reader& r = s.reader;
  Input& in = s.input;
  SearchCounters& c = s.counters;
  const auto accepted = settings.fNoLines ? nullptr : line_sink.accepted;
  const auto refused = line_sink.refused;
  const auto first_match = line_sink.first_match;
  const ContextTo context{line_sink.context, &s.printer};
  // With -k the loop hands out the lines around each found line.
  const bool around = context.put != nullptr && settings.fContext != 0;
  const auto refused_block = line_sink.refused_block;
  LineFilter filter;
  // Refused lines that go somewhere must each be handed out, or taken as a block.
  const bool filtered = (!kRefused || refused_block) && line_filter_setup(filter, m);
  // A piece that stops at its last line counts every line, shown or not.
  const bool count_all = s.piece_last != UINT64_MAX;
  struct RawFilter {
    Reader& r;
    ~RawFilter() { r.raw_filter = nullptr; }
  } raw_filter{r};
  if (filtered) r.raw_filter = &filter;
  const LineNo last = std::min<LineNo>(line_limit(settings.ulLastLine), s.piece_last);
  while (in.line_no <= last) {
    bool matches;
    if (filtered) {
      filter.hit = nullptr;
      // The lines before the next one that may match are passed over, only counted.
      const char* from;
      const char* to;
      if (r.lines_ahead(&from, &to)) {
        uint32_t lines = 0;
        const char* stop =
            line_filter_next(filter, from, to, filter.count_lines || count_all ? &lines : nullptr);
        if (stop != from) {
          const LineNo first = in.line_no;
          in.line_no += lines;
          if constexpr (kRefused)
            refused_block(Found{from, static_cast<unsigned>(stop - from), first, nullptr, &m, &r,
                                &in, &s.printer});
          r.pass_over_lines(stop);
        }
      }
      // A piece's last line may be passed over: the lines after it are the next piece's.
      if (in.line_no > last) break;
      if (r.qfgets() == nullptr) break;
      uint64_t may;
      // Where the filter found the one pattern's string in this line: its test starts there.
      // The hint holds for this test only, however it ends.
      struct Hint {
        Matcher& m;
        ~Hint() { m.hint_line = nullptr; }
      } hint{m};
      if (filter.exact && filter.hit >= r.cur_line && filter.hit < r.cur_line + r.cur_len) {
        m.hint_line = reinterpret_cast<const unsigned char*>(r.cur_line);
        m.hint_at = static_cast<unsigned>(filter.hit - r.cur_line);
        m.hint_node = filter.exact;
      }
      matches = filter.or_masks && line_filter_or_candidates(filter, r.cur_line, r.cur_len, &may)
                    ? or_matches_among(m, r, may)
                    : found_in_prefix(m, filter, r.cur_line, r.cur_len) ||
                          line_matches(m, r.cur_line, r.cur_len);
    } else if (r.qfgets() == nullptr) {
      break;
    } else {
      matches = line_matches(m, r.cur_line, r.cur_len);
    }
    if (!matches) {
      if constexpr (kRefused) take(in, refused(found(s)));
      in.line_no++;
      continue;
    }
    in.lines_in_file++;
    c.lines_matched++;
    if (in.first_match_pending) {
      in.first_match_pending = false;
      in.first_match_line = in.line_no;
      if (!settings.fSilent && !s.in_piece) con_putc('\n');
      // Head and tail read the input again: the line may stand elsewhere in the buffer now.
      if (first_match) first_match(found(s));
      if (context.put) {
        if (settings.fHead) push_head(r, in.line_no, settings.ulHeadFrom, settings.ulHeadTo, context);
        if (settings.fTail) push_tail(r, s.tail, in.line_no, context);
      }
      if (settings.fNamesOnly) break;
    }
    if (accepted) {
      if (around && settings.iBefore) push_before(r, context);
      take(in, accepted(found(s)));
      if (around) {
        push_after(r, settings.iAfter, context);
        // The block ends where its after-context was to end, input or not.
        in.line_no += settings.iAfter;
        r.clear_kept_lines();
        r.skip_record = true;
      }
    }
    in.line_no++;
    if (settings.iMaxPerPass != 0 && ++c.pass_matches >= settings.iMaxPerPass) TRAP(err_pass_limit);
    if (settings.iMaxPerFile != 0 && in.lines_in_file >= settings.iMaxPerFile) TRAP(err_file_limit);
  }
}

// --guess: the input's name (none for standard input) and the encoding its first bytes tell.
void guess_line(Search& s) {
  Reader& r = s.reader;
  // ASCII so far says nothing yet: read on until a byte tells, or the input ends.
  while (r.qfgets() != nullptr && r.code_open()) {
  }
  std::string name = s.input.arc_name;
  if (!name.empty()) name += '/';
  name += s.input.name;
  if (!name.empty()) {
    std::string text = host::terminal_safe(name, host::kOut);
    host::write_name(host::kOut, text.data(), text.size(), "putline");
    host::write_text(host::kOut, ": ", 2, "putline");
  }
  const char* code = text_code_name(r.code());
  host::write_text(host::kOut, code, std::strlen(code), "putline");
  host::write_text(host::kOut, "\n", 1, "putline");
  s.counters.files_matched++;
}

void line_loop(Search& s) {
  Input& in = s.input;
  s.counters.files_searched++;
  if (!settings.fSilent) {
    put_display_name(in, host::kErr);
    con_putc('\r');
  }
  Reader& r = s.reader;
  r.fd = in.fd;
  r.start(in.size);
  if (settings.fGuess) {
    guess_line(s);
    return;
  }
  if (line_sink.input_start) line_sink.input_start(no_line(s));
  in.line_no = 1;
  in.lines_in_file = 0;
  while (in.line_no < settings.ulFirstLine) {
    if (r.qfgets() == nullptr) {
      msg_printf("FAILING after qfgets\n");
      TRAP(err_eof_early);
    }
    in.line_no++;
  }
  in.first_match_pending = true;
  if (line_sink.refused)
    scan_lines<true>(s);
  else
    scan_lines<false>(s);
}

void loop_trap(Search& s, TrapId id) {
  Input& in = s.input;
  if (line_level(id)) {
    // A file not searched to its end fails the run, unless the user stopped it or it is binary.
    if (id != err_abort && id != err_binary) trap_note_failure();
    // Shown with -s too: the file was not searched to its end.
    con_beep();
    put_display_name(in, host::kErr);
    con_puts(trap_message());
    con_crlf();
    trap_clear();
    in.loop_trapped = true;
  } else if (id == err_file_limit) {
    msg_printf("%s", trap_message());
    trap_clear();
    in.loop_trapped = true;
  } else if (id == err_pass_limit) {
    msg_printf("%s", trap_message());
    report_file(s, in.lines_in_file);
    in.loop_trapped = true;
  }
}

}  // namespace

namespace {
// The lines before a piece read for before-context, and its first lines when they are
// after-context of a block before it, as the loop would have left them.
void enter_blocks(Search& s, const PieceContext& k, LineNo first) {
  Reader& r = s.reader;
  Input& in = s.input;
  in.line_no = first - k.pre;
  for (unsigned i = 0; i < k.pre && r.qfgets() != nullptr; i++) in.line_no++;
  if (k.entry >= 0) {
    for (int64_t i = 0; i <= k.entry && r.qfgets() != nullptr; i++) {
    }
    in.line_no = first + static_cast<LineNo>(k.entry) + 1;
    r.clear_kept_lines();
    r.skip_record = true;
  }
  context_resume(s.printer, static_cast<LineNo>(static_cast<int64_t>(first) + k.entry));
}
}  // namespace

LineNo search_piece(Search& s, uint64_t from, uint64_t len, LineNo first, TextCode code,
                    unsigned bom, const PieceContext* ctx) {
  Input& in = s.input;
  Reader& r = s.reader;
  in.loop_trapped = false;
  s.in_piece = true;
  r.fd = in.fd;
  const uint64_t at = ctx ? ctx->read_from : from;
  const uint64_t bytes = ctx ? ctx->read_to - ctx->read_from : len;
  if (!r.start_piece(in.size, at, bytes, code, bom))
    TRAP_FATAL(err_read, host::terminal_safe(in.name, host::kErr).c_str());
  if (line_sink.input_start) line_sink.input_start(no_line(s));
  in.line_no = first;
  in.lines_in_file = 0;
  in.first_match_pending = true;
  s.piece_last = ctx ? ctx->last : UINT64_MAX;
  auto scan = [&s, ctx, first] {
    if (ctx) enter_blocks(s, *ctx, first);
    scan_lines<false>(s);
  };
  TRAP_REGION(scan, [&s](TrapId id) { loop_trap(s, id); });
  s.piece_last = UINT64_MAX;
  // A block's after-context past the piece is counted by the pieces after it.
  if (ctx && ctx->last != UINT64_MAX && !in.loop_trapped && in.line_no > ctx->last + 1)
    in.line_no = ctx->last + 1;
  return in.line_no - first;
}

LineNo search_rest(Search& s, uint64_t from, LineNo first, bool matched) {
  Input& in = s.input;
  Reader& r = s.reader;
  in.loop_trapped = false;
  r.fd = in.fd;
  r.start(in.size);
  if (!r.narrow(from, in.size - from, false))
    TRAP_FATAL(err_read, host::terminal_safe(in.name, host::kErr).c_str());
  in.line_no = first;
  in.first_match_pending = !matched;
  TRAP_REGION([&s] { scan_lines<false>(s); }, [&s](TrapId id) { loop_trap(s, id); });
  r.close();
  return in.line_no - first;
}

void search_context_rest(Search& s, const PieceContext& ctx, LineNo first, TextCode code,
                         unsigned bom, bool matched) {
  Input& in = s.input;
  Reader& r = s.reader;
  in.loop_trapped = false;
  s.in_piece = false;
  r.fd = in.fd;
  if (!r.start_piece(in.size, ctx.read_from, ctx.read_to - ctx.read_from, code, bom))
    TRAP_FATAL(err_read, host::terminal_safe(in.name, host::kErr).c_str());
  in.line_no = first;
  in.first_match_pending = !matched;
  auto scan = [&s, &ctx, first] {
    enter_blocks(s, ctx, first);
    scan_lines<false>(s);
  };
  TRAP_REGION(scan, [&s](TrapId id) { loop_trap(s, id); });
  r.close();
}

int search_file(Search& s, const char* path) {
  before_own_input();
  Input& in = s.input;
  if (path == nullptr || path[0] == '\0') {
    in.fd = host::open_stdin();
    refuse_output_input(in.fd, "標準入力");
    in.size = kUnknownSize;
    in.date[0] = in.name[0] = in.arc_name[0] = '\0';
    search_lines(s);
    return 0;
  }
  if (settings.fExclude && is_excluded(path)) return 0;
  int fd = host::open_read(path, in.walk_name);
  if (fd < 0) return -1;
  refuse_output_input(fd, path);
  in.fd = fd;
  in.date[0] = '\0';
  if (settings.fNeedDate) {
    auto read_date = [fd, &in] { file_date_read(fd, in.date); };
    TRAP_CLEANUP(read_date,
                 [fd](bool trapped) {
                   if (trapped) host::close(fd);
                 });
    if (settings.fDateSel && !date_in_range(in.date)) {
      host::close(fd);
      return 0;
    }
  }
  copy_name(in.name, path);
  if (names_archive(path)) {
    arc_walk(s, fd, path, nullptr);
    return 0;
  }
  // A walk meets the files write-back made, or one it rewrote, under another name: each is
  // rewritten once.
  if (in.walk_name && write_back_passes_over(fd, path)) {
    host::close(fd);
    return 0;
  }
  const LineSink& sink = line_sink;
  if (sink.file_start) sink.file_start(path, no_line(s));
  LineNo count = 0;
  bool pass_limit = false;
  // The file is closed, and its write-back finished or abandoned, before any trap goes on.
  TRAP_CLEANUP(
      [&] {
        host::FileInfo info;
        if (!host::file_info(fd, info)) TRAP(err_read, host::terminal_safe(path, host::kErr).c_str());
        // A pipe or device has no size of its own: read to its end, as standard input.
        in.size = !info.regular ? kUnknownSize : info.size > 0 ? static_cast<uint64_t>(info.size) : 0;
        if (!search_in_pieces(s, &count)) count = search_lines_holding_limit(s, &pass_limit);
      },
      [&](bool trapped) {
        s.reader.close();
        host::close(fd);
        if (sink.file_finish)
          sink.file_finish(path, no_line(s), trapped ? in.lines_in_file : count,
                           trapped || in.loop_trapped);
      });
  if (settings.fExecute && count != 0) xecute(path, in.first_match_line);
  if (pass_limit) TRAP(err_pass_limit);
  return 0;
}

LineNo search_lines_holding_limit(Search& s, bool* pass_limit) {
  const Input& in = s.input;
  LineNo count = 0;
  *pass_limit = false;
  TRAP_REGION([&] { count = search_lines(s); },
              [&](TrapId id) {
                if (id != err_pass_limit) return;
                trap_clear();
                *pass_limit = true;
                count = in.lines_in_file;
              });
  return count;
}

LineNo search_lines(Search& s) {
  Input& in = s.input;
  in.loop_trapped = false;
  TRAP_REGION([&s] { line_loop(s); }, [&s](TrapId id) { loop_trap(s, id); });
  // The input's lines go out before its result line, its command and the next input, so that
  // a write that fails ends the run before any of them.
  host::flush_out();
  report_file(s, in.lines_in_file);
  return in.lines_in_file;
}

bool line_matches(Matcher& m, const char* line, unsigned len) {
  m.prepare(m, line, len);
  bool result = true;
  for (patnode* n = and_list; n != nullptr; n = n->next) {
    result = (m.match(m, n) != 0) != ((n->flags & PF_NOT) != 0);
    if (!result) break;
  }
  if (result) {
    for (patnode* n = or_list; n != nullptr; n = n->next) {
      result = (m.match(m, n) != 0) != ((n->flags & PF_NOT) != 0);
      if (result) break;
    }
  }
  if (settings.fInvert) result = !result;
  return result;
}

void report_file(Search& s, LineNo count) {
  const Input& in = s.input;
  // With -l- what a script asks is whether a name was listed.
  if (count != 0 ? !settings.fNamesNoMatch || settings.fNamesOnly : settings.fNamesNoMatch)
    con_note_found();
  if (count != 0) {
    s.counters.files_matched++;
    if (!settings.fSilent) {
      put_display_name(in, host::kErr);
      con_puts(" : ");
      if (!settings.fNamesOnly) {
        char buf[80];
        std::snprintf(buf, sizeof buf, "%lu行検索、%lu行%s",
                      static_cast<unsigned long>(in.line_no - settings.ulFirstLine),
                      static_cast<unsigned long>(count), settings.fAtLeast ? "以上" : "");
        con_puts(buf);
      }
      con_puts("ﾏｯﾁしました｡\r\n\n");
      if (line_sink.result_note) line_sink.result_note(no_line(s));
    }
    if (settings.fNamesOnly) put_display_name(in, host::kOut);
  } else if (settings.fNamesNoMatch) {
    put_display_name(in, host::kOut);
  }
  if (settings.fCount) {
    char buf[24];
    int n = std::snprintf(buf, sizeof buf, "%ld\n", static_cast<long>(count));
    host::write_text_outside(buf, static_cast<size_t>(n), "putline");
    if (run_state.tee) err_printf("%s", buf);
  }
}

void put_display_name(const Input& in, host::Stream s) { put_display_name(in.arc_name, in.name, s); }

void put_display_name(const char* arc_name, const char* member, host::Stream s) {
  std::string name;
  if (arc_name[0] != '\0') {
    name = arc_name;
    name += '/';
  }
  name += member;
  // Names come from the file system and archives: no control bytes reach a terminal.
  if (s == host::kErr) {
    std::string text = host::terminal_safe(name, host::kErr);
    host::con_write_name(text.data(), text.size());
    con_puts("\n");
    return;
  }
  // Names of -l and -l- are output like found lines: a destination that refuses them ends the run.
  std::string text = host::terminal_safe(name, s);
  if (settings.fNullNames) {
    // For xargs -0: any byte but NUL may be in a name, and the program reading it opens it.
    host::write_name(s, text.data(), text.size(), "putline", true);
    host::write_raw(s, "", 1, "putline");
  } else {
    host::write_name(s, text.data(), text.size(), "putline");
    host::write_text(s, "\n", 1, "putline");
  }
  if (run_state.tee) {
    std::string tee = host::terminal_safe(name, host::kErr) + "\n\r";
    con_puts(tee.c_str());
  }
}
