// What rewriting a file in place needs beyond plain files: the identity of a file, the target
// of a link, hard links, a rename that replaces, syncing, keeping permissions and owner, the
// names an interrupt removes. The fault points the tests switch on are in faults.cpp.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "host/host.h"
#include "host/internal.h"

namespace host {
namespace {

// --- Names an interrupt removes -------------------------------------------------------------
constexpr int kGuarded = 264;
char guarded[kGuarded][PATH_MAX];
// The slots below it have been used: each slot is a page of its own, not touched before.
volatile sig_atomic_t guarded_top = 0;
// A worker's guard of a file its job made for the parent: the job, else -1. Once the parent has
// written that job the file is the parent's (or gone).
long long guard_job[kGuarded];
// Slots a worker keeps for such files: the parent's own files waiting (from slot 2 on) are
// never a worker's.
constexpr int kFirstHanded = 2;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// The process's signal dispositions and what its handler cleans up: signals reach the process,
// not a search, so the files they guard are the process's.
struct sigaction saved[sizeof kSignals / sizeof kSignals[0]];
bool installed = false;

void (*finisher)() = nullptr;
// Inside a critical part the handler only notes the signal; leaving the part delivers it.
volatile sig_atomic_t critical_depth = 0;
volatile sig_atomic_t deferred = 0;

[[noreturn]] void finish(int sig) {
  critical_depth = 1;  // nothing the finisher does lets another signal in first
  if (finisher) finisher();
  detail::remove_untaken();
  detail::end_workers_on_signal();
  signal(sig, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(sig);
  _exit(128 + sig);
}

void on_interrupt(int sig) {
  if (critical_depth > 0) {
    deferred = sig;
    return;
  }
  finish(sig);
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
  // The pool ends a worker so: what it guards goes first.
  if (detail::worker) sigaction(SIGUSR1, &sa, nullptr);
  installed = true;
}

}  // namespace

namespace detail {
void end_by_signal(int sig) { finish(sig); }

void remove_untaken() {
  const long long written = detail::worker ? static_cast<long long>(detail::jobs_written()) : 0;
  for (int i = 0; i < guarded_top; i++) {
    if (guarded[i][0] == '\0') continue;
    if (guard_job[i] >= 0 && guard_job[i] < written) continue;
    unlink(guarded[i]);
  }
}
}  // namespace detail


namespace {
void fill(const struct stat& s, FileStat& st) {
  st.dev = static_cast<unsigned long long>(s.st_dev);
  st.ino = static_cast<unsigned long long>(s.st_ino);
  st.size = static_cast<long long>(s.st_size);
  st.mtime_ns = static_cast<long long>(s.st_mtim.tv_sec) * 1000000000LL + s.st_mtim.tv_nsec;
  st.ctime_ns = static_cast<long long>(s.st_ctim.tv_sec) * 1000000000LL + s.st_ctim.tv_nsec;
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
  if (!detail::opened_stat(fd, s) && fstat(fd, &s) != 0) return false;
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
  if (detail::fault_apart() || detail::fault_no_link()) {
    errno = EXDEV;
    return false;
  }
  std::string a = native_path(from), b = detail::new_native(to);
  if (a.empty() || b.empty()) return false;
  return ::link(a.c_str(), b.c_str()) == 0;
}

bool replace_file(const char* from, const char* to) {
  if (detail::fault_no_rename()) {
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
  return create_native(detail::new_native(dospath).c_str(), guard_slot);
}

int create_native(const char* native, int guard_slot) {
  if (native[0] == '\0') return -1;
  critical(true);
  int fd = ::open(native, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  int e = errno;
  if (fd >= 0) {
    detail::note_created(fd);
    if (guard_slot >= 0) guard_native(guard_slot, native);
  }
  critical(false);
  errno = e;
  return fd;
}

bool sync_file(int fd) {
  if (detail::fault_call(detail::kFaultSync)) {
    errno = EIO;
    return false;
  }
  return ::fsync(fd) == 0;
}

bool sync_file_system(int fd) {
  // Linux reports a failed write-out through syncfs from 5.8 on; before, only fsync does.
  static const bool reports = [] {
    struct utsname u;
    int major = 0, minor = 0;
    if (uname(&u) != 0 || std::sscanf(u.release, "%d.%d", &major, &minor) != 2) return false;
    return major > 5 || (major == 5 && minor >= 8);
  }();
  if (!reports) return false;
  if (detail::fault_call(detail::kFaultSync)) {
    errno = EIO;
    return false;
  }
  return ::syncfs(fd) == 0;
}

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

bool keep_attributes(int fd, const FileStat& of, const FileStat* now) {
  const bool owner = !now || now->uid != of.uid || now->gid != of.gid;
  // The owner first: changing it may clear set-id bits that the mode then puts back.
  if (owner && fchown(fd, static_cast<uid_t>(of.uid), static_cast<gid_t>(of.gid)) != 0) {
    // Not permitted for someone else's file: the group alone may still be ours to keep.
    if (fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(of.gid)) != 0) {
    }
  }
  if (!owner && now->mode == of.mode) return true;
  return fchmod(fd, static_cast<mode_t>(of.mode)) == 0;
}

bool copy_xattrs(const char* from, int to) {
  // After the mode: an access ACL carries the mask that the group bits would otherwise set.
  ssize_t len = listxattr(from, nullptr, 0);
  if (len < 0) return errno == ENOTSUP || errno == ENOSYS;
  if (len == 0) return true;
  std::string names(static_cast<size_t>(len), '\0');
  len = listxattr(from, names.data(), names.size());
  if (len < 0) return false;
  names.resize(static_cast<size_t>(len));
  bool ok = true;
  std::string value;
  for (size_t at = 0; at < names.size(); at += std::strlen(names.c_str() + at) + 1) {
    const char* name = names.c_str() + at;
    if (*name == '\0') continue;
    ssize_t vlen = getxattr(from, name, nullptr, 0);
    if (vlen < 0) {
      ok = false;
      continue;
    }
    value.assign(static_cast<size_t>(vlen), '\0');
    vlen = getxattr(from, name, value.data(), value.size());
    if (vlen < 0 || detail::fault_no_xattr() ||
        fsetxattr(to, name, value.data(), static_cast<size_t>(vlen), 0) != 0)
      ok = false;
  }
  return ok;
}

void guard_name(int slot, const char* dospath) {
  std::string p = dospath ? detail::new_native(dospath) : std::string();
  guard_native(slot, p.c_str());
}

void guard_native(int slot, const char* native) {
  if (slot < 0 || slot >= kGuarded) return;
  size_t n = native ? std::strlen(native) : 0;
  if (n >= PATH_MAX) n = 0;
  critical(true);
  guard_job[slot] = -1;
  std::memcpy(guarded[slot], native ? native : "", n);
  guarded[slot][n] = '\0';
  if (n && slot >= guarded_top) guarded_top = slot + 1;
  // Once installed the handler stays: with no names to remove it ends the process as the
  // signal would have.
  if (n) install();
  critical(false);
}

bool guard_until_written(const char* native) {
  const size_t n = std::strlen(native);
  if (n == 0 || n >= PATH_MAX) return false;
  const long long written = static_cast<long long>(detail::jobs_written());
  for (int i = kFirstHanded; i < kGuarded; i++) {
    if (guarded[i][0] != '\0' && !(guard_job[i] >= 0 && guard_job[i] < written)) continue;
    critical(true);
    std::memcpy(guarded[i], native, n);
    guarded[i][n] = '\0';
    if (i >= guarded_top) guarded_top = i + 1;
    guard_job[i] = static_cast<long long>(detail::job_index());
    install();
    critical(false);
    return true;
  }
  return false;
}

namespace detail {
void forget_guards() {
  for (int i = 0; i < guarded_top; i++) guarded[i][0] = '\0';
  for (int i = 0; i < kGuarded; i++) guard_job[i] = -1;
  critical_depth = 0;
  deferred = 0;
  // The parent's signal handlers stay until this process guards something of its own.
  if (installed) {
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; i++) sigaction(kSignals[i], &saved[i], nullptr);
    installed = false;
  }
  finisher = nullptr;
}
}  // namespace detail

void guard_from_now() { install(); }

void hold_interrupts(bool hold) { critical(hold); }

void critical(bool enter) {
  if (enter) {
    critical_depth = critical_depth + 1;
    return;
  }
  if (critical_depth > 0) critical_depth = critical_depth - 1;
  if (critical_depth == 0 && deferred != 0) finish(deferred);
}

void on_interrupt_finish(void (*fn)()) {
  finisher = fn;
  install();
}

// --- Native paths ---------------------------------------------------------------------------
std::string native_file(const char* dospath, bool* linked) {
  std::string p = native_path(dospath);
  struct stat s;
  if (linked) *linked = false;
  if (p.empty() || (!detail::looked_up(p, s) && lstat(p.c_str(), &s) != 0)) return std::string();
  if (!S_ISLNK(s.st_mode)) return p;
  if (linked) *linked = true;
  char* real = realpath(p.c_str(), nullptr);
  if (real == nullptr) return std::string();
  std::string r = real;
  free(real);
  return r;
}

std::string program_spelling(const std::string& native) {
  std::string r;
  size_t at = 0;
  while (at <= native.size()) {
    size_t slash = native.find('/', at);
    if (slash == std::string::npos) slash = native.size();
    r.append(detail::name_from_host(native.substr(at, slash - at)));
    if (slash < native.size()) r.push_back('/');
    at = slash + 1;
  }
  return r;
}

bool native_stat(const char* native, FileStat& st) {
  struct stat s;
  if (::stat(native, &s) != 0) return false;
  fill(s, st);
  return true;
}

bool native_taken(const char* native) {
  struct stat s;
  return lstat(native, &s) == 0 || errno != ENOENT;
}

bool native_link(const char* from, const char* to) {
  if (detail::fault_apart() || detail::fault_no_link() || detail::fault_call(detail::kFaultLink)) {
    errno = EXDEV;
    return false;
  }
  return ::link(from, to) == 0;
}

bool native_rename(const char* from, const char* to) {
  if (detail::fault_no_rename() || detail::fault_call(detail::kFaultRename)) {
    errno = EIO;
    return false;
  }
  return ::rename(from, to) == 0;
}

namespace {
// A second name then the first one gone: what stands at `to` is never replaced. Without hard
// links (linkable false) a rename, once nothing stands there.
bool move_new(const char* from, const char* to, bool linkable) {
  if (linkable && ::link(from, to) == 0) {
    ::unlink(from);
    return true;
  }
  if (errno == EEXIST) return false;
  struct stat s;
  if (lstat(to, &s) == 0) {
    errno = EEXIST;
    return false;
  }
  return ::rename(from, to) == 0;
}
}  // namespace

bool native_rename_new(const char* from, const char* to) {
  if (detail::fault_no_rename() || detail::fault_call(detail::kFaultRename)) {
    errno = EIO;
    return false;
  }
  return move_new(from, to, !detail::fault_apart() && !detail::fault_no_link());
}

bool native_move_new(const char* from, const char* to) { return move_new(from, to, true); }

bool may_replace(const char* dir, unsigned owner) {
  struct stat d;
  if (::stat(*dir ? dir : ".", &d) != 0 || !(d.st_mode & S_ISVTX)) return true;
  uid_t me = geteuid();
  return me == 0 || d.st_uid == me || owner == me;
}

bool native_remove(const char* native) { return ::unlink(native) == 0 || errno == ENOENT; }

int native_open_read(const char* native) { return ::open(native, O_RDONLY | O_CLOEXEC); }

bool fault_copy() { return detail::fault_call(detail::kFaultCopy); }

void fault_stop() { detail::fault_stop(); }

unsigned long long native_free(const char* native_dir) {
  if (detail::fault_free() >= 0) return static_cast<unsigned long long>(detail::fault_free());
  // A walk asks for each file of a directory in turn: a directory that had room a moment ago
  // is not asked again (a disk that fills meanwhile fails the write, which is reported).
  thread_local std::string last_dir;
  thread_local unsigned long long last_free = 0;
  if (last_free > 0 && last_dir == native_dir) return last_free;
  struct statvfs vfs;
  if (statvfs(*native_dir ? native_dir : ".", &vfs) != 0) return 0;
  last_dir = native_dir;
  last_free = static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize;
  return last_free;
}

bool same_directory(const char* a, const char* b) {
  struct stat sa, sb;
  if (::stat(*a ? a : ".", &sa) != 0 || ::stat(*b ? b : ".", &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace host
