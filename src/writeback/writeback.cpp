#include "writeback/writeback.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "support/console.h"
#include "support/settings.h"
#include "support/trap.h"

const char err_wb_target[] = "%s:対象にできません(get_wrkfh)";
const char err_wb_full[] = "\x07%c:ﾃﾞｨｽｸがいっぱいです！\n";
const char err_wb_space[] = "ﾄﾞﾗｲﾌﾞ%c:容量不足(%ld)...%sが求めるﾌｧｲﾙ(%ld)です\n";
const char err_wb_move_hint[] = "適当なﾃﾞｨﾚｸﾄﾘに移し%s%sにrenしてください。";
const char err_wb_backup[] = "ﾃﾞｨｽｸ満杯？ﾊﾞｯｸｱｯﾌﾟﾌｧｲﾙを作れません\n";
const char err_wb_changed[] = "%s : 処理中にﾌｧｲﾙが変更されたので置き換えません。結果は%sにあります\n";
const char err_wb_left[] = "%s : 作業用ﾌｧｲﾙが残っています\n";
const char err_wb_reason[] = "%s : %s\n";
const char err_wb_again[] = "%s : 別の名前で書き換えたﾌｧｲﾙなので書き換えません\n";
const char err_wb_xattr[] = "%s : 拡張属性(ACL)を写せませんでした\n";


namespace {
constexpr unsigned kLastNumber = 999;
// Interrupt slots: the work file, and a copy being made.
constexpr int kSlotWork = 0;
constexpr int kSlotCopy = 1;

void say_reason(const std::string& name, int e) {
  trap_note_failure();
  msg_printf(err_wb_reason, name.c_str(), std::strerror(e));
}

// Files this run made or rewrote, by identity: a walk that meets one again passes over it.
enum class Made { kWork, kBackup, kRewritten };
// One table per run: a file made early in the run is to be known late in it; a walk asks it
// of every file it meets.
struct Identity {
  unsigned long long dev, ino;
  bool operator==(const Identity& o) const { return dev == o.dev && ino == o.ino; }
};
struct IdentityHash {
  size_t operator()(const Identity& i) const { return std::hash<unsigned long long>()(i.ino * 31 + i.dev); }
};
std::unordered_map<Identity, Made, IdentityHash> made;

void note_made(const host::FileStat& st, Made kind) { made[Identity{st.dev, st.ino}] = kind; }

void forget_made(const host::FileStat& st) { made.erase(Identity{st.dev, st.ino}); }

// Write-back in a worker: the work file has a hidden name of its own, no walk meets it, and
// the finished file is handed to the parent, which names the work file and the backup and
// commits it in input order, as one process would. A file that would go otherwise here than
// there (a file read before, a step that fails) is done over by the parent (err_elsewhere).
bool in_worker = false;
unsigned hidden_made = 0;
// What the job in hand tells the parent: the files it read to write back, and the one it hands over.
struct JobNote {
  std::vector<host::FileStat> read;
  std::string handed;
};
JobNote job_note;

// The marks in a worker's output: a file to write back begins, its own steps end (its report
// written), it is handed over (its form follows).
const char kMarkBegin[] = "B";
const char kMarkEnd[] = "E";
const std::string kMarkHanded = "H";
// In the parent: the output being written is a worker's file between its begin and end marks.
bool file_in_replay = false;

// In the parent: the numbers of the file about to be taken over, chosen as its job came up.
struct Planned {
  std::string hidden;  // the worker's name of its work file; "" when none is planned
  unsigned backup = 0, work = 0;
};
Planned planned;


void put_text(std::string& o, const std::string& v) {
  const auto n = static_cast<uint32_t>(v.size());
  o.append(reinterpret_cast<const char*>(&n), sizeof n);
  o += v;
}
template <class T>
void put_pod(std::string& o, const T& v) {
  o.append(reinterpret_cast<const char*>(&v), sizeof v);
}
struct Cursor {
  const char* p;
  const char* end;
  bool ok = true;
  template <class T>
  void pod(T& v) {
    if (!ok || static_cast<size_t>(end - p) < sizeof v) {
      ok = false;
      return;
    }
    std::memcpy(&v, p, sizeof v);
    p += sizeof v;
  }
  void text(std::string& v) {
    uint32_t n = 0;
    pod(n);
    if (!ok || static_cast<size_t>(end - p) < n) {
      ok = false;
      return;
    }
    v.assign(p, n);
    p += n;
  }
};

std::string handed_form(const WriteBack& w) {
  std::string o;
  for (const std::string* t : {&w.native, &w.file, &w.file_dir, &w.base, &w.ext, &w.work_dir, &w.work})
    put_text(o, *t);
  put_pod(o, static_cast<uint8_t>(w.apart));
  put_pod(o, w.before);
  put_pod(o, w.work_st);
  return o;
}

bool handed_of(Cursor& c, WriteBack& w) {
  for (std::string* t : {&w.native, &w.file, &w.file_dir, &w.base, &w.ext, &w.work_dir, &w.work})
    c.text(*t);
  uint8_t apart = 0;
  c.pod(apart);
  w.apart = apart != 0;
  c.pod(w.before);
  c.pod(w.work_st);
  return c.ok;
}

// The worker could not finish the file as the parent would: the parent does it over.
[[noreturn]] void done_elsewhere() { TRAP(err_elsewhere); }

std::string numbered(const std::string& dir, const std::string& base, unsigned n) {
  char ext[8];
  std::snprintf(ext, sizeof ext, ".%03u", n);
  return dir + base + ext;
}

// A copy is written under a hidden name beside its final one: no walk meets it, and no
// backup-style name ever holds part of a file.
std::string partial_name(const std::string& dir, const std::string& base, unsigned n) {
  return numbered(dir, "." + base, n) + "-";
}

bool reserved(const std::string& name);

// The first number from `from` whose name is free in dir; kLastNumber + 1 when none is.
unsigned free_number(const std::string& dir, const std::string& base, unsigned from) {
  unsigned n = from;
  for (; n <= kLastNumber; n++) {
    std::string name = numbered(dir, base, n);
    if (!host::native_taken(name.c_str()) && !reserved(name)) break;
  }
  return n;
}

unsigned number_of(const std::string& name) {
  return static_cast<unsigned>(std::atoi(name.c_str() + name.size() - 3));
}

// Change time catches an edit that set the modification time back.
bool changed(const host::FileStat& a, const host::FileStat& b) {
  return a.dev != b.dev || a.ino != b.ino || a.size != b.size || a.mtime_ns != b.mtime_ns ||
         a.ctime_ns != b.ctime_ns;
}

long long length_of(int fd) {
  host::FileInfo info;
  return host::file_info(fd, info) ? info.size : -1;
}

// The file's permissions, owner and extended attributes (ACLs) on fd; a refusal of the
// attributes is said and the rewrite goes on.
void give_attributes(const WriteBack& w, int fd, const host::FileStat* now = nullptr) {
  host::keep_attributes(fd, w.before, now);
  if (!host::copy_xattrs(w.native.c_str(), fd)) msg_printf(err_wb_xattr, w.file.c_str());
}

// A complete copy of `from`, synced, under the hidden name `part`; with `to`, then renamed to
// that name without replacing anything. The partial copy goes when anything fails. -1 when
// `part` cannot be created, 1 when the copy fails (errno tells why), 0 on success.
int copy_file(const WriteBack& w, const char* from, const std::string& part, const char* to,
              bool attributes, host::FileStat* copy = nullptr) {
  int src = host::native_open_read(from);
  if (src < 0) return 1;
  int dst = host::create_native(part.c_str(), kSlotCopy);
  if (dst < 0) {
    int e = errno;
    host::close(src);
    errno = e;
    return -1;
  }
  if (copy) host::fd_stat(dst, *copy);
  con_puts("結果を書込みます");
  con_putc('\r');
  bool ok = !host::fault_copy() && fxfer(src, dst, length_of(src), w.copy_buf, w.copy_size) == 0;
  if (ok && attributes) give_attributes(w, dst);
  ok = ok && host::sync_file(dst);
  int e = errno;
  host::close(src);
  host::close(dst);
  if (ok && to && !host::native_rename_new(part.c_str(), to)) {
    e = errno;
    ok = false;
  }
  if (!ok) {
    host::native_remove(part.c_str());
    host::guard_native(kSlotCopy, nullptr);
    errno = e ? e : ENOSPC;
    return 1;
  }
  if (to) host::guard_native(kSlotCopy, nullptr);
  return 0;
}

// What stops a commit and ends the run: raised at once, or only said when the run is ending.
struct Stop {
  TrapId id = nullptr;
  std::string arg;
};

// The work file as it is on the disk: under its numbered name, or a worker's hidden one.
const char* work_on_disk(const WriteBack& w) { return w.held.empty() ? w.work.c_str() : w.held.c_str(); }

// The work file stays where the user finds it; the message that names it has been given.
// The run's request is left undone: it ends with status 1.
Stop keep_work(WriteBack& w, int slot, Stop s = {}) {
  // Under the name the messages give: a worker's hidden name is moved to it.
  if (!w.held.empty() && host::native_move_new(w.held.c_str(), w.work.c_str())) w.held.clear();
  host::guard_native(slot, nullptr);
  trap_note_run_error();
  return s;
}

// Puts the synced work file of w in its file's place; slot guards the work file.
Stop commit(WriteBack& w, int slot) {
  const char* file = w.native.c_str();
  const char* work = work_on_disk(w);
  host::fault_stop();
  host::FileStat now;
  if (!host::native_stat(file, now) || changed(w.before, now)) {
    trap_note_failure();
    msg_printf(err_wb_changed, w.file.c_str(), w.work_path.c_str());
    return keep_work(w, slot);
  }
  host::FileStat work_st = w.work_st;
  // Outside the file's directory the new content is copied next to the file first: there must
  // be room for it while the old content still stands.
  if (w.apart) {
    host::native_stat(work, work_st);
    unsigned long long free = diskfree(w.file_dir.c_str());
    if (free < static_cast<unsigned long long>(work_st.size)) {
      trap_note_failure();
      msg_printf(err_wb_space, drive_letter(w.file.c_str()), static_cast<long>(free),
                 w.work_path.c_str(), static_cast<long>(work_st.size));
      std::string ext = w.ext;
      msg_printf(err_wb_move_hint, host::program_spelling(w.base).c_str(),
                 host::program_spelling(ext).c_str());
      return keep_work(w, slot);
    }
  }
  // A sticky directory keeps another user's file from being replaced: no backup is made for
  // a rename that would be refused.
  if (!host::may_replace(w.file_dir.c_str(), w.before.uid)) {
    say_reason(w.file, EPERM);
    return keep_work(w, slot, Stop{err_rename, w.work_path});
  }
  host::critical(true);
  struct Leave {
    ~Leave() { host::critical(false); }
  } leave;
  // The backup: a second name for the old content in the file's own directory, else a
  // complete copy that only its owner may read.
  const char* backup = w.backup.c_str();
  host::FileStat backup_st = w.before;
  if (w.apart || !host::native_link(file, backup)) {
    int r = copy_file(w, file, partial_name(w.work_dir, w.base, number_of(w.backup)), backup, false,
                      &backup_st);
    if (r != 0) {
      int e = errno;
      msg_printf(err_wb_backup);
      say_reason(w.backup_path, e);
      msg_printf(err_wb_left, w.work_path.c_str());
      return keep_work(w, slot, r < 0 ? Stop{err_open, w.backup_path} : Stop{});
    }
  }
  auto drop_backup = [&] {
    if (!host::native_remove(backup)) msg_printf(err_wb_left, w.backup_path.c_str());
  };
  if (!w.apart) {
    if (!host::native_rename(work, file)) {
      say_reason(w.work_path, errno);
      drop_backup();
      return keep_work(w, slot, Stop{err_rename, w.work_path});
    }
    note_made(work_st, Made::kRewritten);
  } else {
    unsigned n = free_number(w.file_dir, w.base, 0);
    std::string next = partial_name(w.file_dir, w.base, n > kLastNumber ? 0 : n);
    host::FileStat next_st;
    int r = copy_file(w, work, next, nullptr, true, &next_st);
    if (r != 0) {
      say_reason(host::program_spelling(next), errno);
      drop_backup();
      msg_printf(err_wb_left, w.work_path.c_str());
      return keep_work(w, slot, Stop{err_close, "wrk_to_self"});
    }
    if (!host::native_rename(next.c_str(), file)) {
      say_reason(host::program_spelling(next), errno);
      host::native_remove(next.c_str());
      host::guard_native(kSlotCopy, nullptr);
      drop_backup();
      msg_printf(err_wb_left, w.work_path.c_str());
      return keep_work(w, slot, Stop{err_rename, host::program_spelling(next)});
    }
    host::guard_native(kSlotCopy, nullptr);
    note_made(next_st, Made::kRewritten);
    forget_made(work_st);
    if (!host::native_remove(work)) {
      host::guard_native(slot, nullptr);
      return Stop{err_delete, w.work_path};
    }
  }
  // The old content keeps its other names (a hard link): they still name this rewritten file.
  if (backup_st.ino != w.before.ino || backup_st.dev != w.before.dev)
    note_made(backup_st, Made::kBackup);
  host::guard_native(slot, nullptr);
  files_replaced++;
  return Stop{};
}

void raise_stop(const Stop& s) {
  if (s.id) TRAP_FATAL(s.id, s.arg.c_str());
}

// Files whose new content is complete but not yet synced and put in place. Syncing them
// together costs the disk one journal commit for the lot instead of one a file; each keeps
// its own work file, backup name and guard until it is in place. An interrupt puts the ones
// still waiting in place (commit_on_interrupt): a file reported as replaced is replaced.
struct Pending {
  WriteBack w;
  int fd;
  int slot;
  bool done;
  std::string backup_part;  // made beforehand: the finisher makes no strings
};
constexpr unsigned kBatch = 256;
// Each waiting file holds its work file open: a group leaves room under the open-file limit
// for the standard streams, the input, the next work file and what else the run has open.
// The process's limit, read once.
unsigned batch_size() {
  static const unsigned size = [] {
    constexpr unsigned long kSpare = 32;
    unsigned long limit = host::open_file_limit();
    // Under a small limit each file goes in place on its own.
    unsigned long room = limit > 2 * kSpare ? limit - kSpare : 1;
    return static_cast<unsigned>(room < kBatch ? room : kBatch);
  }();
  return size;
}
constexpr int kFirstPendingSlot = 2;
// Files waiting to be put in place outlast the input that wrote them (they go in batches), so
// they are the run's, as the interrupt's finisher that deals with them is the process's.
// Changed only inside critical parts, so the interrupt's finisher never sees it half-changed.
std::vector<Pending> pending;
// The exit and interrupt finishers are the process's: installed once.
bool hooks = false;

bool reserved(const std::string& name) {
  for (const Pending& p : pending)
    if (!p.done && (p.w.backup == name || p.w.work == name)) return true;
  return false;
}

// A file taken over from a worker is opened only if its own sync is needed (one sync of the
// file system serves the group). Fit for the interrupt's finisher.
int fd_of(Pending& p) {
  if (p.fd < 0) p.fd = host::native_open_read(work_on_disk(p.w));
  return p.fd;
}

// The group only grows until it is committed as a whole: its next place is its own slot.
int free_slot() { return kFirstPendingSlot + static_cast<int>(pending.size()); }

// A copy made by the interrupt's finisher: plain reads and writes, nothing said.
bool copy_quietly(const WriteBack& w, const char* from, const char* part, const char* to) {
  int src = host::native_open_read(from);
  if (src < 0) return false;
  int dst = host::create_native(part, kSlotCopy);
  bool ok = dst >= 0;
  for (long got = 1; ok && got > 0;) {
    got = host::read(src, w.copy_buf, w.copy_size);
    ok = got >= 0 && host::write(dst, w.copy_buf, static_cast<size_t>(got)) == got;
  }
  ok = ok && host::sync_file(dst);
  host::close(src);
  if (dst >= 0) host::close(dst);
  ok = ok && host::native_rename_new(part, to);
  if (!ok && dst >= 0) host::native_remove(part);
  host::guard_native(kSlotCopy, nullptr);
  return ok;
}

// The interrupt's finisher (a signal handler): every waiting file whose content is on the
// disk goes in place with its backup, by plain system calls and nothing else.
void commit_on_interrupt() {
  for (Pending& p : pending) {
    if (p.done || !host::sync_file(fd_of(p))) continue;
    const WriteBack& w = p.w;
    host::FileStat now;
    if (!host::native_stat(w.native.c_str(), now) || changed(w.before, now)) continue;
    if (!host::may_replace(w.file_dir.c_str(), w.before.uid)) continue;
    if (!host::native_link(w.native.c_str(), w.backup.c_str()) &&
        !copy_quietly(w, w.native.c_str(), p.backup_part.c_str(), w.backup.c_str()))
      continue;
    if (host::native_rename(work_on_disk(w), w.native.c_str())) {
      p.done = true;
      host::guard_native(p.slot, nullptr);
    } else {
      host::native_remove(w.backup.c_str());
    }
  }
}

// Commits every pending file; the first error that ends the run is given back, the others
// are said here.
Stop commit_pending() {
  std::vector<int> sync_error(pending.size());
  // One file system takes one sync for the group; a failure there is found file by file.
  bool one_fs = pending.size() > 1;
  for (const Pending& p : pending) one_fs = one_fs && p.w.work_st.dev == pending[0].w.work_st.dev;
  if (!one_fs || !host::sync_file_system(fd_of(pending[0]))) {
    for (Pending& p : pending) host::start_sync(fd_of(p));
    for (size_t i = 0; i < pending.size(); i++)
      sync_error[i] = host::sync_file(fd_of(pending[i])) ? 0 : (errno ? errno : EIO);
  }
  // Each file is on its own: one that fails does not keep the others from their new content.
  Stop first;
  for (size_t i = 0; i < pending.size(); i++) {
    Pending& p = pending[i];
    Stop s;
    host::critical(true);
    if (!p.done) {
      if (sync_error[i] == 0) {
        s = commit(p.w, p.slot);
      } else {
        // Not on the disk: the file stays as it was, and the incomplete work file goes.
        say_reason(p.w.work_path, sync_error[i]);
        host::native_remove(work_on_disk(p.w));
        host::guard_native(p.slot, nullptr);
        s = Stop{err_close, "finrplc"};
      }
      p.done = true;
    }
    host::critical(false);
    if (p.fd >= 0) host::close(p.fd);
    if (s.id && !first.id)
      first = s;
    else if (s.id)
      msg_printf(s.id, s.arg.c_str());
  }
  host::critical(true);
  pending.clear();
  host::critical(false);
  return first;
}

void commit_at_exit() {
  // A file taken from a worker whose turn the run did not reach.
  if (!planned.hidden.empty()) {
    host::native_remove(planned.hidden.c_str());
    host::guard_native(kSlotWork, nullptr);
  }
  // The run ends through an error: the files read to their end still get their new content.
  if (pending.empty()) return;
  Stop s = commit_pending();
  if (s.id) msg_printf(s.id, s.arg.c_str());
}

void install_hooks() {
  if (hooks) return;
  hooks = true;
  std::atexit(commit_at_exit);
  host::on_interrupt_finish(commit_on_interrupt);
}
}  // namespace

char drive_letter(const char* path) {
  unsigned char c = static_cast<unsigned char>(path[0]);
  if (((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && path[1] == ':')
    return static_cast<char>(c & ~0x20);
  return 'C';
}

unsigned long long diskfree(const char* dir) { return host::native_free(dir); }

namespace {
void drop_prefix(WriteBack& wb) {
  if (wb.prefix_fd >= 0) host::close(wb.prefix_fd);
  wb.prefix_fd = -1;
  wb.same_prefix = 0;
}
}  // namespace

int init_self(WriteBack& wb, char* buf, unsigned size) {
  wb.have_work = false;
  wb.work_fd = -1;
  wb.in_fd = -1;
  drop_prefix(wb);
  if (buf == nullptr) TRAP(err_cant_happen, "init_self");
  if (size < 256) TRAP(err_no_memory_for, "init_self");
  wb.work_dir.clear();
  wb.env_dir = false;
  wb.apart = false;
  if (!settings.fIgnoreTmp) {
    // An empty variable counts as one not set: it names no directory.
    auto tmp = host::env("TMP");
    auto temp = host::env("TEMP");
    if (tmp && temp && !tmp->empty() && !temp->empty()) {
      wb.work_dir = host::native_path(temp->c_str());
      if (wb.work_dir.empty()) wb.work_dir = *temp;
      if (wb.work_dir.back() != '/') wb.work_dir += '/';
      wb.env_dir = true;
    }
  }
  wb.copy_buf = buf;
  wb.copy_size = size;
  return 0;
}

namespace {
// The file behind path and what the reader was given of it; -1 (with the reason shown) when
// it cannot be rewritten.
int find_file(WriteBack& wb, const char* path, int in_fd) {
  // A file reached through a link is rewritten where it lies; the link stays a link.
  bool linked = false;
  std::string native = host::native_file(path, &linked);
  if (native.empty()) native = host::native_path(path);
  size_t slash = native.rfind('/');
  std::string name = slash == std::string::npos ? native : native.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || host::split_path(path).wildcards) {
    trap_note_failure();
    msg_printf(err_wb_target, path);
    return -1;
  }
  wb.native = native;
  wb.file = linked ? host::program_spelling(native) : std::string(path);
  wb.file_dir = slash == std::string::npos ? std::string() : native.substr(0, slash + 1);
  // The extension starts at the last dot; a leading dot starts none.
  size_t dot = name.rfind('.');
  if (dot == 0 || dot == std::string::npos) dot = name.size();
  wb.base = name.substr(0, dot);
  wb.ext = name.substr(dot);
  wb.apart = wb.env_dir && !host::same_directory(wb.work_dir.c_str(), wb.file_dir.c_str());
  if (!wb.apart) wb.work_dir = wb.file_dir;
  // What the reader was given, from its own descriptor: a change after the open is seen.
  if (!(in_fd > 0 && host::fd_stat(in_fd, wb.before) && wb.before.regular) &&
      !host::native_stat(native.c_str(), wb.before))
    wb.before = host::FileStat{};
  if (diskfree(wb.file_dir.c_str()) == 0) {
    trap_note_failure();
    msg_printf(err_wb_full, drive_letter(path));
    return -1;
  }
  install_hooks();
  return 0;
}

// Apart from the line buffer, which holds the line in hand while the output is passed over.
// One per process: the output stream, whose bytes it compares and copies, is one too, and is
// redirected into one work file at a time.
std::vector<char>& prefix_buffer() {
  static std::vector<char> buf(64 * 1024);
  return buf;
}

// Chooses the backup and work names and creates the work file: only once the file's output
// has bytes to keep. -1 (with the reason shown) when it cannot.
// The bytes passed over so far come from the file (a change it gets meanwhile is seen at
// the commit, as any other); false (the reason shown) when they do not.
bool copy_prefix(WriteBack& wb, int fd, bool quiet) {
  std::vector<char>& buf = prefix_buffer();
  for (long long at = 0; at < wb.same_prefix;) {
    long long left = wb.same_prefix - at;
    size_t want = left < static_cast<long long>(buf.size()) ? static_cast<size_t>(left) : buf.size();
    errno = 0;
    long got = host::read_at(wb.prefix_fd, buf.data(), want, at);
    if (got != static_cast<long>(want) || host::write(fd, buf.data(), want) != static_cast<long>(want)) {
      if (!quiet) say_reason(wb.work_path, errno ? errno : EIO);
      forget_made(wb.work_st);
      del_wrkfh(wb);
      wb.work_fd = -1;
      host::close(fd);
      return false;
    }
    at += static_cast<long long>(want);
  }
  return true;
}

// In a worker: the work file under a hidden name of its own, -1 when it cannot be made (the
// parent tries it under its own names).
int open_hidden(WriteBack& wb) {
  int fd = -1;
  for (int tries = 0; fd < 0 && tries < 16; tries++) {
    char tag[48];
    std::snprintf(tag, sizeof tag, ".w%lu-%u", host::process_id(), hidden_made++);
    wb.work = wb.work_dir + "." + wb.base + tag;
    fd = host::create_native(wb.work.c_str(), kSlotWork);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return -1;
  wb.work_path = host::program_spelling(wb.work);
  wb.have_work = true;
  wb.work_fd = fd;
  host::fd_stat(fd, wb.work_st);
  return copy_prefix(wb, fd, true) ? fd : -1;
}

int open_work(WriteBack& wb) {
  if (in_worker) return open_hidden(wb);
  unsigned b = free_number(wb.work_dir, wb.base, 0);
  if (b > kLastNumber) {
    trap_note_failure();
    msg_printf(err_get, "ﾊﾞｯｸｱｯﾌﾟ用ﾌｧｲﾙ名");
    return -1;
  }
  unsigned w = free_number(wb.work_dir, wb.base, b + 1);
  if (w > kLastNumber) {
    trap_note_failure();
    msg_printf(err_get, "作業用ﾌｧｲﾙ名");
    return -1;
  }
  wb.backup = numbered(wb.work_dir, wb.base, b);
  wb.work = numbered(wb.work_dir, wb.base, w);
  wb.backup_path = host::program_spelling(wb.backup);
  wb.work_path = host::program_spelling(wb.work);
  // Private until the file's own permissions are put on it.
  int fd = host::create_native(wb.work.c_str(), kSlotWork);
  if (fd < 0) {
    say_reason(wb.work_path, errno);
    return -1;
  }
  wb.have_work = true;
  wb.work_fd = fd;
  if (host::fd_stat(fd, wb.work_st)) note_made(wb.work_st, Made::kWork);
  note_made(wb.before, Made::kRewritten);
  return copy_prefix(wb, fd, false) ? fd : -1;
}

// The output stream's first bytes for the file have come: the work file is made now.
int open_work_later(void* record) {
  WriteBack& wb = *static_cast<WriteBack*>(record);
  int fd = open_work(wb);
  if (fd < 0) wb.open_failed = true;
  return fd;
}

// Output that is the file's own bytes so far needs no work file yet: a file in which nothing
// changes makes none, whatever its size.
bool pass_over_same(void* record, const char* p, size_t n) {
  WriteBack& wb = *static_cast<WriteBack*>(record);
  if (wb.in_fd < 0 || (wb.prefix_fd < 0 && (wb.prefix_fd = host::duplicate(wb.in_fd)) < 0)) return false;
  std::vector<char>& buf = prefix_buffer();
  for (size_t at = 0; at < n;) {
    size_t want = n - at < buf.size() ? n - at : buf.size();
    long got = host::read_at(wb.prefix_fd, buf.data(), want, wb.same_prefix + static_cast<long long>(at));
    if (got != static_cast<long>(want) || std::memcmp(buf.data(), p + at, want) != 0) return false;
    at += want;
  }
  wb.same_prefix += static_cast<long long>(n);
  return true;
}
}  // namespace

int get_wrkfh(WriteBack& wb, const char* path, const char* mode, int in_fd) {
  (void)mode;  // the work file is always binary here
  return find_file(wb, path, in_fd) < 0 ? -1 : open_work(wb);
}

namespace {
// The pool's room for the copy of a file, set aside once per run; every file's record borrows
// it (init_self).
char* scratch = nullptr;
unsigned scratch_size = 0;
}  // namespace

void set_write_back_scratch(char* buf, unsigned size) {
  scratch = buf;
  scratch_size = size;
}

int initrplc(WriteBack& wb, const char* path, int in_fd) {
  init_self(wb, scratch, scratch_size);
  wb.keep_file = true;
  wb.open_failed = false;
  wb.in_fd = in_fd > 0 ? in_fd : -1;
  if (find_file(wb, path, in_fd) < 0) TRAP_FATAL(err_open, "作業用ﾌｧｲﾙ");
  if (in_worker) host::output_mark(kMarkBegin);
  // A file whose output stays in the buffer and is not kept needs no work file at all.
  host::redirect_output(-1, false, open_work_later, pass_over_same, &wb);
  return 0;
}

namespace {
// The complete work file of wb, open on fd, waits for its group's commit.
void wait_in_group(WriteBack& wb, int fd) {
  host::critical(true);
  Pending p{wb, fd, free_slot(), false, partial_name(wb.work_dir, wb.base, number_of(wb.backup))};
  host::guard_native(p.slot, work_on_disk(wb));
  host::guard_native(kSlotWork, nullptr);
  pending.push_back(std::move(p));
  host::critical(false);
  wb.work_fd = -1;
  wb.have_work = false;
  if (pending.size() >= batch_size()) flush_write_back();
}

// In a worker: the complete work file goes to the parent, where the output has got to here.
// Beside the file it is synced with the parent's group; apart, it is synced now, as it would
// be there.
void hand_over(WriteBack& wb) {
  if (wb.work_fd >= 0) {
    give_attributes(wb, wb.work_fd, &wb.work_st);
    host::close(wb.work_fd);
    wb.work_fd = -1;
  }
  // One file a job: the job's tail tells its parent of one.
  if (!job_note.handed.empty() || !host::guard_until_written(wb.work.c_str())) {
    del_wrkfh(wb);
    done_elsewhere();
  }
  host::guard_native(kSlotWork, nullptr);
  wb.have_work = false;
  job_note.handed = handed_form(wb);
  host::output_mark(kMarkHanded + job_note.handed);
}

// In the parent: the file a worker handed over, where its output has got to. Its names are
// chosen now, as they would have been when its work file was made.
void take_over(const char* p, size_t n) {
  WriteBack w;
  file_in_replay = false;
  Cursor c{p, p + n};
  if (!handed_of(c, w)) return;
  w.copy_buf = scratch;
  w.copy_size = scratch_size;
  const std::string hidden = w.work;
  // Chosen before the job's output was written (write_back_redo_due); nothing since has
  // touched the directory.
  unsigned b = planned.backup, k = planned.work;
  if (planned.hidden != hidden) {
    b = free_number(w.work_dir, w.base, 0);
    k = b > kLastNumber ? b : free_number(w.work_dir, w.base, b + 1);
  }
  planned.hidden.clear();
  if (k > kLastNumber) {
    host::native_remove(hidden.c_str());
    trap_note_failure();
    msg_printf(err_get, b > kLastNumber ? "ﾊﾞｯｸｱｯﾌﾟ用ﾌｧｲﾙ名" : "作業用ﾌｧｲﾙ名");
    TRAP_FATAL(err_open, "作業用ﾌｧｲﾙ");
  }
  w.backup = numbered(w.work_dir, w.base, b);
  w.work = numbered(w.work_dir, w.base, k);
  w.backup_path = host::program_spelling(w.backup);
  w.work_path = host::program_spelling(w.work);
  w.have_work = true;
  note_made(w.work_st, Made::kWork);
  note_made(w.before, Made::kRewritten);
  if (!w.apart) {
    // It keeps its hidden name until it goes in place (or is left where a message names it):
    // its numbered name is held for it meanwhile, as the names of waiting files are.
    w.held = hidden;
    wait_in_group(w, -1);
  } else {
    host::critical(true);
    const bool moved = host::native_move_new(hidden.c_str(), w.work.c_str());
    const int e = errno;
    if (moved) host::guard_native(kSlotWork, w.work.c_str());
    host::critical(false);
    if (!moved) {
      forget_made(w.work_st);
      host::native_remove(hidden.c_str());
      say_reason(w.work_path, e);
      TRAP_FATAL(err_open, "作業用ﾌｧｲﾙ");
    }
    wrk_to_self(w, WorkFile::commit);
  }
  // The command must find the file as it now is.
  if (settings.fExecute) flush_write_back();
}

// A worker's marks, replayed here: a file to write back begins, its steps end, it is handed over.
void on_mark(const char* p, size_t n) {
  if (n == 0) return;
  if (p[0] == kMarkBegin[0]) file_in_replay = true;
  if (p[0] == kMarkEnd[0]) file_in_replay = false;
  if (p[0] == kMarkHanded[0]) take_over(p + 1, n - 1);
}

bool known_to_run(const host::FileStat& st) { return made.count(Identity{st.dev, st.ino}) != 0; }
}  // namespace

void write_back_in_worker() {
  in_worker = true;
  host::guard_from_now();
  // The parent's files are the parent's: a worker knows only what its own job did.
  made.clear();
  for (Pending& p : pending)
    if (p.fd >= 0) host::close(p.fd);
  pending.clear();
}

void write_back_job_start() {
  job_note.read.clear();
  job_note.handed.clear();
}

std::string write_back_job_record() {
  std::string o;
  if (job_note.read.empty() && job_note.handed.empty()) return o;
  put_pod(o, static_cast<uint32_t>(job_note.read.size()));
  for (const host::FileStat& st : job_note.read) put_pod(o, st);
  put_text(o, job_note.handed);
  return o;
}

void write_back_replay_failed() {
  // Where one process would have been with the file in hand: it abandons it, and says so.
  if (file_in_replay) {
    file_in_replay = false;
    msg_printf("ﾌｧｲﾙ変換を中止します。\r\n");
  }
  write_back_drop_planned();
}

void write_back_drop_planned() {
  if (planned.hidden.empty()) return;
  host::native_remove(planned.hidden.c_str());
  host::guard_native(kSlotWork, nullptr);
  planned.hidden.clear();
}

void write_back_in_parent() {
  install_hooks();
  host::on_output_mark(on_mark);
}

bool write_back_redo_due(const std::string& record, bool anyway) {
  if (record.empty()) return anyway;
  Cursor c{record.data(), record.data() + record.size()};
  uint32_t n = 0;
  c.pod(n);
  bool due = false;
  for (uint32_t i = 0; i < n && c.ok; i++) {
    host::FileStat st;
    c.pod(st);
    // A file this run made, rewrote or still holds: where one process would have passed it
    // over, or read what it had become.
    due = due || known_to_run(st);
  }
  due = due || anyway;
  std::string handed;
  c.text(handed);
  if (!c.ok) return true;
  if (handed.empty()) return due;
  WriteBack w;
  Cursor h{handed.data(), handed.data() + handed.size()};
  if (!handed_of(h, w)) return true;
  // Changed since the worker read it: a command run on an earlier file may have changed it.
  host::FileStat now;
  if (!due && settings.fExecute)
    due = !host::native_stat(w.native.c_str(), now) || changed(w.before, now);
  if (!due) {
    // Its numbers, as one process would have chosen them when it made the work file: none is
    // free, and the parent says so in the file's own turn.
    planned.hidden = w.work;
    planned.backup = free_number(w.work_dir, w.base, 0);
    planned.work = planned.backup > kLastNumber ? planned.backup : free_number(w.work_dir, w.base, planned.backup + 1);
    due = planned.work > kLastNumber;
  }
  if (due) {
    planned.hidden.clear();
    host::native_remove(w.work.c_str());
  } else {
    // The worker lets go of it as this returns: it is this process's to remove from now on.
    host::guard_native(kSlotWork, w.work.c_str());
  }
  return due;
}

void finrplc(WriteBack& wb, long result) {
  if (in_worker) host::output_mark(kMarkEnd);
  const bool commit_it = result != -1 && !wb.keep_file;
  bool ok = host::end_redirect(commit_it || wb.have_work);
  int e = ok ? 0 : errno;
  // New content that is empty, or the file's own bytes so far, made no work file on the way.
  if (ok && commit_it && !wb.have_work && !wb.open_failed && open_work(wb) < 0) wb.open_failed = true;
  drop_prefix(wb);
  if (wb.open_failed && in_worker) done_elsewhere();
  if (wb.open_failed) TRAP_FATAL(err_open, "作業用ﾌｧｲﾙ");
  const bool batch = commit_it && ok && wb.work_fd >= 0 && !wb.apart;
  const host::FileStat work_st = wb.work_st;
  if (wb.work_fd >= 0 && !batch) {
    // What goes in place is complete and on the disk, with the file's own permissions.
    if (ok && commit_it && !host::sync_file(wb.work_fd)) {
      ok = false;
      e = errno;
    }
    if (ok && commit_it && !wb.apart) give_attributes(wb, wb.work_fd, &wb.work_st);
    host::close(wb.work_fd);
    wb.work_fd = -1;
  }
  if (!ok && in_worker) {
    del_wrkfh(wb);
    done_elsewhere();
  }
  if (!ok) {
    // An incomplete work file is of use to no one and holds space a full disk lacks.
    say_reason(wb.work_path, e ? e : EIO);
    if (wb.have_work) forget_made(work_st);
    del_wrkfh(wb);
    TRAP_FATAL(err_close, "finrplc");
  }
  if (result == -1 || wb.keep_file) {
    msg_printf(result == -1 ? "ﾌｧｲﾙ変換を中止します。\r\n" : "元のﾌｧｲﾙを変更しませんでした。\r\n");
    forget_made(wb.before);
    if (wb.have_work) forget_made(work_st);
    wrk_to_self(wb, WorkFile::discard);
  } else if (in_worker) {
    hand_over(wb);
  } else if (batch) {
    give_attributes(wb, wb.work_fd, &wb.work_st);
    wait_in_group(wb, wb.work_fd);
  } else {
    wrk_to_self(wb, WorkFile::commit);
  }
}

void settle_input(const char* path, int fd) {
  host::FileStat st;
  if (in_worker) {
    if (host::fd_stat(fd, st)) job_note.read.push_back(st);
    return;
  }
  if (pending.empty() || !host::fd_stat(fd, st)) return;
  for (const Pending& p : pending) {
    if (p.w.before.dev == st.dev && p.w.before.ino == st.ino) {
      flush_write_back();
      if (!host::reopen_read(fd, path)) TRAP(err_open, path);
      return;
    }
  }
}

bool write_back_passes_over(int fd, const char* path) {
  host::FileStat st;
  if (in_worker) {
    if (host::fd_stat(fd, st)) job_note.read.push_back(st);
    return false;
  }
  if (made.empty() || !host::fd_stat(fd, st)) return false;
  auto m = made.find(Identity{st.dev, st.ino});
  if (m == made.end()) return false;
  if (m->second == Made::kRewritten) {
    trap_note_failure();
    msg_printf(err_wb_again, path);
  }
  return true;
}

void flush_write_back() {
  if (!pending.empty()) raise_stop(commit_pending());
}

int wrk_to_self(WriteBack& wb, WorkFile fate) {
  if (!wb.have_work) return -1;
  if (fate == WorkFile::discard) {
    if (del_wrkfh(wb) != 0) TRAP_FATAL(err_delete, wb.work_path.c_str());
    return 0;
  }
  Stop stop = commit(wb, kSlotWork);
  wb.have_work = false;
  raise_stop(stop);
  return 0;
}

int del_wrkfh(WriteBack& wb) {
  if (!wb.have_work) return -1;
  wb.have_work = false;
  bool ok = host::native_remove(work_on_disk(wb));
  host::guard_native(kSlotWork, nullptr);
  return ok ? 0 : -1;
}

int fxfer(int src, int dst, long long length, char* buf, unsigned size) {
  if (length == 0) msg_printf("empty file!\n");
  if (length < 0) return -1;
  long long left = length;
  while (left > 0) {
    unsigned want = left < size ? static_cast<unsigned>(left) : size;
    long got = host::read(src, buf, want);
    if (got != static_cast<long>(want)) {
      if (want == size) msg_printf("delta=%u,buflen=%u\n", got < 0 ? 0u : static_cast<unsigned>(got), size);
      msg_printf(err_read, "fxfer");
      return -1;
    }
    // A write that falls short loses bytes of the user's file: every byte must go.
    if (host::write(dst, buf, want) != static_cast<long>(want)) return -1;
    left -= want;
  }
  return 0;
}
