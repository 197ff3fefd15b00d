// Files by descriptor, time stamps, and text-mode reading.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "host/host.h"
#include "host/internal.h"

namespace host {
namespace {
// Bytes a text reader took from standard input but did not use, served before the descriptor.
std::string stdin_back;

// The status of the descriptor open_read opened last, until it is written, changed or closed:
// the per-file loop asks for it right after the open. One per thread, as each worker opens
// its own files.
thread_local int stat_fd = -1;
thread_local struct stat stat_of_fd;

constexpr char kCtrlZ = 0x1A;
constexpr size_t kTextChunk = 4096;
}  // namespace

namespace detail {
long stdin_read(void* buf, size_t n) {
  if (!stdin_back.empty()) {
    size_t k = n < stdin_back.size() ? n : stdin_back.size();
    std::memcpy(buf, stdin_back.data(), k);
    stdin_back.erase(0, k);
    return static_cast<long>(k);
  }
  for (;;) {
    ssize_t r = ::read(0, buf, n);
    if (r < 0 && errno == EINTR) continue;
    return static_cast<long>(r);
  }
}
void stdin_unread(const char* p, size_t n) { stdin_back.insert(0, p, n); }
}  // namespace detail

int open_read(const char* dospath, bool found) {
  // Non-blocking only while opening, so that a FIFO without a writer cannot hang the run.
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  // The name as spelled first; the case-insensitive look-up only when that does not exist.
  std::string p = found ? detail::found_native(dospath) : detail::direct_native(dospath);
  if (p.empty()) return -1;
  int fd = ::open(p.c_str(), flags);
  if (fd < 0 && !found && (errno == ENOENT || errno == ENOTDIR)) {
    p = native_path(dospath);
    if (p.empty()) return -1;
    fd = ::open(p.c_str(), flags);
  }
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  // Reading a regular file never blocks; anything else must.
  if (!S_ISREG(st.st_mode)) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  stat_fd = fd;
  stat_of_fd = st;
  return fd;
}

int open_stdin() { return 0; }

bool reopen_read(int fd, const char* dospath) {
  std::string p = native_path(dospath);
  int n = p.empty() ? -1 : ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (n < 0) return false;
  bool ok = dup2(n, fd) == fd;
  ::close(n);
  if (fd == stat_fd) stat_fd = -1;
  return ok;
}

namespace {
bool same_inode(const struct stat& a, int fd) {
  struct stat b;
  return fd >= 0 && fstat(fd, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
}  // namespace

int create_file(const char* dospath, bool exclusive, int keep_fd) {
  std::string p = native_path(dospath);
  if (p.empty()) return -1;
  // Emptied only once it is known to be another file than keep_fd's.
  int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (exclusive ? O_EXCL : 0);
  int fd = ::open(p.c_str(), flags, 0666);
  if (fd < 0) return -1;
  // Only a regular file is written: a FIFO or device planted at the name is refused.
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || same_inode(st, keep_fd) ||
      (!exclusive && st.st_size != 0 && ftruncate(fd, 0) != 0)) {
    ::close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  detail::note_created(fd);
  return fd;
}

int create_beside(const char* dospath, int keep_fd, int guard_slot, std::string& made) {
  std::string p = native_path(dospath);
  if (p.empty()) return -1;
  struct stat st;
  bool exists = ::lstat(p.c_str(), &st) == 0;
  // The name may hold only a regular file of its own, never a link, a FIFO or keep_fd's file.
  if (exists && (!S_ISREG(st.st_mode) || same_inode(st, keep_fd))) return -1;
  // A file we may not write stays as it is, as when it was written in place.
  if (exists && ::access(p.c_str(), W_OK) != 0) return -1;
  mode_t mask = ::umask(0);
  ::umask(mask);
  std::string dir = split_path(dospath).dir;
  for (int n = 0; n < 1000; n++) {
    // Hidden, so that no search of the directory meets it while it is written.
    made = dir + ".vorle" + std::to_string(n) + ".tmp";
    int fd = create_private(made.c_str(), guard_slot);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    if (exists) {
      if (fchown(fd, st.st_uid, st.st_gid) != 0) {
      }
      fchmod(fd, st.st_mode & 07777);
    } else {
      fchmod(fd, 0666 & ~mask);
    }
    return fd;
  }
  return -1;
}

bool same_file(int fd, const char* dospath) {
  std::string p = native_path(dospath);
  struct stat st;
  return !p.empty() && ::stat(p.c_str(), &st) == 0 && same_inode(st, fd);
}

long read(int fd, void* buf, size_t n) {
  if (fd == 0) return detail::stdin_read(buf, n);
  for (;;) {
    ssize_t r = ::read(fd, buf, n);
    if (r < 0 && errno == EINTR) continue;
    return static_cast<long>(r);
  }
}

long read_at(int fd, void* buf, size_t n, long long offset) {
  char* p = static_cast<char*>(buf);
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::pread(fd, p + done, n - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<long>(done);
}

int duplicate(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

long write(int fd, const void* buf, size_t n) {
  if (fd == stat_fd) stat_fd = -1;
  const char* p = static_cast<const char*>(buf);
  size_t done = 0;
  while (done < n) {
    size_t allowed = detail::fault_write(fd, n - done);
    if (allowed == 0) return done ? static_cast<long>(done) : -1;
    ssize_t w = ::write(fd, p + done, allowed);
    if (w < 0) {
      if (errno == EINTR) continue;
      return done ? static_cast<long>(done) : -1;
    }
    if (w == 0) break;
    done += static_cast<size_t>(w);
  }
  return static_cast<long>(done);
}

long long seek(int fd, long long off, int whence) {
  return static_cast<long long>(lseek(fd, static_cast<off_t>(off), whence));
}

void close(int fd) {
  if (fd == stat_fd) stat_fd = -1;
  detail::note_closed(fd);
  if (fd > 2) ::close(fd);
}

bool remove_file(const char* dospath) {
  std::string p = native_path(dospath);
  struct stat st;
  if (p.empty() || lstat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return ::unlink(p.c_str()) == 0;
}

bool rename_file(const char* from, const char* to) {
  std::string a = native_path(from), b = native_path(to);
  if (a.empty() || b.empty()) return false;
  struct stat st;
  if (lstat(a.c_str(), &st) != 0) return false;
  // As on DOS, a rename never replaces a file that is already there.
  if (lstat(b.c_str(), &st) == 0) {
    errno = EEXIST;
    return false;
  }
  return ::rename(a.c_str(), b.c_str()) == 0;
}

bool detail::opened_stat(int fd, struct stat& st) {
  if (fd != stat_fd || fd < 0) return false;
  st = stat_of_fd;
  return true;
}

bool file_info(int fd, FileInfo& info) {
  struct stat st;
  if (fd == stat_fd && fd >= 0) {
    st = stat_of_fd;
  } else if (fstat(fd, &st) != 0) {
    return false;
  }
  info.size = static_cast<long long>(st.st_size);
  info.stamp = unix_to_dos(st.st_mtime);
  info.regular = S_ISREG(st.st_mode);
  info.mode = static_cast<unsigned>(st.st_mode & 07777);
  return true;
}

bool set_stamp(int fd, uint32_t stamp) {
  if (fd == stat_fd) stat_fd = -1;
  struct timespec ts[2];
  ts[0].tv_sec = 0;
  ts[0].tv_nsec = UTIME_OMIT;
  ts[1].tv_sec = dos_to_unix(stamp);
  ts[1].tv_nsec = 0;
  return futimens(fd, ts) == 0;
}

bool set_size(int fd, long long size) {
  if (fd == stat_fd) stat_fd = -1;
  return ftruncate(fd, static_cast<off_t>(size)) == 0; }

bool set_mode(int fd, unsigned mode) {
  if (fd == stat_fd) stat_fd = -1;
  return fchmod(fd, static_cast<mode_t>(mode & 07777)) == 0; }

TextReader::~TextReader() {
  if (fd_ == 0 && pos_ < buf_.size()) detail::stdin_unread(buf_.data() + pos_, buf_.size() - pos_);
  if (own_) host::close(fd_);
}

bool TextReader::open(const char* dospath) {
  int fd = open_read(dospath);
  if (fd < 0) return false;
  if (own_) host::close(fd_);
  fd_ = fd;
  own_ = true;
  eof_ = false;
  buf_.clear();
  pos_ = 0;
  return true;
}

void TextReader::open_stdin() {
  if (own_) host::close(fd_);
  fd_ = 0;
  own_ = false;
  eof_ = false;
  buf_.clear();
  pos_ = 0;
}

bool TextReader::gets(std::string& line, size_t max) {
  line.clear();
  if (fd_ < 0) return false;
  // Makes at least `need` unread bytes available, unless the input ends first.
  auto fill = [this](size_t need) {
    while (buf_.size() - pos_ < need && !eof_) {
      buf_.erase(0, pos_);
      pos_ = 0;
      size_t old = buf_.size();
      buf_.resize(old + kTextChunk);
      long r = host::read(fd_, buf_.data() + old, kTextChunk);
      buf_.resize(old + (r > 0 ? static_cast<size_t>(r) : 0));
      if (r <= 0) eof_ = true;
    }
    return buf_.size() - pos_ >= need;
  };
  while (line.size() < max) {
    if (!fill(1)) break;
    char c = buf_[pos_];
    if (c == kCtrlZ) {
      // Everything from here on is past the end of the text; later reads see nothing.
      eof_ = true;
      buf_.resize(pos_);
      break;
    }
    if (c == '\r' && fill(2) && buf_[pos_ + 1] == '\n') {
      pos_++;
      continue;
    }
    line += c;
    pos_++;
    if (c == '\n') return true;
  }
  return !line.empty();
}

}  // namespace host
