// Reading one -o specification: D Old D New D flags.
#include <cstring>
#include <string>

#include "pattern/compile.h"
#include "pattern/fixed.h"
#include "pattern/pool_words.h"
#include "replace/replace.h"
#include "support/console.h"
#include "support/pool.h"
#include "support/settings.h"
#include "support/trap.h"
#include "text/convert.h"

// Turns the text of one -o option into a rplspec at the end of the rpl_specs list, so
// specifications keep the order in which they were given. The first character of the text is the
// delimiter; Old and New are cut out in place, and the letters after them set either bits of this
// specification or switches of the whole run. Old is compiled first and New second, as a template,
// through one shared buffer whose result is copied to pool memory each time. Old also gets a
// pattern node of its own, which the matcher runs.
const char err_rpl_nospec[] = "setrplc:置換ﾊﾟﾀｰﾝの指定がありません!";
const char err_rpl_klrq[] = "ﾊﾟﾀｰﾝの置き換えをするときは-klrqはだめです!";
const char err_rpl_noold[] = "setrplc:置換すべきﾊﾟﾀｰﾝが指定されていません!";
const char err_rpl_odd[] = "setrplc:置換ﾊﾟﾀｰﾝの指定が変です! %s";
const char err_rpl_suboption[] = "setrplc : -oのsuboptionが変です";

namespace {
// Half-width katakana letters of the kana flags.
constexpr mbchar kHiraLetter = 0xCB;  // ﾋ
constexpr mbchar kKataLetter = 0xB6;  // ｶ

// Reads characters until the delimiter, which becomes NULs; the cursor stands after it.
// False when the text ends first.
bool cut_at(mbcursor& c, mbchar delim) {
  for (;;) {
    unsigned char* before = const_cast<unsigned char*>(c.cur);
    mbchar ch = getpc(&c);
    if (ch == 0) return false;
    if (ch == delim) {
      // The width comes from the cursor because the delimiter may be a double-byte character, and
      // then both of its bytes become NUL.
      std::memset(before, 0, static_cast<size_t>(c.cur - before));
      return true;
    }
  }
}

// Letters only add bits, so u and l together leave both set. The a, c, k, m, r, x and w letters
// change the run-wide state instead, and so hold for the other specifications too, earlier ones
// included.
void set_flag(mbchar f, uint32_t& flags) {
  switch (mb_optfold(f)) {
    case 'z': flags |= RF_FULL; return;
    case 'h': flags |= RF_HALF; return;
    case 'u': flags |= RF_UPPER; return;
    case 'l': flags |= RF_LOWER; return;
    case kHiraLetter: flags |= RF_HIRA; return;
    case kKataLetter: flags |= RF_KATA; return;
    case 's': flags |= RF_KEEPSP; return;
    case 'o': flags |= PF_ONCE; return;
    case 'a': rpl_specs.all_lines = true; return;
    // The specifications are read once the run is under way: the run takes c and w at once.
    case 'c':
      settings.fNoConfirm = 1;
      run_state.no_confirm = true;
      return;
    case 'k': rpl_specs.each_match = true; return;
    case 'm': rpl_specs.matched_only = true; return;
    case 'r': rpl_specs.replaced_only = true; return;
    case 'x':
      rpl_specs.write_back = true;
      settings.fNeedDate = 1;
      return;
    case 'w':
      rpl_specs.write_back = true;
      settings.fNeedDate = 1;
      settings.fTee = 1;
      run_state.tee = true;
      return;
    default:
      con_putmb(f);
      TRAP(err_rpl_suboption);
  }
}

const patword* pool_program(const patword* buf, uint16_t* length) {
  // The length stops at the first zero word and leaves it out, while the copy includes it.
  unsigned n = ustrlen(buf);
  patword* prog = pool_words(n + 1);
  ustrcpy(prog, buf);
  if (length) *length = static_cast<uint16_t>(n);
  return prog;
}

void report(uint32_t flags) {
  if (settings.fNoConfirm) con_puts("確認せずに連続して");
  con_puts("ﾊﾟﾀｰﾝの置き換えを実行します:\r\n");
  struct Line {
    bool set;
    const char* text;
  };
  const Line lines[] = {
      {(flags & RF_LOWER) != 0, "大文字を小文字に変換します｡\r\n"},
      {(flags & RF_UPPER) != 0, "小文字を大文字に変換します｡\r\n"},
      {(flags & RF_HALF) != 0, "全角を半角に変換します｡\r\n"},
      {(flags & RF_FULL) != 0, "半角を全角に変換します｡\r\n"},
      {(flags & RF_HIRA) != 0, "カナ・ｶﾅをひらかなに変換します｡\r\n"},
      {(flags & RF_KATA) != 0, "ひらかなをカタカナに変換します｡\r\n"},
      {(flags & RF_KEEPSP) != 0, "空白は変換しません｡\r\n"},
      {rpl_specs.matched_only, "置換用ﾊﾟﾀｰﾝがﾏｯﾁしない行は出力しません｡\r\n"},
      {(flags & PF_ONCE) != 0, "１行につき１回しか置換しません｡\r\n"},
      {rpl_specs.replaced_only, "置換を実行しない行は出力しません｡\r\n"},
      {rpl_specs.all_lines, "ﾊﾟﾀｰﾝがﾏｯﾁしない行も出力します｡\r\n"},
      {rpl_specs.write_back, "元のﾌｧｲﾙに出力します｡\r\n"},
  };
  for (const Line& l : lines)
    if (l.set) con_puts(l.text);
}
}  // namespace

void setrplc(char* t) {
  if (t == nullptr) return;
  const std::string original = t;
  mbcursor c;
  mbc_init(&c, t);
  const mbchar delim = getpc(&c);
  if (delim == 0) TRAP(err_rpl_nospec);
  if (settings.fContext || settings.fNamesOnly || settings.fNoLines || settings.fFixed)
    TRAP(err_rpl_klrq);
  const char* old_text = reinterpret_cast<const char*>(c.cur);
  if (*old_text == 0) TRAP(err_rpl_noold);
  if (!cut_at(c, delim)) TRAP(err_rpl_odd, original.c_str());
  const char* new_text = reinterpret_cast<const char*>(c.cur);
  uint32_t flags = 0;
  // With /abc/X/uo, Old is abc, New is X and the flags are RF_UPPER and PF_ONCE. Without the last
  // delimiter New runs to the end of the text and there are no flags; /abc// gives an empty New,
  // which deletes the match.
  if (*new_text != 0 && cut_at(c, delim)) {
    for (mbchar f; (f = getpc(&c)) != 0;) set_flag(f, flags);
  }

  auto* s = static_cast<rplspec*>(pool_aligned(sizeof(rplspec)));
  *s = rplspec{};
  if (rpl_specs.last) {
    rpl_specs.last->next = s;
  } else {
    rpl_specs.first = s;
  }
  rpl_specs.last = s;

  static patword buf[COMPILE_WORDS];
  const char* old_source = old_text;
  // An empty Old, as in //X/, borrows the run's main pattern, so that must be set before this
  // call. A missing, empty or lone * pattern becomes .* instead.
  if (*old_text == 0) {
    const char* m = rpl_specs.main_pattern;
    bool none = m == nullptr || *m == 0 || std::strcmp(m, "*") == 0 || std::strcmp(m, "＊") == 0;
    old_source = none ? ".*" : m;
  }
  compile(old_source, buf, COMPILE_WORDS, &flags);
  s->pattern = pool_program(buf, &s->length);
  if (settings.fWordHead) flags |= PF_HEADB;
  if (settings.fWordTail) flags |= PF_TAILB;
  s->flags = flags;

  // The mode is global and must be off again before the next Old is compiled, so the closing steps
  // run even when New is empty.
  tmpl_mode = true;
  clr_compile(TagCheck::check_only);
  if (*new_text != 0) {
    // New's compile flags are dropped; only Old's reach the specification.
    uint32_t tflags = 0;
    compile(new_text, buf, COMPILE_WORDS, &tflags);
    s->tmpl = pool_program(buf, nullptr);
  }
  tmpl_mode = false;
  clr_compile(TagCheck::clear);

  // The matcher runs Old as a program node of its own, with the -o text's flags.
  auto* nd = static_cast<patnode*>(pool_aligned(sizeof(patnode)));
  nd->source = "";
  nd->search = s->pattern;
  nd->skip = nullptr;
  // This is a copy of s->flags, so a later change to one must be made in the other.
  nd->flags = flags;
  nd->length = s->length;
  nd->index = 0;
  nd->next = nullptr;
  s->node = nd;

  if (!settings.fSilent) report(flags);
}

// What the c, x and w letters put in settings and run_state stays set.
void replace_reset_for_test() { rpl_specs = ReplaceSpecs{}; }
