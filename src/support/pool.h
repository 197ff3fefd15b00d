// The memory pool: one arena for run-long data (high end, growing down) and for the compile
// scratch and then the line buffer (low end, growing up). Nothing is freed piecemeal; a failed
// request raises err_no_memory, so callers never test for null.
#pragma once

#include <cstddef>
#include <cstdint>

// The run's one arena (set up once, at start-up) and how much of each end is taken.
extern unsigned char* pool_base;
extern unsigned char* pool_low;
extern uint16_t pool_avail;
extern uint16_t pool_low_total;
extern uint16_t pool_high_total;

// Sets the arena up once, keeping `reserve` bytes of the heap outside it; yields its size, or 0
// on a second call.
unsigned pool_init(unsigned reserve);
void* pool_alloc_high(unsigned size);
void* pool_alloc_low(unsigned size);
char* pool_strdup(const char* s);
void pool_release_low();
unsigned pool_free_space();

// Test hook: forget the arena so pool_init can run again.
void pool_reset_for_test();
