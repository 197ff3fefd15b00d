// Wall clock and DOS time stamps in local time.
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "host/host.h"
#include "host/internal.h"

namespace host {
namespace {
// Japan, where the program's users live, when neither TZ nor the system names a zone.
constexpr char kDefaultTz[] = "JST-9";
// The process's time zone, as the C library holds it (one TZ per process): whether the default
// was put there, and for which TZ value it was last set up.
bool tz_added = false;
std::string tz_seen;
bool tz_ready = false;

constexpr uint32_t kDosMin = (0u << 25) | (1u << 21) | (1u << 16);
constexpr uint32_t kDosMax =
    (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;
}  // namespace

namespace detail {
// The system's zone data; a test points it elsewhere.
const char* zone_file = "/etc/localtime";

namespace {
// Whether the system has zone data, looked up once per zone file.
bool system_zone() {
  static const char* checked = nullptr;
  static bool present = false;
  if (checked != zone_file) {
    checked = zone_file;
    present = access(zone_file, R_OK) == 0;
  }
  return present;
}

// TZ as last seen: "=" and its value, or empty when it was not set.
std::string tz_key(const char* tz) { return tz ? std::string("=") + tz : std::string(); }
}  // namespace

void ensure_tz() {
  const char* tz = std::getenv("TZ");
  // Without TZ the C library reads the system's zone file; only without one is Japan assumed.
  if (!tz && !system_zone()) {
    setenv("TZ", kDefaultTz, 1);
    tz_added = true;
    tz = kDefaultTz;
  } else if (tz_added && tz_key(tz) != tz_seen) {
    tz_added = false;
  }
  if (!tz_ready || tz_seen != tz_key(tz)) {
    tz_seen = tz_key(tz);
    tzset();
    tz_ready = true;
  }
}
bool tz_defaulted() {
  const char* tz = std::getenv("TZ");
  return tz_added && tz && tz_seen == tz_key(tz);
}
}  // namespace detail

WallClock now() {
  detail::ensure_tz();
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  time_t t = ts.tv_sec;
  localtime_r(&t, &tm);
  return WallClock{tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ts.tv_nsec / 10000000)};
}

uint32_t unix_to_dos(time_t t) {
  detail::ensure_tz();
  struct tm tm;
  if (!localtime_r(&t, &tm)) return t < 0 ? kDosMin : kDosMax;
  int year = tm.tm_year + 1900;
  if (year < 1980) return kDosMin;
  if (year > 2107) return kDosMax;
  uint32_t date = static_cast<uint32_t>((year - 1980) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
  uint32_t time = static_cast<uint32_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
  return date << 16 | time;
}

time_t dos_to_unix(uint32_t stamp) {
  detail::ensure_tz();
  unsigned date = stamp >> 16, time = stamp & 0xFFFF;
  struct tm tm{};
  tm.tm_year = static_cast<int>(date >> 9) + 80;
  int mon = static_cast<int>(date >> 5 & 15), day = static_cast<int>(date & 31);
  // Stamps come from archives too: out-of-range fields are pulled into range, never trusted.
  tm.tm_mon = (mon < 1 ? 1 : mon > 12 ? 12 : mon) - 1;
  tm.tm_mday = day < 1 ? 1 : day;
  tm.tm_hour = static_cast<int>(time >> 11);
  tm.tm_min = static_cast<int>(time >> 5 & 63);
  tm.tm_sec = static_cast<int>(time & 31) * 2;
  tm.tm_isdst = -1;
  return mktime(&tm);
}

}  // namespace host
