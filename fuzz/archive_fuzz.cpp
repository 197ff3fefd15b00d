// Feeds arbitrary bytes to the LZH and JAR readers as an archive and reads every member.
// Damage may raise the archive traps; it must never crash, hang or touch memory out of bounds.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "archive/jar.h"
#include "archive/lzh.h"
#include "support/trap.h"

namespace {
// Members may claim sizes up to 4 GB; reading this much of each is enough to exercise them.
constexpr size_t kReadCap = 1 << 16;
constexpr int kMemberCap = 1000;

[[noreturn]] void escaped(int) { __builtin_trap(); }  // a trap no region took

// The system the readers run on here: text shown as it is, stamps in UTC (the host's own
// clamping to the stamps' years is kept, so that every stamp made is one the host could make).
std::string as_is(const std::string& text) { return text; }

dosstamp utc_stamp(time_t t) {
  struct tm tm = {};
  if (gmtime_r(&t, &tm) == nullptr || tm.tm_year < 80) return 0x00210000;  // 1980-01-01
  if (tm.tm_year > 207) return 0xFF9FBF7D;  // 2107-12-31 23:59:58
  unsigned date = static_cast<unsigned>(tm.tm_year - 80) << 9 |
                  static_cast<unsigned>(tm.tm_mon + 1) << 5 | static_cast<unsigned>(tm.tm_mday);
  unsigned time = static_cast<unsigned>(tm.tm_hour) << 11 | static_cast<unsigned>(tm.tm_min) << 5 |
                  static_cast<unsigned>(tm.tm_sec / 2);
  return date << 16 | time;
}

time_t utc_calendar(dosstamp v) {
  struct tm tm = {};
  tm.tm_year = static_cast<int>(v >> 25) + 80;
  tm.tm_mon = static_cast<int>(v >> 21 & 0x0F) - 1;
  tm.tm_mday = static_cast<int>(v >> 16 & 0x1F);
  tm.tm_hour = static_cast<int>(v >> 11 & 0x1F);
  tm.tm_min = static_cast<int>(v >> 5 & 0x3F);
  tm.tm_sec = static_cast<int>(v & 0x1F) * 2;
  return timegm(&tm);
}

const ArcHost kHost = {as_is, {utc_stamp, utc_calendar}};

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
  LzhReader r(src, kHost, "F.LZH");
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
  JarReader r(src, kHost);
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
