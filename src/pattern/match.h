// Line preparation and the pattern matcher.
//
// Two modes, fixed once per run by set_matcher_mode. Byte mode: mkbline, then bmscan over the
// line's bytes. Character mode: mkwline decodes the line into the wideline once, then wsearch
// runs the fixed-string search or amatch over it. The per-line evaluation is:
//
//   prepare_line();                          // may raise err_line_too_long, err_binary
//   for (patnode* n = and_list; n; n = n->next) {
//     bool hit = match_pattern(n) != 0;      // sets n->matched on a hit
//     if (n->flags & PF_NOT) hit = !hit;
//     ...
//   }
//   ... the same over or_list ...
//
// After a hit, the match is in bm_start/bm_end (byte mode) or tagtab[0] (character mode).
#pragma once

#include <cstdint>

#include "pattern/compile.h"
#include "text/mbchar.h"

struct patnode;

// Capacity of the wideline in characters (the element before it is always 0).
constexpr unsigned WIDELINE_CHARS = 8192;

// The current line decoded, one mbchar per character, its CR and LF included, then a 0 element;
// wideline[-1] is 0. wline_len is in bytes: 2 x the characters up to and including the LF.
extern mbchar* const wideline;
inline unsigned wline_len = 0;
// mkwline refuses a line whose wline_len would reach this as too long.
constexpr unsigned WLINE_LIMIT = 2 * WIDELINE_CHARS;

// mkbline refuses lines this long (with their line end; folded, the searched length) as too
// long. The line prefilter never skips such a line, so that testing it reports it.
constexpr unsigned MKBLINE_LIMIT = 0x2000;
// mkwline refuses lines this long (with their line end) as too long; the line prefilter never
// skips such a line.
constexpr unsigned MKWLINE_LIMIT = 8192;

// The byte line that bmscan searches (the current line, or its folded copy under -i or -j, with
// two 0 bytes before it) and its searched length.
inline const unsigned char* bline = nullptr;
inline unsigned bline_len = 0;

// The last match of bmscan: byte offsets in bline, bm_end = bm_start + length.
inline unsigned bm_start = 0;
inline unsigned bm_end = 0;

// The last match of wsearch (entry 0) and its tags 1 to 9, as wideline positions; end is just
// past the last character.
struct tagentry {
  const mbchar* start;
  const mbchar* end;
};
inline tagentry tagtab[10] = {};

// Flags of the node searched last; chkbound and chkalign read them.
inline uint32_t cur_flags = 0;

// Prepare the current line (cur_line, cur_len of the line reader). In replacement mode mkwline
// copies it to the replacement's line buffer (rpl.line, with a NUL after it) and decodes
// the copy; with rpl.rescan set it decodes that buffer as it stands, rpl.len bytes
// long (an LF at or one past the NUL is then accepted as the line end).
void mkwline();
void mkbline();

// 1 when the node's pattern matches at or after wideline position p: tagtab[0] holds the match
// and node->matched is set. Plain nodes take the fixed-string search, programs amatch.
// The replacement may pass a node of its own whose search is its Old program.
int wsearch(const mbchar* p, patnode* node);

// The program matcher: the position just past the match of program q at text p, or null.
const mbchar* amatch(const patword* q, const mbchar* p);

// 0 when the word-boundary flags of cur_flags hold for the match [s, e), else non-zero.
int chkbound(const mbchar* s, const mbchar* e);

// The furthest position a repetition of item can reach from p, or null when fewer than min.
const mbchar* ctclosure(const mbchar* p, const patword* item, unsigned min, unsigned max);

// 1 when the OP_CCL / OP_NCCL item accepts c.
int cxccl(const patword* item, mbchar c);

// The position after tag n's text when the text at p repeats it, else null.
const mbchar* tagcmp(int n, const mbchar* p);

// The matcher slots, filled by set_matcher_mode.
using prepare_fn = void (*)();
using match_fn = int (*)(patnode*);
inline prepare_fn prepare_line = nullptr;
inline match_fn match_pattern = nullptr;

// Byte mode: mkbline and bmscan over bline. Character mode: mkwline and wsearch from the
// wideline's start.
void set_matcher_mode(bool byte_mode);

// Test hook: with false, amatch runs without its failure memo (plain backtracking).
void set_match_memo_for_test(bool enabled);
// Test hook: with false, mkwline, mkbline, wsearch and bmscan take their plain loops only.
void set_fast_paths_for_test(bool enabled);
inline bool fast_paths_enabled = true;
// Counts the lines mkwline has prepared: the matcher's caches hold for one line only.
inline uint32_t line_gen = 0;
