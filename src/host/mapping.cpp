#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "host/host.h"

namespace host {
namespace {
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
}  // namespace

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
  return map_base;
}

void unmap_file() {
  if (map_base == nullptr) return;
  char* base = map_base;
  map_base = nullptr;
  munmap(base, map_len);
  map_len = 0;
}

void release_pages(const char* from, const char* to) {
  const auto mask = ~(page_size() - 1);
  auto a = (reinterpret_cast<uintptr_t>(from) + page_size() - 1) & mask;
  auto b = reinterpret_cast<uintptr_t>(to) & mask;
  if (map_base != nullptr && b > a) madvise(reinterpret_cast<void*>(a), b - a, MADV_DONTNEED);
}

bool mapping_cut_short() { return map_cut != 0; }

long long mapped_file_size(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}
}  // namespace host
