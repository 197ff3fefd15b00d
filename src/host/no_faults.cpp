// The installed program's fault points: none. The test builds link faults.cpp instead.
#include "host/internal.h"

namespace host {
uint64_t piece_size() { return 64ull << 20; }
bool fault_points() { return false; }
}  // namespace host

namespace host::detail {
bool fault_call(int) { return false; }
void fault_stop() {}
void note_created(int) {}
void note_closed(int) {}
size_t fault_write(int, size_t n) { return n; }
bool fault_apart() { return false; }
bool fault_no_link() { return false; }
bool fault_no_rename() { return false; }
bool fault_no_xattr() { return false; }
long long fault_free() { return -1; }
}  // namespace host::detail
