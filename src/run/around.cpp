#include "run/around.h"

#include <cstring>

#include "input/reader.h"
#include "support/settings.h"
#include "support/trap.h"

namespace {
// Hands out a line the reader just yielded (its length is the reader's cur_len).
void hand(const ContextTo& put, ContextKind kind, const Reader& r, const char* line) {
  put.put(ContextLine{kind, line, r.cur_len, put.printer});
}

// Reads from line `have` on until line `want` is current; the input got shorter if it ends.
void read_up_to(Reader& r, LineNo have, LineNo want, const char* op) {
  for (; have < want; have++)
    if (r.qfgets() == nullptr) TRAP_FATAL(err_cant_happen, op);
}

void show_early_end(const ContextTo& put, ContextKind kind) { put.put(ContextLine{kind, nullptr, 0, put.printer}); }

// Pool blocks have no alignment, so the slots are copied, not dereferenced.
uint32_t slot(const TailRing& q, uint32_t k) {
  uint32_t v;
  std::memcpy(&v, q.slots + k, sizeof v);
  return v;
}
void set_slot(TailRing& q, uint32_t k, uint32_t v) { std::memcpy(q.slots + k, &v, sizeof v); }
}  // namespace

void push_before(Reader& r, const ContextTo& put) {
  const char* from = nullptr;
  const unsigned n = r.before_context(&from);
  if (n != 0) put.put(ContextLine{ContextKind::before, from, n, put.printer});
}

void push_after(Reader& r, unsigned n, const ContextTo& put) {
  for (unsigned i = 0; i < n; i++) {
    const char* next = r.qfgets();
    if (!next) {
      show_early_end(put, ContextKind::after);
      break;
    }
    hand(put, ContextKind::after, r, next);
  }
}

void push_head(Reader& r, LineNo line_no, uint32_t from, uint32_t to, const ContextTo& put) {
  r.vrewind();
  // After a rewind the current line is an empty line 0, so from = 0 acts like from = 1.
  const char* line = "";
  LineNo i = 0;
  bool ended = false;
  while (i < from) {
    if ((line = r.qfgets()) == nullptr) {
      show_early_end(put, ContextKind::head);
      ended = true;
      break;
    }
    i++;
  }
  while (!ended && i <= to) {
    hand(put, ContextKind::head, r, line);
    if ((line = r.qfgets()) == nullptr) {
      show_early_end(put, ContextKind::head);
      ended = true;
      break;
    }
    i++;
  }
  // Past the end the reader holds no line at all, not even the found one.
  if (ended || i > line_no) {
    r.vrewind();
    i = 0;
  }
  read_up_to(r, i, line_no, "head");
}

void push_tail(Reader& r, TailRing& q, LineNo line_no, const ContextTo& put) {
  if (static_cast<int16_t>(settings.iTail) <= 0) return;
  r.vrewind();
  q.used = 0;
  enqueue(q, 0);
  // Each slot holds one more than the number of lines read when it was added, so once the
  // queue is full its oldest slot is the number of the first of the last iTail lines.
  LineNo n = 1;
  while (r.qfgets() != nullptr) enqueue(q, static_cast<uint32_t>(++n));
  r.vrewind();
  // The slots keep the low 32 bits (the pool budget gives them 4 bytes); the oldest value is
  // within iTail of n, which gives back the rest.
  uint32_t low = slot(q, q.oldest);
  LineNo first = n - static_cast<uint32_t>(static_cast<uint32_t>(n) - low);
  for (LineNo skipped = 0; first > 1 && skipped < first - 1; skipped++)
    if (r.qfgets() == nullptr) TRAP(err_eof_early);
  while (const char* line = r.qfgets()) hand(put, ContextKind::tail, r, line);
  r.vrewind();
  read_up_to(r, 0, line_no, "tail");
}

// The full queue is kept as a ring: adding to it moves nothing, however many slots -t asked
// for.
void enqueue(TailRing& q, uint32_t value) {
  if (q.slots == nullptr || q.size == 0 || q.used > q.size) TRAP_FATAL(err_cant_happen, "enqueue");
  if (q.used < q.size) {
    q.oldest = 0;  // filled from slot 0 until full
    set_slot(q, q.used++, value);
    return;
  }
  set_slot(q, q.oldest, value);
  q.oldest = (q.oldest + 1) % q.size;
}
