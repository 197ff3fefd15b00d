// The output stream (buffered, standard output or the output file) and the standard-error
// stream, both text mode; raw writes to either; process exit.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/host.h"
#include "host/internal.h"

namespace host {
namespace {

constexpr size_t kOutBufSize = 64 * 1024;

struct Dest {
  int fd = 1;
  int (*open_later)(void*) = nullptr;  // makes fd (-1 until then) when the first bytes go out
  bool (*pass_over)(void*, const char*, size_t) = nullptr;  // takes bytes that need no fd yet
  void* ctx = nullptr;  // the caller's record of the file, given to both
  bool own = false;      // opened here (the output file), closed at exit
  bool text = true;      // line feeds become CR LF
  bool convert = false;  // a terminal under a UTF-8 codeset
  bool tty = false;      // a terminal
  bool failed = false;
  int error = 0;         // errno of the failure
  char prev = 0;         // last byte written, for the CR LF rule
  // The output file named by ">": kept as it is until its first byte is written (or the run
  // ends), so that a run that finds it among its inputs leaves it whole.
  bool empty_first = false;
  bool regular = false;  // a regular file, identified by dev and ino
  dev_t dev = 0;
  ino_t ino = 0;
};

// The process's standard output and its one buffer, shared by every writer so that their
// bytes keep their order.
char out_buf[kOutBufSize];
size_t out_len = 0;
const char* out_writer = nullptr;  // the writer of the first checked bytes in out_buf
Dest out;
std::vector<Dest> redirected;  // destinations put aside by redirect_output
void (*write_failure)(const char* writer) = nullptr;
bool kept = false;  // the output file is an input: it is never emptied

// Standard error, one per process: its last byte (for the CR LF rule) and its conversion.
char err_prev = 0;
bool err_convert = false;

// --utf8: the output stream's own destination (never a work file put in its place) gets
// UTF-8 with LF line ends, converted as bytes are written, so names can go in as they are.
bool utf8_mode = false;
detail::TermConverter utf8_conv;  // holds back a CR or a lead byte at the end of a write

bool utf8_now() { return utf8_mode && redirected.empty(); }
}  // namespace
void flush_now();
namespace {

// The same for standard error under a UTF-8 codeset (the console's bytes too, when the console
// is standard error), so that 2>err.log reads as the screen did.
bool err_utf8 = false;
bool err_cr = false;

// Appends p without the CR of each CR LF pair; a CR at the end is held in cr until the next
// bytes show whether a LF follows.
void lf_form(std::string& t, const char* p, size_t n, bool& cr) {
  if (cr && n > 0) {
    if (p[0] != '\n') t += '\r';
    cr = false;
  }
  const char* end = p + n;
  while (p < end) {
    const char* r = static_cast<const char*>(std::memchr(p, '\r', static_cast<size_t>(end - p)));
    if (!r) {
      t.append(p, static_cast<size_t>(end - p));
      return;
    }
    t.append(p, static_cast<size_t>(r - p));
    if (r + 1 == end) {
      cr = true;
    } else if (r[1] != '\n') {
      t += '\r';
    }
    p = r + 1;
  }
}

// As an interrupt would: the files write-back finished go in place, and none of its work
// files is left.
[[noreturn]] void die_of_sigpipe() {
  detail::term_finish();
  detail::end_by_signal(SIGPIPE);
}

// Writes out n bytes of kOut's present destination; `writer` names the first checked ones.
bool empty_now(Dest& d) {
  d.empty_first = false;
  return ::ftruncate(d.fd, 0) == 0;
}

void dest_write(Dest& d, const char* p, size_t n, const char* writer) {
  if (d.failed || n == 0) return;
  if (d.fd < 0 && d.pass_over && d.pass_over(d.ctx, p, n)) return;
  if (d.fd < 0 && (!d.open_later || (d.fd = d.open_later(d.ctx)) < 0)) {
    d.failed = true;
    d.error = errno;
    return;
  }
  bool ok = (!d.empty_first || empty_now(d)) &&
            (d.convert ? detail::term_write(d.fd, p, n, true) : detail::write_all(d.fd, p, n));
  if (ok) return;
  int e = errno;
  d.failed = true;
  d.error = e;
  // A work file's failure is write-back's to report (end_redirect).
  if (&d != &out || !redirected.empty()) return;
  if (e == EPIPE) die_of_sigpipe();
  if (writer && write_failure) write_failure(writer);
}

void out_raw_slow(const char* p, size_t n, const char* writer) {
  flush_now();
  if (n >= kOutBufSize) {
    dest_write(out, p, n, writer);
  } else {
    std::memcpy(out_buf, p, n);
    out_len = n;
    out_writer = writer;
  }
  if (n) out.prev = p[n - 1];
}

inline void out_raw(const char* p, size_t n, const char* writer = nullptr) {
  if (n <= kOutBufSize - out_len) {
    std::memcpy(out_buf + out_len, p, n);
    out_len += n;
    if (n) out.prev = p[n - 1];
    if (!out_writer) out_writer = writer;
    return;
  }
  out_raw_slow(p, n, writer);
}

// Converted straight into the buffer, in pieces small enough that the worst case fits.
void utf8_put(const char* p, size_t n, const char* writer = nullptr) {
  constexpr size_t kPiece = (kOutBufSize - 8) / 4;
  while (n > 0) {
    const size_t take = n < kPiece ? n : kPiece;
    if (detail::TermConverter::room(take) > kOutBufSize - out_len) flush_now();
    char* from = out_buf + out_len;
    char* to = utf8_conv.feed(p, take, from, true);
    out_len = static_cast<size_t>(to - out_buf);
    if (to != from) out.prev = to[-1];
    if (!out_writer) out_writer = writer;
    p += take;
    n -= take;
  }
}

// What the UTF-8 mode still holds back (a lone CR, a lead byte), written as it is.
void utf8_finish() {
  std::string rest;
  utf8_conv.finish(rest);
  if (!rest.empty()) out_raw(rest.data(), rest.size());
}

// Appends the text-mode form of p to dst; prev is the stream's last byte.
void text_form(std::string& dst, const char* p, size_t n, char& prev) {
  for (size_t i = 0; i < n; i++) {
    if (p[i] == '\n' && prev != '\r') dst += '\r';
    dst += p[i];
    prev = p[i];
  }
}

void err_out(const char* p, size_t n) {
  flush_out();
  if (n == 0) return;
  if (!err_utf8) {
    detail::term_write(2, p, n, err_convert);
    return;
  }
  std::string t;
  t.reserve(n);
  lf_form(t, p, n, err_cr);
  detail::term_write(2, t.data(), t.size(), true);
}

}  // namespace

namespace detail {
void stderr_write(const char* p, size_t n) { err_out(p, n); }
bool stderr_converts() { return err_utf8 || err_convert; }
void release_held_cr() {
  if (!err_cr) return;
  err_cr = false;
  write_all(2, "\r", 1);
}
bool out_fd_converts(int fd) { return host::utf8() && isatty(fd); }
void refresh_terminals() {
  out.convert = !utf8_mode && out_fd_converts(out.fd);
  out.tty = isatty(out.fd) == 1;
  err_convert = out_fd_converts(2);
  refresh_console();
}
}  // namespace detail

// A worker's work file (write-back) is written there and then; everything else is recorded.
void write_raw(Stream s, const char* p, size_t n, const char* writer) {
  if (detail::capture && (s == kErr || redirected.empty())) {
    detail::record('r', s, writer, p, n);
    return;
  }
  detail::before_output();
  if (s == kOut) {
    if (utf8_now()) {
      utf8_put(p, n, writer);
      return;
    }
    out_raw(p, n, writer);
  } else {
    err_out(p, n);
    if (n) err_prev = p[n - 1];
  }
}

void write_text(Stream s, const char* p, size_t n, const char* writer) {
  if (detail::capture && (s == kErr || redirected.empty())) {
    detail::record('t', s, writer, p, n);
    return;
  }
  detail::before_output();
  if (s == kErr) {
    std::string t;
    t.reserve(n + 8);
    text_form(t, p, n, err_prev);
    err_out(t.data(), t.size());
    return;
  }
  if (utf8_now()) {
    utf8_put(p, n, writer);
    return;
  }
  if (!out.text) {
    out_raw(p, n, writer);
    return;
  }
  const char* end = p + n;
  while (p < end) {
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (!lf) {
      out_raw(p, static_cast<size_t>(end - p), writer);
      return;
    }
    if (lf > p) out_raw(p, static_cast<size_t>(lf - p), writer);
    if (out.prev == '\r')
      out_raw("\n", 1, writer);
    else
      out_raw("\r\n", 2, writer);
    p = lf + 1;
  }
}

void set_output_utf8() {
  utf8_mode = true;
  // Converted on the way in: a terminal's own conversion would convert twice.
  (redirected.empty() ? out : redirected.front()).convert = false;
  // Under another codeset the messages stay the program's own bytes, as the terminal shows them.
  if (host::utf8()) err_utf8 = true;
}

void set_output_own() {
  if (utf8_mode && redirected.empty()) utf8_finish();
  flush_out();
  detail::term_finish();
  utf8_mode = false;
  err_utf8 = false;
  Dest& base = redirected.empty() ? out : redirected.front();
  base.convert = detail::out_fd_converts(base.fd);
}

bool output_utf8() { return utf8_mode; }

void write_name(Stream s, const char* p, size_t n, const char* writer, bool as_on_disk) {
  if (detail::capture && (s == kErr || redirected.empty())) {
    detail::record_name('n', s | (as_on_disk ? 2u : 0u), writer, p, n);
    return;
  }
  detail::before_output();
  bool spelled = s == kOut && (utf8_now() || (as_on_disk && host::utf8() && !out.convert));
  if (!spelled) {
    write_text(s, p, n, writer);
    return;
  }
  if (utf8_now()) utf8_finish();
  std::string disk = detail::disk_spelling(std::string(p, n));
  out_raw(disk.data(), disk.size(), writer);
}

bool out_converts() { return utf8_now() || out.convert; }

void write_utf8(const char* p, size_t n, const char* writer) {
  if (detail::capture && redirected.empty()) {
    detail::record('u', 0, writer, p, n);
    return;
  }
  detail::before_output();
  if (utf8_now()) {
    utf8_finish();
    out_raw(p, n, writer);
  } else if (out.convert) {
    // The terminal's conversion works on the buffer as it goes out: these bytes pass it by.
    flush_out();
    if (!out.failed && !detail::write_all(out.fd, p, n)) out.failed = true;
  }
}

// Writes out the buffer, making a destination that waits for its first bytes.
void flush_now() {
  if (out_len == 0) return;
  size_t n = out_len;
  const char* writer = out_writer;
  out_len = 0;
  out_writer = nullptr;
  dest_write(out, out_buf, n, writer);
}

void flush_out() {
  if (detail::capture && redirected.empty()) {
    detail::record('f', 0, nullptr, nullptr, 0);
    return;
  }
  detail::before_output();
  // A work file not made yet waits: its bytes go out (or nowhere) when write-back decides.
  if (out.fd < 0 && out.open_later) return;
  flush_now();
}

void on_write_failure(void (*handler)(const char* writer)) { write_failure = handler; }

bool open_output(const char* name, bool append) {
  detail::before_output();
  flush_out();
  std::string path = native_path(name);
  if (path.empty()) return false;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : 0), 0666);
  if (fd < 0) return false;
  // The output file replaces whatever was the output before (only the outermost one when a
  // work file is the output just now).
  Dest& base = redirected.empty() ? out : redirected.front();
  if (base.own) {
    if (base.empty_first) empty_now(base);
    ::close(base.fd);
  }
  base = Dest{};
  base.fd = fd;
  base.own = true;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    base.regular = true;
    base.dev = st.st_dev;
    base.ino = st.st_ino;
    base.empty_first = !append;
  }
  base.convert = !utf8_mode && detail::out_fd_converts(fd);
  base.tty = isatty(fd) == 1;
  return true;
}

namespace {
// Standard output as the shell left it: a regular file there (">>" onto an input) is the
// output as much as a ">" word's file is. It is the same file for the whole run.
struct StdoutFile {
  bool regular = false;
  dev_t dev = 0;
  ino_t ino = 0;
};

const StdoutFile& stdout_file() {
  static const StdoutFile file = [] {
    StdoutFile f;
    struct stat st;
    if (fstat(1, &st) == 0 && S_ISREG(st.st_mode)) {
      f.regular = true;
      f.dev = st.st_dev;
      f.ino = st.st_ino;
    }
    return f;
  }();
  return file;
}

// The output's destination when it is a regular file; false when it is none.
bool output_file(dev_t& dev, ino_t& ino) {
  const Dest& base = redirected.empty() ? out : redirected.front();
  if (base.own) {
    dev = base.dev, ino = base.ino;
    return base.regular;
  }
  const StdoutFile& f = stdout_file();
  dev = f.dev, ino = f.ino;
  return base.fd == 1 && f.regular;
}
}  // namespace

bool output_is(int fd) {
  dev_t dev;
  ino_t ino;
  struct stat st;
  return output_file(dev, ino) && fd >= 0 && fstat(fd, &st) == 0 && st.st_dev == dev && st.st_ino == ino;
}

bool output_named(const char* dospath) {
  dev_t dev;
  ino_t ino;
  if (!output_file(dev, ino)) return false;
  std::string p = native_path(dospath);
  struct stat st;
  return !p.empty() && ::stat(p.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino;
}

namespace {
// Option files read before the output file was named: the output file must be none of them.
struct ReadEarly {
  std::string name;
  dev_t dev;
  ino_t ino;
};
std::vector<ReadEarly> read_early;
}  // namespace

void note_read_input(int fd, const char* name) {
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
    read_early.push_back({name, st.st_dev, st.st_ino});
}

const char* output_was_read() {
  dev_t dev;
  ino_t ino;
  if (!output_file(dev, ino)) return nullptr;
  for (const ReadEarly& r : read_early)
    if (r.dev == dev && r.ino == ino) return r.name.c_str();
  return nullptr;
}

void keep_output() { kept = true; }
bool output_kept() { return kept; }

void use_stdout() {
  detail::before_output();
  flush_out();
  Dest& base = redirected.empty() ? out : redirected.front();
  if (base.own) {
    if (base.empty_first) empty_now(base);
    ::close(base.fd);
  }
  base = Dest{};
  base.convert = !utf8_mode && detail::out_fd_converts(1);
  base.tty = isatty(1) == 1;
}

void redirect_output(int fd, bool text, int (*open_later)(void*),
                     bool (*pass_over)(void*, const char*, size_t), void* ctx) {
  flush_out();
  redirected.push_back(out);
  out = Dest{};
  out.fd = fd;
  out.open_later = open_later;
  out.pass_over = pass_over;
  out.ctx = ctx;
  out.text = text;
  // A file this process made is neither a terminal nor converted.
}

bool end_redirect(bool keep) {
  if (keep)
    flush_now();
  else
    out_len = 0, out_writer = nullptr;
  bool ok = !out.failed;
  int e = out.error;
  if (!redirected.empty()) {
    out = redirected.back();
    redirected.pop_back();
  }
  if (!ok) errno = e;
  return ok;
}

void write_text_outside(const char* p, size_t n, const char* writer) {
  if (detail::capture) {
    // Written out at once where a work file stands in: its failure is the report's own.
    detail::record('o', redirected.empty() ? 0 : 1, writer, p, n);
    return;
  }
  detail::before_output();
  if (redirected.empty()) {
    write_text(kOut, p, n, writer);
    return;
  }
  // The buffer holds the work file's bytes: they wait aside while the report goes out, so a
  // work file not made yet stays unmade.
  std::string held(out_buf, out_len);
  const char* held_writer = out_writer;
  out_len = 0;
  out_writer = nullptr;
  Dest inner = out;
  out = redirected.back();
  redirected.pop_back();
  // A failed write raises its trap from here: the work file and its bytes are put back first.
  struct PutBack {
    Dest& inner;
    const std::string& held;
    const char* writer;
    ~PutBack() {
      redirected.push_back(out);
      out = inner;
      std::memcpy(out_buf, held.data(), held.size());
      out_len = held.size();
      out_writer = writer;
    }
  } put_back{inner, held, held_writer};
  write_text(kOut, p, n, writer);
  flush_now();
}

bool stdout_is_console() { return isatty(1); }

bool out_ok() { return !out.failed; }

bool out_is_terminal() { return out.tty; }

bool out_is_work_file() { return !redirected.empty(); }

void exit(int status) {
  detail::before_output();
  while (!redirected.empty()) end_redirect();
  if (utf8_mode) utf8_finish();
  flush_out();
  // Nothing was written: the output file holds the run's empty output.
  if (out.empty_first && !kept && !empty_now(out)) out.failed = true;
  detail::term_finish();
  bool ok = !out.failed;
  if (out.own && ::close(out.fd) != 0) ok = false;
  // Output that never reached its destination is not a normal end.
  if (!ok && status == 0) status = 1;
  // A run that ends with workers still busy (a trap that ends it) ends them as an interrupt
  // would: what they made and this process has not taken over goes.
  detail::end_workers_on_signal();
  std::exit(status);
}

}  // namespace host
