// Search nodes and the fixed-string (Boyer-Moore) search.
#pragma once

#include <cstdint>

#include "pattern/compile.h"

// One search pattern, in pool memory.
struct patnode {
  const char* source;       // the pattern text after its prefix and NOT mark
  const void* search;       // the program (patword[]) or the search string
  const uint16_t* skip;     // the 257-entry shift table, or null when search is a program
  uint32_t flags;           // PF_*
  uint16_t length;          // program words, or search string bytes
  uint16_t index;           // from 1, the order setpat made it in; 0 for a node made elsewhere
  patnode* next;

  const patword* program() const { return static_cast<const patword*>(search); }
  const unsigned char* bytes() const { return static_cast<const unsigned char*>(search); }
};

// Every "&" pattern must hold; one of the others must (or there is none). Newest first. The
// run's patterns, set up once before the first input and only read by the searches.
inline patnode* and_list = nullptr;
inline patnode* or_list = nullptr;

// The shift-table sentinel: it must exceed the longest searched text plus the longest pattern
// (bm_core.h pins it against the line limits), so a sentinel hit is never mistaken for the end.
constexpr uint16_t BM_SENTINEL = 0x8003;

// Message of the -q reading (trap identity): \x without a non-zero value.
extern const char err_qpat_hex[];

// Sets up one pattern (prefix "&"/"!", NOT mark) on its list; null empties both lists, an empty
// text is ignored. Byte mode (run_state.fixed) takes qmakepat, otherwise compile. Uses the
// run-wide compile buffer (set_compile_buffer), or one of its own when none is given.
void setpat(const char* text);
// The run sequence's 4100-byte compile scratch; null forgets it.
void set_compile_buffer(patword* buf);

// Character-mode search string of a plain program: its characters, CR LF for PF_EOL, then 0.
patword* pmakepat(const patword* prog, uint32_t flags);
// The -q reading of a pattern as a NUL-terminated byte string in pool memory.
char* qmakepat(const char* text, uint32_t* flags);
// The shift table of the m bytes at s.
uint16_t* mkskip(const void* s, unsigned m);

struct Matcher;
// Byte mode: 1 when node matches in the n bytes at line (m.bline, m.bline_len for the slot);
// the match goes to m.result (start, end).
int bmscan(Matcher& m, patnode* node, const unsigned char* line, unsigned n);
