// Replacement on a line's own bytes, for the run whose one pattern and one specification are
// the same literal: the line is never decoded, and what goes out is what replace makes of it.
#include <cstring>
#include <string>

#include "pattern/fixed.h"
#include "pattern/raw_literal.h"
#include "replace/replace.h"
#include "support/settings.h"

namespace {
std::string raw_new;  // New as the line spells it
bool raw_once = false;
bool raw_changes = false;  // New differs from Old
}  // namespace

bool raw_replacement_fits(RawLiteral& lit) {
  if (!settings.fReplace || settings.fIgnoreCase || settings.fIgnoreWidth || settings.fInvert ||
      settings.fNoBM || settings.fNoFast || settings.fHeader)
    return false;
  if ((and_list != nullptr) == (or_list != nullptr)) return false;
  const patnode* n = and_list ? and_list : or_list;
  if (n->next != nullptr || !raw_literal_of(n, lit)) return false;
  const rplspec* s = rpl_specs.first;
  if (s == nullptr || s->next != nullptr || rpl_specs.each_match) return false;
  // No conversion (s alone keeps spaces from one), no anchor or word boundary.
  if ((s->flags & ~(uint32_t{PF_ONCE} | uint32_t{RF_KEEPSP})) != 0) return false;
  std::string old_bytes;
  for (const patword* q = s->pattern; *q; q += 2) {
    if (q[0] != OP_CHAR) return false;
    const mbchar c = char_of(q);
    if (c > 0xFF) old_bytes.push_back(static_cast<char>(c >> 8));
    old_bytes.push_back(static_cast<char>(c & 0xFF));
  }
  if (old_bytes != lit.bytes) return false;
  raw_new.clear();
  if (s->tmpl != nullptr) {
    for (const patword* q = s->tmpl; *q; q += 2) {
      if (q[0] != OP_CHAR) return false;
      const mbchar c = char_of(q);
      if (c > 0xFF) raw_new.push_back(static_cast<char>(c >> 8));
      raw_new.push_back(static_cast<char>(c & 0xFF));
    }
  }
  raw_once = (s->flags & PF_ONCE) != 0;
  raw_changes = raw_new != old_bytes;
  return true;
}

bool replace_raw(Replacement& rpl, Matcher& m, LineNo line_no, ReplaceOutputFn out) {
  if (!run_state.no_confirm) return false;
  const RawLiteral* lit = raw_literal(m);
  if (lit == nullptr) return false;
  const char* line = raw_line(m);
  const unsigned len = raw_line_len(m);
  // Old's search stops at a NUL of the line; the plain node's does not.
  if (std::memchr(line, 0, len) != nullptr) return false;
  const unsigned old_len = static_cast<unsigned>(lit->bytes.size());
  const unsigned new_len = static_cast<unsigned>(raw_new.size());
  char* dst = rpl.line;
  unsigned o = 0, from = 0, last = 0;
  uint32_t count = 0;
  for (long at; (at = raw_literal_find(m, from)) >= 0;) {
    const unsigned a = static_cast<unsigned>(at);
    // A line that would outgrow the buffers is the general path's to refuse.
    if (o + (a - from) + new_len + (len - a - old_len) > RPL_MAX_LINE) return false;
    std::memcpy(dst + o, line + from, a - from);
    o += a - from;
    last = o;
    std::memcpy(dst + o, raw_new.data(), new_len);
    o += new_len;
    from = a + old_len;
    count++;
    if (raw_once) break;
  }
  if (count == 0) return false;
  std::memcpy(dst + o, line + from, len - from);
  o += len - from;
  dst[o] = 0;
  dst[o + 1] = '\n';
  rpl.len = o;
  rpl.tracked = false;
  rpl.conv = rpl_specs.first->flags & 0xFFFF;
  rpl.match_start = last;
  rpl.new_end = new_len;
  rpl.match_end = last + new_len;
  rpl.marked = true;
  rpl.count += count;
  if (raw_changes) rpl.file_unchanged = false;
  // The marks stand on the last replacement, so the matcher's place is never read.
  if (out) out(rpl, line_no, MatchPlace{});
  return true;
}
