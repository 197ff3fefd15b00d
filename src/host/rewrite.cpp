// What rewriting a file in place needs beyond plain files: the identity of a file, the target
// of a link, hard links, a rename that replaces, syncing, keeping permissions and owner, the
// names an interrupt removes, and the fault points the tests switch on.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "host/host.h"
#include "host/internal.h"

namespace host {
namespace {

// --- Fault points ---------------------------------------------------------------------------
// VORLE_FAULT holds comma-separated points: write=N (writes to files this process created fail
// with "no space" once N bytes went to them), free=N (every file system has N bytes free),
// apart (no two paths are on the same file system), link (hard links fail), rename (a rename
// that replaces fails), interrupt=N (SIGINT arrives when N bytes went to created files).
struct Faults {
  bool read = false;  // VORLE_FAULT has been read
  long long write_limit = -1;
  long long free_bytes = -1;
  bool apart = false;
  bool no_link = false;
  bool no_rename = false;
  long long interrupt_at = -1;
  long long written = 0;  // bytes written to created files so far
};

Faults& faults() {
  static Faults f;
  static std::string seen;
  // Read again whenever the variable changes, so that one test process can try several.
  const char* v = std::getenv("VORLE_FAULT");
  std::string now = v ? v : "";
  if (f.read && now == seen) return f;
  f = Faults{};
  f.read = true;
  seen = now;
  if (v == nullptr) return f;
  std::string s = now;
  size_t at = 0;
  while (at <= s.size()) {
    size_t comma = s.find(',', at);
    std::string tok = s.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    size_t eq = tok.find('=');
    std::string key = tok.substr(0, eq);
    long long n = eq == std::string::npos ? 0 : std::atoll(tok.c_str() + eq + 1);
    if (key == "write") f.write_limit = n;
    if (key == "free") f.free_bytes = n;
    if (key == "apart") f.apart = true;
    if (key == "link") f.no_link = true;
    if (key == "rename") f.no_rename = true;
    if (key == "interrupt") f.interrupt_at = n;
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return f;
}

constexpr int kMaxFd = 1024;
bool created[kMaxFd];

// --- Names an interrupt removes -------------------------------------------------------------
constexpr int kGuarded = 264;
char guarded[kGuarded][PATH_MAX];
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction saved[sizeof kSignals / sizeof kSignals[0]];
bool installed = false;

void on_interrupt(int sig) {
  for (int i = 0; i < kGuarded; i++)
    if (guarded[i][0] != '\0') unlink(guarded[i]);
  signal(sig, SIG_DFL);
  raise(sig);
}

void install() {
  if (installed) return;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_interrupt;
  sigfillset(&sa.sa_mask);
  for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; i++) {
    sigaction(kSignals[i], nullptr, &saved[i]);
    // A signal the user's shell ignores (nohup, background jobs) stays ignored.
    if (saved[i].sa_handler == SIG_IGN) continue;
    sigaction(kSignals[i], &sa, nullptr);
  }
  installed = true;
}

sigset_t interrupt_set() {
  sigset_t s;
  sigemptyset(&s);
  for (int sig : kSignals) sigaddset(&s, sig);
  return s;
}

}  // namespace

namespace detail {
void note_created(int fd) {
  if (fd >= 0 && fd < kMaxFd) created[fd] = true;
}
void note_closed(int fd) {
  if (fd >= 0 && fd < kMaxFd) created[fd] = false;
}

size_t fault_write(int fd, size_t n) {
  if (fd < 0 || fd >= kMaxFd || !created[fd]) return n;
  Faults& f = faults();
  size_t allowed = n;
  if (f.write_limit >= 0) {
    long long room = f.write_limit - f.written;
    if (room < 0) room = 0;
    if (static_cast<long long>(n) > room) allowed = static_cast<size_t>(room);
  }
  f.written += static_cast<long long>(allowed);
  if (f.interrupt_at >= 0 && f.written >= f.interrupt_at) {
    f.interrupt_at = -1;
    raise(SIGINT);
  }
  if (allowed < n) errno = ENOSPC;
  return allowed;
}

bool fault_apart() { return faults().apart; }
long long fault_free() { return faults().free_bytes; }
}  // namespace detail

namespace {
void fill(const struct stat& s, FileStat& st) {
  st.dev = static_cast<unsigned long long>(s.st_dev);
  st.ino = static_cast<unsigned long long>(s.st_ino);
  st.size = static_cast<long long>(s.st_size);
  st.mtime_ns = static_cast<long long>(s.st_mtim.tv_sec) * 1000000000LL + s.st_mtim.tv_nsec;
  st.mode = static_cast<unsigned>(s.st_mode & 07777);
  st.uid = static_cast<unsigned>(s.st_uid);
  st.gid = static_cast<unsigned>(s.st_gid);
  st.regular = S_ISREG(s.st_mode);
}
}  // namespace

bool stat_path(const char* dospath, FileStat& st) {
  std::string p = native_path(dospath);
  struct stat s;
  if (p.empty() || ::stat(p.c_str(), &s) != 0) return false;
  fill(s, st);
  return true;
}

bool fd_stat(int fd, FileStat& st) {
  struct stat s;
  if (fstat(fd, &s) != 0) return false;
  fill(s, st);
  return true;
}


std::string final_target(const char* dospath) {
  std::string p = native_path(dospath);
  struct stat s;
  if (p.empty() || lstat(p.c_str(), &s) != 0) return std::string();
  if (!S_ISLNK(s.st_mode)) return dospath;
  char* real = realpath(p.c_str(), nullptr);
  if (real == nullptr) return std::string();
  // Back to the program's spelling, one name at a time.
  std::string native = real;
  free(real);
  std::string r;
  size_t at = 0;
  while (at < native.size()) {
    size_t slash = native.find('/', at + 1);
    if (slash == std::string::npos) slash = native.size();
    r.push_back('/');
    r.append(detail::name_from_host(native.substr(at + 1, slash - at - 1)));
    at = slash;
  }
  return r.empty() ? std::string(1, '/') : r;
}

bool link_file(const char* from, const char* to) {
  if (detail::fault_apart() || faults().no_link) {
    errno = EXDEV;
    return false;
  }
  std::string a = native_path(from), b = detail::new_native(to);
  if (a.empty() || b.empty()) return false;
  return ::link(a.c_str(), b.c_str()) == 0;
}

bool replace_file(const char* from, const char* to) {
  if (faults().no_rename) {
    errno = EIO;
    return false;
  }
  std::string a = native_path(from), b = native_path(to);
  if (a.empty() || b.empty()) return false;
  return ::rename(a.c_str(), b.c_str()) == 0;
}

bool name_taken(const char* dospath) {
  std::string p = detail::new_native(dospath);
  struct stat s;
  return p.empty() || lstat(p.c_str(), &s) == 0;
}

int create_private(const char* dospath, int guard_slot) {
  std::string p = detail::new_native(dospath);
  if (p.empty()) return -1;
  sigset_t s = interrupt_set(), old;
  sigprocmask(SIG_BLOCK, &s, &old);
  int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    detail::note_created(fd);
    if (guard_slot >= 0) guard_name(guard_slot, dospath);
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  return fd;
}

bool sync_file(int fd) { return ::fsync(fd) == 0; }

void start_sync(int fd) {
#ifdef SYNC_FILE_RANGE_WRITE
  sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  (void)fd;
#endif
}

unsigned long open_file_limit() {
  struct rlimit r;
  if (getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return ~0UL;
  return static_cast<unsigned long>(r.rlim_cur);
}

bool keep_attributes(int fd, const FileStat& of) {
  // The owner first: changing it may clear set-id bits that the mode then puts back.
  if (fchown(fd, static_cast<uid_t>(of.uid), static_cast<gid_t>(of.gid)) != 0) {
    // Not permitted for someone else's file: the group alone may still be ours to keep.
    if (fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(of.gid)) != 0) {
    }
  }
  return fchmod(fd, static_cast<mode_t>(of.mode)) == 0;
}

void guard_name(int slot, const char* dospath) {
  if (slot < 0 || slot >= kGuarded) return;
  std::string p = dospath ? detail::new_native(dospath) : std::string();
  sigset_t s = interrupt_set(), old;
  sigprocmask(SIG_BLOCK, &s, &old);
  if (p.size() >= PATH_MAX) p.clear();
  std::memcpy(guarded[slot], p.c_str(), p.size() + 1);
  // Once installed the handler stays: with no names to remove it ends the process as the
  // signal would have.
  if (!p.empty()) install();
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

void hold_interrupts(bool hold) {
  sigset_t s = interrupt_set();
  sigprocmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &s, nullptr);
}

}  // namespace host
