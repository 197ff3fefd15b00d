// Character mode without the wideline, for a run whose one pattern is a literal that no fold,
// flag or other pattern touches: the line is tested on its own bytes, a match being the
// literal's bytes at a character start of the text-line rule that decode to the literal's own
// characters. It gives what mkwline and wsearch give for such a pattern, errors included.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct Matcher;
struct patnode;

struct RawLiteral {
  std::string bytes;             // the literal as the line spells it
  std::vector<unsigned char> lens;  // the bytes of each of its characters, in order
  // The first match of the line the mode prepared last, once its test found it.
  bool found = false;
  unsigned found_at = 0;
  // Where the replacement takes a UTF-8 line in its own bytes whatever the line decodes to
  // (every line of that input that holds `utf8` matches, and nothing reads its text but this
  // mode's test): a line of that input up to utf8_longest bytes that holds it, and no NUL,
  // need not be decoded (0: every line is).
  std::string utf8;
  unsigned utf8_longest = 0;
};

// The characters of a plain node (a search string of character mode) that this mode can take:
// false for a node with flags, a line end or none at all.
bool raw_literal_of(const patnode* node, RawLiteral& out);

// Puts the matcher in this mode for the literal (which it keeps a copy of); the prefilter
// takes it as character mode.
void set_raw_literal_mode(Matcher& m, const RawLiteral& lit);
bool is_raw_literal_mode(const Matcher& m);
// The literal of the mode (null outside it).
const RawLiteral* raw_literal(const Matcher& m);

// The line the mode's preparation took (its bytes with the line end).
const char* raw_line(const Matcher& m);
unsigned raw_line_len(const Matcher& m);

// The byte offset of the first match in [from, len) of the prepared line, from a character
// start, or -1.
long raw_literal_find(const Matcher& m, unsigned from);
// The first match of the prepared line (its test's, when that found one), or -1.
long raw_literal_first(const Matcher& m);

// The first place of the n bytes of s in the hn bytes at h, or -1.
long find_bytes(const unsigned char* h, size_t hn, const char* s, size_t n);

// True when byte offset pos of line (len bytes) starts a character by the text-line rule.
bool raw_char_start(const unsigned char* line, unsigned len, unsigned pos);
