// StrQueue: the one list type. A doubly linked list of copied strings or fixed-size records,
// appended at the newest end, taken out wherever the caller says (oldest for the argument
// lists, newest for the compiler's tag stack). Nodes live on the system heap.
#pragma once

#include <cstdint>

struct SqNode {
  SqNode* newer;
  SqNode* older;
  char item[1];  // the string with its terminator, or a record of max_size bytes

  const char* str() const { return item; }
};

struct StrQueue {
  SqNode* last = nullptr;
  SqNode* first = nullptr;
  uint16_t max_size = 0;
  uint16_t count = 0;
};

// Results: -1 (or null) for an absent list or argument, 0 for success.
StrQueue* sq_init(unsigned max_size, StrQueue* q = nullptr);
int sq_push_string(const char* s, StrQueue* q);
int sq_push_record(const void* rec, StrQueue* q);
int sq_pop_string(char* dest, StrQueue* q, SqNode* node);
int sq_pop_record(void* dest, StrQueue* q, SqNode* node);
using SqCompare = int (*)(const char* item, const void* key);
SqNode* sq_find(const void* key, StrQueue* q, SqCompare cmp);
void sq_clear(StrQueue* q);
void sq_free(StrQueue* q);
