// Applying the specifications to one line: the matches are found in the (folded) wideline,
// the replacement text is built from the line's own bytes, and the work buffer is rewritten.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/host.h"
#include "pattern/fixed.h"
#include "replace/replace.h"
#include "replace/splice.h"
#include "support/console.h"
#include "support/settings.h"
#include "support/trap.h"
#include "text/ascii.h"
#include "text/convert.h"
#include "text/jcode.h"
#include "text/mbchar.h"

const char err_rpl_toolong[] = "bldrpl:置換後の行が長すぎて（%dbyte）ﾊﾞｯﾌｧにはいりません！";
const char err_rpl_newtoolong[] = "outnewstr:置換後の行が長すぎます。";
const char err_rpl_template[] = "置き換わるﾊﾟﾀｰﾝが変です! (outnewstr)";
const char err_rpl_tag[] = "tagout:ﾀｸﾞNo%d:出力できません!(pui=%X,pu_start=%X)";

namespace {

// The line without its line end, as the console shows it: a character of another encoding
// that CP932 cannot hold (or an invalid byte sequence) shows as the geta mark.
std::string shown(const char* p, unsigned n) {
  while (n > 0 && (p[n - 1] == '\n' || p[n - 1] == '\r')) n--;
  std::string t;
  t.reserve(n);
  for (unsigned k = 0; k < n;) {
    const unsigned b = static_cast<unsigned char>(p[k]);
    if (wline_double(b) && k + 1 < n) {
      if (is_stand_in(b << 8 | static_cast<unsigned char>(p[k + 1])))
        t += "\x81\xAC";
      else
        t.append(p + k, 2);
      k += 2;
    } else {
      t += p[k++];
    }
  }
  return host::terminal_safe(t, host::kErr);
}

void put_line(const std::string& text) {
  con_puts(text.c_str());
  con_crlf();
}

unsigned hex_pos(const Matcher& m, const mbchar* p) { return static_cast<unsigned>(p - m.wideline); }
}  // namespace

const char* nextmbc(const char* p, mbchar* c) {
  const unsigned b = static_cast<unsigned char>(p[0]);
  const unsigned t = static_cast<unsigned char>(p[1]);
  // The wideline's decoding rule, so that byte offsets stay in step with its positions.
  const bool pair = wline_double(b) || (wline_kana(b) && is_kana_mark(t));
  if (c) *c = static_cast<mbchar>(pair ? (b << 8 | t) : b);
  return p + (pair ? 2 : 1);
}

mbchar mbconv(uint32_t f, mbchar c) {
  if ((f & RF_KEEPSP) && (c == 0x20 || c == Z_SPACE)) return c;
  if (f & RF_HIRA) {
    c = mb_tohira(c);
  } else if (f & RF_KATA) {
    c = mb_tokata(c);
  }
  if (f & RF_HALF) {
    c = mb_tohalf(c);
  } else if (f & RF_FULL) {
    c = mb_tofull(c);
  }
  if (f & RF_UPPER) {
    c = mb_toupper(c);
  } else if (f & RF_LOWER) {
    c = mb_tolower(c);
  }
  return c;
}

namespace {
// Writes c at b unless that would leave no room for the NUL before end; origin is where the
// character came from (splice.h).
char* put_char(Replacement& rpl, char* b, mbchar c, const char* end, uint32_t origin) {
  const unsigned n = c > 0xFF ? 2 : 1;
  if (b + n >= end) TRAP(err_rpl_newtoolong);
  if (rpl.tracked) {
    uint32_t* f = rpl.new_from.data() + (b - rpl.newtext);
    f[0] = origin;
    if (n == 2) f[1] = origin == kNewByte ? kNewByte : origin + 1;
  }
  if (n == 2) *b++ = static_cast<char>(c >> 8);
  *b++ = static_cast<char>(c);
  return b;
}
}  // namespace

char* tagout(Replacement& rpl, const Matcher& m, char* b, int n) {
  const char* end = rpl.newtext + RPL_LINE_SIZE;
  const tagentry& t = m.result.tags[n % 10];
  if (t.start != nullptr && t.end != nullptr && t.start <= t.end) {
    if (rpl.pos > t.start)
      TRAP(err_rpl_tag, n, hex_pos(m, rpl.pos), hex_pos(m, t.start));
    const mbchar* x = rpl.pos;
    const char* s = rpl.line + rpl.pos_byte;
    // A tag left from another line may point past this one: the line's 0 ends every walk.
    for (; x < t.start && *x; x++) s = nextmbc(s);
    for (; x < t.end && *x; x++) {
      mbchar c;
      const char* at = s;
      s = nextmbc(s, &c);
      const mbchar to = mbconv(rpl.conv, c);
      // A character copied as it is keeps the input's own bytes (one CP932 cannot hold too).
      const uint32_t origin = rpl.tracked && to == c ? rpl.line_from[at - rpl.line] : kNewByte;
      b = put_char(rpl, b, to, end, origin);
    }
  }
  *b = 0;
  return b;
}

char* outnewstr(Replacement& rpl, const Matcher& m, char* b, const patword* tmpl) {
  const char* end = rpl.newtext + RPL_LINE_SIZE;
  if (tmpl != nullptr) {
    for (const patword* q = tmpl; *q; q += 2) {
      if (q[0] == OP_CHAR) {
        b = put_char(rpl, b, mbconv(rpl.conv, char_of(q)), end, kNewByte);
      } else if (q[0] == OP_BACKREF) {
        b = tagout(rpl, m, b, static_cast<int>(tag_of(q)));
      } else {
        TRAP(err_rpl_template);
      }
    }
  }
  if (b >= end) TRAP(err_rpl_newtoolong);
  *b = 0;
  return b;
}

void bldrpl(Replacement& rpl, const Matcher& m, const mbchar* q, unsigned qb,
            const patword* tmpl) {
  const tagentry* const tagtab = m.result.tags;
  rpl.pos = q;
  rpl.pos_byte = qb;
  const char* b = rpl.line + qb;
  const mbchar* x = q;
  for (; x < tagtab[0].start; x++) b = nextmbc(b);
  rpl.match_start = static_cast<unsigned>(b - rpl.line);
  rpl.new_end = static_cast<unsigned>(outnewstr(rpl, m, rpl.newtext, tmpl) - rpl.newtext);
  for (; x < tagtab[0].end; x++) b = nextmbc(b);
  unsigned me = static_cast<unsigned>(b - rpl.line);
  // A match that took the line's LF from the rescan's sentinel ends with the line.
  if (me > rpl.len) me = rpl.len;
  rpl.match_end = me;
  const unsigned rest = rpl.len - me;
  const unsigned text = rpl.new_end + rest + 1;  // with its NUL
  if (text > RPL_LINE_SIZE)
    TRAP(err_rpl_toolong, static_cast<int>(text - RPL_LINE_SIZE));
  const unsigned whole = rpl.match_start + rpl.new_end + rest;
  if (whole > RPL_MAX_LINE) TRAP(err_rpl_toolong, static_cast<int>(whole - RPL_MAX_LINE));
  std::memcpy(rpl.newtext + rpl.new_end, rpl.line + me, rest);
  rpl.newtext[rpl.new_end + rest] = 0;
  if (rpl.tracked)
    std::copy_n(rpl.line_from.begin() + me, rest, rpl.new_from.begin() + rpl.new_end);
}

namespace {
// A replacement whose new text the file's encoding cannot hold is not made; the user hears of
// the first in each file.
bool unheld(Replacement& rpl, LineNo line_no) {
  const unsigned c = first_unheld(rpl.orig.code, rpl.newtext, rpl.new_end, rpl.new_from.data());
  if (c == 0) return false;
  if (!rpl.unheld_told) {
    rpl.unheld_told = true;
    char ch[3] = {};
    if (c > 0xFF) {
      ch[0] = static_cast<char>(c >> 8);
      ch[1] = static_cast<char>(c);
    } else {
      ch[0] = static_cast<char>(c);
    }
    msg_printf("%s : %llu行目の「%s」は%sのﾌｧｲﾙに書けないので置換しません｡\r\n", rpl.file_name,
               static_cast<unsigned long long>(line_no), ch, text_code_name(rpl.orig.code));
  }
  return true;
}
}  // namespace

int askrplc(const Replacement& rpl) {
  if (run_state.asks_elsewhere) TRAP(err_elsewhere);
  con_puts("置換前:\r\n");
  put_line(shown(rpl.line, rpl.len));
  con_puts("置換後:\r\n");
  std::string after(rpl.line, rpl.match_start);
  after.append(rpl.newtext, rpl.new_end);
  after.append(rpl.line + rpl.match_end, rpl.len - rpl.match_end);
  put_line(shown(after.data(), static_cast<unsigned>(after.size())));
  con_puts("置換しますか？:Y(es)/N(o)/S(kip)/Q(uit)/C(ontinue)");
  for (;;) {
    con_beep();
    int k = host::read_key();
    // The end of the answers quits rather than asking for ever.
    if (k < 0) k = 'q';
    k = static_cast<int>(ascii_lower(static_cast<unsigned>(k)));
    switch (k) {
      case 'y': con_puts("Yes\r\n"); return k;
      case 'n': con_puts("No\r\n"); return k;
      case 's':
        con_puts("Skip\r\n");
        con_puts("この行はもうこれ以上変換しません。\r\n");
        return k;
      case 'q': con_puts("Quit\r\n"); return k;
      case 'c':
        con_puts("Continue\r\n");
        con_puts("以後、確認なしに変換していきます。\r\n");
        run_state.no_confirm = true;
        return k;
      default: break;
    }
  }
}

int replace(Replacement& rpl, Matcher& m, const mbchar* p, LineNo line_no,
            ReplaceOutputFn out) {
  if (rpl_specs.first == nullptr) TRAP_FATAL(err_cant_happen, "replace");
  bool matched = false, replaced = false, skip_line = false;
  rpl.marked = false;
  // The wideline still shows the work buffer as it is (identical replacements change nothing).
  bool decoded = true;
  for (rplspec* s = rpl_specs.first; s != nullptr && !skip_line; s = s->next) {
    if (!decoded) {
      rpl.rescan = true;
      mkwline(m, rpl.line, rpl.len);
      rpl.rescan = false;
      decoded = true;
      p = m.wideline;
    }
    rpl.pos = p;
    rpl.pos_byte = 0;
    rpl.conv = s->flags & 0xFFFF;
    const mbchar* prev = nullptr;
    const mbchar* prev_end = nullptr;
    while (wsearch(m, rpl.pos, s->node)) {
      const mbchar* ms = m.result.tags[0].start;
      const mbchar* me = m.result.tags[0].end;
      // An empty match found again where the last match was, or just where it ended (.* after
      // the whole line): this specification is done.
      if (ms == prev || (ms == me && ms == prev_end)) break;
      matched = true;
      bldrpl(rpl, m, rpl.pos, rpl.pos_byte, s->tmpl);
      rpl.marked = true;
      int answer = 'y';
      if (rpl.tracked && unheld(rpl, line_no))
        answer = 'n';
      else if (!run_state.no_confirm)
        answer = askrplc(rpl);
      if (answer == 'q') return -1;
      bool done = false;
      if (answer == 'y' || answer == 'c') {
        const unsigned mlen = rpl.match_end - rpl.match_start;
        const unsigned rest = rpl.len - rpl.match_end;
        if (rpl.new_end != mlen ||
            std::memcmp(rpl.newtext, rpl.line + rpl.match_start, rpl.new_end + rest) != 0) {
          std::memcpy(rpl.line + rpl.match_start, rpl.newtext, rpl.new_end + rest + 1);
          if (rpl.tracked)
            std::copy_n(rpl.new_from.begin(), rpl.new_end + rest,
                        rpl.line_from.begin() + rpl.match_start);
          rpl.len = rpl.match_start + rpl.new_end + rest;
          rpl.line[rpl.len + 1] = '\n';
          rpl.file_unchanged = false;
          decoded = false;
        }
        rpl.match_end = rpl.match_start + rpl.new_end;
        replaced = true;
        rpl.count++;
        // The match took the line's LF: nothing is left to search.
        if (me >= m.wline_end) done = true;
      } else if (answer == 's') {
        skip_line = true;
      }
      if (rpl_specs.each_match && out) out(rpl, line_no, match_place(m));
      if (done || skip_line || (s->flags & PF_ONCE)) break;
      rpl.pos = me;
      rpl.pos_byte = rpl.match_end;
      prev = ms;
      prev_end = me;
    }
  }
  const bool quiet = rpl_specs.each_match || (rpl_specs.matched_only && !matched) ||
                     (rpl_specs.replaced_only && !replaced);
  if (!quiet && out) out(rpl, line_no, match_place(m));
  return 0;
}

void report_replacements(Replacement& rpl) {
  if (rpl.count != 0) {
    msg_printf("%ld ｹ所ﾊﾟﾀｰﾝを置換しました｡\n", static_cast<long>(rpl.count));
    rpl.count = 0;
  } else {
    con_puts("ﾊﾟﾀｰﾝの置換は行いませんでした｡\r\n");
  }
}
