// Start-up, locale and environment.
#include <langinfo.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>

#include "host/host.h"
#include "host/internal.h"
#include "text/ascii.h"

namespace host {
namespace {
// The process's codeset, told once at start-up.
bool g_utf8 = false;

bool codeset_is_utf8(const char* cs) {
  if (!cs) return false;
  std::string s;
  for (; *cs; cs++)
    if (*cs != '-' && *cs != '_') s += static_cast<char>(ascii_lower(static_cast<unsigned char>(*cs)));
  return s == "utf8";
}

// The locale the environment names for character types (LC_ALL, then LC_CTYPE, then LANG;
// an empty value counts as unset) names UTF-8: ja_JP.UTF-8, C.utf8, UTF-8.
bool env_names_utf8() {
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(var);
    if (!v || !*v) continue;
    std::string name = v;
    size_t dot = name.find('.');
    std::string codeset = dot == std::string::npos ? name : name.substr(dot + 1);
    codeset = codeset.substr(0, codeset.find('@'));
    return codeset_is_utf8(codeset.c_str());
  }
  return false;
}
}  // namespace

namespace {
// The program's own name and its arguments as typed: one command line per process.
std::string g_program = "vorle";
std::vector<std::string> g_kept;  // the arguments kept as typed for a character Shift-JIS lacks

// A character of three or four UTF-8 bytes that has no Shift-JIS form.
bool lacks_sjis_char(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    const size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    if (len >= 3 && i + len <= s.size() && !detail::utf8_to_cp932(s.substr(i, len))) return true;
    i += len;
  }
  return false;
}
}  // namespace

std::vector<std::string> startup(int argc, char** argv) {
  // A UTF-8 locale that is not installed (common in containers) still means a UTF-8 terminal.
  bool installed = std::setlocale(LC_CTYPE, "") != nullptr;
  g_utf8 = codeset_is_utf8(nl_langinfo(CODESET)) || (!installed && env_names_utf8());
  // A closed pipe shows up as a failed write (out_ok), not as a silent death.
  signal(SIGPIPE, SIG_IGN);
  // A file-size limit (ulimit -f) shows up as a failed write too, handled like a full disk,
  // instead of a death that leaves a half-written work file behind.
  signal(SIGXFSZ, SIG_IGN);
  detail::ensure_tz();
  detail::refresh_terminals();
  g_program = argc > 0 ? detail::text_from_host(argv[0]) : std::string("vorle");
  std::vector<std::string> args;
  for (int i = 1; i < argc; i++) {
    args.push_back(detail::text_from_host(argv[i]));
    detail::note_typed(args.back(), argv[i]);
    const std::string& a = args.back();
    if (g_utf8 && a == argv[i] && detail::utf8_valid(a.data(), a.size()) && lacks_sjis_char(a))
      g_kept.push_back(a);
  }
  return args;
}

bool kept_without_sjis(const char* word) {
  const std::string w = word;
  for (const std::string& k : g_kept) {
    if (w.find(k) != std::string::npos) return true;
    // A piece of a kept word (an option's value) is UTF-8 as typed: its own bytes tell.
    if (k.find(w) != std::string::npos && lacks_sjis_char(w)) return true;
  }
  return false;
}

namespace {
// Text of the host's encoding that does not convert as a whole: each word on its own, so that
// only a word with a character Shift-JIS cannot hold stays as typed (and is kept so).
std::string convert_by_words(const std::string& raw) {
  std::string out;
  for (size_t at = 0; at < raw.size();) {
    const size_t end = std::min(raw.find_first_of(" \t\r\n", at), raw.size());
    if (end == at) {
      out += raw[at++];
      continue;
    }
    const std::string word = raw.substr(at, end - at);
    std::string conv = detail::text_from_host(word.c_str());
    if (conv == word && detail::has_non_ascii(word) && detail::utf8_valid(word.data(), word.size()) &&
        lacks_sjis_char(word))
      g_kept.push_back(word);
    out += conv;
    at = end;
  }
  return out;
}

bool converts_whole(const std::string& raw, const std::string& converted) {
  return !g_utf8 || converted != raw || !detail::has_non_ascii(raw);
}
}  // namespace

std::optional<std::string> option_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string raw = v;
  std::string converted = detail::text_from_host(v);
  return converts_whole(raw, converted) ? converted : convert_by_words(raw);
}

const std::string& program_name() { return g_program; }

bool utf8() { return g_utf8; }

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return detail::text_from_host(v);
}

std::string text_line(const std::string& line, bool names) {
  if (line.find('\0') != std::string::npos) return line;  // NULs keep their own rules
  std::string converted = detail::text_from_host(line.c_str());
  if (!converts_whole(line, converted)) converted = convert_by_words(line);
  if (!names || converted == line) return converted;
  // A word that names a file is then opened as typed, as a typed argument is (〜 would be
  // looked for as ～ otherwise).
  for (size_t at = 0; (at = line.find_first_not_of(" \t\r\n", at)) != std::string::npos;) {
    size_t end = std::min(line.find_first_of(" \t\r\n", at), line.size());
    std::string word = line.substr(at, end - at);
    detail::note_typed(detail::text_from_host(word.c_str()), word.c_str());
    at = end;
  }
  return converted;
}

uint32_t free_heap() { return 65535; }

unsigned long process_id() { return static_cast<unsigned long>(::getpid()); }

}  // namespace host
