// DOS time stamps in local time: TZ, the system's zone, the UTC+9 default, the 1980..2107
// clamp, bad fields.
#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>

#include "host/host.h"
#include "host/internal.h"

namespace {

class HostClock : public ::testing::Test {
 protected:
  // The cases with TZ unset are those of a system without zone data.
  void SetUp() override { host::detail::zone_file = "/nonexistent/zone"; }
  void TearDown() override {
    unsetenv("TZ");
    host::detail::zone_file = "/etc/localtime";
  }
  static void zone(const char* tz) {
    if (tz)
      setenv("TZ", tz, 1);
    else
      unsetenv("TZ");
  }
};

TEST_F(HostClock, UnixToDos) {
  struct Case {
    const char* tz;  // nullptr: TZ not set
    time_t t;
    uint32_t stamp;
  } cases[] = {
      {"UTC0", 946730096, 0x2821645C},   // 2000-01-01 12:34:56
      {nullptr, 946730096, 0x2821AC5C},  // the same instant at UTC+9: 21:34:56
      {"JST-9", 946730096, 0x2821AC5C},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1625140800, 0x52E17000},  // 2021-07-01 14:00 summer time
      {"UTC0", 315532800, 0x00210000},   // 1980-01-01 00:00:00, the first DOS second
      {"UTC0", 0, 0x00210000},           // 1970: clamped
      {"UTC0", -86400, 0x00210000},
      {"UTC0", 4354819200, 0xFF9FBF7D},  // 2108-01-01: clamped to 2107-12-31 23:59:58
  };
  for (const Case& c : cases) {
    zone(c.tz);
    EXPECT_EQ(host::unix_to_dos(c.t), c.stamp) << (c.tz ? c.tz : "unset") << " " << c.t;
  }
}

TEST_F(HostClock, DosToUnix) {
  struct Case {
    const char* tz;
    uint32_t stamp;
    time_t t;
  } cases[] = {
      {"UTC0", 0x2821645C, 946730096},
      {nullptr, 0x2821AC5C, 946730096},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 0x52E17000, 1625140800},
      {"UTC0", 0x00000000, 315532800},  // month and day 0, as a damaged header may hold
      {"UTC0", 0x002101A0, 315532800 + 13 * 60},
  };
  for (const Case& c : cases) {
    zone(c.tz);
    EXPECT_EQ(host::dos_to_unix(c.stamp), c.t) << std::hex << c.stamp;
  }
  zone("UTC0");
  // Month 15, day 31, hour 31: pulled into range, no failure.
  EXPECT_NE(host::dos_to_unix(0xFFFFFFFF), static_cast<time_t>(-1));
}

TEST_F(HostClock, WithoutTzTheSystemZoneCounts) {
  const char* system = "/etc/localtime";
  if (access(system, R_OK) != 0) GTEST_SKIP() << "this system has no zone data";
  // 2000-07-01 12:34:56 UTC: summer in the north, so a zone with daylight time shows it.
  const time_t t = 962454896;
  unsetenv("TZ");
  tzset();
  struct tm tm;
  ASSERT_NE(localtime_r(&t, &tm), nullptr);
  uint32_t want = static_cast<uint32_t>((tm.tm_year - 80) << 25 | (tm.tm_mon + 1) << 21 |
                                        tm.tm_mday << 16 | tm.tm_hour << 11 | tm.tm_min << 5 |
                                        tm.tm_sec / 2);
  host::detail::zone_file = system;
  EXPECT_EQ(host::unix_to_dos(t), want);
  EXPECT_EQ(std::getenv("TZ"), nullptr) << "no zone of its own is put in";
  // No zone data at all: Japan.
  host::detail::zone_file = "/nonexistent/zone";
  EXPECT_EQ(host::unix_to_dos(t), 0x28E1AC5Cu);  // 21:34:56 at UTC+9
}

TEST_F(HostClock, WallClockFieldsInRange) {
  host::WallClock c = host::now();
  EXPECT_GE(c.hour, 0);
  EXPECT_LT(c.hour, 24);
  EXPECT_LT(c.minute, 60);
  EXPECT_LT(c.second, 61);
  EXPECT_GE(c.hundredth, 0);
  EXPECT_LT(c.hundredth, 100);
}

}  // namespace
