// Directory search with DOS wildcards, in byte order of the names.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "host/host.h"
#include "host/internal.h"
#include "text/ascii.h"

namespace host {
namespace {

constexpr unsigned kStar = 0x10000, kQuery = 0x10001;

// Characters of a name (pair codes, single bytes lower-cased); with wild, "*" and "?" become
// the wildcard codes.
std::vector<unsigned> units(const char* s, size_t n, bool wild) {
  std::vector<unsigned> r;
  r.reserve(n);
  for (size_t i = 0; i < n; i++) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (detail::sj_pair(s, i, n)) {
      r.push_back(c << 8 | static_cast<unsigned char>(s[++i]));
    } else if (wild && c == '*') {
      r.push_back(kStar);
    } else if (wild && c == '?') {
      r.push_back(kQuery);
    } else {
      r.push_back(ascii_lower(c));
    }
  }
  return r;
}

// "*" any run (dots included), "?" exactly one character; backtracks to the last star only.
bool glob(const std::vector<unsigned>& p, size_t plen, const std::vector<unsigned>& n) {
  size_t pi = 0, ni = 0, star = SIZE_MAX, star_ni = 0;
  while (ni < n.size()) {
    if (pi < plen && p[pi] == kStar) {
      star = pi++;
      star_ni = ni;
    } else if (pi < plen && (p[pi] == kQuery || p[pi] == n[ni])) {
      pi++, ni++;
    } else if (star != SIZE_MAX) {
      pi = star + 1;
      ni = ++star_ni;
    } else {
      return false;
    }
  }
  while (pi < plen && p[pi] == kStar) pi++;
  return pi == plen;
}

// A name that a DOS path would read as something else: a leading "X:" (a drive, dropped).
// (A backslash is part of a name: a name found is never read as a path again.)
bool unnameable(const std::string& name) {
  unsigned char c0 = name.empty() ? 0 : static_cast<unsigned char>(name[0]);
  return ascii_alpha(c0) && name.size() > 1 && name[1] == ':';
}

// A name kept as raw bytes opens through its conversion first (paths.cpp): when that spells
// another entry here, the raw one must be opened by its native path (WalkedAs).
bool shadowed(int dfd, const char* native, const std::string& name) {
  if (name != native) return false;
  std::string conv = detail::name_to_host(name);
  if (conv == name) return false;
  struct stat st;
  return fstatat(dfd, conv.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

bool wildcard_match(const char* wildcard, const char* name) {
  if (!wildcard || !name || !*wildcard) return false;
  std::vector<unsigned> p = units(wildcard, std::strlen(wildcard), true);
  std::vector<unsigned> n = units(name, std::strlen(name), false);
  if (glob(p, p.size(), n)) return true;
  // "X.*" (and "X.", as DOS reads it) also names X without any extension.
  bool dotless = std::find(n.begin(), n.end(), static_cast<unsigned>('.')) == n.end();
  if (!dotless) return false;
  size_t k = p.size();
  if (k >= 2 && p[k - 2] == '.' && p[k - 1] == kStar) return glob(p, k - 2, n);
  if (k >= 1 && p[k - 1] == '.') return glob(p, k - 1, n);
  return false;
}

namespace {
// The entries of the directory read last, kept while listings may be kept: a walk asks one
// directory for its files, its archives and its subdirectories in turn.
struct ListedName {
  std::string native;
  std::string name;  // the program's name for it (name_from_host)
  unsigned char type;
};
struct Listing {
  std::string dir;
  int fd = -1;
  std::vector<ListedName> entries;  // by name, then native name
};
Listing listing;
bool keep_listing = false;

void drop_listing() {
  if (listing.fd >= 0) ::close(listing.fd);
  listing.fd = -1;
  listing.dir.clear();
  listing.entries.clear();
}

void add_entry(const char* native, unsigned char type) {
  if (native[0] == '.') return;  // hidden, and "." and ".."
  std::string n = native;
  std::string name = detail::name_from_host(n);
  listing.entries.push_back({std::move(n), std::move(name), type});
}

bool read_listing(const std::string& dir) {
  if (keep_listing && listing.fd >= 0 && listing.dir == dir) return true;
  drop_listing();
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
#ifdef __linux__
  // Straight from the kernel, in large reads: a walk lists every directory it passes.
  thread_local std::vector<char> buf(64 * 1024);
  for (;;) {
    ssize_t n = ::getdents64(fd, buf.data(), buf.size());
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const struct dirent64*>(buf.data() + at);
      add_entry(e->d_name, e->d_type);
      at += e->d_reclen;
    }
  }
#else
  int rfd = ::dup(fd);
  DIR* d = rfd >= 0 ? fdopendir(rfd) : nullptr;
  if (!d) {
    if (rfd >= 0) ::close(rfd);
    ::close(fd);
    return false;
  }
  while (struct dirent* e = readdir(d)) add_entry(e->d_name, e->d_type);
  closedir(d);
#endif
  // Sorted once: each search of the listing then keeps this order.
  std::sort(listing.entries.begin(), listing.entries.end(),
            [](const ListedName& a, const ListedName& b) {
              int c = a.name.compare(b.name);
              return c != 0 ? c < 0 : a.native < b.native;
            });
  listing.fd = fd;
  listing.dir = dir;
  return true;
}
}  // namespace

void keep_listings(bool keep) {
  keep_listing = keep;
  if (!keep) drop_listing();
}

bool find_entries(const char* dosdir, const char* wildcard, bool directories,
                  std::vector<DirEntry>& out, bool details) {
  out.clear();
  std::string dir = (dosdir && *dosdir) ? native_path(dosdir) : std::string();
  if (!read_listing(dir)) return false;
  const int dfd = listing.fd;
  // Every name: the common wildcards need no comparison.
  const bool all = wildcard && (std::strcmp(wildcard, "*.*") == 0 || std::strcmp(wildcard, "*") == 0);
  for (const ListedName& le : listing.entries) {
    const std::string& native = le.native;
    const unsigned char type = le.type;
    std::string name = le.name;
    if (unnameable(name)) continue;
    // A raw UTF-8 name (one that does not convert both ways) is matched in its CP932 reading.
    if (!all && !wildcard_match(wildcard, name.c_str())) {
      const std::string form = detail::name_match_form(native, name);
      if (form.empty() || !wildcard_match(wildcard, form.c_str())) continue;
    }
    // (A directory's path is resolved again for every file under it: a raw twin of a
    // directory stays out.)
    std::string twin;
    if (shadowed(dfd, native.c_str(), name)) {
      if (directories) continue;
      twin = dir.empty() ? native : dir.back() == '/' ? dir + native : dir + "/" + native;
    }
    // The entry's type, where the file system gives it, spares a status call for the entries
    // this search never takes (it describes the entry itself, not a link's target).
    if (directories ? (type != DT_UNKNOWN && type != DT_DIR)
                    : (type == DT_DIR || type == DT_FIFO || type == DT_SOCK || type == DT_CHR ||
                       type == DT_BLK))
      continue;
    if (!directories && !details && type == DT_REG) {
      DirEntry de;
      de.name = std::move(name);
      de.native = std::move(twin);
      out.push_back(std::move(de));
      continue;
    }
    struct stat st;
    // Files through symbolic links; directories only as themselves, so a walk cannot loop.
    if (fstatat(dfd, native.c_str(), &st, directories ? AT_SYMLINK_NOFOLLOW : 0) != 0) continue;
    if (directories ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) continue;
    DirEntry de;
    de.name = std::move(name);
    de.native = std::move(twin);
    de.size = static_cast<long long>(st.st_size);
    de.stamp = unix_to_dos(st.st_mtime);
    de.directory = S_ISDIR(st.st_mode);
    out.push_back(std::move(de));
  }
  if (!keep_listing) drop_listing();
  // Twins share a name: the converted one (no native set) first. The listing's order holds
  // everywhere else.
  const auto by_name = [](const DirEntry& a, const DirEntry& b) {
    int c = a.name.compare(b.name);
    return c != 0 ? c < 0 : a.native < b.native;
  };
  if (!std::is_sorted(out.begin(), out.end(), by_name)) std::sort(out.begin(), out.end(), by_name);
  return true;
}

}  // namespace host
