#include "run/filespec.h"

#include <algorithm>
#include <string>
#include <vector>

#include "host/host.h"
#include "input/input.h"
#include "run/arcsearch.h"
#include "run/fname.h"
#include "run/parallel.h"
#include "run/search.h"
#include "support/console.h"
#include "support/settings.h"
#include "support/trap.h"
#include "text/ascii.h"
#include "text/mbchar.h"

const ArchiveKind archive_kinds[2] = {{".LZH"}, {".JAR"}};

namespace {
// As member_slash, with the first known_dir bytes known to be an existing directory and its
// separator: each level of a deep walk then tests only the part it added.
size_t member_slash_after(const char* spec, size_t known_dir);
int expand(Search& s, const char* spec, size_t known_dir, int nested);

bool equal_nocase(const char* a, const char* b) {
  for (;; a++, b++) {
    unsigned x = ascii_lower(static_cast<unsigned char>(*a));
    unsigned y = ascii_lower(static_cast<unsigned char>(*b));
    if (x != y) return false;
    if (x == 0) return true;
  }
}

// `walked`, handed down the expansion of one file specification: its leading bytes that a walk
// composed, directories it found, each followed by a "/". What the walk read from a directory
// is a name, not a path.

// A directory part as composed paths write it: every separator a "/", past what the walk
// composed (a backslash in a found name is part of that name).
std::string slashed(const std::string& dir, size_t walked) {
  std::string r = dir;
  for (size_t i = walked; i < r.size(); i += mb_pairs(r.c_str() + i) ? 2 : 1)
    if (r[i] == '\\') r[i] = '/';
  return r;
}

// A file a wildcard search found: its path, and its native path where the path alone would
// open its twin.
struct Found {
  std::string path, native;
};

// A wildcard search in the directory of `parts`; the plain files it finds.
std::vector<Found> matching_files(const host::PathParts& parts, size_t walked) {
  std::vector<host::DirEntry> entries;
  std::vector<Found> found;
  std::string wildcard = parts.name + parts.ext;
  if (!host::find_entries(parts.dir.c_str(), wildcard.c_str(), false, entries)) return found;
  std::string dir = slashed(parts.dir, walked);
  for (host::DirEntry& e : entries) found.push_back({host::merge_path(dir, e.name, ""), std::move(e.native)});
  return found;
}

// Searches a file that a walk found.
int search_found(Search& s, const Found& f) {
  host::WalkedAs as(f.path, f.native);
  Input& in = s.input;
  in.walk_name = true;
  int r = search_file(s, f.path.c_str());
  in.walk_name = false;
  return r;
}

// The wildcard's files handed to the workers; each is reported there, found or not. An
// archive whose members are extracted (the questions, the files made) is searched here, in
// its turn.
bool search_plain_in_workers(Search& s, const host::PathParts& parts, size_t walked) {
  std::vector<Found> files = matching_files(parts, walked);
  for (const Found& f : files) {
    if (!settings.fExtract || !names_archive(f.path.c_str())) {
      if (!submit_walk_file(f.path, f.native)) break;
      continue;
    }
    end_walked_pass(s);
    host::workers_drain();
    if (search_found(s, f) != 0) msg_printf(err_open, host::terminal_safe(f.path, host::kErr).c_str());
  }
  end_walked_pass(s);
  return !files.empty();
}

// The plain files of a specification. Yields true when something counted as searched.
bool search_plain(Search& s, const char* spec, size_t walked) {
  host::PathParts parts = host::split_path(spec);
  if (!parts.wildcards) {
    if (search_file(s, spec) == 0) return true;
    // A file that is there but cannot be read is named as such: the user has it to fix.
    if (!host::exists(spec) || host::is_directory(spec)) return false;
    msg_printf(err_open, host::terminal_safe(spec, host::kErr).c_str());
    return true;
  }
  if (parallel_walk(s)) return search_plain_in_workers(s, parts, walked);
  bool found = false;
  for (const Found& f : matching_files(parts, walked)) {
    // A file listed a moment ago may be gone or unreadable by now: it is reported and the
    // walk goes on, as an ordinary condition of a shared file system.
    if (search_found(s, f) != 0) msg_printf(err_open, host::terminal_safe(f.path, host::kErr).c_str());
    // Reported as it is, the file is not missing as well.
    found = true;
  }
  return found;
}

// greparc on every archive a path names: with wildcards (decided on the text as typed) each
// plain file that matches it, else the path itself. True when a member was searched.
bool grep_archives(Search& s, const std::string& path, bool wildcards, const char* member,
                   size_t walked) {
  if (!wildcards) return greparc(s, member, path.c_str()) == 0;
  bool found = false;
  for (const Found& f : matching_files(host::split_path(path.c_str()), walked)) {
    host::WalkedAs as(f.path, f.native);
    if (greparc(s, member, f.path.c_str()) == 0) found = true;
  }
  return found;
}

// ARC/PATTERN: the members of ARC, or of ARC.LZH or ARC.JAR when ARC has no extension.
bool search_member_spec(Search& s, const char* spec, size_t slash, size_t walked) {
  std::string arc(spec, slash);
  std::string member = spec + slash + 1;
  if (member.empty()) member = "*.*";
  if (member.size() > 12) TRAP(err_too_long, "ﾌｧｲﾙ名");
  host::PathParts parts = host::split_path(arc.c_str());
  if (grep_archives(s, arc, parts.wildcards, member.c_str(), walked)) return true;
  if (parts.has_ext) return false;
  for (const ArchiveKind& k : archive_kinds)
    if (grep_archives(s, arc + k.ext, parts.wildcards, member.c_str(), walked)) return true;
  return false;
}

// The ^archives, newest first, searched for the file specification's name. Their paths are the
// user's, none of it composed by a walk.
bool search_listed_archives(Search& s, const char* spec) {
  host::PathParts sp = host::split_path(spec);
  std::string member = sp.name + sp.ext;
  bool found = false;
  for (SqNode* n = archive_list.last; n != nullptr; n = n->older) {
    host::PathParts ap = host::split_path(n->str());
    if (ap.has_ext) {
      if (grep_archives(s, n->str(), ap.wildcards, member.c_str(), 0)) found = true;
      continue;
    }
    for (const ArchiveKind& k : archive_kinds)
      if (grep_archives(s, std::string(n->str()) + k.ext, ap.wildcards, member.c_str(), 0))
        found = true;
  }
  return found;
}

// Whether a ^ entry names the archive (an entry without extension names it with either).
bool listed(const std::string& path) {
  for (SqNode* n = archive_list.first; n != nullptr; n = n->newer) {
    if (path_cmp(n->str(), path.c_str()) == 0) return true;
    if (host::split_path(n->str()).has_ext) continue;
    for (const ArchiveKind& k : archive_kinds)
      if (path_cmp((std::string(n->str()) + k.ext).c_str(), path.c_str()) == 0) return true;
  }
  return false;
}

// Every .LZH, then every .JAR archive of the file specification's directory not already searched
// through the ^ list, searched for the same name.
bool search_dir_archives(Search& s, const char* spec, size_t walked) {
  host::PathParts parts = host::split_path(spec);
  std::string dir = slashed(parts.dir, walked);
  bool found = false;
  for (const ArchiveKind& k : archive_kinds) {
    std::vector<host::DirEntry> entries;
    std::string wildcard = std::string("*") + k.ext;
    if (!host::find_entries(parts.dir.c_str(), wildcard.c_str(), false, entries)) continue;
    for (const host::DirEntry& e : entries) {
      std::string path = host::merge_path(dir, e.name, "");
      if (listed(path)) continue;
      host::WalkedAs as(path, e.native);
      if (greparc(s, spec, path.c_str()) == 0) found = true;
    }
  }
  return found;
}

// With -a: every subdirectory of the file specification's directory, in directory order, depth
// first, each searched for the same name (and member pattern).
bool descend(Search& s, const std::string& spec, size_t slash, size_t walked) {
  std::string file_part = slash == std::string::npos ? spec : spec.substr(0, slash);
  std::string member = slash == std::string::npos ? "" : spec.substr(slash);  // with its "/"
  host::PathParts parts = host::split_path(file_part.c_str());
  std::string listing = parts.dir + "*.*";
  std::vector<host::DirEntry> subdirs;
  if (!host::find_entries(parts.dir.c_str(), "*.*", true, subdirs))
    TRAP_FATAL(err_not_found, listing.c_str());
  bool found = false;
  std::string dir = slashed(parts.dir, walked);
  std::vector<std::string> names;  // each subdirectory as the walk names it, "" when left out
  names.reserve(subdirs.size());
  for (const host::DirEntry& d : subdirs) {
    std::string subdir = host::merge_path(dir, d.name, "") + "/";
    // A name that does not read back as one directory (bytes that are not Shift-JIS next to the
    // separator) would send the walk somewhere else, possibly round in a circle: it is left out.
    if (host::split_path((subdir + "x").c_str()).dir != subdir) subdir.clear();
    names.push_back(std::move(subdir));
  }
  // The workers read the next directories while this process lists the files of one.
  constexpr size_t kGroup = 8, kAhead = 48;
  size_t asked = 1;
  for (size_t i = 0; i < names.size(); i++) {
    if (asked < names.size() && asked <= i + kAhead) {
      const size_t to = std::min(names.size(), asked + kGroup);
      std::vector<std::string> group;
      for (size_t k = asked; k < to; k++)
        if (!names[k].empty()) group.push_back(names[k]);
      host::list_ahead(group);
      asked = to;
    }
    const std::string& subdir = names[i];
    if (subdir.empty()) {
      std::string shown = host::merge_path(dir, subdirs[i].name, "") + "/";
      msg_printf(err_not_found, host::terminal_safe(shown, host::kErr).c_str());
      continue;
    }
    std::string sub = subdir + parts.name + parts.ext + member;
    if (expand(s, sub.c_str(), subdir.size(), 1) == 0) found = true;
    host::forget_ahead(subdir);
  }
  return found;
}

}  // namespace

const ArchiveKind* archive_kind(const char* path) {
  if (path == nullptr || path[0] == 0) return nullptr;
  const char* p = path + 1;
  while (*p && *p != '.') p += mb_pairs(p) ? 2 : 1;
  if (*p == 0) return nullptr;
  for (const ArchiveKind& k : archive_kinds)
    if (equal_nocase(p, k.ext)) return &k;
  return nullptr;
}

size_t member_slash(const char* spec) { return member_slash_after(spec, 0); }

namespace {
size_t member_slash_after(const char* spec, size_t known_dir) {
  if (spec == nullptr) return std::string::npos;
  for (size_t i = known_dir; spec[i]; i += mb_pairs(spec + i) ? 2 : 1) {
    if (spec[i] != '/') continue;
    if (i == 0) continue;  // the root
    std::string prefix(spec, i);
    if (!host::is_directory(prefix.c_str())) return i;
  }
  return std::string::npos;
}
}  // namespace

int grepfile(Search& s, const char* spec, int nested) {
  // A directory named by itself (docs, docs/, .) stands for every file in it: with -a, the tree.
  if (nested == 0 && spec != nullptr && spec[0] != '\0' && host::is_directory(spec)) {
    std::string all = spec;
    host::PathParts parts = host::split_path(spec);
    if (!parts.name.empty() || !parts.ext.empty()) all += '/';
    all += "*.*";
    return expand(s, all.c_str(), 0, nested);
  }
  return expand(s, spec, 0, nested);
}

namespace {
int expand(Search& s, const char* spec, size_t known_dir, int nested) {
  // Callers skip empty list lines; an empty one here is a caller's fault.
  if (spec == nullptr || spec[0] == '\0') TRAP_FATAL(err_cant_happen, "grepfile");
  if (settings.fExclude && is_excluded(spec)) return 0;
  const size_t walked = nested > 0 ? known_dir : 0;
  s.counters.pass_matches = 0;
  bool found = false;
  size_t slash = member_slash_after(spec, known_dir);
  TRAP_REGION(
      [&] {
        if (slash != std::string::npos) {
          found = search_member_spec(s, spec, slash, walked);
          return;
        }
        found = search_plain(s, spec, walked);
        // A specification naming an archive was searched member by member.
        if (names_archive(spec)) return;
        if (nested == 0 && archive_list.count != 0 && search_listed_archives(s, spec)) found = true;
        if ((!found || settings.fArcSearch) && search_dir_archives(s, spec, walked)) found = true;
        // A list file's line is outside text as much as a found name.
        if (!found && !settings.fSubdirs)
          msg_printf(err_not_found, host::terminal_safe(spec, host::kErr).c_str());
      },
      [&](TrapId id) {
        // The per-pass limit ends this level of the file specification, which then counts as found.
        if (id == err_pass_limit) {
          trap_clear();
          found = true;
        }
      });
  if (settings.fSubdirs && descend(s, spec, slash, walked)) found = true;
  return found ? 0 : -1;
}
}  // namespace
