// Conversions of one mbchar: case, width, kana kind, option-letter folding, hexadecimal value.
// Each returns its argument unchanged when no rule applies.
#pragma once

#include "text/mbchar.h"

// -i folds with this one on every character of every line, hence inline.
inline mbchar mb_tolower(mbchar c) {
  if (c >= 0x41 && c <= 0x5A) return c + 0x20;
  if (c >= 0x8260 && c <= 0x8279) return c + 0x21;
  // The row-0x85 capitals fold to the small letters of row 0x82.
  if (c >= 0x8560 && c <= 0x8579) return c - (0x8560 - 0x8281);
  return c;
}

inline mbchar mb_toupper(mbchar c) {
  if (c >= 0x61 && c <= 0x7A) return c - 0x20;
  if (c >= 0x8281 && c <= 0x829A) return c - 0x21;
  if (c >= 0x8581 && c <= 0x859A) return c - (0x8581 - 0x8260);
  return c;
}

// The double-byte part of mb_tohalf.
mbchar mb_tohalf_wide(mbchar c);

// -j folds with this one on every character of every line: single bytes and the double-byte
// rows below the full-width symbols stay as they are.
inline mbchar mb_tohalf(mbchar c) { return c < 0x8140 ? c : mb_tohalf_wide(c); }

mbchar mb_tofull(mbchar c);
mbchar mb_tohira(mbchar c);
mbchar mb_tokata(mbchar c);
// Letters and digits of any width and case to half-width lower case.
mbchar mb_optfold(mbchar c);
// 0-15 for a hexadecimal digit of any width, else -1.
int mb_hexval(mbchar c);
