#include "run/command.h"

#include <cstdio>
#include <string>

#include "host/host.h"
#include "support/console.h"
#include "support/settings.h"
#include "support/trap.h"
#include "text/convert.h"
#include "text/mbchar.h"

const char err_bad_hex[] = "setorder:\\xの後が変です｡";
const char err_xecute_fault[] = "xecute fault";

namespace {

// The command twice: in the program's own text within its limit, the name in its place (what
// the question shows), and as the interpreter gets it, template text converted to the host's
// encoding and each name left to the interpreter's first positional argument.
class Builder {
 public:
  Builder(char* buf, size_t size) : buf_(buf), limit_(size - 1) {}
  bool room() const { return len_ < limit_; }
  size_t free() const { return limit_ - len_; }
  void put(char c) {
    if (room()) add(c);
  }
  // Two bytes that belong together go in both or not at all.
  bool put_pair(unsigned hi, unsigned lo) {
    if (free() < 2) return false;
    add(static_cast<char>(hi));
    add(static_cast<char>(lo));
    return true;
  }
  // Yields false when the name was cut. The interpreter then gets an unterminated quote, so
  // the command is refused rather than run on the name's first bytes, which may be another
  // file.
  bool put_name(const std::string& name) {
    bool whole = name.size() <= free();
    for (size_t i = 0; i < name.size() && room(); i++) buf_[len_++] = name[i];
    flush_text();
    native_ += whole ? "\"$1\"" : "\"$1";
    return whole;
  }
  void finish() { buf_[len_] = 0; }
  std::string native() {
    flush_text();
    return native_;
  }

 private:
  void add(char c) {
    buf_[len_++] = c;
    text_ += c;
  }
  void flush_text() {
    native_ += host::command_text(text_);
    text_.clear();
  }

  char* buf_;
  size_t limit_;
  size_t len_ = 0;
  std::string text_;    // template text since the last name, in the program's encoding
  std::string native_;  // what the interpreter gets, up to text_
};

}  // namespace

std::string command_name(const char* fname) {
  // A name that begins with "-" would reach the command as an option of its own.
  std::string name = fname ? fname : "";
  if (!name.empty() && name[0] == '-') name = "./" + name;
  return name;
}

void setorder(char* buf, const char* tmpl, size_t size, const char* fname, LineNo first_line,
              std::string* native) {
  if (buf == nullptr || size == 0) return;
  Builder out(buf, size);
  const unsigned char* t = reinterpret_cast<const unsigned char*>(tmpl ? tmpl : "");
  char number[24];
  int number_len = std::snprintf(number, sizeof number, "%lu", static_cast<unsigned long>(first_line));
  const std::string name = command_name(fname);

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
      if (!out.put_name(name)) break;  // the cut name must stay last
    } else if (c == '#') {
      for (int i = 0; i < number_len; i++) out.put(number[i]);
    } else if (is_lead(c)) {
      if (*t == 0 || !out.put_pair(c, *t)) break;
      t++;
    } else {
      out.put(static_cast<char>(c));
    }
  }
  out.finish();
  if (native) *native = out.native();
}

int xecute(const char* fname, LineNo first_line) {
  // Standard input has no name to put in: the command is skipped.
  if (fname == nullptr || *fname == 0) return 0;
  if (settings.pucCommand == nullptr || *settings.pucCommand == 0) return 0;
  char command[kCommandSize];
  std::string native;
  setorder(command, settings.pucCommand, sizeof command, fname, first_line, &native);
  if (!run_state.no_confirm) {
    // The command holds a name from the file system or an archive: shown terminal-safe. A
    // question is shown whenever it is asked, messages silenced or not.
    err_printf("%s  　実行しますか？:Y(es)/N(o)/Q(uit)/C(ontinue)",
               host::terminal_safe(command, host::kErr).c_str());
    switch (con_answer()) {
      case 'n':
        return 0;
      case 'q':
        con_exit(0);
      case 'c':
        run_state.no_confirm = true;
        break;
      default:
        break;
    }
  }
  host::flush_out();
  // The name goes to the interpreter as it is spelled on disk, and only as an argument.
  std::string name = host::native_path(command_name(fname).c_str());
  if (host::run_command(native, true, &name) < 0) TRAP(err_xecute_fault);
  return 0;
}
