// Start-up, locale and environment.
#include <langinfo.h>
#include <signal.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>

#include "host/host.h"
#include "host/internal.h"
#include "text/ascii.h"

namespace host {
namespace {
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
  return std::find(g_kept.begin(), g_kept.end(), word) != g_kept.end();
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

}  // namespace host
