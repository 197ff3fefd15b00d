// Feeds arbitrary bytes to the LZH and JAR readers as an archive and reads every member.
// Damage may raise the archive traps; it must never crash, hang or touch memory out of bounds.
#include <cstddef>
#include <cstdint>

#include "archive/jar.h"
#include "archive/lzh.h"
#include "support/trap.h"

namespace {
// Members may claim sizes up to 4 GB; reading this much of each is enough to exercise them.
constexpr size_t kReadCap = 1 << 16;
constexpr int kMemberCap = 1000;

[[noreturn]] void escaped(int) { __builtin_trap(); }  // a trap no region took

template <class Body>
TrapId guarded(Body&& body) {
  TrapId seen = nullptr;
  trap_region("fuzz", 1, body, [&](TrapId id) {
    seen = id;
    trap_clear();
  });
  return seen;
}

template <class Reader>
void drain(Reader& r, bool rewind) {
  unsigned char buf[4096];
  size_t total = 0;
  for (;;) {
    long n = static_cast<long>(r.read(buf, sizeof buf));
    if (n <= 0 || (total += static_cast<size_t>(n)) >= kReadCap) break;
  }
  if (rewind) {
    r.rewind();
    r.read(buf, 100);
  }
}

void fuzz_lzh(const uint8_t* data, size_t size) {
  MemorySource src(data, size);
  LzhReader r(src, "F.LZH");
  r.data_check = size > 0 && (data[size - 1] & 1);
  r.start();
  for (int i = 0; i < kMemberCap; i++) {
    bool more = false;
    TrapId id = guarded([&] { more = r.next(); });
    if (id == err_unknown_method || id == err_crc) continue;
    if (id != nullptr || !more) break;
    guarded([&] { drain(r, (i & 3) == 1); });
  }
}

void fuzz_jar(const uint8_t* data, size_t size) {
  MemorySource src(data, size);
  JarReader r(src);
  r.start();
  for (int i = 0; i < kMemberCap; i++) {
    bool more = false;
    if (guarded([&] { more = r.next(); }) != nullptr || !more) break;
    guarded([&] { drain(r, (i & 3) == 1); });
  }
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  trap_set_exit(escaped);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_lzh(data, size);
  fuzz_jar(data, size);
  return 0;
}
