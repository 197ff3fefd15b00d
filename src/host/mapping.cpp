#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "host/host.h"
#include "host/internal.h"

namespace host {
namespace {
// The input mapped now (one at a time: the reader closes it before the next), where the
// SIGBUS handler, which has no other way to it, finds it.
char* map_base = nullptr;
size_t map_len = 0;  // whole pages
volatile sig_atomic_t map_cut = 0;
bool handler_set = false;

size_t page_size() {
  static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

// A file cut short while it is mapped faults where its pages are gone. Those pages become
// zeros, so that the read in progress finishes, and the reader reports the cut at its next step.
void on_bus_error(int, siginfo_t* info, void*) {
  auto* at = static_cast<char*>(info->si_addr);
  if (map_base != nullptr && at >= map_base && at < map_base + map_len) {
    auto page = reinterpret_cast<uintptr_t>(at) & ~(page_size() - 1);
    char* from = reinterpret_cast<char*>(page);
    if (mmap(from, static_cast<size_t>(map_base + map_len - from), PROT_READ,
             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
      map_cut = 1;
      return;
    }
  }
  // Not ours: the fault comes again and ends the program as it would have.
  signal(SIGBUS, SIG_DFL);
}

// Mapping a file's pages into the process costs as much as reading them. A second thread maps
// the pages ahead of the reader (it touches no byte of them), so that the reader only reads.
class PageAhead {
 public:
  void start(char* base, size_t len) {
    std::lock_guard<std::mutex> hold(m_);
    if (!thread_started_) {
      if (std::thread::hardware_concurrency() < 2) return;
      // Signals stay with the main thread, which holds them back where it must not be
      // interrupted: the thread starts with all of them blocked.
      sigset_t all, old;
      sigfillset(&all);
      pthread_sigmask(SIG_SETMASK, &all, &old);
      std::thread([this] { work(); }).detach();
      pthread_sigmask(SIG_SETMASK, &old, nullptr);
      thread_started_ = true;
    }
    base_ = base;
    len_ = len;
    want_ = done_ = 0;
    gen_++;
  }
  // The reader is at `at` and reads on to `upto`: pages behind it are of no more use.
  void ask(size_t at, size_t upto) {
    std::lock_guard<std::mutex> hold(m_);
    if (base_ == nullptr) return;
    if (at > done_) done_ = at;
    if (upto <= want_) return;
    want_ = upto < len_ ? upto : len_;
    cv_.notify_all();
  }
  // Before the mapping goes: no populate may still be running on it.
  void stop() {
    std::unique_lock<std::mutex> hold(m_);
    base_ = nullptr;
    gen_++;
    cv_.wait(hold, [this] { return !busy_; });
  }

 private:
  void work() {
    std::unique_lock<std::mutex> hold(m_);
    for (;;) {
      cv_.wait(hold, [this] { return !off_ && base_ != nullptr && want_ > done_; });
      // A step at a time, so that a thread that falls behind the reader skips what it passed.
      const size_t at = done_ & ~(page_size() - 1);
      char* from = base_ + at;
      const size_t n = want_ - at < kStep ? want_ - at : kStep;
      const uint64_t gen = gen_;
      busy_ = true;
      hold.unlock();
      const bool ok = madvise(from, n, kPopulateRead) == 0;
      hold.lock();
      busy_ = false;
      // A kernel without the call says so once; pages past a cut are simply not mapped.
      if (!ok && errno == EINVAL) off_ = true;
      if (gen == gen_ && done_ < at + n) done_ = at + n;
      cv_.notify_all();
    }
  }
  static constexpr int kPopulateRead = 22;  // MADV_POPULATE_READ, Linux 5.14 on
  static constexpr size_t kStep = 256 * 1024;
  std::mutex m_;
  std::condition_variable cv_;
  char* base_ = nullptr;
  size_t len_ = 0, want_ = 0, done_ = 0;
  uint64_t gen_ = 0;
  bool busy_ = false, off_ = false, thread_started_ = false;
};
constexpr size_t kAheadSlack = 256 * 1024;

// Never destroyed: its thread may still wait on it while the program exits.
PageAhead* ahead = new PageAhead;
}  // namespace

// The thread is the parent's; a worker starts its own when it maps a file.
void detail::mapping_after_fork() { ahead = new PageAhead; }

const char* map_file(int fd, uint64_t size) {
  unmap_file();
  if (size == 0 || size > SIZE_MAX - page_size()) return nullptr;
  if (!handler_set) {
    struct sigaction sa = {};
    sa.sa_sigaction = on_bus_error;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGBUS, &sa, nullptr) != 0) return nullptr;
    handler_set = true;
  }
  const size_t len = (static_cast<size_t>(size) + page_size() - 1) & ~(page_size() - 1);
  void* p = mmap(nullptr, len, PROT_READ, MAP_PRIVATE, fd, 0);
  if (p == MAP_FAILED) return nullptr;
  map_cut = 0;
  map_len = len;
  map_base = static_cast<char*>(p);
  ahead->start(map_base, map_len);
  return map_base;
}

void unmap_file() {
  if (map_base == nullptr) return;
  ahead->stop();
  char* base = map_base;
  map_base = nullptr;
  munmap(base, map_len);
  map_len = 0;
}

void map_ahead(const char* at, const char* upto) {
  if (map_base != nullptr && at >= map_base && upto > at)
    ahead->ask(static_cast<size_t>(at - map_base), static_cast<size_t>(upto - map_base));
}

void release_pages(const char* from, const char* to) {
  if (map_base == nullptr || from < map_base || to > map_base + map_len) return;
  // The thread that maps pages ahead may have been a step behind the reader.
  from = from - map_base > static_cast<ptrdiff_t>(kAheadSlack) ? from - kAheadSlack : map_base;
  const auto mask = ~(page_size() - 1);
  auto a = (reinterpret_cast<uintptr_t>(from) + page_size() - 1) & mask;
  auto b = reinterpret_cast<uintptr_t>(to) & mask;
  if (b > a) madvise(reinterpret_cast<void*>(a), b - a, MADV_DONTNEED);
}

bool mapping_cut_short() { return map_cut != 0; }

long long mapped_file_size(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}
}  // namespace host
