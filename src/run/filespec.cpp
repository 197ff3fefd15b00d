#include "run/filespec.h"

#include <string>
#include <vector>

#include "host/host.h"
#include "options/settings.h"
#include "output/console.h"
#include "run/fname.h"
#include "run/input.h"
#include "run/search.h"
#include "support/trap.h"
#include "text/mbchar.h"

const ArchiveKind archive_kinds[2] = {{".LZH"}, {".JAR"}};

namespace {
// As member_slash, with the first known_dir bytes known to be an existing directory and its
// separator: each level of a deep walk then tests only the part it added.
size_t member_slash_after(const char* spec, size_t known_dir);
int expand(const char* spec, size_t known_dir, int nested);

// A lead byte pairs only with a real trail byte, so "/" after a stray lead byte still separates.
bool pairs(const char* s) {
  return is_lead(static_cast<unsigned char>(s[0])) &&
         (sjis_ctype[static_cast<unsigned char>(s[1])] & SJ_TRAIL);
}

bool equal_nocase(const char* a, const char* b) {
  for (;; a++, b++) {
    unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x >= 'a' && x <= 'z') x -= 'a' - 'A';
    if (y >= 'a' && y <= 'z') y -= 'a' - 'A';
    if (x != y) return false;
    if (x == 0) return true;
  }
}

// A directory part as composed paths write it: every separator a "/".
std::string slashed(const std::string& dir) {
  std::string r = dir;
  for (size_t i = 0; i < r.size(); i += pairs(r.c_str() + i) ? 2 : 1)
    if (r[i] == '\\') r[i] = '/';
  return r;
}

// A wildcard search in the directory of `parts`; the paths of the plain files it finds.
std::vector<std::string> matching_files(const host::PathParts& parts) {
  std::vector<host::DirEntry> entries;
  std::vector<std::string> paths;
  std::string wildcard = parts.name + parts.ext;
  if (!host::find_entries(parts.dir.c_str(), wildcard.c_str(), false, entries)) return paths;
  std::string dir = slashed(parts.dir);
  for (const host::DirEntry& e : entries) paths.push_back(host::merge_path(dir, e.name, ""));
  return paths;
}

// The plain files of a specification. Yields true when something counted as searched.
bool search_plain(const char* spec) {
  host::PathParts parts = host::split_path(spec);
  if (!parts.wildcards) return search_file(spec) == 0;
  bool found = false;
  for (const std::string& path : matching_files(parts)) {
    // A file listed a moment ago may be gone or unreadable by now: it is reported and the
    // walk goes on, as an ordinary condition of a shared file system.
    if (search_file(path.c_str()) == 0)
      found = true;
    else
      msg_printf(err_open, path.c_str());
  }
  return found;
}

// With -a: every subdirectory of the specification's directory, in directory order, depth
// first, each searched for the same name (and member pattern).
bool descend(const std::string& spec, size_t slash) {
  std::string file_part = slash == std::string::npos ? spec : spec.substr(0, slash);
  std::string member = slash == std::string::npos ? "" : spec.substr(slash);  // with its "/"
  host::PathParts parts = host::split_path(file_part.c_str());
  std::string listing = parts.dir + "*.*";
  std::vector<host::DirEntry> subdirs;
  if (!host::find_entries(parts.dir.c_str(), "*.*", true, subdirs))
    TRAP_FATAL(err_not_found, listing.c_str());
  bool found = false;
  std::string dir = slashed(parts.dir);
  for (const host::DirEntry& d : subdirs) {
    std::string subdir = host::merge_path(dir, d.name, "") + "/";
    // A name that does not read back as one directory (bytes that are not Shift-JIS next to the
    // separator) would send the walk somewhere else, possibly round in a circle: it is left out.
    if (host::split_path((subdir + "x").c_str()).dir != subdir) {
      msg_printf(err_not_found, subdir.c_str());
      continue;
    }
    std::string sub = subdir + parts.name + parts.ext + member;
    if (expand(sub.c_str(), subdir.size(), 1) == 0) found = true;
  }
  return found;
}

}  // namespace

const ArchiveKind* archive_kind(const char* path) {
  if (path == nullptr || path[0] == 0) return nullptr;
  const char* p = path + 1;
  while (*p && *p != '.') p += pairs(p) ? 2 : 1;
  if (*p == 0) return nullptr;
  for (const ArchiveKind& k : archive_kinds)
    if (equal_nocase(p, k.ext)) return &k;
  return nullptr;
}

size_t member_slash(const char* spec) { return member_slash_after(spec, 0); }

namespace {
size_t member_slash_after(const char* spec, size_t known_dir) {
  if (spec == nullptr) return std::string::npos;
  for (size_t i = known_dir; spec[i]; i += pairs(spec + i) ? 2 : 1) {
    if (spec[i] != '/') continue;
    if (i == 0) continue;  // the root
    std::string prefix(spec, i);
    if (!host::is_directory(prefix.c_str())) return i;
  }
  return std::string::npos;
}
}  // namespace

int grepfile(const char* spec, int nested) { return expand(spec, 0, nested); }

namespace {
int expand(const char* spec, size_t known_dir, int nested) {
  // Callers skip empty list lines; an empty one here is a caller's fault.
  if (spec == nullptr || spec[0] == '\0') TRAP_FATAL(err_cant_happen, "grepfile");
  if (settings.fExclude && is_excluded(spec)) return 0;
  pass_matches = 0;
  bool found = false;
  size_t slash = member_slash_after(spec, known_dir);
  TRAP_REGION(
      [&] {
        if (slash != std::string::npos) {
          // TODO(archive): an archive with a member pattern is searched member by member.
        } else {
          found = search_plain(spec);
          // TODO(archive): a specification naming an archive stops here; otherwise the
          // ^archives (nested == 0) and the archives of the directory come next.
        }
        if (!found && !settings.fSubdirs) msg_printf(err_not_found, spec);
      },
      [&](TrapId id) {
        // The per-pass limit ends this level of the specification, which then counts as found.
        if (id == err_pass_limit) {
          trap_clear();
          found = true;
        }
      });
  if (settings.fSubdirs && descend(spec, slash)) found = true;
  (void)nested;
  return found ? 0 : -1;
}
}  // namespace
