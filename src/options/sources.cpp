// Where option words and patterns come from besides the command line: QZOPTION, option files,
// standard input, pattern files.
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "host/host.h"
#include "options/options.h"
#include "pattern/compile.h"
#include "support/console.h"
#include "support/pool.h"
#include "support/settings.h"
#include "support/trap.h"
#include "text/convert.h"

namespace {
const char err_env_too_long[] = "%sが長すぎます";
const char err_option_line_too_long[] = "ｺﾏﾝﾄﾞﾌｧｲﾙの行が長すぎます。";
const char err_stdin_too_long[] = "長すぎます。";

constexpr const char* kEnvName = "QZOPTION";
constexpr size_t kLineSize = 128;      // option lines, QZOPTION, -o/-x lines
constexpr size_t kMaxLineChars = 126;  // before the line end
constexpr size_t kPatternLineSize = 256;
constexpr int kMaxWords = 64;
// Option files may name each other; past this depth the run ends instead of recursing on.
constexpr int kMaxOptionFileDepth = 16;

// How deep option files are nested now: the options are read once per run, one file at a time.
int option_file_depth = 0;

struct DepthGuard {
  DepthGuard() { ++option_file_depth; }
  ~DepthGuard() { --option_file_depth; }
};

// Standard input is shared by several sources in turn, and an option file read from it may
// itself ask for a line of it (-o, -x): nested readers use the one already reading, and the
// outermost gives back what it read ahead when it goes.
host::TextReader* active_stdin = nullptr;

class StdinUse {
 public:
  StdinUse() {
    if (active_stdin != nullptr) {
      reader_ = active_stdin;
    } else {
      own_.open_stdin();
      reader_ = active_stdin = &own_;
    }
  }
  ~StdinUse() {
    if (reader_ == &own_) active_stdin = nullptr;
  }
  StdinUse(const StdinUse&) = delete;
  StdinUse& operator=(const StdinUse&) = delete;
  host::TextReader& reader() { return *reader_; }

 private:
  host::TextReader own_;
  host::TextReader* reader_;
};

// Reads one line as fgets into a buffer of `size` bytes would; false at the end of input.
bool read_line(host::TextReader& in, std::string& line, size_t size, bool names = false) {
  if (!in.gets(line, size - 1)) return false;
  line = host::text_line(line, names);
  return true;
}

// A line that must fit whole (or end the run): read as far as its UTF-8 form may reach, so
// that the limit counts the program's bytes after the conversion.
bool read_whole_line(host::TextReader& in, std::string& line, size_t size, bool names = false) {
  return read_line(in, line, host::utf8() ? 3 * size : size, names);
}

size_t chars_before_line_end(const std::string& line) {
  size_t n = line.size();
  if (n > 0 && line[n - 1] == '\n') n--;
  return n;
}

void add_pattern_lines(host::TextReader& in) {
  std::string line;
  while (read_line(in, line, kPatternLineSize)) {
    // A line end ends the pattern; so does a NUL the line may hold.
    line.resize(chars_before_line_end(line));
    // A character the program cannot hold would be searched as the bytes of others.
    if (host::kept_without_sjis(line.c_str())) TRAP(err_pat_no_cp932);
    addpat(line.c_str());
  }
}
}  // namespace

void read_env_options() {
  std::optional<std::string> value = host::option_env(kEnvName);
  if (!value) return;
  if (value->size() >= kLineSize) TRAP(err_env_too_long, kEnvName);
  static char buf[kLineSize];
  std::memcpy(buf, value->c_str(), value->size() + 1);
  strgetoption(buf);
  msg_printf("環境変数%s[ %s ]を読み込みます。\r\n", kEnvName, buf);
}

std::vector<std::string> early_long_words(const std::vector<std::string>& args) {
  std::vector<std::string> words;
  auto take = [&](std::string_view word) {
    if (word.size() > 2 && word.starts_with("--") && std::isalpha(static_cast<unsigned char>(word[2])))
      words.emplace_back(word);
  };
  std::optional<std::string> value = host::env(kEnvName);
  if (value && value->size() < kLineSize && !value->starts_with('*')) {
    size_t at = 0;
    while ((at = value->find_first_not_of(" \t", at)) != std::string::npos) {
      size_t end = value->find_first_of(" \t", at);
      std::string_view word(value->data() + at, (end == std::string::npos ? value->size() : end) - at);
      if (word.starts_with('#')) break;
      take(word);
      at = end;
    }
  }
  for (size_t i = 1; i < args.size(); i++) take(args[i]);
  return words;
}

bool in_option_file() { return option_file_depth > 0; }

void read_option_file(const char* name) {
  if (option_file_depth >= kMaxOptionFileDepth) {
    err_printf("Stack overflow!\n");
    con_exit(1);
  }
  DepthGuard depth;
  host::TextReader file;
  std::optional<StdinUse> std_in;
  host::TextReader* in = &file;
  if (*name == '\0') {
    msg_printf("標準入力からｵﾌﾟｼｮﾝを読込みます｡\r\n");
    in = &std_in.emplace().reader();
  } else {
    msg_printf("ｵﾌﾟｼｮﾝを%sから得ます｡\r\n", name);
    if (!file.open(name)) {
      int e = errno;
      err_printf("%s: %s\n", name, std::strerror(e));
      msg_printf("%sが見つかりません!\r\n", name);
      return;
    }
    refuse_output_input(file.descriptor(), name);
    host::note_read_input(file.descriptor(), name);
  }
  char* buf = static_cast<char*>(pool_alloc_high(kLineSize));
  std::string line;
  while (read_whole_line(*in, line, kLineSize, true)) {
    if (chars_before_line_end(line) > kMaxLineChars) TRAP(err_option_line_too_long);
    std::memcpy(buf, line.data(), line.size());
    buf[line.size()] = '\0';
    strgetoption(buf);
  }
}

void strgetoption(char* line) {
  if (line == nullptr) TRAP(err_cant_happen, "strgetoption");
  mbcursor c;
  mbc_init(&c, line);
  if (mb_tohalf(mbc_getc(&c, 0)) == '*') {
    msg_printf("%s", line);
    return;
  }
  const char* words[kMaxWords];
  int count = 0;
  for (;;) {
    mbchar ch = mb_tohalf(mbc_getc(&c, 1));
    if (ch == 0 || ch == '\n') break;
    if (ch == ' ' || ch == '\t') continue;
    if (ch == '#') {
      msg_printf("%s", reinterpret_cast<const char*>(c.cur));
      break;
    }
    mbc_ungetc(&c);
    if (count == kMaxWords) TRAP(err_cant_happen, "strgetoption");
    words[count++] = reinterpret_cast<const char*>(c.cur);
    bool quoted = false;
    bool line_ended = false;
    for (;;) {
      char* at = const_cast<char*>(reinterpret_cast<const char*>(c.cur));
      mbchar r = mbc_getc(&c, 1);
      if (r == 0) {
        line_ended = true;
        break;
      }
      if (r == '\n') {
        *at = '\0';
        line_ended = true;
        break;
      }
      if (r == '"') {
        quoted = !quoted;
      } else if ((r == ' ' || r == '\t') && !quoted) {
        *at = '\0';
        break;
      }
    }
    if (line_ended) break;
  }
  setargs(count, words);
}

void read_pattern_files() {
  for (SqNode* n = pattern_files.first; n != nullptr; n = n->newer) {
    const char* name = n->str();
    if (*name == '\0') {
      StdinUse std_in;
      add_pattern_lines(std_in.reader());
      continue;
    }
    host::TextReader file;
    if (!file.open(name)) {
      msg_printf(err_not_found, name);
      continue;
    }
    refuse_output_input(file.descriptor(), name);
    add_pattern_lines(file);
  }
}

char* read_stdin_line() {
  char* buf = static_cast<char*>(pool_alloc_high(kLineSize));
  buf[0] = '\0';
  StdinUse std_in;
  std::string line;
  if (!read_whole_line(std_in.reader(), line, kLineSize)) return buf;
  size_t n = chars_before_line_end(line);
  if (n > kMaxLineChars) TRAP(err_stdin_too_long);
  std::memcpy(buf, line.data(), n);
  buf[n] = '\0';
  return buf;
}
