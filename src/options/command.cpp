#include "options/command.h"

#include <cstdio>
#include <string>

#include "host/host.h"
#include "options/settings.h"
#include "output/console.h"
#include "run/input.h"
#include "support/trap.h"
#include "text/convert.h"
#include "text/mbchar.h"

const char err_bad_hex[] = "setorder:\\xの後が変です｡";
const char err_xecute_fault[] = "xecute fault";

namespace {

// The length of the longest prefix of a quoted name that leaves the interpreter inside an open
// single quote, so that a name cut at the buffer's end makes the command a syntax error instead
// of naming some shorter file.
size_t open_quote_prefix(const std::string& q, size_t limit) {
  size_t best = 0;
  bool quoted = false;
  for (size_t i = 0; i < limit; i++) {
    char c = q[i];
    if (quoted) {
      if (c == '\'') quoted = false;
    } else if (c == '\'') {
      quoted = true;
    } else if (c == '\\') {
      i++;  // the escaped byte
      continue;
    }
    if (quoted) best = i + 1;
  }
  return best;
}

class Builder {
 public:
  Builder(char* buf, size_t size) : buf_(buf), limit_(size - 1) {}
  bool room() const { return len_ < limit_; }
  size_t free() const { return limit_ - len_; }
  void put(char c) {
    if (room()) buf_[len_++] = c;
  }
  void put(const char* p, size_t n) {
    for (size_t i = 0; i < n && room(); i++) buf_[len_++] = p[i];
  }
  // Two bytes that belong together go in both or not at all.
  bool put_pair(unsigned hi, unsigned lo) {
    if (free() < 2) return false;
    buf_[len_++] = static_cast<char>(hi);
    buf_[len_++] = static_cast<char>(lo);
    return true;
  }
  void finish() { buf_[len_] = 0; }

 private:
  char* buf_;
  size_t limit_;
  size_t len_ = 0;
};

}  // namespace

void setorder(char* buf, const char* tmpl, size_t size, const char* fname, uint32_t first_line) {
  if (buf == nullptr || size == 0) return;
  Builder out(buf, size);
  const unsigned char* t = reinterpret_cast<const unsigned char*>(tmpl ? tmpl : "");
  char number[12];
  int number_len = std::snprintf(number, sizeof number, "%lu", static_cast<unsigned long>(first_line));
  // A name that begins with "-" would reach the command as an option of its own.
  std::string name = fname ? fname : "";
  if (name[0] == '-') name = "./" + name;
  std::string quoted = host::shell_quote(name);

  while (*t && out.room()) {
    unsigned char c = *t++;
    if (c == '\\') {
      unsigned char e = *t;
      if (e == 0) break;
      t++;
      if (e == 's' || e == 'S') {
        out.put(' ');
      } else if (e == 't' || e == 'T') {
        out.put('\t');
      } else if (e == 'x' || e == 'X') {
        unsigned value = 0;
        int digits = 0;
        for (; digits < 4; digits++) {
          int v = mb_hexval(*t);  // one byte at a time: a full-width digit ends the number
          if (v < 0) break;
          value = value * 16 + static_cast<unsigned>(v);
          t++;
        }
        if (digits == 0 || value == 0) TRAP(err_bad_hex);
        msg_printf("hex=%X", value);
        // A pair that does not fit is left out; a single byte after it may still fit.
        if (value <= 0xFF)
          out.put(static_cast<char>(value));
        else
          out.put_pair(value >> 8, value & 0xFF);
      } else if (is_lead(e) && *t != 0) {
        if (!out.put_pair(e, *t)) break;
        t++;
      } else {
        out.put(static_cast<char>(e));
      }
    } else if (c == '^') {
      size_t n = quoted.size() <= out.free() ? quoted.size() : open_quote_prefix(quoted, out.free());
      out.put(quoted.data(), n);
      if (n < quoted.size()) break;  // the cut name must stay last
    } else if (c == '#') {
      out.put(number, static_cast<size_t>(number_len));
    } else if (is_lead(c)) {
      if (*t == 0 || !out.put_pair(c, *t)) break;
      t++;
    } else {
      out.put(static_cast<char>(c));
    }
  }
  out.finish();
}

int xecute(const char* fname) {
  // Standard input has no name to put in: the command is skipped.
  if (fname == nullptr || *fname == 0) return 0;
  if (settings.pucCommand == nullptr || *settings.pucCommand == 0) return 0;
  char command[kCommandSize];
  setorder(command, settings.pucCommand, sizeof command, fname, first_match_line);
  if (!settings.fNoConfirm) {
    // The command holds a name from the file system or an archive: shown terminal-safe.
    msg_printf("%s  　実行しますか？:Y(es)/N(o)/Q(uit)/C(ontinue)",
               host::terminal_safe(command, host::kErr).c_str());
    switch (con_answer()) {
      case 'n':
        return 0;
      case 'q':
        con_exit(0);
      case 'c':
        settings.fNoConfirm = 1;
        break;
      default:
        break;
    }
  }
  host::flush_out();
  if (host::run_command(command) < 0) TRAP(err_xecute_fault);
  return 0;
}
