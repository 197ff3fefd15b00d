#include "pattern/raw_literal.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pattern/compile.h"
#include "pattern/fixed.h"
#include "pattern/match.h"
#include "pattern/replace_line.h"
#include "support/trap.h"
#include "text/mbchar.h"

namespace {

// The bytes of the character at p by the text-line rule (p < len).
inline unsigned char_bytes(const unsigned char* line, unsigned len, unsigned p) {
  const unsigned b = line[p];
  if (b < 0x81) return 1;
  if (wline_double(b)) return 2;
  return p + 1 < len && is_kana_mark(line[p + 1]) ? 2 : 1;
}

// A character start at or before pos, and at or after floor (itself one): a byte below 0x81
// ends a character, whether it stands alone or trails a lead, so one starts after it.
inline unsigned sure_start(const unsigned char* line, unsigned floor, unsigned pos) {
  while (pos > floor && line[pos - 1] >= 0x81) pos--;
  return pos;
}

void mkrline(Matcher& m, const char* line, unsigned len) {
  // As mkwline: a line it would refuse is refused here.
  if (len >= MKWLINE_LIMIT) {
    if (m.rpl) m.rpl->rescan = false;
    TRAP(err_line_too_long);
  }
  const auto* p = reinterpret_cast<const unsigned char*>(line);
  // The reader's line feed is its last byte; a lead before it would take it along.
  if (len == 0 || p[len - 1] != 0x0A || !raw_char_start(p, len, len - 1)) {
    if (m.rpl) m.rpl->rescan = false;
    TRAP(err_binary);
  }
  m.line_gen++;
  m.raw->found = false;
  m.bline = p;
  m.bline_len = len;
}

// The first match at or after h, where the line prefilter found the literal's bytes first.
long find_from_hint(const Matcher& m, unsigned h) {
  const unsigned char* line = m.bline;
  const unsigned len = m.bline_len;
  unsigned q = sure_start(line, 0, h);
  while (q < h) q += char_bytes(line, len, q);
  if (q == h) {
    unsigned k = h;
    size_t i = 0;
    const RawLiteral& lit = *m.raw;
    while (i < lit.lens.size() && char_bytes(line, len, k) == lit.lens[i]) k += lit.lens[i++];
    if (i == lit.lens.size()) return h;
    q = h + char_bytes(line, len, h);
  }
  return raw_literal_find(m, q);
}

int raw_match(Matcher& m, patnode* n) {
  m.result.flags = n->flags;
  const bool hinted = m.hint_line == m.bline && m.hint_node == n &&
                      m.hint_at + m.raw->bytes.size() <= m.bline_len;
  const long at = hinted ? find_from_hint(m, m.hint_at) : raw_literal_find(m, 0);
  if (at < 0) return 0;
  m.raw->found = true;
  m.raw->found_at = static_cast<unsigned>(at);
  m.result.start = static_cast<unsigned>(at);
  m.result.end = static_cast<unsigned>(at + m.raw->bytes.size());
  m.result.tags[0] = tagentry{};
  mark_matched(m.result, n);
  return 1;
}

}  // namespace

long find_bytes(const unsigned char* h, size_t hn, const char* s, size_t n) {
  if (n == 0 || n > hn) return n == 0 ? 0 : -1;
  const auto first = static_cast<unsigned char>(s[0]);
  const auto last = static_cast<unsigned char>(s[n - 1]);
  size_t i = 0;
  const size_t stop = hn - n + 1;  // candidate starts are below this
#if defined(__SSE2__)
  // Sixteen candidates at a time: a start is looked at only where the literal's first and last
  // bytes both stand (in Japanese text either alone is a common lead or trail byte).
  const __m128i vf = _mm_set1_epi8(static_cast<char>(first));
  const __m128i vl = _mm_set1_epi8(static_cast<char>(last));
  auto block = [&](size_t at0) -> long {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + at0));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + at0 + n - 1));
    auto m = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, vf), _mm_cmpeq_epi8(b, vl))));
    for (; m; m &= m - 1) {
      const size_t at = at0 + static_cast<size_t>(__builtin_ctz(m));
      if (std::memcmp(h + at + 1, s + 1, n - 1) == 0) return static_cast<long>(at);
    }
    return -1;
  };
  if (stop >= 16) {
    for (; i + 16 <= stop; i += 16)
      if (const long at = block(i); at >= 0) return at;
    // The last starts in one more block, back over some already looked at (no match there).
    return i < stop ? block(stop - 16) : -1;
  }
#endif
  for (; i < stop; i++)
    if (h[i] == first && h[i + n - 1] == last && std::memcmp(h + i, s, n) == 0)
      return static_cast<long>(i);
  return -1;
}

bool raw_char_start(const unsigned char* line, unsigned len, unsigned pos) {
  unsigned q = sure_start(line, 0, pos);
  while (q < pos) q += char_bytes(line, len, q);
  return q == pos;
}

bool raw_literal_of(const patnode* node, RawLiteral& out) {
  out = RawLiteral{};
  if (node == nullptr || node->skip == nullptr || node->flags != 0 || node->length == 0)
    return false;
  const patword* chars = node->program();
  for (unsigned k = 0; k < node->length / 2u; k++) {
    const mbchar c = chars[k];
    if (c == 0 || c == 0x0A) return false;
    if (c > 0xFF) out.bytes.push_back(static_cast<char>(c >> 8));
    out.bytes.push_back(static_cast<char>(c & 0xFF));
    out.lens.push_back(c > 0xFF ? 2 : 1);
  }
  return true;
}

void set_raw_literal_mode(Matcher& m, const RawLiteral& lit) {
  if (m.raw == nullptr) m.raw = new RawLiteral;
  *m.raw = lit;
  m.prepare = mkrline;
  m.match = raw_match;
}

bool is_raw_literal_mode(const Matcher& m) { return m.prepare == mkrline; }

long raw_literal_first(const Matcher& m) {
  if (m.raw->found) return m.raw->found_at;
  return raw_literal_find(m, 0);
}

const RawLiteral* raw_literal(const Matcher& m) { return is_raw_literal_mode(m) ? m.raw : nullptr; }

const char* raw_line(const Matcher& m) { return reinterpret_cast<const char*>(m.bline); }
unsigned raw_line_len(const Matcher& m) { return m.bline_len; }

long raw_literal_find(const Matcher& m, unsigned from) {
  const RawLiteral& lit = *m.raw;
  const unsigned char* line = m.bline;
  const unsigned len = m.bline_len;
  const size_t n = lit.bytes.size();
  // A character start known before the candidates: the walk only goes forward.
  unsigned known = from;
  while (from < len && len - from >= n) {
    const long found = find_bytes(line + from, len - from, lit.bytes.data(), n);
    if (found < 0) return -1;
    const unsigned at = from + static_cast<unsigned>(found);
    unsigned q = sure_start(line, known, at);
    while (q < at) q += char_bytes(line, len, q);
    if (q == at) {
      // The bytes are the literal's; its characters must be the line's too (a kana before a
      // voiced mark is one character with it).
      unsigned k = at;
      size_t i = 0;
      while (i < lit.lens.size() && char_bytes(line, len, k) == lit.lens[i]) k += lit.lens[i++];
      if (i == lit.lens.size()) return at;
      known = at;
    } else {
      // q is the start of the character after the one that holds at.
      known = q;
      from = q;
      continue;
    }
    from = at + 1;
  }
  return -1;
}
