// The argument classifier and the option parser: argument words become settings and list
// entries. Every source of words (command line, QZOPTION, option files) ends here.
#include <cstring>
#include <string>

#include "host/host.h"

#include "options/date.h"
#include "options/options.h"
#include "pattern/compile.h"
#include "support/console.h"
#include "support/pool.h"
#include "support/settings.h"
#include "support/strqueue.h"
#include "support/trap.h"
#include "text/ascii.h"
#include "text/convert.h"
#include "text/mbchar.h"

TailQueue tail_queue;

namespace {
const char err_bad_option[] = "オプション[%s]を訂正して下さい";
const char err_heading_too_long[] = "見出しが長すぎます!";

// An option letter: letters and digits of any width to half-width lower case, then the other
// full-width forms to half width.
mbchar fold_letter(mbchar c) { return mb_tohalf(mb_optfold(c)); }

// "The next folded character" of the option table: mb_optfold alone.
mbchar next_folded(mbcursor* c) { return mb_optfold(mbc_getc(c, 1)); }

const char* rest_of(const mbcursor* c) { return reinterpret_cast<const char*>(c->cur); }

void push(const char* s, StrQueue* q) {
  if (sq_push_string(s, q) != 0) TRAP(err_no_memory);
}

// Reads a line number or a match limit whole, keeping the setting when no digit follows: a
// wrapped number would pick other lines without a word. One past what a count holds is refused.
bool getnum64(mbcursor* c, uint64_t* value) {
  const unsigned char* at = c->cur;
  mbchar ch = mb_optfold(mbc_getc(c, 1));
  if (ch < '0' || ch > '9') {
    mbc_ungetc(c);
    return false;
  }
  uint64_t n = ch - '0';
  for (;;) {
    ch = mb_optfold(mbc_getc(c, 1));
    if (ch < '0' || ch > '9') break;
    const unsigned digit = ch - '0';
    if (n > (UINT64_MAX - digit) / 10) TRAP(err_bad_option, reinterpret_cast<const char*>(at));
    n = n * 10 + digit;
  }
  mbc_ungetc(c);
  *value = n;
  return true;
}

// Stores the lower-cased exclusion entry. Only single-byte letters change: lowering the trail
// byte of a double-byte character would turn it into another character that no name matches.
void add_exclusion(const char* text) {
  char buf[256];
  size_t n = std::strlen(text);
  if (n >= sizeof buf) TRAP(err_no_memory);
  for (size_t i = 0; i < n; i++) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (is_lead(b) && i + 1 < n) {
      buf[i] = text[i];
      buf[i + 1] = text[i + 1];
      i++;
      continue;
    }
    buf[i] = static_cast<char>(ascii_lower(b));
  }
  buf[n] = '\0';
  push(buf, &exclusions);
}

// The colour attribute of the letter after the marks; a terminal shows the marked text in it.
unsigned char mark_attr(unsigned char letter) {
  switch (letter) {
    case 'r': return 0x49;
    case 'R': return 0x4D;
    case 'g': return 0x89;
    case 'G': return 0x8D;
    case 'c': return 0xA9;
    case 'C': return 0xAD;
    case 'v': return 0x69;
    case 'V': return 0x6D;
    case 'w': return 0xE9;
    case 'W': return 0xED;
    case 'Y': return 0xCD;
    // Blue, as the usage text promises (0xC9 would be yellow once the colour is shown).
    case 'b': return 0x29;
    case 'B': return 0x2D;
    default: return 0xC9;
  }
}

// A pool copy of the bytes from `from` up to `to`.
const char* pool_copy(const unsigned char* from, const unsigned char* to) {
  size_t n = static_cast<size_t>(to - from);
  char* p = static_cast<char*>(pool_alloc_high(static_cast<unsigned>(n + 1)));
  std::memcpy(p, from, n);
  p[n] = '\0';
  return p;
}

// Reads raw characters up to the delimiter or the end of the word; the delimiter is consumed.
const char* mark_text(mbcursor* c, mbchar delim) {
  const unsigned char* from = c->cur;
  for (;;) {
    const unsigned char* at = c->cur;
    mbchar ch = mbc_getc(c, 1);
    if (ch == 0 || ch == delim) return pool_copy(from, at);
  }
}

void set_marks(mbcursor* c) {
  settings.fMark = 1;
  mbchar delim = mbc_getc(c, 1);
  if (delim != 0) {
    settings.pucMarkBegin = mark_text(c, delim);
    settings.pucMarkEnd = mark_text(c, delim);
    mbchar letter = mb_tohalf(mbc_getc(c, 1));
    settings.ucMarkAttr = mark_attr(static_cast<unsigned char>(letter & 0xFF));
    settings.fMarkColour = letter != 0 && letter < 0x80 && std::strchr("rygcbvwRYGCBVW", static_cast<int>(letter));
  }
  settings.iMarkBeginLen = static_cast<uint16_t>(std::strlen(settings.pucMarkBegin));
  settings.iMarkEndLen = static_cast<uint16_t>(std::strlen(settings.pucMarkEnd));
}

void make_tail_queue() {
  uint32_t slots = static_cast<uint32_t>(settings.iTail) + 1;
  tail_queue.slots = static_cast<uint32_t*>(pool_alloc_high(slots * sizeof(uint32_t)));
  tail_queue.size = slots;
}

void header_as_m() {
  settings.fHeader = 1;
  settings.fNeedDate = 1;
  settings.pucHeaderFmt = setfmt("fd");
}

// "--" and a letter: a whole word, never a chain of one-letter options ("--help" would
// otherwise be --, -h and a head range).
void long_word(const char* word) {
  if (std::strcmp(word, "--help") == 0) usage_and_exit();
  if (std::strcmp(word, "--version") == 0) version_and_exit();
  // The command line and QZOPTION were heard before the run began; an option file changes the
  // output encoding from where it names it.
  if (std::strcmp(word, "--utf8") == 0 || std::strcmp(word, "--sjis") == 0) {
    if (in_option_file()) {
      settings.fUtf8 = word[2] == 'u';
      settings.fUtf8 ? host::set_output_utf8() : host::set_output_own();
    }
    return;
  }
  // -s without its yes to every question: quiet, and still asked.
  if (std::strcmp(word, "--quiet") == 0) {
    settings.fSilent = 1;
    settings.fMessages = 0;
    return;
  }
  if (std::strcmp(word, "--guess") == 0) {
    settings.fGuess = 1;
    return;
  }
  if (std::strncmp(word, "--encoding=", 11) == 0) {
    struct Name {
      const char* name;
      TextCode code;
    };
    // utf16 without a byte order mark is read little-endian, as Windows writes it.
    static const Name names[] = {{"sjis", TextCode::sjis},   {"utf8", TextCode::utf8},
                                 {"eucjp", TextCode::eucjp}, {"jis", TextCode::jis},
                                 {"utf16", TextCode::utf16le}};
    const char* name = word + 11;
    if (std::strcmp(name, "auto") == 0) {
      settings.fForceCode = false;
      return;
    }
    for (const Name& n : names)
      if (std::strcmp(name, n.name) == 0) {
        settings.fForceCode = true;
        settings.forced_code = n.code;
        return;
      }
  }
  if (std::strncmp(word, "--color", 7) == 0 || std::strncmp(word, "--colour", 8) == 0) {
    const char* when = word + (word[6] == 'u' ? 8 : 7);
    using C = Settings::Colour;
    static const struct {
      const char* word;
      C colour;
    } whens[] = {{"", C::kAuto}, {"=auto", C::kAuto}, {"=always", C::kAlways}, {"=never", C::kNever}};
    for (const auto& w : whens)
      if (std::strcmp(when, w.word) == 0) {
        settings.colour = w.colour;
        return;
      }
  }
  if (std::strcmp(word, "--null") == 0) {
    settings.fNullNames = 1;
    return;
  }
  if (std::strcmp(word, "--grep-status") == 0) {
    settings.fGrepStatus = 1;
    return;
  }
  if (std::strncmp(word, "--workers=", 10) == 0) {
    const char* n = word + 10;
    unsigned v = 0;
    bool ok = *n != '\0';
    for (; ok && *n; n++) {
      ok = *n >= '0' && *n <= '9' && v <= 100000;
      v = v * 10 + static_cast<unsigned>(*n - '0');
    }
    if (ok && v >= 1 && v <= kMaxWorkers) {
      settings.iWorkers = v;
      return;
    }
  }
  TRAP(err_bad_option, word);
}

// A "/" word is an absolute path when its text up to the second "/" is an existing
// directory (/home/..., /tmp/*.txt); every other "/" word stays an option.
bool absolute_path(const char* word) {
  const char* second = std::strchr(word + 1, '/');
  if (second == nullptr || second == word + 1) return false;
  std::string top(word, static_cast<size_t>(second - word));
  return host::is_directory(top.c_str());
}

// An option word that also names a file: say how to write the file, since the word was not
// taken as one.
void hint_if_file(const char* word) {
  if (!hints_shown() || !host::exists(word)) return;
  std::string as_file;
  if (word[0] != '/') {
    as_file = std::string("./") + word;
  } else if (host::is_directory(word)) {
    as_file = std::string(word) + "/";
  } else {
    as_file = std::string("'\\") + (word + 1) + "'";
  }
  hint_printf("%s はｵﾌﾟｼｮﾝとして読みました｡ﾌｧｲﾙなら %s と書いてください｡", word, as_file.c_str());
}
}  // namespace

void addpat(const char* text) {
  if (!settings.fFixed && !settings.fNoBM && !settings.fNoFast)
    analyze_pattern(text);
  push(text, &patterns);
}

int setargs(int count, const char* const* words) {
  int specs = 0;
  for (int i = 0; i < count; i++) {
    const char* word = words[i];
    mbcursor c;
    mbc_init(&c, word);
    switch (mbc_getc(&c, 1)) {
      case '-':
        if (word[1] == '-' && ascii_alpha(static_cast<unsigned char>(word[2]))) {
          long_word(word);
          break;
        }
        hint_if_file(word);
        setoption(&c);
        break;
      case '/':
        if (absolute_path(word)) {
          push(word, &file_specs);
          specs++;
          break;
        }
        hint_if_file(word);
        setoption(&c);
        break;
      case Z_MINUS:
      case Z_SLASH:
        setoption(&c);
        break;
      case '!':
      case Z_EXCL:
      case '&':
      case Z_AMP:
        // A character the program cannot hold would be searched as the bytes of others.
        if (host::kept_without_sjis(word)) TRAP(err_pat_no_cp932);
        addpat(word);
        break;
      case '#':
      case Z_HASH:
        break;
      case '>':
      case Z_GT: {
        // Opened here: an open that fails ends the run before later arguments are read.
        setoutput(rest_of(&c));
        break;
      }
      case '@':
      case Z_AT:
        read_option_file(rest_of(&c));
        break;
      case '^':
      case Z_CARET:
        push(rest_of(&c), &archive_list);
        break;
      default:
        push(word, &file_specs);
        specs++;
        break;
    }
  }
  return specs;
}

bool getnum(mbcursor* c, uint16_t* value) {
  mbchar ch = mb_optfold(mbc_getc(c, 1));
  if (ch < '0' || ch > '9') {
    mbc_ungetc(c);
    return false;
  }
  uint16_t n = static_cast<uint16_t>(ch - '0');
  for (;;) {
    ch = mb_optfold(mbc_getc(c, 1));
    if (ch < '0' || ch > '9') break;
    n = static_cast<uint16_t>(n * 10 + (ch - '0'));
  }
  mbc_ungetc(c);
  *value = n;
  return true;
}

namespace {
// What a letter did to the rest of its word.
enum class Next {
  more,       // the next letter follows
  word_done,  // the letter took the rest of the word
  not_mine,   // another group's letter
};

// How the numbers of an option are read: line numbers and match limits whole, refusing one past
// 64 bits; the others wrapping at 16 bits.
enum class Width { wrap16, whole };

bool read_number(mbcursor* c, Width width, uint64_t* value) {
  if (width == Width::whole) return getnum64(c, value);
  uint16_t n = 0;
  if (!getnum(c, &n)) return false;
  *value = n;
  return true;
}

// A number, then "-" and a number, either left out ("-g10-20", "-g-20", "-k2", "-^-5").
struct Range {
  bool has_from = false;
  uint64_t from = 0;
  bool has_to = false;
  uint64_t to = 0;
};

Range read_range(mbcursor* c, Width width) {
  Range r;
  r.has_from = read_number(c, width, &r.from);
  if (next_folded(c) == '-')
    r.has_to = read_number(c, width, &r.to);
  else
    mbc_ungetc(c);
  return r;
}

// Which files and members are searched.
Next selection_option(mbchar letter, mbcursor* c) {
  Settings& s = settings;
  switch (letter) {
    case 'a':
      s.fSubdirs = 1;
      return Next::more;
    case 'd':
      s.fDateSel = 1;
      s.fNeedDate = 1;
      s.szDateFrom[0] = s.szDateTo[0] = '\0';
      if (!date_arg(c)) header_as_m();
      return Next::more;
    case 'e':
      s.fExclude = 1;
      if (*rest_of(c)) add_exclusion(rest_of(c));
      return Next::word_done;
    case 'f':
      s.fFileList = 1;
      push(rest_of(c), &file_lists);
      return Next::word_done;
    case 'y':
      s.fArcSearch = 1;
      return Next::more;
    case 'z':
      s.fExtract = 1;
      return Next::more;
    default:
      return Next::not_mine;
  }
}

// How patterns match, and where more of them come from.
Next pattern_option(mbchar letter, mbcursor* c) {
  Settings& s = settings;
  switch (letter) {
    case 'b': {
      mbchar n = mb_tohalf(mbc_getc(c, 1));
      if (n == '-' || n == '/') {
        for (mbchar ch; (ch = mb_optfold(mbc_getc(c, 1))) != 0;) {
          if (ch == 'h') s.fWordHead = 1;
          if (ch == 't') s.fWordTail = 1;
        }
        return Next::word_done;
      }
      s.fWordHead = s.fWordTail = 1;
      mbc_ungetc(c);
      return Next::more;
    }
    case 'i':
      s.fIgnoreCase = 1;
      s.fFold = 1;
      return Next::more;
    case 'j':
      s.fIgnoreWidth = 1;
      s.fFold = 1;
      return Next::more;
    case 'p':
      s.fPatFiles = 1;
      push(rest_of(c), &pattern_files);
      return Next::word_done;
    case 'q':
      s.fFixed = 1;
      if (next_folded(c) == '-') {
        s.fFixed = 0;
        s.fNoBM = 1;
      } else {
        mbc_ungetc(c);
      }
      return Next::more;
    case 'v':
      s.fInvert = 1;
      return Next::more;
    case '!':
    case '&':
      mbc_ungetc(c);
      addpat(rest_of(c));
      return Next::word_done;
    case '-':
      s.fNoFast = 1;
      con_puts("高速検索を禁止します!\r\n");
      return Next::more;
    default:
      return Next::not_mine;
  }
}

// Which lines of a file are searched and printed: the numbers and ranges.
Next lines_option(mbchar letter, mbcursor* c) {
  Settings& s = settings;
  switch (letter) {
    case 'g': {
      s.fLineRange = 1;
      Range r = read_range(c, Width::whole);
      if (r.has_from) s.ulFirstLine = r.from;
      if (r.has_to) s.ulLastLine = r.to;
      return Next::more;
    }
    case 'h': {
      s.fHead = 1;
      Range r = read_range(c, Width::wrap16);
      s.ulHeadFrom = r.has_from ? static_cast<uint32_t>(r.from) : 1;
      s.ulHeadTo = r.has_to ? static_cast<uint32_t>(r.to) : 7;
      if (s.ulHeadFrom > s.ulHeadTo) {
        uint32_t t = s.ulHeadFrom;
        s.ulHeadFrom = s.ulHeadTo;
        s.ulHeadTo = t;
      }
      return Next::more;
    }
    case 'k': {
      s.fContext = 1;
      s.fAtLeast = 1;
      Range r = read_range(c, Width::wrap16);
      s.iBefore = s.iAfter = r.has_from ? static_cast<uint16_t>(r.from) : 1;
      if (r.has_to) s.iAfter = static_cast<uint16_t>(r.to);
      return Next::more;
    }
    case 't':
      s.fTail = 1;
      s.iTail = 7;
      getnum(c, &s.iTail);
      make_tail_queue();
      return Next::more;
    case '^': {
      s.fAtLeast = 1;
      Range r = read_range(c, Width::whole);
      s.iMaxPerFile = r.has_from ? r.from : 0;
      if (r.has_to) {
        s.iMaxPerPass = r.to;
        if (r.to != 0 && (s.iMaxPerFile == 0 || s.iMaxPerFile > r.to)) s.iMaxPerFile = r.to;
      }
      return Next::more;
    }
    default:
      return Next::not_mine;
  }
}

// What is printed for a found line or file.
Next output_option(mbchar letter, mbcursor* c) {
  Settings& s = settings;
  switch (letter) {
    case 'c':
      s.fCount = 1;
      return Next::more;
    case 'l':
      if (mb_tohalf(mbc_getc(c, 1)) == '-') {
        s.fNamesNoMatch = 1;
      } else {
        s.fNamesOnly = 1;
        mbc_ungetc(c);
      }
      return Next::more;
    case 'm': {
      s.fHeader = 1;
      mbchar n = next_folded(c);
      if (n == '-' || n == '/') {
        s.pucHeaderFmt = setfmt(rest_of(c));
        return Next::word_done;
      }
      s.fNeedDate = 1;
      s.pucHeaderFmt = setfmt("fd");
      mbc_ungetc(c);
      return Next::more;
    }
    case 'n': {
      s.fPrefix = 1;
      mbchar n = next_folded(c);
      if (n == '-' || n == '/') {
        s.pucPrefixFmt = setfmt(rest_of(c));
        return Next::word_done;
      }
      s.pucPrefixFmt = setfmt("n");
      mbc_ungetc(c);
      return Next::more;
    }
    case 'r':
      s.fNoLines = 1;
      return Next::more;
    case 's':
      s.fSilent = 1;
      s.fNoConfirm = 1;
      s.fMessages = 0;
      return Next::more;
    case 'w':
      s.fTee = 1;
      return Next::more;
    case '\\':
      set_marks(c);
      return Next::word_done;
    default:
      return Next::not_mine;
  }
}

// Replacements, commands and option files: the rest of the word, or a line of standard input.
Next action_option(mbchar letter, mbcursor* c) {
  Settings& s = settings;
  switch (letter) {
    case 'o':
      s.fReplace = 1;
      if (*rest_of(c)) {
        // Its new text would be written as the bytes of other characters.
        if (host::kept_without_sjis(rest_of(c))) TRAP(err_pat_no_cp932);
        push(rest_of(c), &replacements);
      } else {
        if (!s.fSilent) con_puts("標準入力から置換ﾊﾟﾀｰﾝを読みます\r\n");
        const char* spec = read_stdin_line();
        if (host::kept_without_sjis(spec)) TRAP(err_pat_no_cp932);
        push(spec, &replacements);
      }
      return Next::word_done;
    case 'u':
      read_option_file(rest_of(c));
      return Next::word_done;
    case 'x':
      s.fExtract = 1;
      s.fExecute = 1;
      if (*rest_of(c)) {
        s.pucCommand = pool_strdup(rest_of(c));
      } else {
        if (!s.fSilent) con_puts("標準入力からｺﾏﾝﾄﾞを読込みます｡\r\n");
        s.pucCommand = read_stdin_line();
      }
      return Next::word_done;
    default:
      return Next::not_mine;
  }
}

// The letters that talk to the user: a comment, the modes they are told about, the usage.
Next console_option(mbchar letter, mbcursor* c) {
  Settings& s = settings;
  switch (letter) {
    case '#':
      con_puts(rest_of(c));
      con_crlf();
      return Next::word_done;
    case '$':
      s.fIgnoreTmp = 1;
      con_puts("環境変数TMPを無視します!\r\n");
      return Next::more;
    case '*':
      s.fDebug = 1;
      con_puts("ﾃﾞﾊﾞｯｸﾞﾓｰﾄﾞです!\r\n");
      return Next::more;
    case '?':
      usage_and_exit();
    default:
      return Next::not_mine;
  }
}

Next (*const option_groups[])(mbchar, mbcursor*) = {
    selection_option, pattern_option, lines_option, output_option, action_option, console_option,
};
}  // namespace

void setoption(mbcursor* c) {
  for (;;) {
    const unsigned char* at = c->cur;
    mbchar letter = fold_letter(mbc_getc(c, 1));
    if (letter == 0) return;
    Next next = Next::not_mine;
    for (auto group : option_groups)
      if ((next = group(letter, c)) != Next::not_mine) break;
    if (next == Next::not_mine) TRAP(err_bad_option, reinterpret_cast<const char*>(at));
    if (next == Next::word_done) return;
  }
}

const char* setfmt(const char* text) {
  // Room for 128 stored bytes, a character after bracketed text, and the terminator.
  char buf[130];
  size_t n = 0;
  mbcursor c;
  mbc_init(&c, text);
  for (;;) {
    mbchar ch = mbc_getc(&c, 1);
    if (ch == 0) break;
    char item = static_cast<char>(mb_optfold(ch) & 0xFF);
    buf[n++] = item;
    if (n >= 128) TRAP(err_too_long, "setfmt");
    if (item == 'd') {
      settings.fNeedDate = 1;
    } else if (item == '[') {
      // Bracketed text is kept raw up to its "]"; a missing "]" runs into the limit.
      for (;;) {
        const unsigned char* at = c.cur;
        mbchar t = mbc_getc(&c, 1);
        if (t == 0) TRAP(err_heading_too_long);
        bool close = t == ']' || t == Z_RBRACKET;
        size_t len = close ? 1 : static_cast<size_t>(c.cur - at);
        for (size_t k = 0; k < len; k++) {
          if (n >= 128) TRAP(err_heading_too_long);
          buf[n++] = close ? ']' : static_cast<char>(at[k]);
        }
        if (close) break;
      }
    } else if (std::strchr("nrfps", item) == nullptr || item == '\0') {
      break;  // the rest of the argument is dropped
    }
  }
  buf[n] = '\0';
  return pool_strdup(buf);
}
