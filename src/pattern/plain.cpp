/*
 * Searches a decoded line for one node's pattern by trying starts from left to right.
 * plain_wsearch compares a search string in place or runs plain_amatch, which calls itself for
 * whatever follows a repetition. The first start that also passes chkbound wins, and tags and
 * match bounds are passed through m.result.
 */
#include "pattern/plain.h"

#include "pattern/compile.h"
#include "pattern/fixed.h"
#include "pattern/match.h"
#include "support/trap.h"

namespace {
bool is_end(mbchar c) { return c == 0 || c == 0x0A || c == 0x0D || c == 0x1A; }

bool one_char(const patword* item, mbchar c) {
  switch (item[0]) {
    case OP_CHAR: return c == char_of(item);
    case OP_ANY: return !is_end(c);
    case OP_CCL:
    case OP_NCCL: return cxccl(item, c) != 0;
    default: {
      uint16_t cls = class_of_op(item[0]);
      if (cls == 0) TRAP_FATAL(err_cant_happen, "plain_amatch");
      return mbctype(c) == cls;
    }
  }
}
}  // namespace

const mbchar* plain_amatch(Matcher& m, const patword* q, const mbchar* p) {
  for (; *q; q += item_words_at(q)) {
    switch (*q) {
      case OP_WORDB:
        // At the line's start p[-1] reads the 0 kept before the wideline.
        if (mbctype(*p) == mbctype(p[-1])) return nullptr;
        break;
      case OP_TAGOPEN: m.result.tags[tag_of(q)].start = p; break;
      case OP_TAGCLOSE: m.result.tags[tag_of(q)].end = p; break;
      case OP_BACKREF:
        p = tagcmp(m, static_cast<int>(tag_of(q)), p);
        if (p == nullptr) return nullptr;
        break;
      // The line end is tested but not consumed, so the match stops before the CR or LF.
      case OP_EOL: return is_end(*p) ? p : nullptr;
      case OP_CLOSURE: {
        // The longest reach first, then one item less each time down to the least.
        const mbchar* far = ctclosure(p, closure_item(q), closure_min(q), closure_max(q));
        if (far == nullptr) return nullptr;
        const patword* rest = q + item_words_at(q);
        // With a minimum of 1 and a reach of 3, the rest is tried at p + 3, p + 2, then p + 1.
        for (const mbchar* x = far; x >= p + closure_min(q); x--)
          if (const mbchar* e = plain_amatch(m, rest, x)) return e;
        return nullptr;
      }
      default:
        if (!one_char(q, *p)) return nullptr;
        p++;
    }
  }
  return p;
}

int plain_wsearch(Matcher& m, const mbchar* p, patnode* node) {
  const uint32_t flags = node->flags;
  // chkbound reads these flags, so they must be set before the first attempt.
  m.result.flags = flags;
  const patword* prog = node->program();
  const mbchar* s = nullptr;
  const mbchar* e = nullptr;
  if (node->skip) {
    // A search string: its characters in a row (never the line's final 0).
    const unsigned chars = node->length / 2u;
    auto at = [&](const mbchar* x) {
      // The first mismatch stops the comparison, which keeps it from running past the final 0.
      for (unsigned k = 0; k < chars; k++)
        if (x[k] != prog[k]) return false;
      return chkbound(m, x, x + chars) == 0;
    };
    if (flags & PF_BOL) {
      if (at(p)) s = p;
    } else {
      for (const mbchar* x = p; x < m.wline_end; x++)
        if (at(x)) {
          s = x;
          break;
        }
    }
    if (s) e = s + chars;
  } else {
    // A plain program has no end-of-line item: its $ is honoured here.
    const bool want_eol = (flags & PF_EOL) && !(flags & PF_REGEX);
    // A match refused here is not retried with a shorter reach; the search moves to the next
    // start.
    auto accept = [&](const mbchar* x) {
      e = plain_amatch(m, prog, x);
      return e && chkbound(m, x, e) == 0 && (!want_eol || is_end(*e));
    };
    if (flags & PF_BOL) {
      if (accept(p)) s = p;
    } else {
      for (const mbchar* x = p; x < m.wline_end; x++)
        if (accept(x)) {
          s = x;
          break;
        }
    }
  }
  if (s == nullptr) return 0;
  m.result.tags[0].start = s;
  m.result.tags[0].end = e;
  mark_matched(m.result, node);
  return 1;
}
