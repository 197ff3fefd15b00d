#include "run/parallel.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <vector>

#include "host/host.h"
#include "input/input.h"
#include "output/context.h"
#include "output/sink.h"
#include "pattern/prefilter.h"
#include "replace/state.h"
#include "run/arcsearch.h"
#include "run/command.h"
#include "run/filespec.h"
#include "run/search.h"
#include "support/console.h"
#include "support/settings.h"
#include "support/trap.h"
#include "writeback/writeback.h"

namespace {

// What a worker's job changed that the run keeps: written into the parent in input order.
struct Tail {
  uint16_t files_searched = 0;
  uint16_t files_matched = 0;
  LineNo lines_matched = 0;
  uint8_t found = 0, failed = 0, run_error = 0, output_kept = 0;
  uint8_t command = 0;      // the file matched: its -x command is the parent's to run
  LineNo first_match = 0;   // for the command's "#"
  LineNo pass_matches = 0;  // a walked file's matches as the per-pass limit counts them
  uint8_t redo = 0;         // the job met a step that is the parent's: it does the job over
  uint8_t spec = 0;         // the job was a specification (named after the tail when redone)
  uint32_t text_len = 0;  // the name after the tail; then what write-back tells of the job
};

// -x: the command of a matching file runs in the parent, in input order, after the file's
// output and before the next file's; its question is asked there too.
bool commands_in_parent = false;

// In a worker: the counts before the job it serves now (one job at a time), and whether it met
// a step that is the parent's to take.
SearchCounters before_job;
bool job_redo = false;

// Questions, and files written back, are the parent's in input order: a job that meets one is
// done over there.
bool redo_in_parent = false;
bool writes_back = false;
// Before a job's kind: the run goes on without questions now (a C answer).
constexpr char kAnswered = 'c';
std::string answered() {
  return redo_in_parent && run_state.no_confirm ? std::string(1, kAnswered) : std::string();
}

// The per-pass limit: a walked file is searched in a worker as if its pass began with it. The
// parent counts the pass in input order; the file that reaches the limit is searched again
// here, where the pass's count is known, and what the workers did after it is dropped.
bool pass_limited = false;
std::string pass_file;  // the walked file that reaches the limit, "" while none has

// A walked file as a job names it: its path, then a NUL and its native path when it has one
// of its own (host::WalkedAs). Leaves the path; yields the native path, or "".
std::string split_walked(std::string& path) {
  size_t nul = path.find('\0');
  if (nul == std::string::npos) return {};
  std::string native = path.substr(nul + 1);
  path.resize(nul);
  return native;
}

std::string tail_text(const Search& s, const std::string* walked = nullptr,
                      const std::string* spec = nullptr) {
  const SearchCounters& c = s.counters;
  Tail t;
  t.files_searched = static_cast<uint16_t>(c.files_searched - before_job.files_searched);
  t.files_matched = static_cast<uint16_t>(c.files_matched - before_job.files_matched);
  t.lines_matched = c.lines_matched - before_job.lines_matched;
  t.found = con_found();
  t.failed = trap_failed();
  t.run_error = trap_run_error();
  t.output_kept = host::output_kept();
  std::string text;
  t.redo = job_redo;
  if (spec) {
    t.spec = 1;
    if (redo_in_parent) text = *spec;
  }
  if (walked) {
    text = *walked;
    t.pass_matches = c.pass_matches;
    if (commands_in_parent && t.files_matched != 0) {
      t.command = 1;
      t.first_match = s.input.first_match_line;
    }
  }
  const std::string record = writes_back ? write_back_job_record() : std::string();
  t.text_len = static_cast<uint32_t>(text.size());
  return std::string(reinterpret_cast<const char*>(&t), sizeof t) + text + record;
}

// The name a tail carries, and what write-back tells of the job.
std::string text_of(const Tail& t, const std::string& tail) { return tail.substr(sizeof t, t.text_len); }
std::string record_of(const Tail& t, const std::string& tail) {
  return tail.size() > sizeof t + t.text_len ? tail.substr(sizeof t + t.text_len) : std::string();
}

Tail tail_of(const std::string& s) {
  Tail t;
  if (s.size() >= sizeof t) std::memcpy(&t, s.data(), sizeof t);
  return t;
}

// This process is a worker: one role per process.
bool in_worker = false;

void child_init(Search& s) {
  in_worker = true;
  // A trap that leaves a job ends the run, as it would past the walk's regions: the walk's
  // frames above belong to the parent.
  trap_chain = nullptr;
  trap_set_exit([&s](int status) { host::worker_end(status, tail_text(s)); });
  // Commands are run by the parent.
  settings.fExecute = 0;
  run_state.asks_elsewhere = true;
  if (writes_back) write_back_in_worker();
}

// A step that is the parent's to take ends the job: it is done over there.
void note_elsewhere(TrapId id) {
  if (id != err_elsewhere) return;
  trap_clear();
  job_redo = true;
}

// A file the walk listed, searched as search_file would with the walk's name.
void search_walked(Search& s, const std::string& path, const std::string& native) {
  Input& in = s.input;
  in.walk_name = true;
  int rc = 0;
  s.counters.pass_matches = 0;
  // A file that reaches the limit by itself is the parent's to search again.
  TRAP_REGION(
      [&] {
        host::WalkedAs as(path, native);
        rc = search_file(s, path.c_str());
      },
      [](TrapId id) {
        if (id == err_pass_limit) trap_clear();
        note_elsewhere(id);
      });
  in.walk_name = false;
  // A file listed a moment ago may be gone or unreadable by now: it is reported and the
  // walk goes on, as an ordinary condition of a shared file system.
  if (rc != 0) msg_printf(err_open, host::terminal_safe(path, host::kErr).c_str());
}

std::string serve(Search& s, const std::string& job_in) {
  before_job = s.counters;
  job_redo = false;
  if (writes_back) write_back_job_start();
  // The parent's questions were answered to go on without them: so do the workers, from here.
  const bool answered_now = job_in[0] == kAnswered;
  if (answered_now) run_state.no_confirm = true;
  const std::string job = answered_now ? job_in.substr(1) : job_in;
  const char kind = job[0];
  std::string path = job.substr(1);
  if (kind == 'F') {
    // The parent searches it again in the job's own form.
    const std::string walked = path;
    const std::string native = split_walked(path);
    search_walked(s, path, native);
    return tail_text(s, &walked);
  }
  if (kind == 'G') {
    // Files of one directory: each path, then its native path, each after a NUL.
    for (size_t at = 1; at < job.size();) {
      size_t nul = job.find('\0', at);
      if (nul == std::string::npos) break;
      size_t end = job.find('\0', nul + 1);
      if (end == std::string::npos) end = job.size();
      search_walked(s, job.substr(at, nul - at), job.substr(nul + 1, end - nul - 1));
      at = end + 1;
    }
    return tail_text(s);
  }
  TRAP_REGION([&] { grepfile(s, path.c_str(), 0); }, note_elsewhere);
  return tail_text(s, nullptr, &path);
}

// A walked file (in a job's form) searched in this process, as the walk would search it.
void search_walked_here(Search& s, std::string path) {
  const std::string native = split_walked(path);
  host::WalkedAs as(path, native);
  Input& in = s.input;
  in.walk_name = true;
  int r = search_file(s, path.c_str());
  in.walk_name = false;
  if (r != 0) msg_printf(err_open, host::terminal_safe(path, host::kErr).c_str());
}

// Set while this process does a job over: all of it here, none of it handed out again (the
// jobs after it are in the workers' hands already).
bool redoing = false;

// The job done over in this process: the walked file, or the name given whole (grepfile).
void redo(Search& s, const Tail& t, const std::string& path) {
  struct Here {
    Here() { redoing = true; }
    ~Here() { redoing = false; }
  } here;
  if (t.spec)
    grepfile(s, path.c_str(), 0);
  else
    search_walked_here(s, path);
}

bool accept(Search& s, const std::string& tail) {
  Tail t = tail_of(tail);
  // A specification is a pass of its own.
  if (t.text_len == 0 || t.spec) return true;
  LineNo& pass = s.counters.pass_matches;
  if (pass + t.pass_matches < settings.iMaxPerPass) {
    pass += t.pass_matches;
    return true;
  }
  pass_file = text_of(t, tail);
  // Searched again here: what its worker wrote back goes.
  if (writes_back) write_back_drop_planned();
  return false;
}

void done(Search& s, const std::string& tail, int status) {
  Tail t = tail_of(tail);
  if (status == host::kRedo) {
    redo(s, t, text_of(t, tail));
    return;
  }
  SearchCounters& c = s.counters;
  c.files_searched = static_cast<uint16_t>(c.files_searched + t.files_searched);
  c.files_matched = static_cast<uint16_t>(c.files_matched + t.files_matched);
  c.lines_matched += t.lines_matched;
  if (t.found) con_note_found();
  if (t.run_error) trap_note_run_error();
  if (t.failed) trap_note_failure();
  if (t.output_kept) host::keep_output();
  if (status != -1) con_exit(status);
  if (t.command) {
    s.input.first_match_line = t.first_match;
    std::string path = text_of(t, tail);
    const std::string native = split_walked(path);
    host::WalkedAs as(path, native);
    xecute(path.c_str(), t.first_match);
  }
}

// Without the per-pass limit or commands, which need each file's own answer, the files of a
// directory go to the workers a group at a time: one job, one answer, for several files.
bool grouped = false;
constexpr size_t kGroupFiles = 16;
std::string group = "G";  // each file's path, then its native path, each after a NUL
size_t group_files = 0;

void send_group() {
  if (group_files == 0) return;
  host::workers_submit(group, group_files);
  group.assign(1, 'G');
  group_files = 0;
}

int decided = -1;  // -1 not yet, 0 in this process, 1 workers

// The workers search through copies of s (each its own process); the parent takes their
// results into s.
bool start_workers(Search& s) {
  host::WorkerCalls calls{
      .child_init = [&s] { child_init(s); },
      .serve = [&s](const std::string& job) { return serve(s, job); },
      .done = [&s](const std::string& tail, int status) { done(s, tail, status); },
      .accept = nullptr,
      .redo = nullptr,
      .writing = nullptr,
  };
  if (pass_limited) calls.accept = [&s](const std::string& tail) { return accept(s, tail); };
  if (writes_back)
    calls.writing = [](const std::function<void()>& write) {
      TRAP_CLEANUP(write, [](bool trapped) {
        if (trapped) write_back_replay_failed();
      });
    };
  if (redo_in_parent)
    calls.redo = [](const std::string& tail) {
      const Tail t = tail_of(tail);
      return write_back_redo_due(record_of(t, tail), t.redo != 0);
    };
  return host::workers_start(worker_count(), calls);
}

}  // namespace

unsigned worker_count() {
  if (settings.iWorkers != 0) return settings.iWorkers;
  return host::processors();
}

bool parallel_walk(Search& s) {
  if (redoing) return false;
  if (decided >= 0) return decided == 1 && (host::workers_running() || start_workers(s));
  decided = 0;
  if (worker_count() < 2) return false;
  // Questions of -o, and files rewritten, are the parent's in input order: the workers search
  // (and rewrite) the files, the parent asks and commits, or does a file over.
  writes_back = settings.fReplace && rpl_specs.write_back;
  redo_in_parent = settings.fReplace && (!run_state.no_confirm || writes_back);
  pass_limited = settings.iMaxPerPass != 0;
  // The fault points count one process's calls.
  if (writes_back && host::fault_points()) return false;
  if (writes_back) write_back_in_parent();
  commands_in_parent = settings.fExecute != 0;
  grouped = !commands_in_parent && !pass_limited && !redo_in_parent;
  if (!start_workers(s)) return false;
  decided = 1;
  // A walk that makes no files reads a directory once for its files, archives and
  // subdirectories; with no command between the files either, the workers read the next
  // directories meanwhile.
  host::keep_listings(!settings.fExtract && !writes_back, !commands_in_parent && !writes_back);
  return true;
}

bool submit_walk_file(const std::string& path, const std::string& native) {
  if (!pass_file.empty()) return false;
  if (grouped && host::workers_running()) {
    group += path;
    group += '\0';
    group += native;
    group += '\0';
    if (++group_files == kGroupFiles) send_group();
    return true;
  }
  host::workers_submit(answered() + (native.empty() ? "F" + path : "F" + path + '\0' + native));
  return pass_file.empty();
}

void end_walked_pass(Search& s) {
  send_group();
  if (!pass_limited) return;
  host::workers_drain();
  if (pass_file.empty()) return;
  std::string path;
  path.swap(pass_file);
  search_walked_here(s, path);
}

void before_own_input() {
  if (redo_in_parent && !redoing && !in_worker) host::workers_before_own();
}

void submit_spec(const char* spec) { host::workers_submit(answered() + "S" + spec); }

void parallel_finish() {
  send_group();
  host::workers_stop();
  host::keep_listings(false);
}

namespace {

// What a worker's piece of the file yields: its lines, its matching lines and how it ended.
struct PieceTail {
  LineNo lines = 0;     // lines read
  LineNo matched = 0;   // matching lines (the file's count)
  LineNo counted = 0;   // the run's matching lines
  uint8_t trapped = 0, failed = 0, run_error = 0;
  // Where the piece stopped before a line that tells the file's encoding, still open at its
  // start (Reader::kNotUndecided: it did not).
  uint64_t resume_at = Reader::kNotUndecided;
  // -k: the blocks before the piece as it took them to stand, and the end of its last block.
  int64_t entry = 0;
  LineNo last_printed = 0;
};

// One file searched in pieces: what the parent gathers of them, and in a worker its piece.
struct Pieces {
  bool end = false;       // a piece ended the file's search: the later ones are dropped
  bool matched = false;   // a piece written so far had a match
  LineNo lines = 0;
  bool trapped = false;
  uint64_t rest_from = Reader::kNotUndecided;  // where the parent reads on after the pieces
  std::vector<LineNo> feeds;  // the line feeds of each piece, as the workers count them
  // In a worker: the counts before its piece, and the piece's first line.
  SearchCounters before;
  LineNo first = 1;
  int64_t entry = 0;
  // -k: each piece's first line and byte; the pieces accepted so far, the end of the last
  // block they printed; the piece whose blocks before stood otherwise than it took them to,
  // and how they stood (that piece and the rest are read here).
  std::vector<LineNo> firsts;
  std::vector<uint64_t> starts;
  size_t taken = 0;
  LineNo last_printed = 0;
  size_t redo = SIZE_MAX;
  int64_t redo_entry = 0;
};

// -k: how the blocks before a piece whose first line is first stand, from the end of the last
// one: the lines before it that are free for before-context count only up to -k's reach.
int64_t entry_of(LineNo last_printed, LineNo first) {
  const int64_t e = static_cast<int64_t>(last_printed) - static_cast<int64_t>(first);
  return std::max<int64_t>(e, -static_cast<int64_t>(settings.iBefore) - 1);
}

std::string piece_tail_text(const Search& s, const Pieces& p) {
  PieceTail t;
  t.lines = s.input.line_no - p.first;
  t.matched = s.input.lines_in_file;
  t.counted = s.counters.lines_matched - p.before.lines_matched;
  t.trapped = s.input.loop_trapped;
  t.failed = trap_failed();
  t.run_error = trap_run_error();
  t.resume_at = s.reader.undecided_at();
  t.entry = p.entry;
  if (settings.fContext) t.last_printed = context_last_printed(s.printer);
  return std::string(reinterpret_cast<const char*>(&t), sizeof t);
}

PieceTail piece_tail_of(const std::string& s) {
  PieceTail t;
  if (s.size() >= sizeof t) std::memcpy(&t, s.data(), sizeof t);
  return t;
}

void piece_child_init(Search& s, const Pieces& p) {
  in_worker = true;
  trap_chain = nullptr;
  trap_set_exit([&s, &p](int status) { host::worker_end(status, piece_tail_text(s, p)); });
}

// The first byte of the line `lines` lines before the line that starts at byte at (which
// follows a line feed), 0 when the file starts sooner; UINT64_MAX when it cannot be read.
uint64_t line_start_before(int fd, uint64_t at, unsigned lines) {
  if (lines == 0) return at;
  char buf[16384];
  unsigned feeds = 0;
  uint64_t to = at;
  while (to > 0) {
    const uint64_t from = to > sizeof buf ? to - sizeof buf : 0;
    const size_t want = static_cast<size_t>(to - from);
    if (host::read_at(fd, buf, want, static_cast<long long>(from)) != static_cast<long>(want))
      return UINT64_MAX;
    for (size_t i = want; i-- > 0;)
      if (buf[i] == '\n' && ++feeds == lines + 1) return from + i + 1;
    to = from;
  }
  return 0;
}

// The byte after the `lines`-th line feed from byte from on, size when the file ends sooner;
// UINT64_MAX when it cannot be read.
uint64_t line_feeds_after(int fd, uint64_t from, unsigned lines, uint64_t size) {
  char buf[16384];
  unsigned feeds = 0;
  while (feeds < lines && from < size) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof buf, size - from));
    const long got = host::read_at(fd, buf, want, static_cast<long long>(from));
    if (got <= 0) return UINT64_MAX;
    for (long i = 0; i < got; i++)
      if (buf[i] == '\n' && ++feeds == lines) return from + static_cast<uint64_t>(i) + 1;
    from += static_cast<uint64_t>(got);
  }
  return feeds < lines ? size : from;
}

// -k: how the blocks before the piece that starts at byte from (line first) stand, told from
// the lines just before it; guess when they do not tell. After a run of iBefore + iAfter lines
// that do not match, no block reaches its end nor any line after it, whatever came before.
int64_t look_back(Search& s, uint64_t from, LineNo first, int64_t guess, TextCode code, unsigned bom) {
  const unsigned reach = settings.iBefore + settings.iAfter;
  const unsigned lines = std::min<unsigned>(4 * reach + 64, 4096);
  if (first <= 1 || reach == 0) return guess;
  const uint64_t at = line_start_before(s.input.fd, from, std::min<LineNo>(lines, first - 1) - 1);
  if (at == UINT64_MAX) return guess;
  std::vector<bool> hits;
  bool whole = false;
  Reader& r = s.reader;
  r.fd = s.input.fd;
  TRAP_REGION(
      [&] {
        if (!r.start_piece(s.input.size, at, from - at, code, bom)) return;
        while (r.qfgets() != nullptr) hits.push_back(line_matches(s.matcher, r.cur_line, r.cur_len));
        whole = true;
      },
      [](TrapId) { trap_clear(); });
  if (!whole || hits.empty()) return guess;
  const int64_t n = static_cast<int64_t>(hits.size());
  // The last line the blocks before printed, counted from the first line looked at.
  int64_t printed = 0;
  int64_t sync = -1;
  if (static_cast<LineNo>(n) == first - 1) {
    sync = 0;  // the file's start: nothing printed
    printed = -1;
  }
  for (int64_t i = 0, run = 0; i < n; i++) {
    run = hits[static_cast<size_t>(i)] ? 0 : run + 1;
    if (run >= reach) {
      sync = i + 1;
      printed = sync - settings.iBefore - 1;
    }
  }
  if (sync < 0) return guess;
  for (int64_t i = sync; i < n; i++)
    if (i > printed && hits[static_cast<size_t>(i)]) printed = i + settings.iAfter;
  return std::max<int64_t>(printed - n, -static_cast<int64_t>(settings.iBefore) - 1);
}

// -k: what a piece of len bytes from byte from, whose blocks before stand as entry tells,
// reads besides its own lines; last: its last line (0: it ends the file).
PieceContext context_of(const Search& s, uint64_t from, uint64_t len, int64_t entry, LineNo last) {
  PieceContext k;
  k.entry = entry;
  k.pre = entry < 0 ? static_cast<unsigned>(std::min<int64_t>(settings.iBefore, -entry - 1)) : 0;
  k.read_from = line_start_before(s.input.fd, from, k.pre);
  k.read_to = last == 0 ? s.input.size : line_feeds_after(s.input.fd, from + len, settings.iAfter, s.input.size);
  k.last = last == 0 ? UINT64_MAX : last;
  if (k.read_from == UINT64_MAX || k.read_to == UINT64_MAX)
    TRAP_FATAL(err_read, host::terminal_safe(s.input.name, host::kErr).c_str());
  return k;
}

std::string serve_piece(Search& s, Pieces& p, const std::string& job) {
  unsigned long long from = 0, len = 0, first = 1, last = 0;
  unsigned code = 0, bom = 0;
  long long entry = -1;
  std::sscanf(job.c_str() + 1, "%llu %llu %llu %u %u %lld %llu", &from, &len, &first, &code, &bom,
              &entry, &last);
  if (job[0] == 'C') {
    s.reader.fd = s.input.fd;
    s.reader.read_fn = plain_read;
    s.reader.start(s.input.size, true);
    const char* bytes = s.reader.mapped_bytes();
    if (bytes == nullptr) TRAP_FATAL(err_read, host::terminal_safe(s.input.name, host::kErr).c_str());
    const LineNo n = count_line_feeds(bytes + from, bytes + from + len);
    return "C" + std::string(reinterpret_cast<const char*>(&n), sizeof n);
  }
  p.before = s.counters;
  p.first = first;
  if (settings.fContext && first > 1)
    entry = look_back(s, from, first, entry, static_cast<TextCode>(code), bom);
  p.entry = entry;
  if (!settings.fContext) {
    search_piece(s, from, len, first, static_cast<TextCode>(code), bom);
    return piece_tail_text(s, p);
  }
  const PieceContext k = context_of(s, from, len, entry, last);
  search_piece(s, from, len, first, static_cast<TextCode>(code), bom, &k);
  return piece_tail_text(s, p);
}

bool is_count(const std::string& tail) { return tail.size() == 1 + sizeof(LineNo) && tail[0] == 'C'; }

bool accept_piece(Pieces& p, const std::string& tail) {
  if (is_count(tail)) return true;
  if (p.end) return false;
  PieceTail t = piece_tail_of(tail);
  if (settings.fContext) {
    // The blocks before stand otherwise than the piece took them to: it and the rest are
    // read again, here.
    const int64_t e = p.taken == 0 ? -1 : entry_of(p.last_printed, p.firsts[p.taken]);
    if (e != t.entry) {
      p.redo = p.taken;
      p.redo_entry = e;
      p.end = true;
      return false;
    }
  }
  if (t.matched != 0 && !p.matched) {
    p.matched = true;
    // The blank line before the file's first found line, on the console.
    if (!settings.fSilent) con_putc('\n');
  }
  return true;
}

void piece_done(Search& s, Pieces& p, const std::string& tail, int status) {
  if (is_count(tail)) {
    LineNo n = 0;
    std::memcpy(&n, tail.data() + 1, sizeof n);
    p.feeds.push_back(n);
    return;
  }
  PieceTail t = piece_tail_of(tail);
  p.taken++;
  p.last_printed = t.last_printed;
  p.lines += t.lines;
  s.input.lines_in_file += t.matched;
  s.counters.lines_matched += t.counted;
  if (t.failed) trap_note_failure();
  if (t.run_error) trap_note_run_error();
  if (t.trapped) {
    p.trapped = true;
    p.end = true;
  }
  // -l: the file's first match is all its result needs.
  if (settings.fNamesOnly && t.matched != 0) p.end = true;
  // The lines from there on are read in order, in their encoding as told there.
  if (t.resume_at != Reader::kNotUndecided && !p.end) {
    p.rest_from = t.resume_at;
    p.end = true;
  }
  if (status != -1) con_exit(status);
}

// Options under which a line's result, and what is written for it, depend on that line alone.
bool pieces_fit(const Input& in) {
  // A walk's worker that meets a large file searches it in pieces with workers of its own;
  // a piece's worker never reaches here.
  if (host::workers_running() || worker_count() < 2) return false;
  if (in.size == kUnknownSize || in.size < host::piece_size() || in.size >= UINT32_MAX)
    return false;
  if (in.arc_name[0] != '\0' || settings.fGuess || settings.fHead ||
      settings.fTail || settings.fHeader || settings.fReplace || settings.fExecute ||
      settings.fExtract || settings.fNamesNoMatch || settings.iMaxPerFile != 0 ||
      settings.iMaxPerPass != 0 || settings.ulFirstLine != 1 || settings.ulLastLine != kNoLastLine)
    return false;
  const LineSink& k = line_sink;
  return k.refused == nullptr && k.refused_block == nullptr && k.result_note == nullptr &&
         k.file_start == nullptr && k.file_finish == nullptr;
}

// The offset of the first line feed at or after from, size when there is none before size,
// UINT64_MAX when the file cannot be read.
uint64_t line_feed_after(int fd, uint64_t from, uint64_t size) {
  char buf[16384];
  while (from < size) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof buf, size - from));
    const long got = host::read_at(fd, buf, want, static_cast<long long>(from));
    if (got <= 0) return UINT64_MAX;
    if (const void* lf = std::memchr(buf, '\n', static_cast<size_t>(got)))
      return from + static_cast<uint64_t>(static_cast<const char*>(lf) - buf);
    from += static_cast<uint64_t>(got);
  }
  return size;
}

}  // namespace

bool search_in_pieces(Search& s, LineNo* count) {
  Input& in = s.input;
  if (!pieces_fit(in)) return false;
  // Eight pieces a worker, none of them tiny: a worker whose output waits for an earlier
  // piece's stops once it holds its share, and a small piece's output is soon written.
  const uint64_t step = std::min<uint64_t>(
      host::piece_size(), std::max<uint64_t>(host::piece_size() / 64, in.size / (8 * worker_count()) + 1));
  // The workers are made before this process maps the file: a mapping has a thread, and a
  // process with threads is not to fork.
  // Workers are forked inside workers_start and never return from it: p outlives them.
  Pieces p;
  const host::WorkerCalls calls{
      .child_init = [&s, &p] { piece_child_init(s, p); },
      .serve = [&s, &p](const std::string& job) { return serve_piece(s, p, job); },
      .done = [&s, &p](const std::string& tail, int status) { piece_done(s, p, tail, status); },
      .accept = [&p](const std::string& tail) { return accept_piece(p, tail); },
      .redo = nullptr,
      .writing = nullptr,
  };
  const uint64_t pieces = in.size / step + 1;
  // A walk's worker cuts a file when no other worker of its pool is cutting one.
  if (!host::workers_nest(true)) return false;
  struct Nest {
    ~Nest() { host::workers_nest(false); }
  } nest;
  if (!host::workers_start(static_cast<unsigned>(std::min<uint64_t>(worker_count(), pieces)), calls))
    return false;
  Reader& r = s.reader;
  r.fd = in.fd;
  r.start(in.size, true);
  const bool mapped = r.mapped_bytes() != nullptr;
  const TextCode code = r.code();
  const unsigned bom = r.told_bom();
  // Pieces end after a line feed: a line feed is never the second byte of a Shift-JIS pair,
  // nor part of a UTF-8 or EUC-JP character. ISO-2022-JP's shifts reach across lines, and
  // UTF-16's line feeds are two bytes.
  const bool cut_at_feeds = reads_as_is(code) || code == TextCode::utf8 || code == TextCode::eucjp;
  // The line ends are read rather than looked for in the mapping: a page of a mapping that
  // is touched can bring the whole large folio it is part of into this process.
  r.close();
  std::vector<uint64_t> ends;
  if (mapped && cut_at_feeds) {
    for (uint64_t at = 0; at < in.size;) {
      uint64_t end = in.size;
      if (in.size - at > step) {
        // A file that cannot be read so is read as it would be by one worker, which reports it.
        const uint64_t found = line_feed_after(in.fd, at + step - 1, in.size);
        if (found == UINT64_MAX) {
          ends.clear();
          break;
        }
        if (found < in.size) end = found + 1;
      }
      ends.push_back(end);
      at = end;
    }
  }
  if (ends.size() < 2) {
    host::workers_stop();
    return false;
  }
  in.loop_trapped = false;
  in.lines_in_file = 0;
  s.counters.files_searched++;
  if (!settings.fSilent) {
    put_display_name(in, host::kErr);
    con_putc('\r');
  }
  // Line numbers need the line feeds of the pieces before: the workers count them first.
  if (settings.fPrefix || settings.fContext) {
    uint64_t from = 0;
    for (uint64_t end : ends) {
      char job[80];
      std::snprintf(job, sizeof job, "C%llu %llu", static_cast<unsigned long long>(from),
                    static_cast<unsigned long long>(end - from));
      host::workers_submit(job);
      from = end;
    }
    host::workers_drain();
  }
  LineNo first = 1;
  uint64_t from = 0;
  for (size_t i = 0; i < ends.size(); i++) {
    if (p.end || !host::workers_running()) break;
    const uint64_t end = ends[i];
    const bool more = i + 1 < ends.size();
    // -k: the first piece starts the file; each later one takes the lines before it to be
    // free of blocks, which the parent checks in order.
    const int64_t entry = i == 0 ? -1 : entry_of(0, first);
    const LineNo last = settings.fContext && more && i < p.feeds.size() ? first + p.feeds[i] - 1 : 0;
    p.firsts.push_back(first);
    p.starts.push_back(from);
    char job[128];
    std::snprintf(job, sizeof job, "P%llu %llu %llu %u %u %lld %llu", static_cast<unsigned long long>(from),
                  static_cast<unsigned long long>(end - from), static_cast<unsigned long long>(first),
                  static_cast<unsigned>(code), bom, static_cast<long long>(entry),
                  static_cast<unsigned long long>(last));
    host::workers_submit(job);
    if (i < p.feeds.size()) first += p.feeds[i];
    from = end;
  }
  host::workers_stop();
  r.close();
  in.line_no = 1 + p.lines;
  in.loop_trapped = p.trapped;
  if (p.redo != SIZE_MAX) {
    // The blocks before a piece stood otherwise than it took them to: from there on the
    // file is read here, in order.
    const uint64_t at = p.starts[p.redo];
    const PieceContext k = context_of(s, at, in.size - at, p.redo_entry, 0);
    search_context_rest(s, k, p.firsts[p.redo], code, bom, p.matched);
  } else if (p.rest_from != Reader::kNotUndecided) {
    // A file ASCII at first and not further on: the rest as one worker reads it.
    search_rest(s, p.rest_from, in.line_no, p.matched);
  }
  host::flush_out();
  report_file(s, in.lines_in_file);
  *count = in.lines_in_file;
  return true;
}
