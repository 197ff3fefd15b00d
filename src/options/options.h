// The options subsystem: the argument classifier and option parser, the option sources
// (QZOPTION, option files, standard input, pattern files) and the report and usage text.
//
// Everything here fills the settings record and the lists of support/settings.h; errors in
// arguments raise traps that end the run.
#pragma once

#include <string>
#include <vector>

#include <cstdint>

#include "text/mbchar.h"

// --- Parser --------------------------------------------------------------------------------

// An output-file argument, where it stands: the text after its ">". Standard output first;
// then, unless the text is empty (or only the second ">" of ">>"), the file is opened, emptied
// or (after ">>") appended to, and becomes the destination. An open that fails raises err_open
// with "出力ﾌｧｲﾙ", ending the run before later arguments are read.
void setoutput(const char* text);
// An input, option or pattern file open on fd (named name) that is the output file ends the
// run with the message that says so, before a byte of it is read; the output file then keeps
// its content. The run ends there, so fd is left to it.
void refuse_output_input(int fd, const char* name);
// Set once an output file is the destination; the printer's console mode is then never entered.
inline bool out_to_file = false;

// Adds one pattern (with its "!", "&" or "'" prefixes) to `patterns`; unless -q, -q- or -- has
// been seen, analyses it first (analyze_pattern, gathering pat_flags_seen), which may raise a
// pattern syntax error.
void addpat(const char* text);

// Classifies and processes argument words in order. Yields the number taken as file
// specifications.
int setargs(int count, const char* const* words);

// Processes one option word; the cursor stands just after its "-" or "/".
void setoption(mbcursor* c);

// Reads a decimal number (any width of digits) into *value, wrapping at 16 bits. False, with
// the value and the cursor unchanged, when no digit follows.
bool getnum(mbcursor* c, uint16_t* value);

// Compiles a header or prefix format (-m, -n) and yields a pool copy of it.
const char* setfmt(const char* text);

// The room that -t sets aside for the tail queue: iTail + 1 slots of line numbers in pool
// memory, which the run's search keeps its queue in (run/around.h).
struct TailQueue {
  uint32_t* slots = nullptr;
  uint32_t size = 0;  // number of slots
};
// Set aside once, while the options are read; the search that runs uses it.
extern TailQueue tail_queue;

// --- Sources -------------------------------------------------------------------------------

// Reads the options of QZOPTION, once, after the first argument.
void read_env_options();

// The long words of QZOPTION, then those of the command line after the pattern, in order:
// what must be known before any option is read (how the run writes, and how it ends when an
// option is bad). Option files are read only where they are named.
std::vector<std::string> early_long_words(const std::vector<std::string>& args);

// An option file is being read just now.
bool in_option_file();

// Reads an option file ("@name", -uname); an empty name reads standard input.
void read_option_file(const char* name);

// Splits one option line into words in place and hands them to setargs.
void strgetoption(char* line);

// Reads every -p pattern file (empty name: standard input) and adds its lines as patterns.
// Called by the run after the report.
void read_pattern_files();

// Reads the one standard-input line of -o or -x into pool memory, line end removed; empty at
// the end of input. Raises "長すぎます。" beyond 126 characters.
char* read_stdin_line();

// --- Report and usage ----------------------------------------------------------------------

// The path the program was started under (argv[0]), shown by the banner.
extern const char* program_path;

// The banner, on standard error whatever -s says.
void print_banner();
// The usage text on standard output, pausing for a key after lines 20, 40 and 60.
void print_usage();
// Banner, usage, then the end of the run with status 0 (no arguments, -?).
[[noreturn]] void usage_and_exit();
// The banner line alone on standard output, then the end of the run with status 0 (--version).
[[noreturn]] void version_and_exit();
// The report of active options, at run start unless -s.
void repoption();
