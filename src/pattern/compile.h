// The pattern compiler: pattern text to a pattern program, a 0-terminated array of 16-bit words.
// Opcodes are Shift-JIS codes of kanji, so a program printed as text reads as mnemonics.
#pragma once

#include <cstdint>

#include "text/mbchar.h"

struct mbcursor;

using patword = uint16_t;

enum : patword {
  OP_END = 0,            // end of program
  OP_CHAR = 0x8E9A,      // 字 c: the character must equal c
  OP_ANY = 0x9443,       // 任: any character but NUL, LF, CR and 0x1A
  OP_CCL = 0x97DE,       // 類 k: the character belongs to set k of ccltab
  OP_NCCL = 0x94F1,      // 非 k: the character is not in set k (line ends never match)
  OP_CTRL = 0x0063,      // c: class CT_CTRL
  OP_HSYM = 0x0070,      // p: class CT_HSYM
  OP_HALPHA = 0x0061,    // a: class CT_HALPHA
  OP_HDIGIT = 0x0064,    // d: class CT_HDIGIT
  OP_HKANA = 0x00B6,     // ｶ: class CT_HKANA
  OP_HIRA = 0x82D0,      // ひ: class CT_HIRA
  OP_KATA = 0x95D0,      // 片: class CT_KATA
  OP_ZALPHA = 0x8970,    // 英: class CT_ZALPHA
  OP_ZDIGIT = 0x9094,    // 数: class CT_ZDIGIT
  OP_ZSYM = 0x8B4C,      // 記: class CT_ZSYM
  OP_KANJI = 0x8ABF,     // 漢: class CT_KANJI
  OP_CLOSURE = 0x95EF,   // 包 min+1 max+1 item: repetition of the one item that follows
  OP_TAGOPEN = 0x8169,   // （ '0'+n: tag n starts here
  OP_TAGCLOSE = 0x816A,  // ） '0'+n: tag n ends here
  OP_BACKREF = 0x94D4,   // 番 '0'+n: the text of tag n must follow (0 = whole match, templates)
  OP_WORDB = 0x8175,     // 「: a word boundary (class change) lies here
  OP_EOL = 0x9696,       // 末: the line ends here (NUL, LF, CR or 0x1A)
};

// The repetition count that stands for "unbounded"; above the longest line's character count.
constexpr patword CLOSURE_UNBOUNDED = 0x2001;

// The operands of compiled items, read and written here only. Counts are stored one up and tag
// numbers as digits, so that no operand is ever the 0 that ends a program.
inline patword count_operand(unsigned n) { return static_cast<patword>(n + 1); }
inline patword tag_operand(unsigned n) { return static_cast<patword>('0' + n); }
// OP_CHAR q: its character; OP_CCL, OP_NCCL q: the number of its set in ccltab.
inline mbchar char_of(const patword* q) { return q[1]; }
inline unsigned set_of(const patword* q) { return q[1]; }
// OP_CLOSURE q: its bounds and the one item it repeats.
inline unsigned closure_min(const patword* q) { return q[1] - 1u; }
inline unsigned closure_max(const patword* q) { return q[2] - 1u; }
inline const patword* closure_item(const patword* q) { return q + 3; }
// OP_TAGOPEN, OP_TAGCLOSE, OP_BACKREF q: the tag it names, 0 to 9.
inline unsigned tag_of(const patword* q) { return (q[1] - '0') % 10u; }
// Words of a one-character item (OP_CHAR, OP_ANY, a set, a class test).
inline unsigned char_item_words(const patword* item) {
  return item[0] == OP_CHAR || item[0] == OP_CCL || item[0] == OP_NCCL ? 2 : 1;
}
// Words of the item at q, a repetition with the item it repeats.
inline unsigned item_words_at(const patword* q) {
  switch (q[0]) {
    case OP_CHAR:
    case OP_CCL:
    case OP_NCCL:
    case OP_TAGOPEN:
    case OP_TAGCLOSE:
    case OP_BACKREF: return 2;
    case OP_CLOSURE: return 3 + char_item_words(closure_item(q));
    default: return 1;
  }
}

// The class a class-test opcode tests, or 0 when w is no class test. Inline: the matcher asks
// for every class item it tests.
inline uint16_t class_of_op(patword w) {
  switch (w) {
    case OP_CTRL: return CT_CTRL;
    case OP_HSYM: return CT_HSYM;
    case OP_HALPHA: return CT_HALPHA;
    case OP_HDIGIT: return CT_HDIGIT;
    case OP_HKANA: return CT_HKANA;
    case OP_HIRA: return CT_HIRA;
    case OP_KATA: return CT_KATA;
    case OP_ZALPHA: return CT_ZALPHA;
    case OP_ZDIGIT: return CT_ZDIGIT;
    case OP_ZSYM: return CT_ZSYM;
    case OP_KANJI: return CT_KANJI;
    default: return 0;
  }
}

// Pattern flags. compile only ever ORs bits into the caller's variable.
enum : uint32_t {
  PF_NOT = 0x1,        // NOT mark (set by setpat)
  PF_HEADB = 0x2,      // word boundary at the match start: leading backquote, -b, -b-h
  PF_TAILB = 0x4,      // word boundary at the match end: trailing backquote, -b, -b-t
  PF_BOL = 0x8,        // leading ^
  PF_EOL = 0x10,       // trailing $
  PF_REGEX = 0x8000,   // needs the regular-expression matcher
  PF_ONCE = 0x10000,   // leading ^, or -o flag o: replace at most once per line
};

// Words of the run-wide compile buffer.
constexpr unsigned COMPILE_WORDS = 2050;

// One character set: members (0-terminated, sorted, pool memory) or null, and class bits.
// bits holds the same membership one bit per code (heap memory, outside the pool, so that it
// never changes when the pool runs out); it is null beyond the first CCL_BITMAPS sets.
struct cclentry {
  mbchar* members;
  uint16_t classes;
  uint16_t nmembers;
  const uint64_t* bits;
};
constexpr unsigned CCL_BITMAPS = 64;  // 8 KiB each
inline bool ccl_bit(const uint64_t* bits, mbchar c) { return (bits[c >> 6] >> (c & 63)) & 1; }
// Sets are numbered from 1 over the whole run; entry 0 is unused.
extern cclentry* ccltab;
extern unsigned ccl_count;  // entries in use, entry 0 included

// Bumped by every compile into a buffer (and by compile_reset_for_test): what is worked out
// from a program or from ccltab holds while it stays the same.
inline uint32_t compile_generation = 0;

// Template mode: on while the New part of -o is compiled (\0 is the whole match, the
// backquote is literal).
inline bool tmpl_mode = false;

// Compiles pat into buf (capacity in words) and ORs flags into *flags; returns where compilation
// stopped. With a null buf (test mode) nothing is written and no tag or set is built: it returns
// nullptr as soon as an item needs the regular-expression matcher, after setting PF_REGEX.
// Errors are traps.
const char* compile(const char* pat, patword* buf, unsigned cap, uint32_t* flags);

// After a pattern: a tag left open is an error. The Old part of -o keeps its tags for New.
enum class TagCheck {
  clear = 1,       // check, then forget the tags
  check_only = 2,  // only check
};
void clr_compile(TagCheck mode);

// Reads one pattern character: joins a half-width kana with a following voiced or semi-voiced
// mark, and folds by -j then -i.
mbchar getpc(mbcursor* c);

// Up to four hexadecimal digits (half or full width) as a value; the cursor stops after them.
unsigned gethex(mbcursor* c);

// Skips a pattern's "&"/"!" prefix (either width) and its NOT mark; tells which it found.
const char* skip_pattern_prefix(const char* text, bool* is_and, bool* is_not);

// Word count of a program without its terminator.
unsigned ustrlen(const patword* p);
// 0-terminated word copy.
patword* ustrcpy(patword* dest, const patword* src);

// The analysis of a pattern as the option parser adds it: the pattern's prefix and NOT mark are
// skipped, the rest is compiled in test mode, and its flags go into pat_flags_seen.
void analyze_pattern(const char* text);
// Flags gathered by analyze_pattern over all patterns; PF_REGEX is the "needs regex" mark.
inline uint32_t pat_flags_seen = 0;
inline bool pattern_needs_regex() { return (pat_flags_seen & PF_REGEX) != 0; }

// Messages of the compiler (trap identities).
extern const char err_pat_hex[];        // \x without a non-zero value
extern const char err_pat_no_cp932[];   // a character Shift-JIS cannot hold
extern const char err_pat_interval[];   // \{ not closed by \}
extern const char err_pat_class[];      // [ without ], or \ at the end inside [ ]
extern const char err_pat_empty_set[];  // [ ] with neither members nor classes
extern const char err_pat_range[];      // a range runs past the compile buffer
extern const char err_pat_tags[];       // a tenth \(
extern const char err_pat_paren[];      // \) with no open tag, or a tag left open
extern const char err_pat_tagno[];      // \n above the tags opened

// Test hook: forget every set and tag (the pool is reset by the caller).
void compile_reset_for_test();
