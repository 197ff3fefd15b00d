/*
 * Keeps a doubly linked list of malloc'd nodes, each with its bytes stored inline. Pushes copy the
 * data and append at the newest end; pops copy it out, then unlink and free the node they are
 * given, which may stand anywhere, for example one from sq_find. max_size is the longest string or
 * the exact record size.
 */
#include "support/strqueue.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {
SqNode* new_node(size_t item_size) {
  return static_cast<SqNode*>(std::malloc(offsetof(SqNode, item) + item_size));
}

void append(StrQueue* q, SqNode* n) {
  n->newer = nullptr;
  n->older = q->last;
  if (q->count == 0)
    q->first = n;
  else
    q->last->newer = n;
  q->last = n;
  q->count++;
}

void unlink(StrQueue* q, SqNode* n) {
  if (q->count == 0) return;
  if (--q->count == 0) {
    q->first = q->last = nullptr;
    return;
  }
  if (n->newer) n->newer->older = n->older;
  if (n->older) n->older->newer = n->newer;
  if (n == q->first)
    q->first = n->newer;
  else if (n == q->last)
    q->last = n->older;
}
}  // namespace

// A given q is started empty without freeing anything, so one that still holds nodes needs
// sq_clear first.
StrQueue* sq_init(unsigned max_size, StrQueue* q) {
  if (max_size == 0) return nullptr;
  if (q == nullptr) {
    q = static_cast<StrQueue*>(std::malloc(sizeof(StrQueue)));
    if (q == nullptr) return nullptr;
  }
  q->last = q->first = nullptr;
  q->max_size = static_cast<uint16_t>(max_size);
  q->count = 0;
  return q;
}

int sq_push_string(const char* s, StrQueue* q) {
  if (s == nullptr || q == nullptr) return -1;
  size_t len = std::strlen(s);
  // The limit leaves out the terminator: with max_size 10, ten characters pass and take 11 bytes.
  if (len > q->max_size) return -1;
  SqNode* n = new_node(len + 1);
  if (n == nullptr) return -1;
  std::memcpy(n->item, s, len + 1);
  append(q, n);
  return 0;
}

int sq_push_record(const void* rec, StrQueue* q) {
  if (rec == nullptr || q == nullptr) return -1;
  SqNode* n = new_node(q->max_size);
  if (n == nullptr) return -1;
  std::memcpy(n->item, rec, q->max_size);
  append(q, n);
  return 0;
}

// dest needs room for max_size + 1 bytes, and node must belong to q, which is not checked.
int sq_pop_string(char* dest, StrQueue* q, SqNode* node) {
  if (dest == nullptr || q == nullptr || node == nullptr) return -1;
  std::strcpy(dest, node->item);
  unlink(q, node);
  std::free(node);
  return 0;
}

int sq_pop_record(void* dest, StrQueue* q, SqNode* node) {
  if (dest == nullptr || q == nullptr || node == nullptr) return -1;
  // Copies max_size bytes whatever was pushed, so only nodes from sq_push_record fit here.
  std::memcpy(dest, node->item, q->max_size);
  unlink(q, node);
  std::free(node);
  return 0;
}

SqNode* sq_find(const void* key, StrQueue* q, SqCompare cmp) {
  if (q == nullptr || cmp == nullptr) return nullptr;
  // Runs from newest to oldest, so among equal items the latest pushed is found.
  for (SqNode* n = q->last; n != nullptr; n = n->older)
    if (cmp(n->item, key) == 0) return n;
  return nullptr;
}

void sq_clear(StrQueue* q) {
  if (q == nullptr) return;
  SqNode* n = q->last;
  while (n != nullptr) {
    SqNode* older = n->older;
    std::free(n);
    n = older;
  }
  q->last = q->first = nullptr;
  q->count = 0;
}

// Frees the header too, so it suits only queues that sq_init allocated; for a caller's own
// StrQueue use sq_clear.
void sq_free(StrQueue* q) {
  if (q == nullptr) return;
  sq_clear(q);
  std::free(q);
}
