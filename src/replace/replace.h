// Replacement: the -o specifications (setrplc) and their execution on one line at a time
// (replace and its helpers).
//
// The search loop knows none of this: an accepted line reaches `replace` through the line
// sink, which also reads the run-wide switches (rpl_specs) to decide what a refused line does
// and whether write-back brackets each file.
#pragma once

#include <cstdint>

#include "pattern/compile.h"
#include "pattern/match.h"
#include "replace/state.h"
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

// The longest line a replacement may make: the longest the line preparation takes (it refuses
// longer ones before they get here, and again when it decodes a rewritten line), which leaves
// the work buffer room for its NUL and the rescan's LF sentinel.
constexpr unsigned RPL_MAX_LINE = RPL_LINE_SIZE - 1;
static_assert(RPL_MAX_LINE + 2 <= RPL_LINE_SIZE + RPL_SPARE,
              "a line that fits leaves room for its NUL and the LF sentinel");
static_assert(RPL_MAX_LINE < WIDELINE_CHARS, "a rescan decodes every line that fits");

// Parses, compiles and records one specification (the text after -o); null is ignored.
// Every failure is a trap. The text is modified in place (delimiters become NULs).
void setrplc(char* text);

// Applies every specification to the current line (mkwline has copied it to r.line and
// decoded it into m's wideline from p; its tags are m's, and m.rpl is &r) and hands it to out as the switches
// say. Yields -1 when the user answered Q (the caller ends the file), else 0.
int replace(Replacement& r, Matcher& m, const mbchar* p, LineNo line_no, ReplaceOutputFn out);

struct RawLiteral;
// The run's one pattern and its one specification are the same literal, New is plain
// characters, and nothing converts, anchors or bounds a match: the lines may be tested and
// replaced on their own bytes (pattern/raw_literal.h). Fills lit with the literal.
bool raw_replacement_fits(RawLiteral& lit);
// replace for a line the raw mode prepared and found a match in, with no question to ask:
// false, with nothing handed out or counted, when the line is the general path's (a NUL in
// it, a result that may not fit).
bool replace_raw(Replacement& r, Matcher& m, LineNo line_no, ReplaceOutputFn out);
// The same for a line of a UTF-8 input whose own bytes are in: the replaced line, in
// UTF-8, goes to out (which the caller writes). len is the line's length in CP932. False,
// with nothing counted, when the line is the general path's (Old has other spellings in
// UTF-8, or New a character it cannot hold; a NUL; a line end the reader added).
bool replace_raw_utf8(Replacement& r, const RawLiteral* lit, unsigned len, const std::string& in,
                      std::string& out);

// Computes the match in bytes from the search position and fills r.newtext: the replacement
// text, then the rest of the line with its NUL.
void bldrpl(Replacement& r, const Matcher& m, const mbchar* q, unsigned qb, const patword* tmpl);
// Writes the template's text at b (inside r.newtext); yields the position of its NUL.
char* outnewstr(Replacement& r, const Matcher& m, char* b, const patword* tmpl);
// Writes tag n's text (converted) at b; yields the position of its NUL.
char* tagout(Replacement& r, const Matcher& m, char* b, int n);
// One character converted by the conversion bits of a specification (r.conv).
mbchar mbconv(uint32_t conv, mbchar c);
// The position after one character of the line at p (the line-decoding rule, no folding);
// the character itself in *c when c is given.
const char* nextmbc(const char* p, mbchar* c = nullptr);

// The confirmation question for the current match: y, n, s, q or c.
int askrplc(const Replacement& r);

// The per-file count report; resets the count.
void report_replacements(Replacement& r);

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
