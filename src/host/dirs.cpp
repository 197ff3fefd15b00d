// Directory search with DOS wildcards, in byte order of the names.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>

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
int listing_fd();

bool shadowed(const char* native, const std::string& name) {
  // An ASCII name converts to itself.
  if (!detail::has_non_ascii(name) || name != native) return false;
  std::string conv = detail::name_to_host(name);
  if (conv == name) return false;
  struct stat st;
  return fstatat(listing_fd(), conv.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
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
struct ListedName {
  std::string native;
  std::string name;  // the program's name for it (name_from_host)
  unsigned char type;
};

// The entries of the directory read last, kept while listings may be kept: a walk asks one
// directory for its files, its archives and its subdirectories in turn.
struct Listing {
  std::string dir;     // native
  std::string dosdir;  // as the walk named it
  bool valid = false;
  int fd = -1;         // opened when a status call needs it
  std::vector<ListedName> entries;  // by name, then native name
};
// One walk at a time per process: the last listing read is that walk's.
Listing listing;
bool keep_listing = false;

void drop_listing() {
  if (listing.fd >= 0) ::close(listing.fd);
  listing.fd = -1;
  listing.valid = false;
  listing.dir.clear();
  listing.dosdir.clear();
  listing.entries.clear();
}

int listing_fd() {
  if (listing.fd < 0)
    listing.fd = ::open(listing.dir.empty() ? "." : listing.dir.c_str(),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return listing.fd;
}

void add_entry(std::vector<ListedName>& out, const char* native, unsigned char type) {
  if (native[0] == '.') return;  // hidden, and "." and ".."
  std::string n = native;
  std::string name = detail::name_from_host(n);
  out.push_back({std::move(n), std::move(name), type});
}

// The entries of a native directory, sorted once: each search of the listing keeps this order.
// fd: the open directory is kept there, else closed.
bool list_dir(const std::string& dir, std::vector<ListedName>& out, int* fd_out) {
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
      add_entry(out, e->d_name, e->d_type);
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
  while (struct dirent* e = readdir(d)) add_entry(out, e->d_name, e->d_type);
  closedir(d);
#endif
  std::sort(out.begin(), out.end(), [](const ListedName& a, const ListedName& b) {
    int c = a.name.compare(b.name);
    return c != 0 ? c < 0 : a.native < b.native;
  });
  if (fd_out)
    *fd_out = fd;
  else
    ::close(fd);
  return true;
}

bool read_listing(const std::string& dir) {
  if (keep_listing && listing.valid && listing.dir == dir) return true;
  drop_listing();
  if (!list_dir(dir, listing.entries, &listing.fd)) return false;
  listing.dir = dir;
  listing.valid = true;
  return true;
}

// --- Listings read ahead by the workers ------------------------------------------------------
// A walk that hands its files to workers would otherwise read every directory itself, one
// after the other, while the workers wait for the files it lists.
struct Ahead {
  bool answered = false, ok = false;
  std::string dir;  // native
  std::vector<ListedName> entries;
};
// The parent's one pool of workers reads ahead for its one walk.
std::map<std::string, Ahead> ahead;  // by the directory as the walk names it
bool read_ahead = false;
constexpr size_t kAheadMost = 256;  // directories read ahead and not taken yet, at most
constexpr size_t kAheadBytes = 64 * 1024;  // the most one directory read ahead brings

void put_str(std::string& s, const std::string& v) {
  const auto n = static_cast<uint32_t>(v.size());
  s.append(reinterpret_cast<const char*>(&n), 4);
  s += v;
}

// Reads what put_str wrote at p; false past end.
bool get_str(const char*& p, const char* end, std::string& v) {
  uint32_t n;
  if (end - p < 4) return false;
  std::memcpy(&n, p, 4);
  p += 4;
  if (static_cast<size_t>(end - p) < n) return false;
  v.assign(p, n);
  p += n;
  return true;
}

// Takes the listing read ahead for dosdir. False when there is none yet: the directory is
// read here.
bool take_ahead(const std::string& dosdir) {
  auto it = ahead.find(dosdir);
  if (it == ahead.end()) return false;
  if (!it->second.answered) {
    // Not waited for: the workers would wait for the walk meanwhile. What has come is taken
    // (the workers may end on the way, and what they read with them).
    workers_take_asides();
    it = ahead.find(dosdir);
    if (it == ahead.end()) return false;
    if (!it->second.answered) {
      ahead.erase(it);
      return false;
    }
  }
  Ahead a = std::move(it->second);
  ahead.erase(it);
  if (!a.ok) return false;
  drop_listing();
  listing.dir = std::move(a.dir);
  listing.entries = std::move(a.entries);
  listing.valid = true;
  return true;
}
}  // namespace

namespace detail {
// A job aside names directories, each after a NUL; the answer gives for each whether it was
// read, the name, its native path and its entries.
std::string serve_aside(const std::string& job) {
  std::string answer;
  size_t at = 0;
  while (at < job.size()) {
    size_t nul = job.find('\0', at);
    if (nul == std::string::npos) nul = job.size();
    const std::string dosdir = job.substr(at, nul - at);
    at = nul + 1;
    const std::string dir = dosdir.empty() ? std::string() : native_path(dosdir.c_str());
    std::vector<ListedName> entries;
    const size_t start = answer.size();
    const bool ok = list_dir(dir, entries, nullptr);
    answer += ok ? '1' : '0';
    put_str(answer, dosdir);
    put_str(answer, dir);
    const auto count = static_cast<uint32_t>(entries.size());
    answer.append(reinterpret_cast<const char*>(&count), 4);
    for (const ListedName& e : entries) {
      answer += static_cast<char>(e.type);
      put_str(answer, e.native);
      put_str(answer, e.name);
    }
    // A large directory is the walk's to read when it gets there: listings read ahead and
    // not taken yet stay small however large the directories are.
    if (answer.size() - start > kAheadBytes) {
      answer.resize(start);
      answer += '0';
      put_str(answer, dosdir);
      put_str(answer, dir);
      answer.append(4, '\0');
    }
  }
  return answer;
}

void aside_answered(const char* p, size_t n) {
  const char* end = p + n;
  while (end - p >= 1) {
    const bool ok = *p++ == '1';
    std::string dosdir, dir;
    uint32_t count;
    if (!get_str(p, end, dosdir) || !get_str(p, end, dir) || end - p < 4) return;
    std::memcpy(&count, p, 4);
    p += 4;
    std::vector<ListedName> entries;
    for (uint32_t i = 0; i < count; i++) {
      if (end - p < 1) return;
      ListedName e{{}, {}, static_cast<unsigned char>(*p++)};
      if (!get_str(p, end, e.native) || !get_str(p, end, e.name)) return;
      entries.push_back(std::move(e));
    }
    auto it = ahead.find(dosdir);
    if (it == ahead.end() || it->second.answered) continue;
    it->second.answered = true;
    it->second.ok = ok;
    it->second.dir = std::move(dir);
    it->second.entries = std::move(entries);
  }
}

void aside_reset() { ahead.clear(); }
}  // namespace detail

void keep_listings(bool keep, bool ahead_too) {
  keep_listing = keep;
  read_ahead = keep && ahead_too;
  if (!keep) drop_listing();
  if (!read_ahead) ahead.clear();
}

void list_ahead(const std::vector<std::string>& dosdirs) {
  // Workers that have more than they can do are not given the walk's work too.
  if (!read_ahead || !workers_running() || workers_behind()) return;
  std::string job;
  std::vector<std::string> asked;
  for (const std::string& d : dosdirs) {
    if (ahead.size() >= kAheadMost) break;
    if (d.find('\0') != std::string::npos || !ahead.emplace(d, Ahead{}).second) continue;
    job += d;
    job += '\0';
    asked.push_back(d);
  }
  if (asked.empty()) return;
  if (!workers_submit_aside(job))
    for (const std::string& d : asked) ahead.erase(d);
}

void forget_ahead(const std::string& dosdir) {
  auto it = ahead.find(dosdir);
  if (it != ahead.end() && it->second.answered) ahead.erase(it);
}

bool find_entries(const char* dosdir, const char* wildcard, bool directories,
                  std::vector<DirEntry>& out, bool details) {
  out.clear();
  const std::string dos = dosdir ? dosdir : "";
  if (!(keep_listing && listing.valid && listing.dosdir == dos) && !take_ahead(dos)) {
    if (!read_listing(dos.empty() ? std::string() : native_path(dosdir))) return false;
  }
  listing.dosdir = dos;
  const std::string dir = listing.dir;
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
    if (shadowed(native.c_str(), name)) {
      if (directories) continue;
      twin = dir.empty() ? native : dir.back() == '/' ? dir + native : dir + "/" + native;
    }
    // The entry's type, where the file system gives it, spares a status call for the entries
    // this search never takes, and for those it takes by name alone (it describes the entry
    // itself, not a link's target).
    if (directories ? (type != DT_UNKNOWN && type != DT_DIR)
                    : (type == DT_DIR || type == DT_FIFO || type == DT_SOCK || type == DT_CHR ||
                       type == DT_BLK))
      continue;
    if (!details && type == (directories ? DT_DIR : DT_REG)) {
      DirEntry de;
      de.name = std::move(name);
      de.native = std::move(twin);
      de.directory = directories;
      out.push_back(std::move(de));
      continue;
    }
    struct stat st;
    // Files through symbolic links; directories only as themselves, so a walk cannot loop.
    if (fstatat(listing_fd(), native.c_str(), &st, directories ? AT_SYMLINK_NOFOLLOW : 0) != 0) continue;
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
