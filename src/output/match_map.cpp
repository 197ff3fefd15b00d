#include "output/match_map.h"

#include "text/convert.h"
#include "text/mbchar.h"

namespace {
using uchar = unsigned char;

// Walks the line from its start, counting positions in the engine's view of it; `step`
// advances by one character and gives its width in that view.
template <class Step>
ByteSpan walk(unsigned len, unsigned s, unsigned e, Step step) {
  unsigned p = 0, q = 0;
  auto advance_to = [&](unsigned target) {
    while (q < target && p < len) {
      unsigned bytes = 1;
      q += step(p, bytes);
      p += bytes;
    }
    if (p > len) p = len;
  };
  advance_to(s);
  unsigned start = p;
  advance_to(e);
  return ByteSpan{start, p - start};
}
}  // namespace

ByteSpan map_byte_match(const char* line, unsigned len, unsigned s, unsigned e, bool fold_case,
                        bool fold_width) {
  if (e < s) e = s;
  if (!fold_case && !fold_width) {
    unsigned start = s < len ? s : len;
    unsigned end = e < len ? e : len;
    return ByteSpan{start, end - start};
  }
  const uchar* l = reinterpret_cast<const uchar*>(line);
  // The same per-byte rules as the folded byte line of byte mode.
  return walk(len, s, e, [&](unsigned p, unsigned& bytes) -> unsigned {
    uchar b = l[p];
    if (bline_folds(b)) {
      bytes = 2;
      mbchar c = static_cast<mbchar>(b << 8 | (p + 1 < len ? l[p + 1] : 0));
      if (fold_width) c = mb_tohalf(c);
      if (fold_case) c = mb_tolower(c);
      return c > 0xFF ? 2 : 1;
    }
    if (bline_pair(b)) {
      bytes = 2;
      return 2;
    }
    return 1;
  });
}

ByteSpan map_char_match(const char* line, unsigned len, unsigned s, unsigned e) {
  if (e < s) e = s;
  const uchar* l = reinterpret_cast<const uchar*>(line);
  // One element per character, by the decoding rule of the wideline.
  return walk(len, s, e, [&](unsigned p, unsigned& bytes) -> unsigned {
    uchar b = l[p];
    if (wline_double(b)) {
      bytes = 2;
    } else if (wline_kana(b) && p + 1 < len && is_kana_mark(l[p + 1])) {
      bytes = 2;
    }
    return 1;
  });
}
