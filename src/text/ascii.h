// ASCII case of one byte, for option words, names, keys and the -i fold of single bytes. Only
// A-Z change, so a byte of a double-byte character given to it alone stays as it is.
#pragma once

constexpr unsigned ascii_lower(unsigned c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// A-Z or a-z: a drive letter, the start of a long option word.
constexpr bool ascii_alpha(unsigned c) { return ascii_lower(c) >= 'a' && ascii_lower(c) <= 'z'; }
