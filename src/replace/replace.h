// Replacement: the -o specifications (setrplc) and their execution on one line at a time
// (replace and its helpers).
//
// The search loop knows none of this: an accepted line reaches `replace` through the line
// sink, which also reads the run-wide switches below to decide what a refused line does and
// whether write-back brackets each file.
#pragma once

#include <cstdint>

#include "pattern/compile.h"
#include "pattern/match.h"
#include "text/mbchar.h"

struct patnode;

// Per-specification conversion bits (low 16 bits of rplspec::flags; PF_ONCE is the o letter).
enum : uint32_t {
  RF_UPPER = 0x0100,   // u: lower case to upper case; wins over l
  RF_LOWER = 0x0200,   // l: upper case to lower case
  RF_FULL = 0x0400,    // z: half width to full width
  RF_HALF = 0x0800,    // h: full width to half width; wins over z
  RF_HIRA = 0x1000,    // ﾋ: katakana of either width to hiragana; wins over ｶ
  RF_KATA = 0x2000,    // ｶ: hiragana to katakana
  RF_KEEPSP = 0x4000,  // s: the spaces 0x20 and 0x8140 are never converted
};

// One -o specification, in pool memory.
struct rplspec {
  const patword* tmpl;     // the compiled New, or null: the match is deleted
  const patword* pattern;  // the compiled Old
  uint16_t reserved[2];
  uint32_t flags;          // Old's compile flags, the RF_ bits, PF_ONCE, the -b bits
  uint16_t length;         // words of pattern
  rplspec* next;
  patnode* node;           // what wsearch runs: pattern with these flags
};

// The run-wide switches the specifications turn on (c and w go to the settings they share
// with -s and -w).
struct ReplaceSwitches {
  bool all_lines = false;     // a: refused lines are output unchanged too
  bool each_match = false;    // k: the line is output after each replacement, not at the end
  bool matched_only = false;  // m: a line no Old matched is not output
  bool replaced_only = false; // r: a line without an accepted replacement is not output
  bool write_back = false;    // x, w: the output replaces the searched file
};

// How a replaced line leaves: the line's bytes (its line end included, as the line now is)
// and the number of the line. Filled once per run by whoever owns the printer.
using ReplaceOutputFn = void (*)(const char* line, unsigned len, uint32_t line_no);

// The replacement record: the specifications, the switches, the new-text buffer and the count.
// One instance for the run.
struct Replacer {
  static constexpr unsigned kNewTextSize = 8192;

  rplspec* first = nullptr;
  rplspec* last = nullptr;
  ReplaceSwitches sw;
  ReplaceOutputFn output = nullptr;
  uint32_t count = 0;            // accepted replacements in this file
  bool file_unchanged = true;    // raised per file; cleared when a line really changes
  const char* main_pattern = nullptr;  // the first argument as written (empty Old takes it)

  // The current match while one is being replaced, as byte offsets in work_line and the end
  // of the replacement text in new_text.
  unsigned match_start = 0;
  unsigned match_end = 0;
  unsigned new_end = 0;
  uint32_t conv = 0;             // conversion bits of the specification being applied
  // The search position in the wideline and the byte offset in work_line that goes with it.
  const mbchar* pos = nullptr;
  unsigned pos_byte = 0;

  char new_text[kNewTextSize];
};
extern Replacer replacer;

// The new line must fit the work buffer with its NUL and the LF sentinel after it.
static_assert(WORK_LINE_SIZE + 2 <= WORK_LINE_SIZE + 4,
              "work_line's spare bytes hold the NUL and the rescan sentinel");
static_assert(Replacer::kNewTextSize == WORK_LINE_SIZE,
              "replacement plus rest of line fits wherever the whole line fits");

// Parses, compiles and records one specification (the text after -o); null is ignored.
// Every failure is a trap. The text is modified in place (delimiters become NULs).
void setrplc(char* text);

// Applies every specification to the current line (mkwline has copied it to work_line and
// decoded it into the wideline from p) and outputs it as the switches say. Yields -1 when the
// user answered Q (the caller ends the file), else 0.
int replace(const mbchar* p, uint32_t line_no);

// Computes the match in bytes from the search position and fills new_text: the replacement
// text, then the rest of the line with its NUL.
void bldrpl(const mbchar* q, unsigned qb, const patword* tmpl);
// Writes the template's text at b (inside new_text); yields the position of its NUL.
char* outnewstr(char* b, const patword* tmpl);
// Writes tag n's text (converted) at b; yields the position of its NUL.
char* tagout(char* b, int n);
// One character converted by the current specification's bits.
mbchar mbconv(mbchar c);
// The position after one character of the line at p (the line-decoding rule, no folding);
// the character itself in *c when c is given.
const char* nextmbc(const char* p, mbchar* c = nullptr);

// The confirmation question for the current match: y, n, s, q or c.
int askrplc();

// The per-file count report; resets the count.
void report_replacements();

// Messages (trap identities).
extern const char err_rpl_nospec[];
extern const char err_rpl_klrq[];
extern const char err_rpl_noold[];
extern const char err_rpl_odd[];
extern const char err_rpl_suboption[];
extern const char err_rpl_toolong[];
extern const char err_rpl_newtoolong[];
extern const char err_rpl_template[];
extern const char err_rpl_tag[];

// Test hook: forget every specification and switch.
void replace_reset_for_test();
