// The fault points of the tests: failures of the disk made reproducible. Only the test builds
// link this file; the installed program links no_faults.cpp, where no call ever fails.
#include <errno.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/internal.h"

namespace host {

bool fault_points() { return std::getenv("VORLE_FAULT") != nullptr; }

uint64_t piece_size() {
  const char* v = std::getenv("VORLE_PIECE_SIZE");
  long long n = v ? std::atoll(v) : 0;
  return n > 0 ? static_cast<uint64_t>(n) : 64ull << 20;
}

namespace {

// --- Fault points ---------------------------------------------------------------------------
// VORLE_FAULT holds comma-separated points: write=N (writes to files this process created fail
// with "no space" once N bytes went to them), free=N (every file system has N bytes free),
// apart (no two paths are on the same file system), link (hard links fail), rename (a rename
// that replaces fails), xattr (extended attributes are refused), interrupt=N (SIGINT arrives
// when N bytes went to created files).
// The sweep's points count calls: write#N, sync#N, link#N, rename#N and copy#N make the N-th
// call of that kind fail (each once), signal#N sends SIGINT before the N-th call of any kind,
// and stop (the process stops itself before each commit looks at the file, for a test to
// change the file meanwhile). kill#N sends SIGKILL before the N-th call of any kind.
constexpr int kFaultKinds = 5;
constexpr const char* kFaultNames[kFaultKinds] = {"write#", "sync#", "link#", "rename#", "copy#"};

struct Faults {
  bool read = false;  // VORLE_FAULT has been read
  long long write_limit = -1;
  long long free_bytes = -1;
  bool apart = false;
  bool no_link = false;
  bool no_rename = false;
  bool no_xattr = false;
  long long interrupt_at = -1;
  long long written = 0;  // bytes written to created files so far
  long long nth[kFaultKinds] = {0, 0, 0, 0, 0};  // the call of each kind that fails, 0: none
  long long calls[kFaultKinds] = {0, 0, 0, 0, 0};
  long long signal_at = 0;  // the call of any kind before which SIGINT arrives
  long long kill_at = 0;    // the same for SIGKILL
  long long all_calls = 0;
  bool stop = false;
};

Faults& faults() {
  static Faults f;
  static std::string seen;
  // Read again whenever the variable changes, so that one test process can try several.
  const char* v = std::getenv("VORLE_FAULT");
  // Compared without making a string: a signal handler may get here.
  if (f.read && seen == (v ? v : "")) return f;
  std::string now = v ? v : "";
  f = Faults{};
  f.read = true;
  seen = now;
  if (v == nullptr) return f;
  std::string s = now;
  size_t at = 0;
  while (at <= s.size()) {
    size_t comma = s.find(',', at);
    std::string tok = s.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    size_t eq = tok.find('=');
    std::string key = tok.substr(0, eq);
    long long n = eq == std::string::npos ? 0 : std::atoll(tok.c_str() + eq + 1);
    if (key == "write") f.write_limit = n;
    if (key == "free") f.free_bytes = n;
    if (key == "apart") f.apart = true;
    if (key == "link") f.no_link = true;
    if (key == "rename") f.no_rename = true;
    if (key == "xattr") f.no_xattr = true;
    if (key == "interrupt") f.interrupt_at = n;
    if (key == "stop") f.stop = true;
    if (tok.rfind("signal#", 0) == 0) f.signal_at = std::atoll(tok.c_str() + 7);
    if (tok.rfind("kill#", 0) == 0) f.kill_at = std::atoll(tok.c_str() + 5);
    for (int k = 0; k < kFaultKinds; k++) {
      size_t len = std::strlen(kFaultNames[k]);
      if (tok.compare(0, len, kFaultNames[k]) == 0) f.nth[k] = std::atoll(tok.c_str() + len);
    }
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return f;
}

constexpr int kMaxFd = 1024;
// Descriptors are the process's: threads that search side by side open and close them at once.
std::atomic<bool> created[kMaxFd];

}  // namespace

namespace detail {
bool fault_call(int kind) {
  Faults& f = faults();
  f.all_calls++;
  if (f.signal_at > 0 && f.all_calls == f.signal_at) raise(SIGINT);
  if (f.kill_at > 0 && f.all_calls == f.kill_at) raise(SIGKILL);
  return f.nth[kind] > 0 && ++f.calls[kind] == f.nth[kind];
}

void fault_stop() {
  if (faults().stop) raise(SIGSTOP);
}

void note_created(int fd) {
  if (fd >= 0 && fd < kMaxFd) created[fd].store(true, std::memory_order_relaxed);
}
void note_closed(int fd) {
  if (fd >= 0 && fd < kMaxFd) created[fd].store(false, std::memory_order_relaxed);
}

size_t fault_write(int fd, size_t n) {
  if (fd < 0 || fd >= kMaxFd || !created[fd].load(std::memory_order_relaxed)) return n;
  Faults& f = faults();
  if (fault_call(kFaultWrite)) {
    errno = ENOSPC;
    return 0;
  }
  size_t allowed = n;
  if (f.write_limit >= 0) {
    long long room = f.write_limit - f.written;
    if (room < 0) room = 0;
    if (static_cast<long long>(n) > room) allowed = static_cast<size_t>(room);
  }
  f.written += static_cast<long long>(allowed);
  if (f.interrupt_at >= 0 && f.written >= f.interrupt_at) {
    f.interrupt_at = -1;
    raise(SIGINT);
  }
  if (allowed < n) errno = ENOSPC;
  return allowed;
}

bool fault_apart() { return faults().apart; }
bool fault_no_link() { return faults().no_link; }
bool fault_no_rename() { return faults().no_rename; }
bool fault_no_xattr() { return faults().no_xattr; }
long long fault_free() { return faults().free_bytes; }
}  // namespace detail
}  // namespace host
