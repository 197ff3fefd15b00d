// Aligned blocks from the pool's high end for the pattern engine's run-long data.
#pragma once

#include <cstdint>

#include "support/pool.h"

inline void* pool_aligned(unsigned size, unsigned align = alignof(void*)) {
  auto p = reinterpret_cast<uintptr_t>(pool_alloc_high(size + align - 1));
  return reinterpret_cast<void*>((p + align - 1) & ~static_cast<uintptr_t>(align - 1));
}

inline uint16_t* pool_words(unsigned n) {
  return static_cast<uint16_t*>(pool_aligned(n * 2, 2));
}
