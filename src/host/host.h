// The host layer: the operating-system services the program was written against (files,
// directory search, paths, console, keys, clock, environment, command interpreter), provided on
// POSIX. No other layer calls the operating system directly.
//
// All text crossing this interface is the program's own Shift-JIS. Conversion to and from the
// host's encoding (UTF-8 terminals, UTF-8 file names) happens in here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace host {

// --- Start-up and environment -------------------------------------------------------------

// Sets the locale up and yields the program's arguments (argv[1] on), converted to Shift-JIS
// when the host codeset is UTF-8 and the word converts completely.
std::vector<std::string> startup(int argc, char** argv);
// Whether word holds (or is a piece with a character of) a word kept as typed because it is
// UTF-8 with a character Shift-JIS cannot hold (one of three or four bytes: raw Shift-JIS that
// reads as UTF-8 of two bytes, half-width kana, stays a Shift-JIS word): an argument, or a
// word of QZOPTION (option_env) or of a line (text_line).
bool kept_without_sjis(const char* word);
// The name the program was started under (argv[0]), converted like the arguments.
const std::string& program_name();
// True when the locale's codeset is UTF-8, or the locale named for character types is a UTF-8
// one that is not installed (after startup).
bool utf8();
// QZOPTION, TMP, TEMP, COMSPEC and the like, converted like the arguments.
std::optional<std::string> env(const char* name);
// A variable of option words (QZOPTION): converted word by word where it does not convert
// whole, the words that do not kept as typed.
std::optional<std::string> option_env(const char* name);
// A line of standard input or of an option or pattern file, converted like the arguments:
// the user types or edits it in the host's encoding. With names, its words may name files,
// which are then opened as typed.
std::string text_line(const std::string& line, bool names = false);
// Free heap memory as the pool sees it (always reported as at least 65535).
uint32_t free_heap();
// Flushes every buffered stream and ends the process. Output that could not be written turns
// a status of 0 into 1.
[[noreturn]] void exit(int status);

// --- Output streams -------------------------------------------------------------------------
// kOut is standard output, or the output file once one is open; kErr is standard error.
// Text writes are text mode: a line feed not preceded by a carriage return becomes CR LF.
// Raw writes go out exactly as given. kOut is buffered; it is flushed before anything is
// written to kErr or the console, before a command runs and at exit.
enum Stream { kOut, kErr };
// A write to kOut may name its writer ("putline", "head"…): its bytes are then checked.
// When the output stream's own destination (not a work file put in its place) fails to take
// buffered bytes, the failure handler runs with the writer of the first checked bytes among
// them; it is not expected to return. A reader that has gone (EPIPE) ends the process quietly
// instead, with the status of one ended by SIGPIPE, as a filter ends.
void write_text(Stream s, const char* p, size_t n, const char* writer = nullptr);
void write_raw(Stream s, const char* p, size_t n, const char* writer = nullptr);
void on_write_failure(void (*handler)(const char* writer));
void flush_out();
// The run's output encoding. UTF-8: from now on the output stream's destination (standard
// output or the output file, never a work file redirected in its place) gets UTF-8: CP932
// converted (bytes that are not CP932 unchanged) and CR LF written as LF; under a UTF-8
// codeset standard error too (the console with it when it is standard error). Own: the
// program's Shift-JIS and CR LF, terminals converted as they show it.
void set_output_utf8();
// What goes to kOut now is converted to UTF-8 (--utf8, or a terminal under a UTF-8 codeset).
bool out_converts();
// Bytes that are UTF-8 already (a character the program's own bytes cannot hold) into kOut
// where it converts: they go out unchanged, in order with the rest. Where kOut does not
// convert, nothing is written.
void write_utf8(const char* p, size_t n, const char* writer = nullptr);
void set_output_own();
// Whether the output stream speaks UTF-8: what text bound for it is to be converted from.
bool output_utf8();
// Writes a file name: as write_text, except that in UTF-8 output mode the name goes out as
// the file system spells it; with as_on_disk, also under a UTF-8 codeset when the destination
// does not convert (names for other programs to open).
void write_name(Stream s, const char* p, size_t n, const char* writer = nullptr, bool as_on_disk = false);
// Opens the output file (">" name or ">>" name); false when it cannot be opened. A ">" file
// keeps its content until the first byte is written to it, or until the process exits
// without having written one (then it is emptied, unless keep_output was called).
bool open_output(const char* name, bool append);
// Whether the output file, or standard output when it is a regular file, is the regular file
// open on fd, or the one dospath names: the same device and inode.
bool output_is(int fd);
bool output_named(const char* dospath);
// Remembers a file read while options are read (an option file), so that an output file
// named later can be found to be it: output_was_read gives the name it was read under.
void note_read_input(int fd, const char* name);
const char* output_was_read();
// The output file turned out to be an input: it is not emptied at exit.
void keep_output();
bool output_kept();
// Makes standard output the output stream's destination again, closing an output file.
void use_stdout();
// Standard output is a terminal: the console of the original program.
bool stdout_is_console();
// False after a write to kOut failed (disk full). SIGPIPE is ignored from startup on: a
// closed pipe is met as a failed write, which ends the process as SIGPIPE would have.
bool out_ok();
// Makes fd, a regular file this process made (write-back's work file), the destination of
// kOut until end_redirect, flushing first; text=false writes line feeds as they are. With fd
// -1, open_later makes the descriptor when the first bytes go out, so that output nobody
// keeps needs no file. The descriptor stays the caller's. While the file is not made yet,
// pass_over may take bytes that need no file yet (true: they are the caller's now). Both are
// given ctx, the caller's record of the file.
void redirect_output(int fd, bool text, int (*open_later)(void* ctx) = nullptr,
                     bool (*pass_over)(void* ctx, const char* p, size_t n) = nullptr,
                     void* ctx = nullptr);
// Flushes (or with keep false drops what is not yet written) and gives kOut back to the
// destination before; false (errno telling why) when a write to the file failed or the file
// could not be made.
bool end_redirect(bool keep = true);
// A text write to the destination a work file stands in for: a report (a -c count) is not
// the file's content.
void write_text_outside(const char* p, size_t n, const char* writer = nullptr);
// The present destination of kOut is a terminal.
bool out_is_terminal();
// kOut goes to a work file (write-back) just now.
bool out_is_work_file();

// --- Console --------------------------------------------------------------------------------
// Direct console output: /dev/tty when it can be opened, else standard error
// (VORLE_CONSOLE=stderr forces standard error). Unbuffered, in order with kErr.
void con_write(const char* p, size_t n);
// A file name by direct console output: where the console shows UTF-8, as the file system
// spells it (a name with no Shift-JIS form would otherwise be read as Shift-JIS).
void con_write_name(const char* p, size_t n);
// The console is a terminal (someone is there to read a hint).
bool console_is_terminal();
// One key without echo: from the terminal in no-echo mode, else one byte of standard input.
// Yields -1 at the end of input.
int read_key();

// --- Clock and time stamps ------------------------------------------------------------------
struct WallClock {
  int hour, minute, second, hundredth;
};
WallClock now();
// DOS stamp: date in the high 16 bits, time in the low 16, local time (TZ, else the system's
// zone, else UTC+9), clamped to 1980..2107.
uint32_t unix_to_dos(time_t t);
time_t dos_to_unix(uint32_t stamp);

// --- Files ----------------------------------------------------------------------------------
// Paths are DOS-shaped Shift-JIS text: "\" (not as a trail byte) and "/" separate
// directories; a drive letter and colon is dropped; a name that does not exist exactly is
// looked up case-insensitively in its directory.
std::string native_path(const char* dospath);
// Binary, read-only; -1 when it cannot be opened. A path a directory search found (found set)
// is opened as found, never read as a DOS path.
int open_read(const char* dospath, bool found = false);
int open_stdin();                    // descriptor of standard input
// Creates (or truncates) a regular file for reading and writing, 0666 less the umask, never
// following a symbolic link planted at it; exclusive fails when the name exists. The file open
// on keep_fd is never truncated: a name that reaches it fails like one that cannot be opened.
int create_file(const char* dospath, bool exclusive, int keep_fd = -1);
// Creates the file whose complete content is to take dospath's place (replace_file): a new
// hidden name of its own in the same directory, `made`, guarded against interrupts in
// guard_slot from the moment it exists, with the permissions (and where allowed the owner) of
// the file it is to replace, else 0666 less the umask. Fails when dospath holds anything but a
// regular file (a symbolic link, a FIFO, a device), a file this user may not write, or the file
// open on keep_fd.
int create_beside(const char* dospath, int keep_fd, int guard_slot, std::string& made);
// Whether dospath names the file open on fd: the same device and inode, through any link.
bool same_file(int fd, const char* dospath);
long read(int fd, void* buf, size_t n);   // -1 on error
// Reads at offset without moving fd's position: fewer bytes only at the end; -1 on error.
long read_at(int fd, void* buf, size_t n, long long offset);
// A second descriptor of fd's open file, closed on exec; -1 on error.
int duplicate(int fd);
long write(int fd, const void* buf, size_t n);
long long seek(int fd, long long off, int whence);  // -1 on error
void close(int fd);
bool remove_file(const char* dospath);
// Fails when the target exists (as on DOS) or lies on another file system.
bool rename_file(const char* from, const char* to);
bool exists(const char* dospath);
bool is_directory(const char* dospath);

// One read-only mapping at a time of the first `size` bytes of a regular file open on fd:
// its start, or null when the file cannot be mapped (map anew, or unmap, to end it). When the
// file is cut short meanwhile, the bytes past the cut read as zeros and mapping_cut_short says
// so, instead of the program being killed.
const char* map_file(int fd, uint64_t size);
void unmap_file();
// The reader of the mapping is at `at` and reads on to `upto`: the pages in between may be
// made ready meanwhile.
void map_ahead(const char* at, const char* upto);
// The pages wholly inside [from, to) of the mapping need not stay in memory.
void release_pages(const char* from, const char* to);
bool mapping_cut_short();
// The size the file open on fd has now, -1 when it cannot be told.
long long mapped_file_size(int fd);

struct FileInfo {
  long long size = 0;
  uint32_t stamp = 0;  // DOS stamp of the modification time
  bool regular = false;
  unsigned mode = 0;   // permission bits, for a rewritten file to keep
};
bool file_info(int fd, FileInfo& info);
bool set_stamp(int fd, uint32_t stamp);
bool set_size(int fd, long long size);
bool set_mode(int fd, unsigned mode);

// Text-mode reading (option, pattern and list files, standard-input lines): the CR of a CR LF
// pair is dropped and Ctrl-Z ends the input.
class TextReader {
 public:
  TextReader() = default;
  ~TextReader();
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;
  bool open(const char* dospath);  // false when it cannot be opened
  void open_stdin();
  // Reads at most max bytes of one line, including its line feed when it fits (fgets-like).
  // False at the end of input.
  bool gets(std::string& line, size_t max);
  int descriptor() const { return fd_; }
 private:
  int fd_ = -1;
  bool own_ = false;
  bool eof_ = false;
  std::string buf_;
  size_t pos_ = 0;
};

// --- Directory search -----------------------------------------------------------------------
struct DirEntry {
  std::string name;  // Shift-JIS where it converts, else raw bytes
  // The native path, set only where the name would open another file: a raw Shift-JIS name
  // beside its converted twin (both have one program name).
  std::string native;
  long long size = 0;
  uint32_t stamp = 0;
  bool directory = false;
};
// Entries of a directory whose name matches the DOS wildcard (case-insensitive, "*" any run,
// "?" one character, ".*" at the end also matches names without a dot), sorted byte-wise.
// directories=false: regular files (symbolic links to them followed), no hidden names.
// directories=true: real directories, not links, no names beginning with ".".
// False when the directory cannot be read. Size and stamp are filled only with details:
// a walk that needs names alone spares a status call per entry.
bool find_entries(const char* dosdir, const char* wildcard, bool directories,
                  std::vector<DirEntry>& out, bool details = false);
// While it lives (in this thread), the path a walk composed for a found entry whose native
// spelling is set is that native file, wherever the path is opened, resolved or shown.
class WalkedAs {
 public:
  WalkedAs(const std::string& path, const std::string& native);
  ~WalkedAs();
  WalkedAs(const WalkedAs&) = delete;
  WalkedAs& operator=(const WalkedAs&) = delete;

 private:
  bool set_;
};
// While listings are kept (nothing the run does adds or removes files), a directory asked
// for again is not read again until another one is read. With ahead, while workers run, the
// directories a walk names to list_ahead are read by the workers meanwhile.
void keep_listings(bool keep, bool ahead = false);
// Directories a walk will list soon, named as it will name them to find_entries.
void list_ahead(const std::vector<std::string>& dosdirs);
// The walk is done with the directory: what was read ahead for it and not taken is dropped.
void forget_ahead(const std::string& dosdir);
// The wildcard comparison the directory search uses.
bool wildcard_match(const char* wildcard, const char* name);

// DOS path split: directory with its trailing separator (a drive letter as typed stays in
// front of it), name without extension, extension from the last dot (a leading dot starts
// none). merge_path puts "/" between a directory and a name when the directory lacks one.
struct PathParts {
  std::string dir, name, ext;
  bool wildcards = false;  // name or extension holds "*" or "?"
  bool has_ext = false;
};
PathParts split_path(const char* dospath);
std::string merge_path(const std::string& dir, const std::string& name, const std::string& ext);

// --- Drives ---------------------------------------------------------------------------------
bool same_drive(const char* a, const char* b);
unsigned long long free_space(const char* dospath);

// --- Rewriting a file in place ------------------------------------------------------------
// What a file is and holds, following symbolic links.
struct FileStat {
  unsigned long long dev = 0, ino = 0;
  long long size = 0;
  long long mtime_ns = 0;
  long long ctime_ns = 0;  // the last change of content or status, which no one can set back
  unsigned mode = 0;  // permission bits
  unsigned uid = 0, gid = 0;
  bool regular = false;
};
bool stat_path(const char* dospath, FileStat& st);
bool fd_stat(int fd, FileStat& st);
// Makes fd read the file at dospath as it is now, from its start (after that file was replaced).
bool reopen_read(int fd, const char* dospath);
// The file a chain of symbolic links ends at (an absolute path), the path itself when it is
// no link, "" when it cannot be resolved.
std::string final_target(const char* dospath);
// A second name for a file; fails when `to` exists or lies on another file system.
bool link_file(const char* from, const char* to);
// Renames over `to` in one step: the name never stands missing or half-written.
bool replace_file(const char* from, const char* to);
// Whether a name to be made is in use, spelled exactly (a name differing in case is another
// file here); a name whose directory cannot be found counts as taken.
bool name_taken(const char* dospath);
// Creates a new file that only this user may read (it holds someone's text before it has
// their permissions); fails when the name exists, never follows a link planted there. With a
// slot, the name is guarded (see guard_name) before an interrupt can arrive, so a signal never
// leaves behind a file that was created but not yet guarded.
int create_private(const char* dospath, int guard_slot = -1);
// Puts what was written to fd on the disk.
bool sync_file(int fd);
// Puts everything written to the file system of fd on the disk, in one go; false also where
// the system would not report a failure of it (then sync_file each file).
bool sync_file_system(int fd);
// Starts writing fd's data out without waiting, so that a later sync_file of several files
// finds them all in one journal commit.
void start_sync(int fd);
// How many files the process may hold open at once (its soft limit); very large when unlimited.
unsigned long open_file_limit();
// Gives fd the permission bits and, where this process may, the owner and group of `of`;
// with `now` (fd's own status) only what differs is changed.
bool keep_attributes(int fd, const FileStat& of, const FileStat* now = nullptr);
// Up to 264 names that an interrupt (SIGINT, SIGTERM, SIGHUP, SIGQUIT) removes before the
// process ends; a null path frees the slot.
void guard_name(int slot, const char* dospath);
// Holds interrupts back (they arrive on release) while files are exchanged.
void hold_interrupts(bool hold);
// A critical part (they nest): an interrupt that arrives inside is delivered when the outermost
// part ends. Costs no system call.
void critical(bool enter);
// fn runs when an interrupt ends the process, before the guarded names are removed: it may
// use only what a signal handler may (it is one).
void on_interrupt_finish(void (*fn)());

// --- Write-back on the names the file system spells ---------------------------------------
// Once write-back has found its file, every name it makes and uses is a native path: names
// it makes are spelled like the file's own, and no name is read as a DOS path again. The
// calls that change files are plain system calls, fit for the interrupt's finisher.
// The native path of the file a DOS path names, through links to their target; "" when none.
std::string native_file(const char* dospath, bool* linked = nullptr);
// How the program spells a native path (each name converted as a directory's names are).
std::string program_spelling(const std::string& native);
// This process's identity, for names no other process makes.
unsigned long process_id();
bool native_stat(const char* native, FileStat& st);  // follows links
// The name is in use, or cannot be told to be free.
bool native_taken(const char* native);
bool native_link(const char* from, const char* to);
bool native_rename(const char* from, const char* to);  // replaces `to`
bool native_rename_new(const char* from, const char* to);  // never replaces what stands at `to`
// The same for a name this run made and no one else knows, past the fault points.
bool native_move_new(const char* from, const char* to);
bool native_remove(const char* native);  // true when the name is gone
// A file of that owner in the directory may be replaced by this process (a sticky directory
// lets only the owners of the file or the directory do it).
bool may_replace(const char* dir, unsigned owner);
int native_open_read(const char* native);
// As create_private, on a native path.
int create_native(const char* native, int guard_slot = -1);
void guard_native(int slot, const char* native);
// In a worker: native (a file its job made for the parent to take over) is removed by an
// interrupt, or by the pool's end, until the parent has written the job being served; false
// when every guard is in use.
bool guard_until_written(const char* native);
// The interrupt's handler is in place from now on, before a name is guarded: a signal that
// came between a file's making and its guard would leave the file.
void guard_from_now();
// Free bytes on the file system of a directory ("" is the current one).
unsigned long long native_free(const char* native_dir);
// The two directories are one.
bool same_directory(const char* a, const char* b);
// Gives fd the extended attributes of the file `from` (its ACLs and labels among them);
// false when one could not be read or was refused.
bool copy_xattrs(const char* from, int fd);
// Fault points of the tests: a copy that is to fail; a stop before a commit's check.
bool fault_copy();
// Fault points are set (test builds): their counts are of one process.
bool fault_points();
void fault_stop();

// --- Workers ---------------------------------------------------------------------------------
// The processors this process may run on (its affinity mask), at least 1.
unsigned processors();
// Bytes from which one large file is searched in pieces by the workers, and the most a piece
// holds: 64 MB (test builds take VORLE_PIECE_SIZE, so that small files show the pieces).
uint64_t piece_size();

// Output of work done in another process. While a capture is on, the output calls (write_text,
// write_raw, write_name, write_utf8, write_text_outside, flush_out, con_write, con_write_name)
// append a record of themselves to the capture instead of writing; replay_output makes the
// same calls from such records, in order, so that every stateful step (line ends, conversions,
// buffering, a failed write) happens once, in the one process that writes. Writers travel by address: records are
// replayed only by the process the recording one was forked from.
void capture_output(std::string* into);  // nullptr ends it
void replay_output(const char* p, size_t n);
// A mark among the captured output: replayed, it gives its bytes to the handler, in its place
// among the writes (outside a capture, at once).
void output_mark(const std::string& data);
void on_output_mark(void (*handler)(const char* p, size_t n));

// A pool of worker processes forked from this one, each running serve on the jobs it is given
// with its output captured. The parent writes each job's output, then calls done with what
// serve yielded (the job's tail), strictly in the order the jobs were submitted, as soon as
// every earlier job is written; output of later jobs waits, bounded per worker (a worker
// whose share is full waits until its job is the oldest). Before the parent writes anything of
// its own, every job submitted before is written first. A job that ends the run (serve calls
// worker_end) has its output written and then done called with the status, after which the
// pool is gone. The workers end with the parent (a signal, a closed pipe).
struct WorkerCalls {
  std::function<void()> child_init;                          // in each worker, once
  std::function<std::string(const std::string& job)> serve;  // in a worker: the job's tail
  // In the parent; status -1: the run goes on.
  std::function<void(const std::string& tail, int status)> done;
  // When given: a job's output waits until the job is done, then this decides whether it is
  // written; a job it refuses is dropped with every job after it, and the workers with them
  // (workers_start makes new ones).
  std::function<bool(const std::string& tail)> accept;
  // When given: a job's output waits until the job is done; a job this says yes to (having
  // dropped what the worker made for it) is not written but given to done with kRedo, which
  // does its input over in this process; the jobs after it go on. Asked before accept.
  std::function<bool(const std::string& tail)> redo;
  // When given: the writing of each job's output (its replay, in the parent) is done inside
  // it.
  std::function<void(const std::function<void()>& write)> writing;
};
constexpr int kRedo = -2;
bool workers_start(unsigned count, const WorkerCalls& calls);
bool workers_running();
// weight: the inputs the job holds (a batch of jobs goes out every so many inputs).
void workers_submit(const std::string& job, size_t weight = 1);
// A job aside: served in a worker by the host itself, with no output and out of order; its
// answer is taken as soon as it comes. False when no worker can take it.
bool workers_submit_aside(const std::string& job);
// The jobs in flight hold half of what the workers may hold: they are the slower side.
bool workers_behind();
// Takes the answers that have come (and writes what the jobs have sent), without waiting.
void workers_take_asides();
// Writes every job submitted so far.
void workers_drain();
// This process does an input of its own that changes files (write-back): every job submitted
// before it is written first, as its output would be (nothing to do while a job's turn is
// being written: that job is the oldest).
void workers_before_own();
// In a worker: take (true) or give back (false) the one place its pool has for a worker's own
// pool; false when another worker holds it. Outside a worker, always true.
bool workers_nest(bool take);
// Writes every job, then ends the workers.
void workers_stop();
// In a worker: the job ends the run with this status; never returns.
[[noreturn]] void worker_end(int status, const std::string& tail);

// --- Command interpreter --------------------------------------------------------------------
// Runs a command line through COMSPEC (else /bin/sh) as `INTERPRETER -c COMMAND`, after
// flushing output; with arg, as `INTERPRETER -c COMMAND vorle ARG`, so that the command reaches
// arg as "$1" without parsing it. Yields the exit status, or -1 when the interpreter could not
// be started.
int run_command(const std::string& command, bool native = false, const std::string* arg = nullptr);
// With native set, the command is already in the host's encoding and goes out unchanged; the
// caller builds it from command_text pieces and names as the file system spells them.
std::string command_text(const std::string& text);
// Quotes a file name for the interpreter so that it can add no command of its own.
std::string shell_quote(const std::string& name);

// Makes a member or file name safe to show on a terminal: control bytes (below 0x20, and 0x7F)
// become "?" when the destination is a terminal; otherwise the text is unchanged. kErr covers
// the console channel too: either being a terminal counts.
std::string terminal_safe(const std::string& name, Stream dest);

}  // namespace host
