// End-to-end harness: runs build/vorle in a scratch directory with arguments, environment,
// standard input and fixture files, and captures standard output, standard error and the exit
// status byte for byte.
//
// Test sources are UTF-8. sj() turns legible UTF-8 into the Shift-JIS the program speaks; bytes
// that are not valid UTF-8 (written as "\x82" escapes) pass through unchanged, so raw
// Shift-JIS can be mixed in where a test needs it.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

// UTF-8 → CP932 (invalid UTF-8 bytes copied as they are).
std::string sj(const std::string& utf8);
// CP932 → UTF-8 for failure messages (bytes that do not convert shown as \xNN).
std::string show(const std::string& cp932);

struct File {
  std::string path;     // relative to the scratch directory; directories are made as needed
  std::string content;  // bytes as written (use sj() for text)
  unsigned mode = 0644;  // permission bits (0: a file its owner cannot read)
};

struct Run {
  std::vector<std::string> args;                            // bytes as given
  std::vector<std::pair<std::string, std::string>> env;     // added to LC_ALL=C, TZ, ...
  std::vector<std::string> unset;                           // names taken out of it (TZ)
  std::string input;                                        // standard input (empty: /dev/null)
  bool has_input = false;                                   // true: input is fed even if empty
  std::vector<File> files;
  // Standard output goes to this file instead of being captured (a relative path is taken in
  // the scratch directory); appended to with stdout_append, as the shell's ">>" does.
  std::string stdout_path;
  bool stdout_append = false;
  bool stdout_reader_gone = false;  // standard output is a pipe whose reading end is closed
  // When set, standard input is a pipe that a child process fills by calling this with the
  // pipe's write end: input too large to hold anywhere.
  std::function<void(int fd)> input_writer;
  // run_pty only: standard output is a pipe (its bytes in Result::piped), standard input and
  // standard error stay the terminal.
  bool pty_stdout_pipe = false;
  // run_pty only: each key waits, besides the quiet, until the screen has shown this text once
  // more than the keys typed so far (a question asked), so that a slow run is not typed ahead.
  std::string pty_prompt;
  // Root reads every file whatever its mode: the program then runs as nobody, so that the
  // permission bits of the files hold.
  bool as_nobody = false;
  // Called with the scratch directory once the files are in it, before the program starts:
  // links, owners, directory modes and whatever else a File cannot say.
  std::function<void(const std::string& dir)> prepare;
};

struct Result {
  std::string out, err;
  std::string piped;  // run_pty with pty_stdout_pipe: what went into the pipe
  int status = -1;
};

// Runs build/vorle. The environment is LC_ALL=C, TZ=JST-9, VORLE_CONSOLE=stderr, HOME and PATH
// of the caller, plus run.env. The scratch directory is removed afterwards unless keep_dir is
// given (then its path is stored there and the caller removes it).
Result run(const Run& r, std::string* keep_dir = nullptr);

// Runs as run() does; *content is then what the scratch directory's file `file` holds.
Result run_reading(const Run& r, const std::string& file, std::string* content);

// Runs it on a pseudo-terminal as stdin, stdout and controlling terminal, typing `keys`
// (each written after the program has had a moment to ask). Yields what the terminal showed.
// keep_dir as for run().
Result run_pty(const Run& r, const std::string& keys, std::string* keep_dir = nullptr);

// Replaces what varies between runs: the elapsed time ("作業時間：…秒" becomes "作業時間：*秒",
// in Shift-JIS or UTF-8) and the program path (becomes "vorle").
std::string mask(const std::string& text);

// A table case: arguments and input in UTF-8 (converted with sj), expected output in UTF-8.
struct Case {
  const char* name;
  std::vector<std::string> args;
  std::string out = {};
  std::string err = {};
  int status = 0;
  std::string input = {};
  std::vector<File> files = {};
  std::vector<std::pair<std::string, std::string>> env = {};
  bool as_nobody = false;  // as Run::as_nobody
};

// Runs every case, converting args/input/expected with sj() and masking, and reports each
// difference with the case's name.
void check_cases(const std::vector<Case>& cases);

// text from one encoding to another through the C library; false when some of it does not
// convert (out then holds what did).
bool iconv_text(const char* to, const char* from, const std::string& text, std::string& out);

// The bytes of a file ("" when it cannot be read).
std::string slurp(const std::string& path);
// Everything written to the read end fd until its writers closed it; fd is closed after.
std::string drain(int fd);

// The source tree (for tests/fixtures) and the shared data folder, if present ("" if absent).
std::string source_dir();
std::string shared_dir();

}  // namespace e2e
