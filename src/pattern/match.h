// Line preparation and the pattern matcher.
//
// Two modes, fixed once per run by set_matcher_mode. Byte mode: mkbline, then bmscan over the
// line's bytes. Character mode: mkwline decodes the line into the wideline once, then wsearch
// runs the fixed-string search or amatch over it. The per-line evaluation is:
//
//   m.prepare(m, line, len);                 // may raise err_line_too_long, err_binary
//   for (patnode* n = and_list; n; n = n->next) {
//     bool hit = m.match(m, n) != 0;         // marks n in m.result on a hit
//     if (n->flags & PF_NOT) hit = !hit;
//     ...
//   }
//   ... the same over or_list ...
//
// After a hit, the match is in m.result: start/end (byte mode) or tags[0] (character mode).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pattern/compile.h"
#include "pattern/fixed.h"
#include "text/mbchar.h"

// Capacity of the wideline in characters (the element before it is always 0).
constexpr unsigned WIDELINE_CHARS = 8192;

// mkwline refuses a line whose wline_len would reach this as too long.
constexpr unsigned WLINE_LIMIT = 2 * WIDELINE_CHARS;

// mkbline refuses lines this long (with their line end; folded, the searched length) as too
// long. The line prefilter never skips such a line, so that testing it reports it.
constexpr unsigned MKBLINE_LIMIT = 0x2000;
// mkwline refuses lines this long (with their line end) as too long; the line prefilter never
// skips such a line.
constexpr unsigned MKWLINE_LIMIT = 8192;
// Room of mkbline's folded copy.
constexpr unsigned FOLD_CAP = MKBLINE_LIMIT + 2;

// A match or tag of character mode, as wideline positions; end is just past the last character.
struct tagentry {
  const mbchar* start;
  const mbchar* end;
};

// What the last search of a line left: where it matched and which pattern it was.
struct MatchResult {
  // Byte mode: the match as offsets in the searched byte line, end = start + length.
  unsigned start = 0;
  unsigned end = 0;
  // Character mode: the match (entry 0) and its tags 1 to 9.
  tagentry tags[10] = {};
  // Flags of the node searched last; chkbound and chkalign read them.
  uint32_t flags = 0;
  // The node whose search matched last.
  const patnode* node = nullptr;
  // The nodes that matched since the pattern echo last showed them, each once. Entry i - 1
  // holds the node of index i (1 to 64) while it is among them, and marked_last the one of
  // those without an entry marked last, so that nodes matching line after line, an OR set's in
  // any order, are marked at the cost of a compare.
  std::vector<const patnode*> marked;
  const patnode* marked_at[64] = {};
  const patnode* marked_last = nullptr;
};

// The node's entry in marked_at, or null for a node without one.
inline const patnode** mark_entry(MatchResult& r, const patnode* n) {
  const unsigned i = n->index - 1u;
  return i < 64 ? &r.marked_at[i] : nullptr;
}

// Marks a node as matched for the pattern echo.
inline void mark_matched(MatchResult& r, const patnode* n) {
  r.node = n;
  const patnode** entry = mark_entry(r, n);
  const patnode*& known = entry ? *entry : r.marked_last;
  if (known == n) return;
  known = n;
  for (const patnode* k : r.marked)
    if (k == n) return;
  r.marked.push_back(n);
}
// Takes every mark off.
inline void clear_marks(MatchResult& r) {
  r.marked.clear();
  for (const patnode*& e : r.marked_at) e = nullptr;
  r.marked_last = nullptr;
}
inline bool is_marked(const MatchResult& r, const patnode* n) {
  for (const patnode* k : r.marked)
    if (k == n) return true;
  return false;
}
// The node's mark is taken off; yields whether it had one.
inline bool take_mark(MatchResult& r, const patnode* n) {
  for (std::size_t i = 0; i < r.marked.size(); i++)
    if (r.marked[i] == n) {
      r.marked.erase(r.marked.begin() + static_cast<long>(i));
      if (const patnode** entry = mark_entry(r, n); entry && *entry == n) *entry = nullptr;
      if (r.marked_last == n) r.marked_last = nullptr;
      return true;
    }
  return false;
}

// A match kept apart from the matcher, in its terms: offsets in the searched byte line (bytes),
// else wideline positions; both 0 where the search left no match.
struct MatchPlace {
  bool bytes = false;
  unsigned start = 0;
  unsigned end = 0;
};

struct ReplaceLine;
struct RawLiteral;
struct MatcherCaches;
struct LinePlan;
struct FoldTable;

// The matcher of one search: the line as prepared for it, the last match, and the caches that
// hold for one line. Its owner prepares each line and runs the nodes' searches through it.
struct Matcher {
  Matcher();
  ~Matcher();
  Matcher(const Matcher&) = delete;
  Matcher& operator=(const Matcher&) = delete;

  // The mode's slots (set_matcher_mode): byte mode mkbline and bmscan over bline, character
  // mode mkwline and wsearch from the wideline's start.
  void (*prepare)(Matcher&, const char* line, unsigned len) = nullptr;
  int (*match)(Matcher&, patnode*) = nullptr;

  // The byte line that bmscan searches (the line, or its folded copy under -i or -j, with two
  // 0 bytes before it) and its searched length; in the raw mode, the line as it was handed.
  const unsigned char* bline = nullptr;
  unsigned bline_len = 0;
  // Byte mode: where the line prefilter found node hint_node's search string whole in the line
  // starting at hint_line, the first place in it where the string stands; bmscan of that line
  // and node starts there. Its owner clears hint_line once the line is tested.
  const unsigned char* hint_line = nullptr;
  unsigned hint_at = 0;
  const patnode* hint_node = nullptr;
  // The line decoded, one mbchar per character, its CR and LF included, then a 0 element;
  // wideline[-1] is 0. wline_len is in bytes: 2 x the characters up to and including the LF.
  mbchar* wideline = nullptr;
  unsigned wline_len = 0;
  // Just past the last element a match may start at (its 0 element): the LF, or in a rescan
  // of a line that lost its LF, the line's last character. A NUL of the line is a character
  // of it like any other, which the search passes.
  const mbchar* wline_end = nullptr;
  // Counts the lines mkwline has prepared: the caches hold for one line only.
  uint32_t line_gen = 0;

  MatchResult result;

  // Under -o, the replacement's line: mkwline copies the line there and decodes the copy.
  ReplaceLine* rpl = nullptr;
  // The -i/-j fold table the line preparation used last, and for which fold.
  const FoldTable* fold = nullptr;
  int fold_key = -1;
  // With false, mkwline, mkbline, wsearch and bmscan take their plain loops only (tests).
  bool fast_paths = true;
  // With false, amatch runs without its failure memo (plain backtracking; tests).
  bool memo_allowed = true;

  MatcherCaches* caches;
  // What the line prefilter worked out for this search (pattern/prefilter.h), made at its
  // first set-up.
  LinePlan* line_plan = nullptr;
  // The literal of the raw mode (pattern/raw_literal.h), once it has been set.
  RawLiteral* raw = nullptr;
};

// Prepare the line (len bytes with its line end; the reader's line buffer guarantees an LF and
// a 0 after it). In replacement mode mkwline copies it to the replacement's line buffer
// (rpl->line, with a NUL after it) and decodes the copy; with rpl->rescan set it decodes that
// buffer as it stands, rpl->len bytes long (an LF at or one past the NUL is then accepted as
// the line end).
void mkwline(Matcher& m, const char* line, unsigned len);
void mkbline(Matcher& m, const char* line, unsigned len);
// Byte mode under a fold: the folded copy of the line's characters that start before byte upto
// (perhaps one more), a prefix of mkbline's copy, in bline. False, with nothing done, for a line that mkbline would
// refuse or for which the copy cannot stop short.
bool mkbline_upto(Matcher& m, const char* line, unsigned len, unsigned upto);

// 1 when the node's pattern matches at or after wideline position p: m.result.tags[0] holds the
// match and the node is marked in m.result. Plain nodes take the fixed-string search, programs amatch.
// The replacement may pass a node of its own whose search is its Old program.
int wsearch(Matcher& m, const mbchar* p, patnode* node);

// The program matcher: the position just past the match of program q at text p, or null.
const mbchar* amatch(Matcher& m, const patword* q, const mbchar* p);

// 0 when the word-boundary flags of m.result.flags hold for the match [s, e), else non-zero.
int chkbound(const Matcher& m, const mbchar* s, const mbchar* e);

// The furthest position a repetition of item can reach from p, or null when fewer than min.
const mbchar* ctclosure(const mbchar* p, const patword* item, unsigned min, unsigned max);

// 1 when the OP_CCL / OP_NCCL item accepts c.
int cxccl(const patword* item, mbchar c);

// The position after tag n's text when the text at p repeats it, else null.
const mbchar* tagcmp(const Matcher& m, int n, const mbchar* p);

// Where mkbline puts the folded copy of a line: FOLD_CAP bytes and 64 spare, after two 0 bytes.
unsigned char* fold_area(Matcher& m);

// Byte mode: mkbline and bmscan over bline. Character mode: mkwline and wsearch from the
// wideline's start.
void set_matcher_mode(Matcher& m, bool byte_mode);
inline bool is_byte_mode(const Matcher& m) { return m.prepare == mkbline; }

// Test hook: with false, amatch runs without its failure memo (plain backtracking).
void set_match_memo_for_test(Matcher& m, bool enabled);

// The match the last search left, as a place.
inline MatchPlace match_place(const Matcher& m) {
  if (is_byte_mode(m)) return MatchPlace{true, m.result.start, m.result.end};
  const tagentry& t = m.result.tags[0];
  return MatchPlace{false, t.start ? static_cast<unsigned>(t.start - m.wideline) : 0,
                    t.end ? static_cast<unsigned>(t.end - m.wideline) : 0};
}

