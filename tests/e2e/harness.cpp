/*
 * Runs the program under test in a throwaway directory and hands back its output and exit status,
 * so that tests compare plain strings. A run goes from a Run through make_scratch, a fork and
 * exec_child to a Result; run gives the child pipes or files, run_pty a terminal whose keys are
 * typed for it. Expected text is written in UTF-8 and goes through sj to become the program's
 * Shift-JIS, while show turns such bytes back into something readable for failure messages.
 * check_cases ties these together for tables of cases. Scratch directories are removed after the
 * run unless the caller asks to keep one, and must then remove it.
 */
#include "harness.h"

#include <fcntl.h>
#include <iconv.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

namespace e2e {
namespace {

// Length of the valid UTF-8 sequence at p (0 when the bytes there are not one).
size_t utf8_len(const unsigned char* p, size_t n) {
  if (p[0] < 0x80) return 1;
  size_t len = p[0] >= 0xF0 && p[0] < 0xF5 ? 4 : p[0] >= 0xE0 ? 3 : p[0] >= 0xC2 && p[0] < 0xE0 ? 2 : 0;
  // A sequence cut off by the end of the text counts as invalid, which also keeps the loop below
  // from reading past n.
  if (len == 0 || len > n) return 0;
  for (size_t i = 1; i < len; i++)
    if ((p[i] & 0xC0) != 0x80) return 0;
  return len;
}

// Failure gives an empty string, as does empty input, so a caller that must tell them apart has to
// look at the piece as well.
std::string convert(const char* from, const char* to, const std::string& piece) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv_open");
  // Four bytes for each input byte cover the growth: a half-width kana is one byte in CP932 and
  // three in UTF-8.
  std::string out(piece.size() * 4 + 4, '\0');
  char* in = const_cast<char*>(piece.data());
  size_t inleft = piece.size();
  char* o = out.data();
  size_t oleft = out.size();
  size_t rc = iconv(cd, &in, &inleft, &o, &oleft);
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1)) return std::string();
  out.resize(out.size() - oleft);
  return out;
}

std::string program_path() { return VORLE_BINARY; }

// Carries on after short writes and interrupts. Any other error ends it silently, so callers can't
// learn that the text went out incomplete.
void write_all(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t w = ::write(fd, s.data() + off, s.size() - off);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    off += static_cast<size_t>(w);
  }
}

// Builds the whole environment from nothing, so the tester's own LANG or QZOPTION can't change a
// result. Order decides: defaults, then env, then unset, which wins over both.
std::vector<std::string> make_env(const Run& r) {
  std::vector<std::string> env = {"LC_ALL=C", "TZ=JST-9", "VORLE_CONSOLE=stderr"};
  for (const char* keep : {"PATH", "HOME"})
    if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
  for (auto& [k, v] : r.env) {
    std::string prefix = k + "=";
    // The old entry must go, or the name would stand twice. The "=" in the prefix keeps LC_ALL
    // from also removing a longer name that begins the same way.
    std::erase_if(env, [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
    env.push_back(prefix + v);
  }
  for (const std::string& k : r.unset)
    std::erase_if(env, [&](const std::string& e) { return e.rfind(k + "=", 0) == 0; });
  return env;
}

std::string make_scratch(const Run& r) {
  char tmpl[] = "/tmp/vorle-e2e-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
  std::string dir = tmpl;
  for (const File& f : r.files) {
    fs::path p = fs::path(dir) / f.path;
    fs::create_directories(p.parent_path());
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) throw std::runtime_error("fixture " + f.path);
    write_all(fd, f.content);
    // The mode given to open is cut down by the umask; fchmod sets it exactly. Coming after the
    // write, it can also make a fixture read-only.
    fchmod(fd, f.mode);
    ::close(fd);
  }
  // mkdtemp makes the directory 0700, which the unprivileged user could not enter.
  if (r.as_nobody) chmod(dir.c_str(), 0755);
  return dir;
}

// Runs in the forked child only. Failures leave through _exit, so the test process's exit handlers
// and buffered output are not run a second time; 125, 126 and 127 tell which step failed.
[[noreturn]] void exec_child(const Run& r, const std::string& dir) {
  // The group goes first: once the user id is dropped, the process may no longer change its group.
  if (r.as_nobody && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(125);
  if (chdir(dir.c_str()) != 0) _exit(126);
  std::vector<std::string> env = make_env(r);
  // These hold bare pointers into prog, env and r.args, so the strings must stay unchanged until
  // execve.
  std::vector<char*> envp, argv;
  std::string prog = program_path();
  argv.push_back(prog.data());
  for (const std::string& a : r.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  execve(prog.c_str(), argv.data(), envp.data());
  _exit(127);
}

// Death by a signal is reported as a shell does it: SIGINT (2) gives 130, SIGKILL (9) gives 137.
int wait_status(pid_t pid) {
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}
}  // namespace

// Bytes that are not UTF-8 pass through unchanged, so a test can mix both: "q\x81.txt" becomes
// "q", the raw 0x81, then ".txt". Don't pass text that is already Shift-JIS: its bytes may happen
// to be valid UTF-8 (0xC3 0xA9 is two kana there, but é here) and would be converted again or
// throw.
std::string sj(const std::string& utf8) {
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  size_t n = utf8.size(), i = 0;
  while (i < n) {
    size_t len = utf8_len(p + i, n - i);
    if (len == 0) {
      out += static_cast<char>(p[i++]);
      continue;
    }
    size_t j = i;  // a run of valid UTF-8
    while (j < n && (len = utf8_len(p + j, n - j)) != 0) j += len;
    std::string piece = utf8.substr(i, j - i);
    std::string conv = convert("UTF-8", "CP932", piece);
    if (conv.empty() && !piece.empty())
      throw std::runtime_error("no CP932 form for: " + piece);
    out += conv;
    i = j;
  }
  return out;
}

// Backslashes are doubled so that a real one can't be confused with the \x0D style used for bytes
// without a printable form.
std::string show(const std::string& cp932) {
  std::string out;
  size_t i = 0;
  while (i < cp932.size()) {
    unsigned char b = static_cast<unsigned char>(cp932[i]);
    size_t len = ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) ? 2 : 1;
    std::string conv;
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      conv = std::string(1, static_cast<char>(b));
    } else if (b >= 0x80 && i + len <= cp932.size()) {
      conv = convert("CP932", "UTF-8", cp932.substr(i, len));
    } else if (b == '\\') {
      conv = "\\\\";
    }
    // Control bytes, a lone lead byte and pairs with no character end up here. Only one byte is
    // consumed, so the byte after a bad lead is examined afresh.
    if (conv.empty()) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", b);
      conv = buf;
      len = 1;
    }
    out += conv;
    i += len;
  }
  return out;
}

// Replaces what differs between runs and machines: the elapsed time becomes "*" and the program's
// path "vorle". Expected texts must be written in that masked form.
std::string mask(const std::string& text) {
  std::string s = text;
  // In the program's Shift-JIS, and in UTF-8 as a UTF-8 locale writes it.
  for (auto [label, unit] : {std::pair{sj("作業時間："), sj("秒")}, std::pair{std::string("作業時間："), std::string("秒")}}) {
    for (size_t at = s.find(label); at != std::string::npos; at = s.find(label, at + 1)) {
      size_t from = at + label.size();
      size_t to = s.find(unit, from);
      if (to != std::string::npos) s.replace(from, to - from, "*");
    }
  }
  const std::string prog = program_path();
  for (size_t at = s.find(prog); at != std::string::npos; at = s.find(prog, at)) {
    s.replace(at, prog.size(), "vorle");
  }
  return s;
}

Result run(const Run& r, std::string* keep_dir) {
  std::string dir = make_scratch(r);
  if (r.prepare) r.prepare(dir);
  std::string in_path = dir + "/.stdin";
  // has_input with an empty input gives the program an empty regular file, where the default is
  // /dev/null.
  bool feed = r.has_input || !r.input.empty();
  if (feed) {
    int fd = ::open(in_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    write_all(fd, r.input);
    ::close(fd);
  }
  int out_pipe[2], err_pipe[2], in_pipe[2] = {-1, -1};
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe");
  pid_t writer = -1;
  if (r.input_writer) {
    if (pipe(in_pipe) != 0) throw std::runtime_error("pipe");
    // The input comes from a process of its own, because a writer that fills the pipe would block,
    // and this process must be free to read the output.
    writer = fork();
    if (writer == 0) {
      // A write end left open here would hold back end of file on the output pipes, and a read end
      // would hide from the writer that the program has stopped reading.
      for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], in_pipe[0]}) ::close(fd);
      signal(SIGPIPE, SIG_DFL);
      r.input_writer(in_pipe[1]);
      _exit(0);
    }
    ::close(in_pipe[1]);
  }
  pid_t pid = fork();
  if (pid == 0) {
    int in = r.input_writer ? in_pipe[0] : ::open(feed ? in_path.c_str() : "/dev/null", O_RDONLY);
    dup2(in, 0);
    std::string out_path = r.stdout_path.empty() || r.stdout_path[0] == '/' ? r.stdout_path : dir + "/" + r.stdout_path;
    // There is no O_CREAT or O_TRUNC: the target has to exist, for instance as a fixture, and
    // keeps its old content unless overwritten.
    int out = out_path.empty() ? out_pipe[1] : ::open(out_path.c_str(), O_WRONLY | (r.stdout_append ? O_APPEND : 0));
    // A pipe whose read end is already closed: the program's first write meets a broken pipe.
    if (r.stdout_reader_gone) {
      int gone[2];
      if (pipe(gone) != 0) _exit(126);
      ::close(gone[0]);
      out = gone[1];
    }
    dup2(out, 1);
    dup2(err_pipe[1], 2);
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], in}) ::close(fd);
    setsid();  // no controlling terminal: the program sees what CI sees
    exec_child(r, dir);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (in_pipe[0] >= 0) ::close(in_pipe[0]);
  Result res;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_fds = 2;
  // Both pipes are served together. Reading one to its end first could deadlock once the program
  // filled the other.
  while (open_fds > 0) {
    // The limit is twenty seconds of silence on both pipes, not twenty seconds for the whole run.
    if (poll(fds, 2, 20000) <= 0) {  // a hang is a failure, not a stuck test run
      kill(pid, SIGKILL);
      break;
    }
    for (int k = 0; k < 2; k++) {
      if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP))) continue;
      char buf[65536];
      ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
      if (n > 0) {
        (k == 0 ? res.out : res.err).append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[k].fd);
        // poll skips negative descriptors, so the finished pipe drops out while the other goes on.
        fds[k].fd = -1;
        open_fds--;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  res.status = wait_status(pid);
  if (writer > 0) {
    kill(writer, SIGKILL);  // a reader that stopped early leaves it nothing to do
    waitpid(writer, nullptr, 0);
  }
  if (keep_dir) {
    *keep_dir = dir;
  } else {
    fs::remove_all(dir);
  }
  return res;
}

// A file the program never made reads as empty content.
Result run_reading(const Run& r, const std::string& file, std::string* content) {
  std::string dir;
  Result got = run(r, &dir);
  *content = slurp(dir + "/" + file);
  fs::remove_all(dir);
  return got;
}

// Standard error and, unless pty_stdout_pipe is set, standard output arrive mixed in res.out, with
// the terminal's CR LF line ends; the piped output goes to res.piped. Input comes from keys alone:
// input, input_writer and stdout_path have no effect here.
Result run_pty(const Run& r, const std::string& keys, std::string* keep_dir) {
  std::string dir = make_scratch(r);
  if (r.prepare) r.prepare(dir);
  int master = -1;
  int out_pipe[2] = {-1, -1};
  if (r.pty_stdout_pipe && pipe(out_pipe) != 0) throw std::runtime_error("pipe");
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) throw std::runtime_error("forkpty");
  if (pid == 0) {
    if (r.pty_stdout_pipe) {
      dup2(out_pipe[1], 1);
      ::close(out_pipe[0]);
      ::close(out_pipe[1]);
    }
    exec_child(r, dir);
  }
  if (r.pty_stdout_pipe) ::close(out_pipe[1]);
  Result res;
  size_t typed = 0;
  unsigned unasked = 0;  // quiet moments spent waiting for the prompt
  bool tty_open = true;
  while (tty_open || out_pipe[0] >= 0) {
    pollfd p[2] = {{tty_open ? master : -1, POLLIN, 0}, {out_pipe[0], POLLIN, 0}};
    // While keys remain, 300 ms of quiet is taken to mean that the program waits for one. After
    // the last key, five seconds of quiet count as a hang.
    int ready = poll(p, 2, typed < keys.size() ? 300 : 5000);
    if (ready == 0) {
      // Counts the prompts shown so far. Each key needs one more prompt than there are keys typed:
      // the second key waits for the second prompt. The fallback comes after 200 quiet polls of
      // 300 ms.
      auto asked = [&] {
        size_t n = 0;
        for (size_t at = res.out.find(r.pty_prompt); at != std::string::npos;
             at = res.out.find(r.pty_prompt, at + 1))
          n++;
        return n;
      };
      // A run that asks nothing more for a minute is typed to all the same.
      if (typed < keys.size() && !r.pty_prompt.empty() && asked() <= typed && ++unasked < 200)
        continue;
      unasked = 0;
      if (typed < keys.size()) {
        write_all(master, keys.substr(typed++, 1));
        continue;
      }
      kill(pid, SIGKILL);
      break;
    }
    char buf[4096];
    if (tty_open && (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) {
        tty_open = false;  // EIO once the child has gone
      } else {
        res.out.append(buf, static_cast<size_t>(n));
      }
    }
    if (out_pipe[0] >= 0 && (p[1].revents & (POLLIN | POLLHUP))) {
      ssize_t n = ::read(out_pipe[0], buf, sizeof buf);
      if (n <= 0) {
        ::close(out_pipe[0]);
        out_pipe[0] = -1;
      } else {
        res.piped.append(buf, static_cast<size_t>(n));
      }
    }
  }
  if (out_pipe[0] >= 0) ::close(out_pipe[0]);
  ::close(master);
  res.status = wait_status(pid);
  if (keep_dir) {
    *keep_dir = dir;
  } else {
    fs::remove_all(dir);
  }
  return res;
}

// Arguments, input and expected texts are converted by sj, but file contents and env go in as
// given, so a case must convert those itself where needed.
void check_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    Run r;
    for (const std::string& a : c.args) r.args.push_back(sj(a));
    r.input = sj(c.input);
    r.files = c.files;
    r.env = c.env;
    r.as_nobody = c.as_nobody;
    Result got = run(r);
    std::string want_out = sj(c.out), want_err = sj(c.err);
    std::string out = mask(got.out), err = mask(got.err);
    EXPECT_EQ(show(out), show(want_out)) << "case " << c.name << ": standard output";
    // The readable comparison is not enough by itself: CP932 has some characters under two codes,
    // which show prints alike.
    EXPECT_EQ(out, want_out) << "case " << c.name << ": standard output bytes";
    EXPECT_EQ(show(err), show(want_err)) << "case " << c.name << ": standard error";
    EXPECT_EQ(err, want_err) << "case " << c.name << ": standard error bytes";
    EXPECT_EQ(got.status, c.status) << "case " << c.name << ": exit status";
  }
}

// Unlike convert, it reports failure apart from empty text. After a failed conversion, out holds
// the part written before the bad input; if the encoding pair is unknown, out is left untouched.
bool iconv_text(const char* to, const char* from, const std::string& text, std::string& out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  out.assign(text.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(text.data());
  size_t in_left = text.size(), out_left = out.size();
  char* dst = out.data();
  // The second call, without input, writes any closing shift sequence that a stateful encoding
  // such as ISO-2022-JP needs.
  bool ok = iconv(cd, &in, &in_left, &dst, &out_left) != static_cast<size_t>(-1) &&
            iconv(cd, nullptr, nullptr, &dst, &out_left) != static_cast<size_t>(-1);
  iconv_close(cd);
  out.resize(out.size() - out_left);
  return ok;
}

// A missing file and an empty one both give an empty string.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Takes over fd and closes it. On a pipe it blocks until the last write end is closed, so the
// caller must close its own first.
std::string drain(int fd) {
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return text;
}

std::string source_dir() { return VORLE_SOURCE_DIR; }

// A directory counts only if it holds corpus or fixtures. The source tree's neighbour is tried
// before the working directory's, and an empty result means neither was found.
std::string shared_dir() {
  for (std::string d : {source_dir() + "/../shared", std::string("../shared")}) {
    if (fs::exists(d + "/corpus") || fs::exists(d + "/fixtures")) return fs::canonical(d).string();
  }
  return "";
}

}  // namespace e2e
