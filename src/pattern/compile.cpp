#include "pattern/compile.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "pattern/pool_words.h"
#include "support/console.h"
#include "support/settings.h"
#include "support/strqueue.h"
#include "support/trap.h"
#include "text/convert.h"
#include "text/mbchar.h"

const char err_pat_hex[] = "\\Xの後がありません!";
const char err_pat_no_cp932[] = "Shift-JISにない文字はﾊﾟﾀｰﾝに使えません!";
const char err_pat_interval[] = "\\{が対応がとれていません";
const char err_pat_class[] = "文字クラスが変です";
const char err_pat_empty_set[] = "bldccl:文字ｾｯﾄが空です!";
const char err_pat_range[] = "expanddash:buffer overflow!";
const char err_pat_tags[] = "ﾀｸﾞが%d個を越えました";
const char err_pat_paren[] = "ｶｯｺが対応していません";
const char err_pat_tagno[] = "chktagno:ﾀｸﾞ番号が合いません!:\\%d > %d";

// The character sets of every program the run compiles (its patterns and -o specifications,
// all compiled before the first input): one table per run, which the programs index.
cclentry* ccltab = nullptr;
unsigned ccl_count = 0;

namespace {

// A program names a tag by the one character '0'+n, and a back-reference is read as one digit, so
// nine is the highest number.
constexpr unsigned MAX_TAGS = 9;

std::vector<cclentry> ccl_store;
// Growth of the vector moves the owning pointers but not the bitmaps, so cclentry::bits stays
// valid until compile_reset_for_test.
std::vector<std::unique_ptr<uint64_t[]>> ccl_bitmaps;
// The tags of the pattern being compiled: compiling is done one pattern at a time.
unsigned tag_count = 0;
StrQueue tag_stack;
bool tag_stack_ready = false;

bool either(mbchar c, mbchar half, mbchar full) { return c == half || c == full; }

mbchar fold(mbchar c) {
  if (settings.fIgnoreWidth) c = mb_tohalf(c);
  if (settings.fIgnoreCase) c = mb_tolower(c);
  return c;
}

// Escape letters count in either width and case whatever the folding options are; callers keep g
// itself for when it is meant literally.
mbchar letter(mbchar g) { return mb_tolower(mb_tohalf(g)); }

// The class-test opcode of an escape letter (after \), or 0.
patword escape_class(mbchar e) {
  switch (e) {
    case 'a': return OP_HALPHA;
    case 'c': return OP_CTRL;
    case 'd': return OP_HDIGIT;
    case 'p': return OP_HSYM;
    case 'k':
    case 0xB6: return OP_HKANA;
    // These opcodes are themselves characters, so typing one after the backslash selects its class
    // directly.
    case OP_HIRA:
    case OP_KATA:
    case OP_ZALPHA:
    case OP_ZDIGIT:
    case OP_ZSYM:
    case OP_KANJI: return e;
    default: return 0;
  }
}

// The class-test opcode of the letter after \z, or 0.
patword z_class(mbchar f) {
  switch (f) {
    case 'a': return OP_ZALPHA;
    case 'c': return OP_KANJI;
    case 'd': return OP_ZDIGIT;
    case 'h': return OP_HIRA;
    case 'k': return OP_KATA;
    case 'p': return OP_ZSYM;
    default: return 0;
  }
}

int hex_digit(mbchar c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 0x824F && c <= 0x8258) return c - 0x824F;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 0x8260 && c <= 0x8265) return c - 0x8260 + 10;
  if (c >= 0x8281 && c <= 0x8286) return c - 0x8281 + 10;
  return -1;
}

int dec_digit(mbchar c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 0x824F && c <= 0x8258) return c - 0x824F;
  return -1;
}

[[noreturn]] void too_long() { TRAP(err_too_long, "パターン"); }

struct Compiler {
  patword* buf;  // null in test mode
  unsigned cap;
  // Next free word. It advances in test mode too, so prev means the same with and without a
  // buffer.
  unsigned wp = 0;
  int prev = -1;          // start of the last repeatable item, or -1
  uint32_t* flags;
  mbcursor cur;

  bool test_mode() const { return buf == nullptr; }

  // Sets PF_REGEX; true when the caller is to stop (test mode).
  bool regex() {
    *flags |= PF_REGEX;
    return test_mode();
  }

  // Keeps a 0 after the last word, so the buffer holds a terminated program at every step. The
  // check reserves that word: with cap 2050 the last item word goes to index 2048 and its
  // terminator to 2049.
  void emit(patword w) {
    if (buf) {
      if (wp + 1 >= cap) too_long();
      buf[wp] = w;
      buf[wp + 1] = 0;
    }
    wp++;
  }

  void literal(mbchar c) {
    prev = static_cast<int>(wp);
    emit(OP_CHAR);
    emit(c);
  }

  // Inserts the repetition header in front of prev.
  void mkclosure(unsigned min, unsigned max) {
    if (min > CLOSURE_UNBOUNDED) min = CLOSURE_UNBOUNDED;
    if (max > CLOSURE_UNBOUNDED) max = CLOSURE_UNBOUNDED;
    if (buf) {
      if (wp + 3 >= cap) too_long();
      std::memmove(buf + prev + 3, buf + prev, (wp - prev + 1) * sizeof(patword));
      buf[prev] = OP_CLOSURE;
      buf[prev + 1] = count_operand(min);
      buf[prev + 2] = count_operand(max);
    }
    wp += 3;
    prev = -1;
  }

  mbchar escchar(mbchar g) {
    mbchar e = letter(g);
    mbchar r = g;
    if (e == 's') {
      r = 0x20;
    } else if (e == 't') {
      r = 0x09;
    } else if (e == 'x') {
      unsigned v = gethex(&cur);
      // gethex yields 0 both for no digits and for the value zero; neither can be a literal, as 0
      // terminates programs and sets.
      if (v == 0) TRAP(err_pat_hex);
      r = static_cast<mbchar>(v);
    }
    return fold(r);
  }

  void chktagno(unsigned n) {
    if (n > tag_count) TRAP(err_pat_tagno, static_cast<int>(n), static_cast<int>(tag_count));
  }

  // Reads a decimal number; ch is left at the first non-digit.
  unsigned number(mbchar& ch) {
    unsigned v = 0;
    ch = getpc(&cur);
    for (int d; (d = dec_digit(ch)) >= 0; ch = getpc(&cur)) {
      v = v * 10 + d;
      // Held at the limit so that further digits cannot wrap v round to a small count; mkclosure
      // then cuts it to CLOSURE_UNBOUNDED.
      if (v > 0xFFFF) v = 0xFFFF;
    }
    return v;
  }

  // "\{3\}" means exactly 3, "\{2,\}" 2 or more, and "\{,5\}" 0 to 5, since a missing number reads
  // as 0. An upper count of 0 therefore also means unbounded.
  void interval() {
    mbchar ch;
    unsigned n = number(ch);
    unsigned m = n;
    if (ch == ',' || ch == Z_COMMA || ch == Z_TOUTEN) {
      m = number(ch);
      if (m == 0) m = CLOSURE_UNBOUNDED;
    }
    if (!either(ch, '\\', Z_YEN)) TRAP(err_pat_interval);
    ch = getpc(&cur);
    if (!either(ch, '}', Z_RBRACE)) TRAP(err_pat_interval);
    mkclosure(n, m);
  }

  // Uses the program buffer beyond the set's number as scratch space. buf is not null here, as
  // test mode stops before a set is built.
  void member(mbchar c) {
    if (wp + 1 >= cap) too_long();
    buf[wp++] = c;
    buf[wp] = 0;
  }

  // Every code from the lower to the upper end; a is already a member.
  void expanddash(mbchar a, mbchar b) {
    // The ends may come in either order. c is wider than a character, so a range up to 0xFFFF
    // still ends.
    unsigned lo = a < b ? a : b, hi = a < b ? b : a;
    for (unsigned c = lo; c <= hi; c++) {
      if (c == a) continue;
      if (wp + 1 >= cap) TRAP(err_pat_range);
      buf[wp++] = static_cast<patword>(c);
      buf[wp] = 0;
    }
  }

  // Entered with "[" already read. Members gather in buf, are copied to the pool, and then give
  // their space back, so a set of any size costs two program words: the opcode and k.
  void bldccl() {
    if (ccl_store.empty()) ccl_store.push_back({nullptr, 0, 0, nullptr});  // entry 0 is never used
    unsigned k = static_cast<unsigned>(ccl_store.size());
    ccl_store.push_back({nullptr, 0, 0, nullptr});
    ccltab = ccl_store.data();
    ccl_count = k + 1;
    prev = static_cast<int>(wp);
    mbchar ch = getpc(&cur);
    if (either(ch, '^', Z_CARET)) {
      emit(OP_NCCL);
      ch = getpc(&cur);
    } else {
      emit(OP_CCL);
    }
    emit(static_cast<patword>(k));
    unsigned first_member = wp;
    mbchar prevmember = 0;
    uint16_t classes = 0;
    // "]" is looked for only after an element has been handled, so in "[]a]" the first one is a
    // member.
    for (;;) {
      if (ch == 0) TRAP(err_pat_class);
      // Elements that are no single character leave ch at 0, hence prevmember too, and a dash
      // after them is literal: "[a-c-e]" holds a, b, c, the dash and e.
      if (either(ch, '-', Z_MINUS) && prevmember != 0) {
        mbchar e = getpc(&cur);
        if (either(e, '\\', Z_YEN)) {
          mbchar g = getpc(&cur);
          if (g == 0) TRAP(err_pat_class);
          // A range end must be one character, so class letters lose their meaning here: "\d" is
          // plain d.
          e = escchar(g);
        }
        if (e == 0) TRAP(err_pat_class);
        expanddash(prevmember, e);
        ch = 0;
      } else if (either(ch, '\\', Z_YEN)) {
        mbchar e = getpc(&cur);
        if (e == 0) TRAP(err_pat_class);
        mbchar d = mb_tohalf(mb_tolower(e));
        patword op = escape_class(d);
        if (op) {
          classes |= class_of_op(op);
          ch = 0;
        } else if (d == 'z') {
          // If no known letter follows z, the cursor goes back, z becomes a member, and the
          // character after it is read again as its own element.
          const unsigned char* back = cur.cur;
          mbchar f = letter(getpc(&cur));
          if ((op = z_class(f)) != 0) {
            classes |= class_of_op(op);
            ch = 0;
          } else if (f == 's') {
            member(Z_SPACE);
            ch = Z_SPACE;
          } else {
            cur.cur = back;
            member(e);
            ch = e;
          }
        } else {
          ch = escchar(e);
          member(ch);
        }
      } else {
        member(ch);
      }
      mbchar d = getpc(&cur);
      if (either(d, ']', Z_RBRACKET)) break;
      prevmember = ch;
      ch = d;
    }
    unsigned n = wp - first_member;
    cclentry& ent = ccl_store[k];
    if (n) {
      mbchar* m = pool_words(n + 1);
      std::memcpy(m, buf + first_member, n * sizeof(mbchar));
      // Sorted for the membership test; a set's order is never seen.
      std::sort(m, m + n);
      n = static_cast<unsigned>(std::unique(m, m + n) - m);
      m[n] = 0;
      ent.members = m;
      ent.nmembers = static_cast<uint16_t>(n);
    } else if (classes == 0) {
      TRAP(err_pat_empty_set);
    }
    ent.classes = classes;
    if (ccl_bitmaps.size() < CCL_BITMAPS) ent.bits = set_bitmap(ent);
    wp = first_member;
    buf[wp] = 0;
  }

  static const uint64_t* set_bitmap(const cclentry& ent) {
    // Starts zeroed, so a code that is not set below is not in the set.
    auto bits = std::make_unique<uint64_t[]>(0x10000 / 64);
    if (ent.classes)
      for (unsigned c = 0; c < 0x10000; c++)
        if (mbctype(static_cast<mbchar>(c)) & ent.classes) bits[c >> 6] |= uint64_t{1} << (c & 63);
    // Word c / 64, bit c % 64: "A" (0x41) is bit 1 of word 1.
    for (unsigned i = 0; i < ent.nmembers; i++)
      bits[ent.members[i] >> 6] |= uint64_t{1} << (ent.members[i] & 63);
    ccl_bitmaps.push_back(std::move(bits));
    return ccl_bitmaps.back().get();
  }

  void push_tag(unsigned n) {
    if (!tag_stack_ready) {
      sq_init(2, &tag_stack);
      tag_stack_ready = true;
    }
    uint16_t rec = static_cast<uint16_t>(n);
    if (sq_push_record(&rec, &tag_stack) != 0) TRAP(err_no_memory);
  }

  // Yields the innermost open tag: after "\(a\(b" the next "\)" closes tag 2 and the one after it
  // tag 1.
  unsigned pop_tag() {
    if (!tag_stack_ready || tag_stack.count == 0) TRAP(err_pat_paren);
    uint16_t rec = 0;
    sq_pop_record(&rec, &tag_stack, tag_stack.last);
    return rec;
  }

  // One escape after \ or ￥.
  enum class Step { go_on, stop_test, end };
  Step escape() {
    mbchar g = getpc(&cur);
    if (g == 0) return Step::end;
    mbchar e = letter(g);
    patword op;
    if ((e >= '1' && e <= '9') || (e == '0' && tmpl_mode)) {
      if (regex()) return Step::stop_test;
      chktagno(e - '0');
      // Back-references and tag opens cannot be repeated: an operator after them is literal.
      prev = -1;
      emit(OP_BACKREF);
      emit(tag_operand(e - '0'));
    } else if (e == '(') {
      if (regex()) return Step::stop_test;
      if (tag_count >= MAX_TAGS) TRAP(err_pat_tags, static_cast<int>(MAX_TAGS));
      unsigned n = ++tag_count;
      push_tag(n);
      prev = -1;
      emit(OP_TAGOPEN);
      emit(tag_operand(n));
    } else if (e == ')') {
      if (regex()) return Step::stop_test;
      unsigned m = pop_tag();
      emit(OP_TAGCLOSE);
      emit(tag_operand(m));
    } else if ((op = escape_class(e)) != 0) {
      if (regex()) return Step::stop_test;
      prev = static_cast<int>(wp);
      emit(op);
    } else if (e == 'z') {
      const unsigned char* back = cur.cur;
      mbchar f = letter(getpc(&cur));
      if ((op = z_class(f)) != 0) {
        if (regex()) return Step::stop_test;
        prev = static_cast<int>(wp);
        emit(op);
      } else if (f == 's') {
        literal(Z_SPACE);
      } else {
        cur.cur = back;
        literal(g);
      }
    } else if (e == 'r') {
      literal(0x0D);
      literal(0x0A);
      prev = -1;
    } else if (e == '{' && prev >= 0) {
      if (regex()) return Step::stop_test;
      interval();
    } else {
      literal(escchar(g));
    }
    return Step::go_on;
  }
};

void dump_program(const patword* p) {
  con_crlf();
  con_puts("COMPILE:");
  for (; *p; p++) {
    if (*p > 0xFF) con_putc(*p >> 8);
    con_putc(*p & 0xFF);
  }
  con_crlf();
}

}  // namespace

mbchar getpc(mbcursor* c) {
  mbchar ch = mbc_getc(c, 1);
  if (ch >= 0xA1 && ch <= 0xDF) {
    // Only peeked at, so a character that is no mark stays for the next call. 0xB6 with 0xDE
    // becomes the single code 0xB6DE, returned without fold.
    mbchar mark = mbc_getc(c, 0);
    if (mark == 0xDE || mark == 0xDF) {
      mbc_getc(c, 1);
      return static_cast<mbchar>(ch << 8 | mark);
    }
  }
  return fold(ch);
}

unsigned gethex(mbcursor* c) {
  unsigned v = 0;
  for (int i = 0; i < 4; i++) {
    const unsigned char* back = c->cur;
    mbchar ch = getpc(c);
    int d = hex_digit(ch);
    if (d < 0) {
      // Gives the non-digit back to the next reader. Four digits at most keep the value within one
      // character: "\x414243" yields 0x4142 and leaves "43".
      if (ch != 0) c->cur = back;
      break;
    }
    v = v * 16 + d;
  }
  return v;
}

const char* compile(const char* pat, patword* buf, unsigned cap, uint32_t* flags) {
  Compiler k{buf, cap, 0, -1, flags, {}};
  mbc_init(&k.cur, pat);
  const unsigned char* start = k.cur.cur;
  if (buf) {
    // Bumped before the buffer changes, so results worked out from its old contents lapse even
    // when this compile traps.
    compile_generation++;
    if (cap == 0) too_long();
    buf[0] = 0;
  }
  for (;;) {
    if (buf && k.wp >= cap) too_long();
    const unsigned char* before = k.cur.cur;
    mbchar ch = getpc(&k.cur);
    if (ch == 0) break;
    bool first = before == start;
    bool last = mbc_getc(&k.cur, 0) == 0;
    if (either(ch, '$', Z_DOLLAR) && last) {
      *flags |= PF_EOL;
      // Without a regex item the flag is enough, as pmakepat turns it into CR LF at the end of the
      // fixed pattern.
      if (*flags & PF_REGEX) k.emit(OP_EOL);
      break;
    } else if (either(ch, '*', Z_STAR) || either(ch, '+', Z_PLUS) || either(ch, '?', Z_QUEST)) {
      // With nothing to repeat the operator is literal and becomes repeatable itself: "**" matches
      // a run of stars.
      if (k.prev < 0) {
        k.literal(ch);
        continue;
      }
      if (k.regex()) return nullptr;
      if (either(ch, '*', Z_STAR))
        k.mkclosure(0, CLOSURE_UNBOUNDED);
      else if (either(ch, '+', Z_PLUS))
        k.mkclosure(1, CLOSURE_UNBOUNDED);
      else
        k.mkclosure(0, 1);
    } else if (either(ch, '.', Z_DOT)) {
      if (k.regex()) return nullptr;
      k.prev = static_cast<int>(k.wp);
      k.emit(OP_ANY);
    } else if (either(ch, '[', Z_LBRACKET)) {
      if (k.regex()) return nullptr;
      k.bldccl();
    } else if (either(ch, '^', Z_CARET) && first) {
      *flags |= PF_BOL | PF_ONCE;
    } else if (either(ch, '`', Z_BACKQUOTE) && !tmpl_mode) {
      // At either end a boundary is only a flag, which leaves the pattern open to the fixed
      // search; in the middle it needs an item and thus the regular-expression matcher.
      if (first) {
        *flags |= PF_HEADB;
      } else if (last) {
        *flags |= PF_TAILB;
      } else {
        if (k.regex()) return nullptr;
        k.emit(OP_WORDB);
        k.prev = -1;
      }
    } else if (either(ch, '\\', Z_YEN)) {
      Compiler::Step s = k.escape();
      if (s == Compiler::Step::stop_test) return nullptr;
      if (s == Compiler::Step::end) break;
    } else {
      k.literal(ch);
    }
  }
  if (buf && settings.fDebug) dump_program(buf);
  return reinterpret_cast<const char*>(k.cur.cur);
}

void clr_compile(TagCheck mode) {
  if (mode != TagCheck::clear && mode != TagCheck::check_only)
    TRAP_FATAL(err_cant_happen, "clr_compile");
  if (tag_stack_ready && tag_stack.count != 0) TRAP(err_pat_paren);
  if (mode == TagCheck::clear) {
    tag_count = 0;
    if (tag_stack_ready) sq_clear(&tag_stack);
  }
}

unsigned ustrlen(const patword* p) {
  unsigned n = 0;
  while (p[n]) n++;
  return n;
}

// dest needs room for ustrlen(src) + 1 words, as the terminator is copied too.
patword* ustrcpy(patword* dest, const patword* src) {
  if (dest == nullptr || src == nullptr) TRAP(err_cant_happen, "ustrcpy");
  patword* d = dest;
  while ((*d++ = *src++) != 0) {
  }
  return dest;
}

const char* skip_pattern_prefix(const char* text, bool* is_and, bool* is_not) {
  mbcursor c;
  mbc_init(&c, text);
  const unsigned char* p = c.cur;
  mbchar ch = mbc_getc(&c, 1);
  bool and_list_prefix = ch == '&' || ch == Z_AMP;
  // "!" is consumed but reported like no prefix at all. p moves only past marks that were found,
  // so "&'abc" sets both results and leaves "abc".
  if (and_list_prefix || ch == '!' || ch == Z_EXCL) p = c.cur;
  c.cur = p;
  ch = mbc_getc(&c, 1);
  bool negated = ch == '\'' || ch == Z_APOS;
  if (negated) p = c.cur;
  if (is_and) *is_and = and_list_prefix;
  if (is_not) *is_not = negated;
  return reinterpret_cast<const char*>(p);
}

void analyze_pattern(const char* text) {
  uint32_t f = 0;
  // Flags behind the first regex item are not gathered: "a.b$" stops at the dot and reports
  // PF_REGEX without PF_EOL.
  compile(skip_pattern_prefix(text, nullptr, nullptr), nullptr, 0, &f);
  pat_flags_seen |= f;
}

void compile_reset_for_test() {
  ccl_store.clear();
  ccl_bitmaps.clear();
  // Set numbers start again from 1, so anything remembered for an old number must lapse.
  compile_generation++;
  ccltab = nullptr;
  ccl_count = 0;
  tag_count = 0;
  if (tag_stack_ready) sq_clear(&tag_stack);
  tmpl_mode = false;
}
