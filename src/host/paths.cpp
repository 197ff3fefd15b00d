// DOS-shaped paths on a POSIX file system: separators, drive letters, the case-insensitive
// fallback, name conversion on the way in; path split and merge; drives as file systems.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstring>
#include <vector>

#include "host/host.h"
#include "host/internal.h"
#include "text/ascii.h"

namespace host {
namespace {

struct Parsed {
  bool absolute = false;
  std::vector<std::string> parts;
};

bool has_drive(const char* p) {
  unsigned char c = static_cast<unsigned char>(p[0]);
  return ascii_alpha(c) && p[1] == ':';
}

bool is_sep(char c) { return c == '/' || c == '\\'; }

Parsed parse(const char* dospath) {
  Parsed r;
  const char* p = dospath;
  if (has_drive(p)) p += 2;
  if (is_sep(*p)) r.absolute = true;
  std::string cur;
  while (*p) {
    if (detail::sj_pair(p, 0, p[1] ? 2 : 1)) {
      cur.append(p, 2);
      p += 2;
    } else if (is_sep(*p)) {
      if (!cur.empty()) r.parts.push_back(std::move(cur));
      cur.clear();
      p++;
    } else {
      cur += *p++;
    }
  }
  if (!cur.empty()) r.parts.push_back(std::move(cur));
  return r;
}

std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// The last name found, with what lstat said of it: the caller that resolved a path often
// asks about it next. One per thread: the workers resolve paths too.
thread_local std::string last_found;
thread_local struct stat last_found_st;

bool present(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  last_found = path;
  last_found_st = st;
  return true;
}

// The entry of dir whose program name equals want ignoring single-byte case; the first in
// byte order when several do.
std::string nocase_lookup(const std::string& dir, const std::string& want) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return {};
  std::string best;
  bool found = false;
  while (struct dirent* e = readdir(d)) {
    std::string native = e->d_name;
    if (native == "." || native == "..") continue;
    if (!detail::nocase_equal(detail::name_from_host(native), want)) continue;
    if (!found || native < best) best = native;
    found = true;
  }
  closedir(d);
  return best;
}

// A text that a DOS reading would take apart beyond its "/": a backslash that separates, or
// a drive letter.
bool dos_shaped(const char* p) {
  if (has_drive(p)) return true;
  size_t n = std::strlen(p);
  for (size_t i = 0; i < n; i++) {
    if (detail::sj_pair(p, i, n))
      i++;
    else if (p[i] == '\\')
      return true;
  }
  return false;
}

std::vector<std::pair<std::string, std::string>> typed_words;

// The text exactly as it came, only "/" separating: a name typed raw, or as the user typed it
// before conversion. Empty when nothing of that spelling exists.
std::string exactly_spelled(const std::string& p) {
  std::string r;
  for (size_t at = 0; at < p.size();) {
    size_t slash = p.find('/', at);
    if (slash == std::string::npos) slash = p.size();
    if (slash > at) {
      if (!r.empty() && r.back() != '/') r += '/';
      r.append(p, at, slash - at);
    } else if (at == 0) {
      r = "/";
    }
    at = slash + 1;
  }
  return !r.empty() && present(r) ? r : std::string();
}

// The text as the file system spells it: only "/" separates, a backslash or a colon is part
// of a name. Empty when nothing of that spelling exists.
std::string as_spelled(const char* p) {
  std::string r;
  const char* at = p;
  if (*at == '/') r = "/";
  while (*at) {
    const char* slash = std::strchr(at, '/');
    size_t len = slash ? static_cast<size_t>(slash - at) : std::strlen(at);
    if (len) {
      if (!r.empty() && r.back() != '/') r += '/';
      r += detail::name_to_host(std::string(at, len));
    }
    at += len;
    if (*at == '/') at++;
  }
  return !r.empty() && present(r) ? r : std::string();
}

thread_local std::string walked_program, walked_as;
thread_local bool walked = false;

// Returns the native path and whether it names something that exists.
std::string resolve(const char* dospath, bool& exists_out) {
  exists_out = false;
  if (!dospath || !*dospath) return {};
  if (const std::string* w = detail::walked_native(dospath, std::strlen(dospath))) {
    exists_out = true;
    return *w;
  }
  // A word typed in bytes that convert (raw Shift-JIS, or UTF-8) is the file of that spelling
  // when there is one, not its conversion's twin.
  if (const std::string* typed = detail::typed_spelling(dospath)) {
    std::string spelled = exactly_spelled(*typed);
    if (!spelled.empty()) {
      exists_out = true;
      return spelled;
    }
  }
  // A name is not a path: what exists as spelled is that file, whatever a DOS reading says.
  if (dos_shaped(dospath)) {
    std::string spelled = as_spelled(dospath);
    if (!spelled.empty()) {
      exists_out = true;
      return spelled;
    }
  }
  Parsed ps = parse(dospath);
  std::string base = ps.absolute ? "/" : "";
  if (ps.parts.empty()) {
    exists_out = true;
    return ps.absolute ? "/" : ".";
  }
  std::string direct = base;
  for (const std::string& part : ps.parts) direct = join(direct, detail::name_to_host(part));
  if (present(direct)) {
    exists_out = true;
    return direct;
  }
  // Step by step: the converted name, the raw name, then any name that differs only in case.
  std::string cur = base;
  for (size_t i = 0; i < ps.parts.size(); i++) {
    const std::string& part = ps.parts[i];
    std::string conv = detail::name_to_host(part);
    if (part == "." || part == "..") {
      cur = join(cur, part);
      continue;
    }
    std::string next = join(cur, conv);
    if (present(next)) {
      cur = next;
      continue;
    }
    if (conv != part && present(join(cur, part))) {
      cur = join(cur, part);
      continue;
    }
    std::string other = nocase_lookup(cur, part);
    if (other.empty() && part.size() > 1 && part.back() == '.' && part != "..") {
      // "READ." names READ on DOS: a name without an extension, written with its dot.
      other = nocase_lookup(cur, part.substr(0, part.size() - 1));
    }
    if (!other.empty()) {
      cur = join(cur, other);
      continue;
    }
    // Nothing of that name: the rest is new, spelled as the host spells names.
    cur = next;
    for (size_t k = i + 1; k < ps.parts.size(); k++) cur = join(cur, detail::name_to_host(ps.parts[k]));
    return cur;
  }
  exists_out = true;
  return cur;
}

// Position just after the directory part (after the last separator, or after a drive).
size_t dir_end(const std::string& s) {
  size_t end = has_drive(s.c_str()) ? 2 : 0;
  for (size_t i = 0; i < s.size(); i++) {
    if (detail::sj_pair(s.data(), i, s.size())) {
      i++;
    } else if (is_sep(s[i])) {
      end = i + 1;
    }
  }
  return end;
}

// The directory whose file system a path lives on.
std::string fs_anchor(const char* dospath) {
  bool ex;
  std::string whole = resolve(dospath, ex);
  struct stat st;
  if (ex && stat(whole.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return whole;
  std::string s = dospath ? dospath : "";
  std::string dir = s.substr(0, dir_end(s));
  if (dir.empty() || (dir.size() == 2 && dir[1] == ':')) return ".";
  std::string r = resolve(dir.c_str(), ex);
  return r.empty() ? "." : r;
}

}  // namespace

WalkedAs::WalkedAs(const std::string& path, const std::string& native) : set_(!native.empty()) {
  if (!set_) return;
  walked_program = path;
  walked_as = native;
  walked = true;
}

WalkedAs::~WalkedAs() {
  if (set_) walked = false;
}

namespace detail {
const std::string* walked_native(const char* program, size_t n) {
  if (!walked || walked_program.size() != n || walked_program.compare(0, n, program, n) != 0)
    return nullptr;
  return &walked_as;
}

void note_typed(const std::string& program, const char* typed) {
  if (host::utf8() && has_non_ascii(typed)) typed_words.emplace_back(program, typed);
}

const std::string* typed_spelling(const char* program) {
  if (typed_words.empty()) return nullptr;
  for (const auto& [p, t] : typed_words)
    if (p == program) return &t;
  return nullptr;
}

bool looked_up(const std::string& path, struct stat& st) {
  if (path != last_found) return false;
  st = last_found_st;
  last_found.clear();  // once only: the file may change after
  return true;
}

// One character of a program name: a double-byte pair as one code, a single byte folded to
// ASCII lower case.
unsigned name_char(const std::string& s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i++]);
  if (sj_pair(s.data(), i - 1, s.size())) return c << 8 | static_cast<unsigned char>(s[i++]);
  return ascii_lower(c);
}

bool nocase_equal(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size())
    if (name_char(a, i) != name_char(b, j)) return false;
  return i == a.size() && j == b.size();
}
}  // namespace detail

std::string detail::new_native(const char* dospath) {
  std::string s = dospath ? dospath : "";
  size_t d = dir_end(s);
  std::string name = s.substr(d);
  if (name.empty()) return {};
  std::string dir = s.substr(0, d);
  bool ex;
  std::string base = dir.empty() || (dir.size() == 2 && dir[1] == ':') ? std::string() : resolve(dir.c_str(), ex);
  if (base.empty() && !dir.empty() && !(dir.size() == 2 && dir[1] == ':')) return {};
  return join(base, detail::name_to_host(name));
}

std::string detail::direct_native(const char* dospath) {
  if (!dospath || !*dospath) return {};
  if (const std::string* w = walked_native(dospath, std::strlen(dospath))) return *w;
  if (const std::string* typed = detail::typed_spelling(dospath)) {
    std::string spelled = exactly_spelled(*typed);
    if (!spelled.empty()) return spelled;
  }
  if (dos_shaped(dospath)) {
    std::string spelled = as_spelled(dospath);
    if (!spelled.empty()) return spelled;
  }
  Parsed ps = parse(dospath);
  if (ps.parts.empty()) return ps.absolute ? "/" : ".";
  std::string direct = ps.absolute ? "/" : "";
  for (const std::string& part : ps.parts) direct = join(direct, detail::name_to_host(part));
  return direct;
}

// A name a directory search found, after the directory it was found in: the directory is
// found as any path is, the name is never read as a path again (a backslash is part of it)
// and is the converted one or, when that is not there, the raw one (a name that never had
// another form).
std::string detail::found_native(const char* p) {
  if (const std::string* w = walked_native(p, std::strlen(p))) return *w;
  const char* slash = std::strrchr(p, '/');
  std::string name = slash ? slash + 1 : p;
  std::string dir;
  if (slash) {
    // A walk opens the files of one directory in turn: its resolution is kept for the next
    // (by each worker for itself).
    thread_local std::string last_typed, last_dir;
    const size_t len = static_cast<size_t>(slash - p) + 1;
    if (last_typed.size() == len && last_typed.compare(0, len, p, len) == 0) {
      dir = last_dir;
    } else {
      std::string typed(p, len);
      bool ex;
      dir = resolve(typed.c_str(), ex);
      if (dir.empty()) return {};
      if (dir.back() != '/') dir += '/';
      last_typed = typed;
      last_dir = dir;
    }
  }
  std::string conv = dir + detail::name_to_host(name);
  if (conv == dir + name || present(conv)) return conv;
  return dir + name;
}

std::string native_path(const char* dospath) {
  bool ex;
  return resolve(dospath, ex);
}

bool exists(const char* dospath) {
  bool ex;
  resolve(dospath, ex);
  return ex && dospath && *dospath;
}

bool is_directory(const char* dospath) {
  bool ex;
  std::string p = resolve(dospath, ex);
  struct stat st;
  return ex && !p.empty() && stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

PathParts split_path(const char* dospath) {
  PathParts r;
  std::string s = dospath ? dospath : "";
  size_t d = dir_end(s);
  r.dir = s.substr(0, d);
  std::string rest = s.substr(d);
  // The extension starts at the last dot; a leading dot (".profile", "..") starts none.
  size_t dot = std::string::npos;
  for (size_t i = 1; i < rest.size(); i++) {
    if (detail::sj_pair(rest.data(), i, rest.size())) {
      i++;
    } else if (rest[i] == '.') {
      dot = i;
    }
  }
  if (rest == "..") dot = std::string::npos;
  if (dot != std::string::npos) {
    r.name = rest.substr(0, dot);
    r.ext = rest.substr(dot);
    r.has_ext = true;
  } else {
    r.name = rest;
  }
  r.wildcards = rest.find_first_of("*?") != std::string::npos;
  return r;
}

std::string merge_path(const std::string& dir, const std::string& name, const std::string& ext) {
  std::string r = dir;
  if (!r.empty() && dir_end(r) != r.size()) r += '/';
  r += name;
  if (!ext.empty()) {
    if (ext[0] != '.') r += '.';
    r += ext;
  }
  return r;
}

bool same_drive(const char* a, const char* b) {
  if (detail::fault_apart()) return false;
  struct stat sa, sb;
  if (stat(fs_anchor(a).c_str(), &sa) != 0 || stat(fs_anchor(b).c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev;
}

unsigned long long free_space(const char* dospath) {
  if (detail::fault_free() >= 0) return static_cast<unsigned long long>(detail::fault_free());
  struct statvfs vfs;
  if (statvfs(fs_anchor(dospath).c_str(), &vfs) != 0) return 0;
  return static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize;
}

}  // namespace host
