/*
 * Serves requests from both ends of one malloc block. The free gap starts at pool_low and is
 * pool_avail bytes long; low requests move its start up, high ones only shorten it. pool_init must
 * come first, since until then the gap is empty.
 */
#include "support/pool.h"

#include <cstdlib>
#include <cstring>

#include "host/host.h"
#include "support/trap.h"

unsigned char* pool_base = nullptr;
unsigned char* pool_low = nullptr;
uint16_t pool_avail = 0;
uint16_t pool_low_total = 0;
uint16_t pool_high_total = 0;

unsigned pool_init(unsigned reserve) {
  if (pool_base != nullptr) return 0;
  uint32_t free_mem = host::free_heap();
  // The gap and the totals are 16-bit counters, so the arena must stay below 64 KiB.
  if (free_mem > 65535) free_mem = 65535;
  if (free_mem <= reserve) TRAP(err_no_memory);
  // Rounds down to a multiple of 16: 65535 free with 1000 reserved gives 64535, hence 64528.
  unsigned size = (free_mem - reserve) & ~15u;
  pool_base = static_cast<unsigned char*>(std::malloc(size));
  if (pool_base == nullptr) TRAP_FATAL(err_cant_happen, "pool_init");
  pool_low = pool_base;
  pool_avail = static_cast<uint16_t>(size);
  pool_low_total = 0;
  pool_high_total = 0;
  return size;
}

void* pool_alloc_high(unsigned size) {
  if (pool_avail < size) TRAP(err_no_memory);
  pool_avail = static_cast<uint16_t>(pool_avail - size);
  pool_high_total = static_cast<uint16_t>(pool_high_total + size);
  // With 100 bytes free, a request for 30 leaves 70 and yields pool_low + 70.
  return pool_low + pool_avail;
}

void* pool_alloc_low(unsigned size) {
  if (pool_avail < size) TRAP(err_no_memory);
  unsigned char* block = pool_low;
  pool_low += size;
  pool_avail = static_cast<uint16_t>(pool_avail - size);
  pool_low_total = static_cast<uint16_t>(pool_low_total + size);
  return block;
}

char* pool_strdup(const char* s) {
  if (s == nullptr) return nullptr;
  size_t n = std::strlen(s) + 1;
  char* copy = static_cast<char*>(pool_alloc_high(static_cast<unsigned>(n)));
  std::memcpy(copy, s, n);
  return copy;
}

// Gives back the low blocks all at once; their pointers are dead afterwards, while high blocks
// stay valid.
void pool_release_low() {
  pool_avail = static_cast<uint16_t>(pool_avail + pool_low_total);
  pool_low -= pool_low_total;
  pool_low_total = 0;
}

unsigned pool_free_space() { return pool_avail; }

void pool_reset_for_test() {
  std::free(pool_base);
  pool_base = pool_low = nullptr;
  pool_avail = pool_low_total = pool_high_total = 0;
}
