#include "pattern/fixed.h"

#include <cstring>
#include <string>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pattern/literal_search.h"
#include "pattern/match.h"
#include "pattern/pool_words.h"
#include "support/console.h"
#include "support/pool.h"
#include "support/settings.h"
#include "support/trap.h"
#include "text/convert.h"
#include "text/mbchar.h"

const char err_qpat_hex[] = "qmakepat:\\xの後が変です｡";

namespace {

// The pool's compile scratch, lent to setpat while the run sets its patterns up.
patword* compile_buf = nullptr;

bool either(mbchar c, mbchar half, mbchar full) { return c == half || c == full; }

mbchar fold(mbchar c) {
  if (settings.fIgnoreWidth) c = mb_tohalf(c);
  if (settings.fIgnoreCase) c = mb_tolower(c);
  return c;
}

void put_mb(std::string& out, mbchar c) {
  if (c > 0xFF) out.push_back(static_cast<char>(c >> 8));
  out.push_back(static_cast<char>(c & 0xFF));
}

void con_word(patword w) {
  if (w > 0xFF) con_putc(w >> 8);
  con_putc(w & 0xFF);
}

// The character-boundary walk of chkalign over one line: it only moves forward while the
// candidates of one scan move forward, so a scan walks the line at most once.
struct AlignWalk {
  const unsigned char* t = nullptr;
  unsigned n = 0;
  unsigned pos = 0;   // a character boundary
  long prev = -1;     // start of the character before pos, -1 at the line start

  void reset(const unsigned char* line, unsigned len) {
    t = line;
    n = len;
    pos = 0;
    prev = -1;
  }
  unsigned char_len(unsigned p) const { return is_lead(t[p]) && p + 1 < n ? 2 : 1; }
  // True when a is a boundary; prev is then the character before it.
  bool reach(unsigned a) {
    if (a < pos) reset(t, n);
    while (pos < a) {
      prev = pos;
      pos += char_len(pos);
    }
    return pos == a;
  }
  // Class of the character at p (0 past the line's end).
  uint16_t class_at(unsigned p) const {
    if (p >= n) return 0;
    if (char_len(p) == 2) return mbctype(static_cast<mbchar>(t[p] << 8 | t[p + 1]));
    return mbctype(t[p]);
  }
  uint16_t class_from(long start) const { return start < 0 ? 0 : class_at(start); }
};


}  // namespace

void set_compile_buffer(patword* buf) { compile_buf = buf; }

patword* pmakepat(const patword* prog, uint32_t flags) {
  unsigned n = ustrlen(prog);
  patword* s = pool_words(n + 3);
  unsigned o = 0;
  for (const patword* q = prog; *q; q += 2) {
    if (q[0] != OP_CHAR || char_of(q) == 0) {
      con_word(q[0]);
      TRAP(err_cant_happen, "pmakepat");
    }
    s[o++] = char_of(q);
  }
  if (flags & PF_EOL) {
    s[o++] = 0x0D;
    s[o++] = 0x0A;
  }
  s[o] = 0;
  return s;
}

char* qmakepat(const char* text, uint32_t* flags) {
  std::string out;
  mbcursor c;
  mbc_init(&c, text);
  for (;;) {
    mbchar ch = getpc(&c);
    if (ch == 0) break;
    bool last = mbc_getc(&c, 0) == 0;
    if (either(ch, '^', Z_CARET) && out.empty()) {
      *flags |= PF_BOL;
    } else if (either(ch, '`', Z_BACKQUOTE) && (out.empty() || last)) {
      *flags |= out.empty() ? uint32_t{PF_HEADB} : uint32_t{PF_TAILB};
    } else if (either(ch, '$', Z_DOLLAR) && last) {
      *flags |= PF_EOL;
      out += "\r\n";
    } else if (either(ch, '\\', Z_YEN)) {
      mbchar g = getpc(&c);
      if (g == 0) break;
      mbchar e = mb_tolower(mb_tohalf(g));
      if (e == 'r') {
        out += "\r\n";
      } else if (e == 's') {
        out += ' ';
      } else if (e == 't') {
        out += '\t';
      } else if (e == 'x') {
        unsigned v = gethex(&c);
        if (v == 0) TRAP(err_qpat_hex);
        put_mb(out, fold(static_cast<mbchar>(v)));
      } else if (e == 'z') {
        const unsigned char* back = c.cur;
        mbchar f = getpc(&c);
        if (mb_tolower(mb_tohalf(f)) == 's') {
          put_mb(out, Z_SPACE);
        } else {
          c.cur = back;
          put_mb(out, g);
        }
      } else {
        put_mb(out, g);
      }
    } else {
      put_mb(out, ch);
    }
  }
  return pool_strdup(out.c_str());
}

uint16_t* mkskip(const void* s, unsigned m) {
  const unsigned char* b = static_cast<const unsigned char*>(s);
  uint16_t* t = pool_words(257);
  for (unsigned i = 0; i < 256; i++) t[i] = static_cast<uint16_t>(m);
  t[256] = 0;
  if (m == 0) return t;
  for (unsigned i = m - 1; i-- > 0;)
    if (t[b[i]] == m) t[b[i]] = static_cast<uint16_t>(m - 1 - i);
  t[256] = t[b[m - 1]];
  t[b[m - 1]] = BM_SENTINEL;
  return t;
}

void setpat(const char* text) {
  static unsigned made = 0;
  if (text == nullptr) {
    and_list = or_list = nullptr;
    made = 0;
    return;
  }
  if (*text == 0) return;
  bool is_and = false, is_not = false;
  const char* rest = skip_pattern_prefix(text, &is_and, &is_not);
  patnode* nd = static_cast<patnode*>(pool_aligned(sizeof(patnode)));
  nd->source = pool_strdup(rest);
  nd->index = static_cast<uint16_t>(++made <= UINT16_MAX ? made : 0);
  uint32_t flags = is_not ? uint32_t{PF_NOT} : 0u;
  if (run_state.fixed) {
    char* s = qmakepat(rest, &flags);
    unsigned m = static_cast<unsigned>(std::strlen(s));
    nd->search = s;
    nd->length = static_cast<uint16_t>(m);
    nd->skip = mkskip(s, m);
  } else {
    static patword own_buf[COMPILE_WORDS];
    patword* buf = compile_buf ? compile_buf : own_buf;
    compile(rest, buf, COMPILE_WORDS, &flags);
    clr_compile(TagCheck::clear);
    if ((flags & PF_REGEX) || settings.fNoBM || tmpl_mode) {
      unsigned n = ustrlen(buf);
      patword* prog = pool_words(n + 1);
      ustrcpy(prog, buf);
      nd->search = prog;
      nd->length = static_cast<uint16_t>(n);
      nd->skip = nullptr;
    } else {
      patword* s = pmakepat(buf, flags);
      unsigned m = 2 * ustrlen(s);
      nd->search = s;
      nd->length = static_cast<uint16_t>(m);
      nd->skip = mkskip(s, m);
    }
  }
  if (settings.fWordHead) flags |= PF_HEADB;
  if (settings.fWordTail) flags |= PF_TAILB;
  nd->flags = flags;
  patnode** list = is_and ? &and_list : &or_list;
  nd->next = *list;
  *list = nd;
}

namespace {
// Whether byte offset a of t starts a character, told from the bytes just before it: a byte
// that leads no character ends one, so a character starts just after it; from there the lead
// bytes before a pair up. 1 or 0; -1 when a long run of lead bytes leaves it to the walk.
inline int starts_char(const unsigned char* t, unsigned a) {
  unsigned k = 0;
  while (k < a && k < 32 && is_lead(t[a - 1 - k])) k++;
  if (k < 32 || k == a) return k % 2 == 0 ? 1 : 0;
  return -1;
}

// 0 when byte offset a of the walked line is a character boundary where the word-boundary
// flags hold (for a match of m bytes), else -1.
int walk_align(AlignWalk& walk, uint32_t cur_flags, unsigned a, unsigned m) {
  if (!walk.reach(a)) return -1;
  if ((cur_flags & PF_HEADB) && walk.class_from(walk.prev) == walk.class_at(a)) return -1;
  if (cur_flags & PF_TAILB) {
    // The match is whole characters from a; find the start of its last one.
    long before = walk.prev;
    for (unsigned p = a; p < a + m; p += walk.char_len(p)) before = p;
    if (walk.class_from(before) == walk.class_at(a + m)) return -1;
  }
  return 0;
}
}  // namespace

int bmscan(Matcher& mr, patnode* node, const unsigned char* t, unsigned n) {
  unsigned m = node->length;
  if (m > n) return 0;
  const uint32_t flags = node->flags;
  mr.result.flags = flags;
  // Without boundary flags the bytes before a candidate mostly tell its alignment, in line.
  const bool quick = !(flags & (PF_HEADB | PF_TAILB)) && mr.fast_paths;
  AlignWalk walk;
  walk.reset(t, n);
  auto chkalign = [&walk, t, flags, quick](unsigned a, unsigned len) {
    if (quick) {
      const int s = starts_char(t, a);
      if (s >= 0) return s == 1 ? 0 : -1;
    }
    return walk_align(walk, flags, a, len);
  };
  const unsigned char* pat = node->bytes();
  long c = -1;
  if (node->flags & PF_BOL) {
    if (std::memcmp(pat, t, m) == 0 && chkalign(0, m) == 0) c = 0;
  } else if (m == 0) {
    for (unsigned a = 0; a < n; a++) {
      if (chkalign(a, 0) == 0) {
        c = a;
        break;
      }
    }
  } else if (t == mr.hint_line && node == mr.hint_node && mr.hint_at <= n - m) {
    // The string stands at h and nowhere before it: h, or a later place.
    const unsigned h = mr.hint_at;
    if (chkalign(h, m) == 0) {
      c = h;
    } else if (n - (h + 1) >= m) {
      const long r = find_string<false>(
          t + h + 1, n - (h + 1), pat, m, node->skip, mr.fast_paths,
          [&chkalign, m, h](unsigned cand) { return chkalign(cand + h + 1, m) == 0; });
      if (r >= 0) c = r + h + 1;
    }
  } else {
    c = find_string<false>(t, n, pat, m, node->skip, mr.fast_paths,
                           [&chkalign, m](unsigned cand) { return chkalign(cand, m) == 0; });
  }
  if (c < 0) return 0;
  mark_matched(mr.result, node);
  mr.result.start = static_cast<unsigned>(c);
  mr.result.end = mr.result.start + m;
  return 1;
}
