// The banner, the usage text and the report of active options.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/host.h"
#include "options/options.h"
#include "support/console.h"
#include "support/settings.h"
#include "support/trap.h"

// Until it is pointed elsewhere the program calls itself by this name. The pointer is not const
// and has external linkage, so other units can change it; the banner and the version line print
// whatever it points at, so that string must stay alive until then.
const char* program_path = "vorle";

namespace {
const char err_wrong_header_fmt[] = "repoption:wrong md puc_format";
const char err_wrong_prefix_fmt[] = "repoption:wrong ln puc_format %X";

constexpr const char* kTitle = "ｼﾌﾄJIS検索置換";
constexpr const char* kVersion = "Ver13.1";
constexpr const char* kDate = "1995-4-5";
constexpr const char* kCredit = "vorle開発者一同";

constexpr int kPageLines = 20;

const char* const kUsage[] = {
    "使用法；vorle ﾊﾟﾀｰﾝ [ﾌｧｲﾙ1,ﾌｧｲﾙ2,...][ｱｰｶｲﾌﾞ/ﾌｧｲﾙ][-ｵﾌﾟｼｮﾝ][^ｱｰｶｲﾌﾞ][@ｺﾏﾝﾄﾞﾌｧｲﾙ][!十分条件ﾊﾟﾀｰﾝ][&必要条件ﾊﾟﾀｰﾝ][#ｺﾒﾝﾄ]",
    "-a:指定ﾃﾞｨﾚｸﾄﾘのｻﾌﾞﾃﾞｨﾚｸﾄﾘからも合致するﾌｧｲﾙを検索する｡",
    "-b:ﾊﾟﾀｰﾝを単語にﾏｯﾁさせる｡ｻﾌﾞｵﾌﾟｼｮﾝ-b-ht｡",
    "　-b-h;ﾊﾟﾀｰﾝの最初を単語境界に一致させる｡-b-t;最後を一致させる｡",
    "-c:一致する行数を出力｡",
    "-d:処理するﾌｧｲﾙを作成日で指定;-d[from][-to]｡",
    "-e:処理対象としないﾌｧｲﾙを指定｡-efilename｡",
    "-f:処理するﾌｧｲﾙ名のﾘｽﾄをﾌｧｲﾙから読み込む;-f[filename]｡",
    "-g:ﾌｧｲﾙの何行から何行まで処理するか指定;-g[from][-to]｡",
    "-h:一致したﾌｧｲﾙの任意の行(defaultは1-7)を出力;-h[from-][to]｡",
    "-i:大文字と小文字を区別しない(全角半角とも｡)",
    "-j:全角と半角を区別しない｡",
    "-k:ﾏｯﾁした行の前後(defaultは1行)を出力;-k[前後]|[前]-[後]｡",
    "-l:ﾌｧｲﾙ名のみ出力｡-l-でﾏｯﾁしないﾌｧｲﾙ名出力｡",
    "-m:ﾌｧｲﾙ名と日付を出力｡ｻﾌﾞｵﾌﾟｼｮﾝｰm-dfprs[文字列]",
    "-n:行番号をつけて出力｡ｻﾌﾞｵﾌﾟｼｮﾝ-n-dfnprs[文字列]",
    "　d:日付、f:ﾌｧｲﾙ名、n:行番号、p:ﾊﾟﾀｰﾝ、r:改行、s:合致箇所",
    "-o:ﾊﾟﾀｰﾝの置換を行なう｡-o/OldPattern/NewPattern[/zhulﾋｶosackmrxw]",
    " その置換指定にのみ有効なｻﾌﾞｵﾌﾟｼｮﾝ",
    "　z:置換部分の半角を全角に変換　   h:全角を半角に変換",
    "　u:小文字を大文字に変換　         l:大文字を小文字に変換",
    "  ﾋ:カタカナ・ｶﾀｶﾅをひらかなに変換 ｶ:ひらかなをカタカナに変換",
    "　o:１行につき１回しか置換を行わない",
    "　s:全角及び半角の空白文字を変換しない",
    " その置換指定にのみ有効なｻﾌﾞｵﾌﾟｼｮﾝ",
    "　a:ﾊﾟﾀｰﾝのﾏｯﾁしない行も出力する",
    "  c:確認せずに連続で置換を行なう。",
    "  k:置換を行なうごとにその行を出力する",
    "　m:OldPatternにﾏｯﾁする行のみ出力　",
    "　r:置換を行なった行のみ出力",
    "　x:出力結果で元のﾌｧｲﾙを置き換える ",
    "　w:x＋-w｡",
    "-p:ﾊﾟﾀｰﾝをﾌｧｲﾙから読み込む;-p[filename]｡",
    "-q:正規表現を使用せず文字列の一致のみを高速検索｡",
    "-r:一致した行を出力しない｡",
    "-s:ﾒｯｾｰｼﾞを出力しない｡また-xや-oｵﾌﾟｼｮﾝで確認を求めず実行｡",
    "-t:一致したﾌｧｲﾙの最後の指定数行(指定しなければ7)を出力;-t[n]｡",
    "-u:ｺﾏﾝﾄﾞﾗｲﾝの第一引数以外の指定をﾌｧｲﾙから読み込む。",
    "-v:ﾊﾟﾀｰﾝを含まない行を一致したとみなす｡",
    "-w:標準出力と標準ｴﾗｰ出力に同時に出力する｡",
    "-x:ﾏｯﾁしたときに、xのあとに書かれた文字列を命令として実行する｡",
    "  文字列中の^:ﾌｧｲﾙ名｡　#:最初にﾏｯﾁした行番号｡",
    "-y:指定したﾌｧｲﾙをjarｱｰｶｲﾌﾞ内でも探す｡",
    "-z:ｱｰｶｲﾌﾞでﾏｯﾁするﾌｧｲﾙを解凍｡",
    "-\\:行中のﾏｯﾁした部分にﾏｰｸをつける｡　-/開始ﾏｰｸ/終了ﾏｰｸ/色",
    "    色はrygcbvw(赤黄緑水青紫白)のいずれか(大文字で反転)",
    "-^:ﾏｯﾁ数制限｡-^[1ﾌｧｲﾙの上限]｜-^[1ﾌｧｲﾙの上限]-[1ﾊﾟｽの上限]",
    "-?:使用法表示後終了｡",
    "!、&:追加ﾊﾟﾀｰﾝ｡!:OR、&:AND、':NOT",
    "",
    "　[環境変数QZOPTION]からもｵﾌﾟｼｮﾝが読み込まれる｡",
    "",
    "　[正規表現の特殊記号](全角でも半角でも可)",
    "':否定｡ｱﾎﾟｽﾄﾛﾌｨがﾊﾟﾀｰﾝの最初に現われるときは含まない行をﾏｯﾁとみなす｡",
    "`:単語境界｡",
    "\\:脱出記号｡\\sは半角空白、\\zsは全角空白、\\tはﾀﾌﾞ、\\xに続けて4桁以内の16進数を書くこともできる｡これはASCIIないしｼﾌﾄJISｺｰﾄﾞとみなされる｡",
    "\\c : 空白及びcontrol文字｡ \\p: 半角記号｡",
    "\\a : 半角英字｡　\\d :半角数字｡  \\ｶ・\\k: 半角ｶﾀｶﾅ｡",
    "\\ひ・\\zh:ひらかな ｡　\\片・\\zk: 全角カタカナ｡",
    "\\英・\\za:全角英字｡　\\数・\\zd:全角数字｡\\記・\\zp:全角記号｡\\漢・\\zc: 漢字｡",
    ".:任意の1文字｡",
    "[...]:...のうちの任意の1文字｡1-5、a-Zというように略してもよい｡",
    "[^...]:...の文字以外の任意の1文字｡",
    "^:最初に現われるときは行頭｡     $:最後に現われるときは行末｡",
    "r*:直前の1文字 r の0回以上の繰り返し｡",
    "r+:1回以上、r?:0または1回、r\\{n\\}:n 回の繰り返し｡",
    "r\\{n,\\}:n 回以上｡r\\{n,m\\}:n 回以上 m 回以下の繰り返し｡",
    "\\(...\\)と\\n:...を以後\\n(nは1から9)の形で参照｡",
};
constexpr int kUsageLines = sizeof kUsage / sizeof kUsage[0];
// A dropped comma would silently join two neighbouring literals into one line; the fixed count
// makes that stop the build. Adding or removing a line means changing this number too.
static_assert(kUsageLines == 68);

// Writes bracketed format text, from just after its "[" up to its "]"; yields the position
// after the "]".
const char* put_bracketed(const char* p) {
  con_puts("文字列\"");
  while (*p != '\0' && *p != ']') {
    // In Shift_JIS a trail byte can equal "]" (0x83 0x5D is one character), so a lead byte takes
    // its trail byte along unexamined. The NUL test keeps a lead byte at the very end from
    // carrying p past the terminator.
    if (is_lead(static_cast<unsigned char>(*p)) && p[1] != '\0') con_putc(*p++);
    con_putc(*p++);
  }
  con_putc('"');
  // Without a closing bracket p stays on the NUL, which ends the caller's loop as well.
  return *p == ']' ? p + 1 : p;
}

// The words that name a format item in the report; null for a character that is no item.
const char* item_words(char c) {
  // The line number item 'n' has no case here: prefix_sentence handles it before asking, and
  // header_sentence traps on it as on an unknown character.
  switch (c) {
    case 'd': return "ﾌｧｲﾙ作成日";
    case 'f': return "ﾌｧｲﾙ名";
    case 'p': return "ﾏｯﾁしたﾊﾟﾀｰﾝ";
    case 'r': return "改行";
    case 's': return "ﾏｯﾁした文字列";
    default: return nullptr;
  }
}

void header_sentence(const char* fmt) {
  con_puts("合致したﾌｧｲﾙがあれば");
  // A null format counts as empty and leaves just the opening and closing words. Each pass
  // consumes one item, either a single letter or a whole bracketed text.
  for (const char* p = fmt ? fmt : ""; *p != '\0';) {
    char c = *p++;
    if (c == '[') {
      p = put_bracketed(p);
    } else if (const char* words = item_words(c)) {
      con_puts(words);
    } else {
      TRAP(err_wrong_header_fmt);
    }
    con_puts("、");
  }
  con_puts("を出力します｡\r\n");
}

void prefix_sentence(const char* fmt) {
  con_puts("行の前に");
  const char* start = fmt ? fmt : "";
  for (const char* p = start; *p != '\0';) {
    // Kept because p has moved on by the time the character is judged. The trap reports the item's
    // byte offset, so for "nfz" it shows 2.
    const char* item = p;
    char c = *p++;
    if (c == '[') {
      p = put_bracketed(p);
    } else if (const char* words = c == 'n' ? "行番号" : item_words(c)) {
      con_puts(words);
    } else {
      TRAP(err_wrong_prefix_fmt, static_cast<unsigned>(item - start));
    }
    // The separator goes between items only: in "nf" it follows the words for n, but after those
    // for f p is on the NUL and nothing is added.
    if (*p != '\0') con_puts("、");
  }
  con_puts("をつけます｡\r\n");
}
}  // namespace

void print_banner() {
  err_printf("\n%s %s %s %s, %s\n", kTitle, program_path, kVersion, kDate, kCredit);
}

void print_usage() {
  bool pause = host::out_is_terminal() && host::console_is_terminal();
  for (int i = 0; i < kUsageLines; i++) {
    host::write_text(host::kOut, kUsage[i], std::strlen(kUsage[i]));
    host::write_text(host::kOut, "\n", 1);
    int written = i + 1;
    // A pause helps only someone reading the screen: output going to a pipe or a file, or a
    // console nobody sits at, would wait for a key that never comes.
    if (pause && written % kPageLines == 0 && written < kUsageLines) {
      msg_printf("ﾘﾀｰﾝを押してください");
      host::read_key();
      // The prompt is 20 columns wide, 4 half-width and 8 full-width characters, and is wiped by
      // as many blanks between two carriage returns. A longer prompt needs more blanks, or its
      // tail stays on the screen.
      con_puts("\r                    \r");
    }
  }
}

void usage_and_exit() {
  print_banner();
  print_usage();
  con_exit(0);
}

void version_and_exit() {
  char line[256];
  int n = std::snprintf(line, sizeof line, "%s %s %s %s, %s\n", kTitle, program_path, kVersion, kDate,
                        kCredit);
  // snprintf returns the length the whole text would need, not what it stored. With a long
  // program_path n could be 300 while line holds 255 characters and a NUL, so the count is capped
  // at 255; a negative result, an encoding error, writes nothing.
  if (n > 0) host::write_text(host::kOut, line, std::min(static_cast<size_t>(n), sizeof line - 1));
  con_exit(0);
}

// Turns the current settings and the name lists into sentences without changing them, so it must
// run after the options have been read. The order of the sentences is the order of the tests here,
// not that of the options given.
void repoption() {
  const Settings& s = settings;
  print_banner();
  if (s.fExtract) con_puts("ｱｰｶｲﾌﾞにﾏｯﾁするﾌｧｲﾙがあれば解凍します｡\r\n");
  if (s.fWordHead || s.fWordTail) {
    if (s.fWordHead) con_puts("ﾊﾟﾀｰﾝの最初、");
    if (s.fWordTail) con_puts("ﾊﾟﾀｰﾝの最後、");
    // Both parts above end in a full-width comma. The escape sequence moves the cursor back two
    // columns, so the next character overwrites the last comma; the one between the two parts
    // remains.
    con_puts("\x1b[2Dを単語境界にあわせます｡\r\n");
  }
  if (s.fCount) con_puts("一致した行の数を出力します｡\r\n");
  if (s.fDateSel) {
    // An empty string marks an open end of the date range, and its half of the sentence is left
    // out.
    if (s.szDateFrom[0]) msg_printf("%s以後", s.szDateFrom);
    if (s.szDateTo[0]) msg_printf(" %s以前", s.szDateTo);
    msg_printf("を対象にします｡\n");
  }
  for (const SqNode* n = exclusions.first; n != nullptr; n = n->newer)
    msg_printf("ﾌｧｲﾙ %s は対象としません｡\n", n->str());
  if (s.fFileList)
    for (const SqNode* n = file_lists.first; n != nullptr; n = n->newer)
      msg_printf("処理するﾌｧｲﾙ名を %s から得ます｡\n", n->str());
  if (s.fLineRange) {
    // Zero and kNoLastLine stand for bounds that were not set. The casts here and below make the
    // argument match %lu whatever the width of the line number type.
    if (s.ulFirstLine != 0) msg_printf("%lu 行目から", static_cast<unsigned long>(s.ulFirstLine));
    if (s.ulLastLine != kNoLastLine)
      msg_printf("%lu 行目まで", static_cast<unsigned long>(s.ulLastLine));
    con_puts("を対象にします｡\r\n");
  }
  if (s.fHead)
    msg_printf("%lu 行目から%lu 行目までを出力します｡\n", static_cast<unsigned long>(s.ulHeadFrom),
               static_cast<unsigned long>(s.ulHeadTo));
  if (s.fIgnoreCase) con_puts("大文字と小文字を区別しません｡\r\n");
  if (s.fIgnoreWidth) con_puts("全角と半角を区別しません｡\r\n");
  if (s.fContext) msg_printf("ﾏｯﾁした行の前%d行･後%d行も出力します｡\n", s.iBefore, s.iAfter);
  if (s.fNamesOnly) con_puts("一致した行を含むﾌｧｲﾙ名を出力し、行は出力しません｡\r\n");
  if (s.fNamesNoMatch) con_puts("一致する行を含まないﾌｧｲﾙ名を出力します｡\r\n");
  if (s.fHeader) header_sentence(s.pucHeaderFmt);
  if (s.fPrefix) prefix_sentence(s.pucPrefixFmt);
  if (s.fPatFiles)
    for (const SqNode* n = pattern_files.first; n != nullptr; n = n->newer)
      msg_printf("処理するﾊﾟﾀｰﾝを %s から得ます｡\n", n->str()[0] ? n->str() : "標準入力");
  if (s.fFixed) con_puts("正規表現を使用せず高速検索を行ないます｡\r\n");
  if (s.fNoLines) con_puts("一致した行を出力しません｡\r\n");
  if (s.fSubdirs) con_puts("指定ﾃﾞｨﾚｸﾄﾘのｻﾌﾞﾃﾞｨﾚｸﾄﾘからも合致するﾌｧｲﾙを検索します｡\r\n");
  if (s.fTail) msg_printf("末尾の %d 行を出力します｡\n", s.iTail);
  if (s.fInvert) con_puts("ﾊﾟﾀｰﾝを含まない行を一致とみなします｡\r\n");
  if (s.fMark) con_puts("マッチした部分にマークをつけます\r\n");
  if (s.fTee) con_puts("標準出力とｺﾝｿｰﾙに同時に出力します｡\r\n");
  if (s.fExecute)
    msg_printf("ﾏｯﾁするﾌｧｲﾙがあればｺﾏﾝﾄﾞ\"%s\"を実行します｡\r\n", s.pucCommand ? s.pucCommand : "");
  if (s.fArcSearch) con_puts("指定したﾌｧｲﾙをｱｰｶｲﾌﾞ内でも探します｡\r\n");
  if (s.fNoBM) con_puts("Boyer Moore法を使用しません｡\r\n");
  if (s.iMaxPerFile)
    msg_printf("1ﾌｧｲﾙ内のﾏｯﾁの上限を%luとします｡\r\n", static_cast<unsigned long>(s.iMaxPerFile));
  if (s.iMaxPerPass)
    msg_printf("1ﾊﾟｽ内のﾏｯﾁの上限を%luとします｡\r\n", static_cast<unsigned long>(s.iMaxPerPass));
}
