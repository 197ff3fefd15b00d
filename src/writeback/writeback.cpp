#include "writeback/writeback.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "input/input.h"
#include "input/reader.h"
#include "support/console.h"
#include "support/settings.h"
#include "support/trap.h"

const char err_wb_target[] = "%s:対象にできません(get_wrkfh)";
const char err_wb_full[] = "\x07%c:ﾃﾞｨｽｸがいっぱいです！\n";
const char err_wb_space[] = "ﾄﾞﾗｲﾌﾞ%c:容量不足(%ld)...%sが求めるﾌｧｲﾙ(%ld)です\n";
const char err_wb_move_hint[] = "適当なﾃﾞｨﾚｸﾄﾘに移し%s%sにrenしてください。";
const char err_wb_backup[] = "ﾃﾞｨｽｸ満杯？ﾊﾞｯｸｱｯﾌﾟﾌｧｲﾙを作れません\n";
const char err_wb_changed[] = "%s : 処理中にﾌｧｲﾙが変更されたので置き換えません。結果は%sにあります\n";

WriteBack wb;

namespace {
constexpr unsigned kLastNumber = 999;
// Interrupt slots: the work file, and a copy being made.
constexpr int kSlotWork = 0;
constexpr int kSlotCopy = 1;

std::string numbered(const std::string& dir, const std::string& base, unsigned n) {
  char ext[8];
  std::snprintf(ext, sizeof ext, ".%03u", n);
  return host::merge_path(dir, base, ext);
}

// The first number from `from` whose name is free in dir; kLastNumber + 1 when none is.
bool reserved(const std::string& name);

unsigned free_number(const std::string& dir, const std::string& base, unsigned from) {
  unsigned n = from;
  for (; n <= kLastNumber; n++) {
    std::string name = numbered(dir, base, n);
    if (!host::name_taken(name.c_str()) && !reserved(name)) break;
  }
  return n;
}

bool changed(const host::FileStat& a, const host::FileStat& b) {
  return a.dev != b.dev || a.ino != b.ino || a.size != b.size || a.mtime_ns != b.mtime_ns;
}

long long length_of(int fd) {
  host::FileInfo info;
  return host::file_info(fd, info) ? info.size : -1;
}

// A complete copy of `from` as the new file `to`, synced; the partial copy is removed when it
// fails. -1 when `to` cannot be created, 1 when the copy fails, 0 on success.
int copy_file(const WriteBack& w, const char* from, const char* to, bool attributes) {
  int src = host::open_read(from);
  if (src < 0) return 1;
  int dst = host::create_private(to, kSlotCopy);
  if (dst < 0) {
    host::close(src);
    return -1;
  }
  con_puts("結果を書込みます");
  con_putc('\r');
  bool ok = fxfer(src, dst, length_of(src), w.copy_buf, w.copy_size) == 0 &&
            (!attributes || host::keep_attributes(dst, w.before)) && host::sync_file(dst);
  host::close(src);
  host::close(dst);
  if (!ok) {
    host::remove_file(to);
    host::guard_name(kSlotCopy, nullptr);
    return 1;
  }
  return 0;
}

// What stops a commit and ends the run; with exiting set (the run is already ending) it is
// only given back.
struct Stop {
  TrapId id = nullptr;
  std::string arg;
};

// Ends the exchange: the names are no longer the interrupt's to remove.
void release(int slot, bool keep_work_guard) {
  host::guard_name(kSlotCopy, nullptr);
  if (!keep_work_guard) host::guard_name(slot, nullptr);
  host::hold_interrupts(false);
}

// Puts the synced work file of w in its file's place; slot guards the work file.
Stop commit(WriteBack& w, int slot) {
  const char* file = w.file.c_str();
  const char* work = w.work_path.c_str();
  auto stop = [&](TrapId id, const std::string& arg) {
    release(slot, true);
    return Stop{id, arg};
  };
  host::FileStat now;
  if (!host::stat_path(file, now) || changed(w.before, now)) {
    trap_note_failure();
    msg_printf(err_wb_changed, file, work);
    host::guard_name(slot, nullptr);
    return Stop{};
  }
  const bool same = !w.env_dir || host::same_drive(w.work_dir.c_str(), w.file_dir.c_str());
  host::FileStat work_st;
  host::stat_path(work, work_st);
  // Across file systems the new content is copied next to the file first: there must be room
  // for it while the old content still stands.
  if (!same) {
    unsigned long long free = diskfree(file);
    if (free < static_cast<unsigned long long>(work_st.size)) {
      trap_note_failure();
      msg_printf(err_wb_space, drive_letter(file), static_cast<long>(free), work,
                 static_cast<long>(work_st.size));
      msg_printf(err_wb_move_hint, w.base.c_str(), w.ext.c_str());
      host::guard_name(slot, nullptr);
      return Stop{};
    }
  }
  host::hold_interrupts(true);
  // The backup: a second name for the old content, or a complete copy of it.
  const char* backup = w.backup_path.c_str();
  if (!host::link_file(file, backup)) {
    int r = copy_file(w, file, backup, false);
    if (r < 0) return stop(err_open, backup);
    if (r > 0) {
      trap_note_failure();
      msg_printf(err_wb_backup);
      release(slot, false);
      return Stop{};
    }
  }
  if (same) {
    if (!host::replace_file(work, file)) {
      host::remove_file(backup);
      return stop(err_rename, work);
    }
  } else {
    unsigned n = free_number(w.file_dir, w.base, 0);
    std::string next = numbered(w.file_dir, w.base, n);
    int r = n > kLastNumber ? -1 : copy_file(w, work, next.c_str(), true);
    if (r != 0) {
      host::remove_file(backup);
      return stop(err_cant_happen, "wrk_to_self");
    }
    if (!host::replace_file(next.c_str(), file)) {
      host::remove_file(next.c_str());
      host::remove_file(backup);
      return stop(err_rename, next);
    }
    if (!host::remove_file(work)) return stop(err_delete, work);
  }
  release(slot, false);
  files_replaced++;
  return Stop{};
}

void raise_stop(const Stop& s) {
  if (s.id) TRAP_FATAL(s.id, s.arg.c_str());
}

// Files whose new content is complete but not yet synced and put in place. Syncing them
// together costs the disk one journal commit for the lot instead of one a file; each keeps
// its own work file, backup name and guard until it is in place.
struct Pending {
  WriteBack w;
  int fd;
  int slot;
};
constexpr unsigned kBatch = 256;
// Each waiting file holds its work file open: a group leaves room under the open-file limit
// for the standard streams, the input, the next work file and what else the run has open.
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
std::vector<Pending> pending;
bool exit_hook = false;

bool reserved(const std::string& name) {
  for (const Pending& p : pending)
    if (p.w.backup_path == name || p.w.work_path == name) return true;
  return false;
}

int free_slot() {
  for (int s = kFirstPendingSlot;; s++) {
    bool used = false;
    for (const Pending& p : pending) used = used || p.slot == s;
    if (!used) return s;
  }
}

// Commits every pending file; the first error that ends the run is given back.
Stop commit_pending() {
  std::vector<Pending> todo;
  todo.swap(pending);
  std::vector<bool> synced(todo.size());
  for (const Pending& p : todo) host::start_sync(p.fd);
  for (size_t i = 0; i < todo.size(); i++) {
    synced[i] = host::sync_file(todo[i].fd);
    host::close(todo[i].fd);
  }
  // Each file is on its own: one that fails does not keep the others from their new content.
  Stop first;
  for (size_t i = 0; i < todo.size(); i++) {
    Pending& p = todo[i];
    Stop s;
    if (synced[i]) {
      s = commit(p.w, p.slot);
    } else {
      // Not on the disk: the file stays as it was, and the incomplete work file goes.
      host::remove_file(p.w.work_path.c_str());
      host::guard_name(p.slot, nullptr);
      s = Stop{err_close, "finrplc"};
    }
    if (s.id && !first.id) first = s;
  }
  return first;
}

void commit_at_exit() {
  // The run ends through an error: the files read to their end still get their new content.
  if (!pending.empty()) commit_pending();
}
}  // namespace

char drive_letter(const char* path) {
  unsigned char c = static_cast<unsigned char>(path[0]);
  if (((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && path[1] == ':')
    return static_cast<char>(c & ~0x20);
  return 'C';
}

unsigned long long diskfree(const char* path) { return host::free_space(path); }

int init_self(char* buf, unsigned size) {
  wb.have_work = false;
  wb.work_fd = -1;
  if (buf == nullptr) TRAP(err_cant_happen, "init_self");
  if (size < 256) TRAP(err_no_memory_for, "init_self");
  wb.work_dir.clear();
  wb.env_dir = false;
  if (!settings.fIgnoreTmp) {
    auto tmp = host::env("TMP");
    auto temp = host::env("TEMP");
    if (tmp && temp) {
      wb.work_dir = *temp;
      if (wb.work_dir.empty() || (wb.work_dir.back() != '/' && wb.work_dir.back() != '\\'))
        wb.work_dir += '/';
      wb.env_dir = true;
    }
  }
  wb.copy_buf = buf;
  wb.copy_size = size;
  return 0;
}

int get_wrkfh(const char* path, const char* mode) {
  // A file reached through a link is rewritten where it lies; the link stays a link.
  std::string target = host::final_target(path);
  if (target.empty()) target = path;
  host::PathParts parts = host::split_path(target.c_str());
  if (parts.name.empty() || parts.wildcards) {
    trap_note_failure();
    msg_printf(err_wb_target, path);
    return -1;
  }
  wb.file = target;
  wb.file_dir = parts.dir;
  wb.base = parts.name;
  wb.ext = parts.ext;
  if (!wb.env_dir) wb.work_dir = wb.file_dir;
  if (!host::stat_path(wb.file.c_str(), wb.before)) wb.before = host::FileStat{};
  if (diskfree(wb.file.c_str()) == 0) {
    trap_note_failure();
    msg_printf(err_wb_full, drive_letter(wb.file.c_str()));
    return -1;
  }
  unsigned b = free_number(wb.work_dir, wb.base, 0);
  if (b > kLastNumber) {
    msg_printf(err_get, "ﾊﾞｯｸｱｯﾌﾟ用ﾌｧｲﾙ名");
    return -1;
  }
  unsigned w = free_number(wb.work_dir, wb.base, b + 1);
  if (w > kLastNumber) {
    msg_printf(err_get, "作業用ﾌｧｲﾙ名");
    return -1;
  }
  wb.backup_path = numbered(wb.work_dir, wb.base, b);
  wb.work_path = numbered(wb.work_dir, wb.base, w);
  (void)mode;  // the work file is always binary here
  // Private until the file's own permissions are put on it.
  int fd = host::create_private(wb.work_path.c_str(), kSlotWork);
  wb.have_work = fd >= 0;
  return fd;
}

int initrplc(const char* path) {
  init_self(line_buf, line_buf_size);
  wb.keep_file = true;
  int fd = get_wrkfh(path, "wb");
  if (fd < 0) TRAP_FATAL(err_open, "作業用ﾌｧｲﾙ");
  wb.work_fd = fd;
  host::redirect_output(fd, false);
  return 0;
}

void finrplc(long result) {
  bool ok = host::end_redirect();
  const bool commit_it = result != -1 && !wb.keep_file;
  const bool batch = commit_it && ok && wb.work_fd >= 0 &&
                     (!wb.env_dir || host::same_drive(wb.work_dir.c_str(), wb.file_dir.c_str()));
  if (wb.work_fd >= 0 && !batch) {
    // What goes in place is complete and on the disk, with the file's own permissions.
    if (ok && commit_it) ok = host::sync_file(wb.work_fd);
    if (ok && commit_it) host::keep_attributes(wb.work_fd, wb.before);
    host::close(wb.work_fd);
    wb.work_fd = -1;
  }
  if (!ok) {
    // An incomplete work file is of use to no one and holds space a full disk lacks.
    del_wrkfh();
    TRAP_FATAL(err_close, "finrplc");
  }
  if (result == -1) {
    msg_printf("ﾌｧｲﾙ変換を中止します。\r\n");
    wrk_to_self(WorkFile::discard);
  } else if (wb.keep_file) {
    msg_printf("元のﾌｧｲﾙを変更しませんでした。\r\n");
    wrk_to_self(WorkFile::discard);
  } else if (batch) {
    host::keep_attributes(wb.work_fd, wb.before);
    Pending p{wb, wb.work_fd, free_slot()};
    host::guard_name(p.slot, wb.work_path.c_str());
    host::guard_name(kSlotWork, nullptr);
    pending.push_back(std::move(p));
    wb.work_fd = -1;
    wb.have_work = false;
    if (!exit_hook) {
      std::atexit(commit_at_exit);
      exit_hook = true;
    }
    if (pending.size() >= batch_size()) flush_write_back();
  } else {
    wrk_to_self(WorkFile::commit);
  }
}

void settle_input(const char* path, int fd) {
  host::FileStat st;
  if (pending.empty() || !host::fd_stat(fd, st)) return;
  for (const Pending& p : pending) {
    if (p.w.before.dev == st.dev && p.w.before.ino == st.ino) {
      flush_write_back();
      if (!host::reopen_read(fd, path)) TRAP(err_open, path);
      return;
    }
  }
}

void flush_write_back() {
  if (!pending.empty()) raise_stop(commit_pending());
}

int wrk_to_self(WorkFile fate) {
  if (!wb.have_work) return -1;
  if (fate == WorkFile::discard) {
    if (del_wrkfh() != 0) TRAP_FATAL(err_delete, wb.work_path.c_str());
    return 0;
  }
  Stop stop = commit(wb, kSlotWork);
  wb.have_work = false;
  raise_stop(stop);
  return 0;
}

int del_wrkfh() {
  if (!wb.have_work) return -1;
  wb.have_work = false;
  bool ok = host::remove_file(wb.work_path.c_str());
  host::guard_name(kSlotWork, nullptr);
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
