// Header and prefix formats: the items of a compiled format, each written to the output stream
// and, with -w, copied to the console.
#include <cstdio>
#include <cstring>
#include <string>

#include "host/host.h"
#include "input/input.h"
#include "output/output.h"
#include "pattern/compile.h"
#include "support/console.h"
#include "support/settings.h"
#include "support/trap.h"
#include "text/ascii.h"
#include "text/convert.h"

namespace {
const char err_wrong_format[] = "outfmt:wrong puc_format";
const char err_block_range[] = "outlineno:ulStartLnno>ulEndLnno";

using uchar = unsigned char;

void out_text(const char* p, size_t n) { host::write_text(host::kOut, p, n); }
void out_text(const char* s) { out_text(s, std::strlen(s)); }
void err_text(const std::string& s) { host::write_text(host::kErr, s.data(), s.size()); }

// The printer's buffer for console copies, so a copy costs no allocation per line.
std::string& scratch(Printer& p) {
  p.item_copy.clear();
  return p.item_copy;
}

bool has_control(const char* s) {
  for (; *s; s++) {
    unsigned char b = static_cast<unsigned char>(*s);
    if (b < 0x20 || b == 0x7F) return true;
  }
  return false;
}

// The d and f items: the text and a blank; the console copy of d has a blank in front too.
// Names come from directories and archives: on a terminal their control bytes are shown
// harmless (checked first, so the common name costs nothing).
void text_item(Printer& p, const char* text, bool lead_blank, bool name) {
  bool unsafe = has_control(text);
  std::string safe;
  if (unsafe) safe = host::terminal_safe(text, host::kOut);
  const char* shown = unsafe ? safe.c_str() : text;
  if (name)
    host::write_name(host::kOut, shown, std::strlen(shown));
  else
    out_text(shown);
  out_text(" ", 1);
  if (run_state.tee) {
    std::string& c = scratch(p);
    if (lead_blank) c += ' ';
    if (unsafe)
      c += host::terminal_safe(text, host::kErr);
    else
      c += text;
    c += ' ';
    err_text(c);
  }
}

// Up to four hexadecimal digits, read as the pattern compiler reads them; p stays on the first
// non-digit.
unsigned read_hex(const uchar*& p) {
  mbcursor c;
  mbc_init(&c, reinterpret_cast<const char*>(p));
  unsigned value = gethex(&c);
  p = c.cur;
  return value;
}

// Bracketed text, p just past "[". Yields false when the format ended inside it.
bool bracket_text(Printer& pr, const uchar*& p) {
  std::string& t = scratch(pr);
  bool more = true;
  for (;;) {
    uchar c = *p;
    if (c == 0) {
      more = false;
      break;
    }
    p++;
    if (c == ']') break;
    if (c == '\\') {
      uchar g = *p;
      if (g == 0) {  // a backslash at the end ends the format
        more = false;
        break;
      }
      p++;
      switch (ascii_lower(g)) {
        case 'r': c = '\n'; break;
        case 's': c = ' '; break;
        case 't': c = '\t'; break;
        case 'x': c = static_cast<uchar>(read_hex(p) & 0xFF); break;
        default: c = g; break;
      }
    }
    t += static_cast<char>(c);
    if (is_lead(c)) {  // its trail byte goes with it, unexamined
      if (*p == 0) {
        more = false;
        break;
      }
      t += static_cast<char>(*p++);
    }
  }
  out_text(t.data(), t.size());
  if (run_state.tee) err_text(t);
  return more;
}

char* put_decimal(char* end, LineNo v) {
  do {
    *--end = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  return end;
}
}  // namespace

void outlineno(Printer& p) {
  const LineNo ulStartLnno = p.ulStartLnno, ulEndLnno = p.ulEndLnno;
  char buf[48];
  char* e = buf + sizeof buf;
  if (ulStartLnno == ulEndLnno) {
    // "%4lu: "
    *--e = ' ';
    *--e = ':';
    char* d = put_decimal(e, ulStartLnno);
    while (e - d < 4) *--d = ' ';
    size_t n = static_cast<size_t>(buf + sizeof buf - d);
    out_text(d, n);
    if (run_state.tee) host::write_text(host::kErr, d, n);
  } else if (ulStartLnno < ulEndLnno) {
    // "%lu:-%lu: " to the output, "%lu-%lu: " on the console
    *--e = ' ';
    *--e = ':';
    char* d = put_decimal(e, ulEndLnno);
    *--d = '-';
    char* dash = d;
    *--d = ':';
    d = put_decimal(d, ulStartLnno);
    out_text(d, static_cast<size_t>(buf + sizeof buf - d));
    if (run_state.tee) {
      std::string& c = scratch(p);
      c.assign(d, static_cast<size_t>(dash - 1 - d));
      c.append(dash, static_cast<size_t>(buf + sizeof buf - dash));
      err_text(c);
    }
  } else {
    TRAP(err_block_range);
  }
}

void outfmt(Printer& pr, const char* fmt, const char* line, unsigned len) {
  if (!fmt) return;
  const uchar* p = reinterpret_cast<const uchar*>(fmt);
  for (;;) {
    uchar c = *p++;
    switch (c) {
      case 0:
        return;
      case 'd':
        text_item(pr, pr.input ? pr.input->date : "", true, false);
        break;
      case 'f':
        text_item(pr, pr.input ? pr.input->name : "", false, true);
        break;
      case 'n':
        outlineno(pr);
        break;
      case 'p':
        outpat(pr);
        out_text(" ", 1);
        if (run_state.tee) con_putc(' ');
        break;
      case 's':
        outmatch(pr, line, len);
        out_text(" ", 1);
        if (run_state.tee) con_putc(' ');
        break;
      case 'r':
        out_text("\n", 1);
        if (run_state.tee) con_crlf();
        break;
      case '[':
        if (!bracket_text(pr, p)) return;
        break;
      default:
        TRAP(err_wrong_format);
    }
  }
}

// The stream and the raw handle share the host's one buffer, so the flushes that kept them
// in order are not needed here.
void outprefix(Printer& p, const char* line, unsigned len) {
  outfmt(p, settings.pucPrefixFmt, line, len);
}

void outheader(Printer& p, const char* line, unsigned len) {
  outfmt(p, settings.pucHeaderFmt, line, len);
  out_text("\n", 1);
  if (run_state.tee) con_crlf();
}
