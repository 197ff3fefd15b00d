// Replacement on a line's own bytes, for the run whose one pattern and one specification are
// the same literal: the line is never widened, and what goes out is what replace makes of it.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "pattern/fixed.h"
#include "pattern/raw_literal.h"
#include "replace/replace.h"
#include "support/settings.h"
#include "text/jcode.h"

namespace {

// The one UTF-8 spelling of Old's characters, or false when one of them has others: a CP932
// twin (〜 and ～ both read as one code), a stand-in for what CP932 cannot hold, a half-width
// kana (which takes a voiced mark after it as one character with it), no character at all.
bool only_spelling(const std::string& cp932, std::string& out) {
  static const std::vector<uint8_t> readings = [] {
    std::vector<uint8_t> n(0x10000);
    for (unsigned u = 0; u < 0x10000; u++) {
      const uint16_t c = cp932_of_ucs(u);
      if (c != 0 && n[c] < 2) n[c]++;
    }
    return n;
  }();
  const auto* p = reinterpret_cast<const unsigned char*>(cp932.data());
  for (size_t k = 0; k < cp932.size();) {
    const bool pair = wline_double(p[k]) && k + 1 < cp932.size();
    const unsigned c = pair ? (p[k] << 8 | p[k + 1]) : p[k];
    k += pair ? 2 : 1;
    if (is_stand_in(c) || wline_kana(c) || readings[c] != 1 || ucs_of_cp932(c) == 0) return false;
  }
  out = encode_cp932(TextCode::utf8, cp932.data(), cp932.size());
  return true;
}

// New written into a UTF-8 input: each of its characters must be one UTF-8 holds.
bool utf8_holds(const std::string& cp932, std::string& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(cp932.data());
  for (size_t k = 0; k < cp932.size();) {
    const bool pair = wline_double(p[k]) && k + 1 < cp932.size();
    const unsigned c = pair ? (p[k] << 8 | p[k + 1]) : p[k];
    k += pair ? 2 : 1;
    if (!code_holds(TextCode::utf8, c)) return false;
  }
  out = encode_cp932(TextCode::utf8, cp932.data(), cp932.size());
  return true;
}
}  // namespace

bool raw_replacement_fits(RawLiteral& lit) {
  ReplaceSpecs::Raw& raw = rpl_specs.raw;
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
  raw.with.clear();
  if (s->tmpl != nullptr) {
    for (const patword* q = s->tmpl; *q; q += 2) {
      if (q[0] != OP_CHAR) return false;
      const mbchar c = char_of(q);
      if (c > 0xFF) raw.with.push_back(static_cast<char>(c >> 8));
      raw.with.push_back(static_cast<char>(c & 0xFF));
    }
  }
  raw.once = (s->flags & PF_ONCE) != 0;
  raw.changes = raw.with != old_bytes;
  raw.old_cp932 = static_cast<int>(old_bytes.size());
  raw.new_cp932 = static_cast<int>(raw.with.size());
  raw.utf8 = only_spelling(old_bytes, raw.old_utf8) && utf8_holds(raw.with, raw.new_utf8);
  // A UTF-8 line that holds Old is matched and replaced in its own bytes: unless its text is
  // shown (a question, a prefix, marks, the terminal copy, output the terminal converts), it
  // need not be decoded at all. Output in UTF-8 takes such a line as the file spells it.
  // Each byte decodes to at most two: a line that short fits every buffer at every step of the
  // general way.
  lit.utf8 = raw.old_utf8;
  lit.utf8_longest = 0;
  if (raw.utf8 && run_state.no_confirm && !settings.fPrefix && !settings.fMark &&
      !settings.fTee && !run_state.tee && (host::output_utf8() || !host::out_converts())) {
    const long growth = std::max(0, raw.new_cp932 - raw.old_cp932);
    const long per = static_cast<long>(raw.old_utf8.size());
    lit.utf8_longest = static_cast<unsigned>(RPL_MAX_LINE * per / (2 * per + growth));
  }
  return true;
}

bool replace_raw_utf8(Replacement& rpl, const RawLiteral* lit, unsigned len, const std::string& in,
                      std::string& out) {
  const ReplaceSpecs::Raw& raw = rpl_specs.raw;
  if (!run_state.no_confirm || !raw.utf8 || lit == nullptr) return false;
  // A line the reader ended for the file, or one with a NUL, is the general path's.
  if (in.empty() || in.back() != '\n' || std::memchr(in.data(), 0, in.size()) != nullptr)
    return false;
  out.clear();
  const char* p = in.data();
  const size_t n = in.size(), old_len = raw.old_utf8.size();
  size_t from = 0;
  uint32_t count = 0;
  for (;;) {
    const long hit = find_bytes(reinterpret_cast<const unsigned char*>(p) + from, n - from,
                                raw.old_utf8.data(), old_len);
    if (hit < 0) break;
    const size_t at = from + static_cast<size_t>(hit);
    out.append(p + from, at - from);
    out += raw.new_utf8;
    from = at + old_len;
    count++;
    if (raw.once) break;
  }
  if (count == 0) return false;
  // The line in CP932, as the general path builds it, must fit its buffers at every step.
  const long grown =
      static_cast<long>(len) + static_cast<long>(count) * (raw.new_cp932 - raw.old_cp932);
  if (grown > static_cast<long>(RPL_MAX_LINE)) return false;
  out.append(p + from, n - from);
  rpl.tracked = false;
  rpl.marked = true;
  rpl.count += count;
  if (raw.changes) rpl.file_unchanged = false;
  return true;
}

bool replace_raw(Replacement& rpl, Matcher& m, LineNo line_no, ReplaceOutputFn out) {
  const ReplaceSpecs::Raw& raw = rpl_specs.raw;
  if (!run_state.no_confirm) return false;
  const RawLiteral* lit = raw_literal(m);
  if (lit == nullptr) return false;
  const char* line = raw_line(m);
  const unsigned len = raw_line_len(m);
  // Old's search stops at a NUL of the line; the plain node's does not.
  if (std::memchr(line, 0, len) != nullptr) return false;
  const unsigned old_len = static_cast<unsigned>(lit->bytes.size());
  const unsigned new_len = static_cast<unsigned>(raw.with.size());
  char* dst = rpl.line;
  unsigned o = 0, from = 0, last = 0;
  uint32_t count = 0;
  for (long at = raw_literal_first(m); at >= 0; at = raw_literal_find(m, from)) {
    const unsigned a = static_cast<unsigned>(at);
    // A line that would outgrow the buffers is the general path's to refuse.
    if (o + (a - from) + new_len + (len - a - old_len) > RPL_MAX_LINE) return false;
    std::memcpy(dst + o, line + from, a - from);
    o += a - from;
    last = o;
    std::memcpy(dst + o, raw.with.data(), new_len);
    o += new_len;
    from = a + old_len;
    count++;
    if (raw.once) break;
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
  if (raw.changes) rpl.file_unchanged = false;
  // The marks stand on the last replacement, so the matcher's place is never read.
  if (out) out(rpl, line_no, MatchPlace{});
  return true;
}
