// Pieces the host layer's files share; not part of the layer's interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct stat;

// The byte table of the text model: a leaf that depends on nothing, so the host may use it.
#include "text/mbchar.h"

namespace host::detail {

// A double-byte character starts at s[i] (of n bytes), by the rule of mb_pairs.
inline bool sj_pair(const char* s, size_t i, size_t n) { return i + 1 < n && mb_pairs(s + i); }

inline bool has_non_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return true;
  return false;
}

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool utf8_valid(const char* p, size_t n);
// Whole-string conversions; nullopt unless every byte converts.
std::optional<std::string> utf8_to_cp932(const std::string& s);
std::optional<std::string> cp932_to_utf8(const std::string& s);

// A host text (argument, environment value) in the program's encoding: converted when the
// codeset is UTF-8 and the text is valid, non-ASCII and converts completely; else as it is.
std::string text_from_host(const char* s);
// The words of the command line that were converted, with their spelling as typed: a word
// names the file it spells, not its conversion's twin.
void note_typed(const std::string& program, const char* typed);
const std::string* typed_spelling(const char* program);
// A name read from a directory: converted only when it converts both ways unchanged.
std::string name_from_host(const std::string& native);
// What a wildcard is matched against for a directory name kept as raw UTF-8: each character
// in CP932 where it has a code (〜 as ～), else a code no typed character has; empty when the
// name is not such a name.
std::string name_match_form(const std::string& native, const std::string& name);
// A program name on its way to the file system: converted when it converts completely.
std::string name_to_host(const std::string& sjis);
// Listings read by the workers for the walk (dirs.cpp): served in a worker; answered in the
// parent; forgotten when the workers end.
std::string serve_aside(const std::string& job);
void aside_answered(const char* p, size_t n);
void aside_reset();
// A program path as the file system spells it, in UTF-8 where the name has a UTF-8 form:
// each part converted, except one that is UTF-8 already and is on disk as it is.
std::string disk_spelling(const std::string& name);
// The native path of a name to be made: its directory found as any path is, the name itself
// spelled as given (no look-up among the names that differ in case).
std::string new_native(const char* dospath);
// The native path of a name a directory search found (dir/name, "/" only): never read as a
// DOS path again.
std::string found_native(const char* path);
// The native path a WalkedAs gives the program path, or nullptr.
const std::string* walked_native(const char* program, size_t n);
// The native path a DOS path names when every part exists as spelled (no look-ups).
std::string direct_native(const char* dospath);

// CP932 to UTF-8 for a terminal or a UTF-8 run. Bytes that are not CP932 pass unchanged; a
// lead byte at the end of one chunk is held back until the next chunk shows whether a trail
// byte follows.
class TermConverter {
 public:
  // The most bytes feed writes for n bytes in (it may store one byte past its end).
  static constexpr size_t room(size_t n) { return 3 * n + 4; }
  // Converts p into d, which has room(n) bytes, and returns the end. With lf the CR of each
  // CR LF is left out, and a CR at the end is held until the next bytes show what follows.
  char* feed(const char* p, size_t n, char* d, bool lf = false);
  void feed(const char* p, size_t n, std::string& out);
  // The held-back byte, if any, written as it is.
  void finish(std::string& out);
  bool pending() const { return has_carry_ || cr_; }

 private:
  bool has_carry_ = false;
  bool cr_ = false;
  char carry_ = 0;
};

// Writes everything, retrying short writes and EINTR; false on an error.
bool write_all(int fd, const char* p, size_t n);
// Writes to a terminal descriptor through the converter when convert is set. Any byte another
// terminal descriptor holds back is written first, so that the channels stay in order.
bool term_write(int fd, const char* p, size_t n, bool convert);
// Writes out every held-back byte (before a command runs, at exit).
void term_finish();
// Standard error as the standard-error stream writes it (the console's way when it is fd 2).
void stderr_write(const char* p, size_t n);
// Standard error is converted to UTF-8 (a UTF-8 run, or a terminal under a UTF-8 codeset).
bool stderr_converts();
// The CR that standard error's UTF-8 form holds back, written out.
void release_held_cr();

// Terminal facts, looked up once per start-up.
bool out_fd_converts(int fd);
void refresh_terminals();
int console_fd();
void refresh_console();

// Fault points of the tests (VORLE_FAULT): how many of n bytes a write to fd may put out
// (fewer, with errno set, once a write fault applies to it); whether paths are never on one
// file system; the free space every file system reports (-1: the real one).
size_t fault_write(int fd, size_t n);
// Counts a call of one kind for the sweep's points; true when this call is to fail.
enum FaultKind { kFaultWrite, kFaultSync, kFaultLink, kFaultRename, kFaultCopy };
bool fault_call(int kind);
void fault_stop();
bool fault_apart();
bool fault_no_link();
bool fault_no_rename();
bool fault_no_xattr();
long long fault_free();
// Descriptors of files this process created, which the write faults apply to.
void note_created(int fd);
void note_closed(int fd);

// What lstat said of path when a resolution just found it (once); false otherwise.
bool looked_up(const std::string& path, struct stat& st);
// The status open_read took of fd, while it still describes the file (nothing written or
// reopened since): the state the reader is given.
bool opened_stat(int fd, struct stat& st);

// Reading standard input through the bytes a text reader gave back.
long stdin_read(void* buf, size_t n);
void stdin_unread(const char* p, size_t n);

// Local time zone: TZ; without it the system's zone (zone_file), or UTC+9 when the system
// has none.
extern const char* zone_file;
void ensure_tz();
// True when the default zone was put into the environment (children must not inherit it).
bool tz_defaulted();

// Directory-level resolution of DOS-shaped paths (paths.cpp).
bool nocase_equal(const std::string& a, const std::string& b);

}  // namespace host::detail

namespace host::detail {
// The capture of a worker's output calls (nullptr: they write), and whether a replay of such
// calls is writing now.
extern std::string* capture;
extern bool replaying;
extern bool pool_active;
extern bool worker;  // this process is a worker of the pool
// In a worker: the jobs it was given before the one it serves now, and how many of its jobs
// the parent has written (shared with the parent).
uint64_t job_index();
uint64_t jobs_written();
// An interrupt or an error ends this process, which runs the pool: each worker removes what
// it guards and ends, and is waited for. Fit for a signal handler.
void end_workers_on_signal();
// Ends the process as sig would, after what an interrupt does first (files waiting put in
// place, guarded names removed, the workers ended).
[[noreturn]] void end_by_signal(int sig);
// In a worker: removes the files it guards that the parent has not taken over.
void remove_untaken();
// A new worker's guarded names are none: the parent's are the parent's to remove.
void forget_guards();
// Records one output call: op names it, flags carry its stream and options.
void record(char op, unsigned flags, const char* writer, const char* p, size_t n);
// Records a name: a walked file's own spelling goes with it (flag 4), for the parent to write.
void record_name(char op, unsigned flags, const char* writer, const char* p, size_t n);
// The parent writes something of its own: the pool's earlier jobs go first.
void drain_for_output();
inline void before_output() {
  if (pool_active && !replaying) drain_for_output();
}
// In a child just forked: state that a thread of the parent held is made anew.
void mapping_after_fork();
}  // namespace host::detail
