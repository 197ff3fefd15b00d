// Write-back: each searched file is processed into a work file, which then takes the file's
// place while the old content is kept as a numbered backup (NAME.000, NAME.001, ...).
//
// The per-file loop brackets a file with initrplc (before its first line) and finrplc (after
// its last, or -1 when it was abandoned); in between every byte of output goes to the work
// file. The file's name never stands missing or half-written: the backup is a second link to
// the old content (a complete copy outside the file's directory), the new content is complete
// and synced in the file's own directory before one rename puts it in place, and an interrupt
// puts the files already complete in place, removes the work file in progress and leaves
// that file as it was.
#pragma once

#include <string>

#include "host/host.h"

// The write-back state of the file being rewritten; init_self resets it for every file. The
// replacing search owns it (its Replacement record) and hands it to every call here. Names are
// native paths once the file is found (host.h); the program's spelling is kept for messages.
struct WriteBack {
  char* copy_buf = nullptr;   // lent for the file copies
  unsigned copy_size = 0;
  std::string work_dir;       // the native directory of the work file and backup, with its "/"
  bool env_dir = false;       // the work directory came from the environment
  bool apart = false;         // it is not the file's own directory: backup and result are copies
  std::string file;           // the file as the messages name it (a link's target)
  std::string native;         // the file that gets the new content
  std::string file_dir;       // its native directory, with its "/" ("" for the current one)
  std::string base, ext;      // its native name without extension, and the extension
  std::string backup, work;   // native names of the backup and the work file
  std::string backup_path, work_path;  // the same as the messages name them
  // The work file's name on the disk while it is not yet `work`: a worker's hidden one.
  std::string held;
  bool have_work = false;     // the work file exists
  bool open_failed = false;   // it could not be made (the reason has been shown)
  int work_fd = -1;
  host::FileStat work_st;     // the work file as it was made
  host::FileStat before;      // the file as the reader was given it
  int in_fd = -1;             // the reader's descriptor
  // The output's first bytes were the file's own, unchanged: they are copied from the file
  // (through prefix_fd, which outlives the reader's) into the work file when one is made.
  long long same_prefix = 0;
  int prefix_fd = -1;
  // Cleared by the replacement when a line really changes and by the per-file loop when the
  // output lacks lines of the file; while set, the file is left as it was.
  bool keep_file = true;
};
// Files that got their new content in this run, reported by the run summary: one count per
// run, as the summary is.
inline uint16_t files_replaced = 0;

// Starts write-back for the file at path: a fresh work file becomes the output stream.
// Yields 0; a work file that cannot be made ends the run.
int initrplc(WriteBack& wb, const char* path, int in_fd);
// The buffer the copy to the file itself goes through: the run's line buffer, whose lines are
// all read by then.
void set_write_back_scratch(char* buf, unsigned size);
// Finishes the file: result -1 abandons it (the work file goes, the file stays as it was);
// otherwise the new content replaces the file unless keep_file is still set, at once or with
// the next group (flush_write_back). Only a file that got its new content is counted.
void finrplc(WriteBack& wb, long result);

// Puts every file whose new content is complete in its place: before a command runs on it,
// and before the run's summary. Files wait for it in groups, so that they reach the disk
// together; the run's end, an interrupt included, puts the rest in place.
void flush_write_back();

// The file open on fd (about to be read for write-back) may be one whose new content still
// waits: then that goes in place first and fd reads the file as it now is.
void settle_input(const char* path, int fd);

// A name that a walk found for the file open on fd is passed over when that file is one this
// run made (a work file, a backup) or rewrote through another name; the latter is said.
bool write_back_passes_over(int fd, const char* path);

// Write-back with workers. A worker makes each work file under a hidden name of its own and
// hands the finished file to the parent, where its output has got to; the parent names the
// work file and the backup then and commits in input order.
void write_back_in_worker();
// In a worker: a job begins; what it read and handed over, for its tail.
void write_back_job_start();
std::string write_back_job_record();
// In the parent: the files handed over are taken over where the output replays their mark.
void write_back_in_parent();
// In the parent, before a job's output is written: the job is to be done over here, as a
// file it read is one the run made or rewrote, or it changed since, or its names are gone
// (true; what the worker made for it has been removed). anyway: it is, for another reason.
bool write_back_redo_due(const std::string& record, bool anyway);
// In the parent: writing a worker's output failed (a trap): the file it was at is abandoned
// as one process would abandon it, and what its worker made for it goes.
void write_back_replay_failed();
// In the parent: the job write_back_redo_due took is dropped after all (the per-pass limit):
// what its worker made goes.
void write_back_drop_planned();

int init_self(WriteBack& wb, char* buf, unsigned size);
// Chooses the backup and work names for path and creates the work file; -1 (with the reason
// shown) when it cannot.
// in_fd: the input's descriptor (0: none), whose state the file is checked against later.
int get_wrkfh(WriteBack& wb, const char* path, const char* mode, int in_fd = 0);
enum class WorkFile {
  commit = 0,   // the work file takes the file's place
  discard = 2,  // the work file is deleted
};
// -1 when there is no work file.
int wrk_to_self(WriteBack& wb, WorkFile fate);
// Copies length bytes from src to dst through buf; -1 when a read or a write falls short.
int fxfer(int src, int dst, long long length, char* buf, unsigned size);
int del_wrkfh(WriteBack& wb);
// Free bytes on the file system of a native directory.
unsigned long long diskfree(const char* dir);

// The drive letter a message shows for path: the one typed, else C.
char drive_letter(const char* path);

// Messages.
extern const char err_wb_target[];
extern const char err_wb_full[];
extern const char err_wb_space[];
extern const char err_wb_move_hint[];
extern const char err_wb_backup[];
extern const char err_wb_changed[];
extern const char err_wb_left[];
extern const char err_wb_reason[];
extern const char err_wb_again[];
extern const char err_wb_xattr[];
