/*
 * Checks a date range from option text to the verdict on a file's date. date_arg parses the text
 * after the option letter into the two bounds held in the global settings, and date_in_range later
 * judges a date text against those same fields. file_date_read supplies such a text from an open
 * descriptor, or traps when there is no stamp to read. Since the bounds are shared state, the
 * tests set both before each case.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "host/host.h"
#include "options/date.h"
#include "support/settings.h"
#include "testutil.h"
#include "support/trap.h"
#include "text/mbchar.h"

namespace {

// Up to eight digits form a bound, with dashes put in after the fourth and sixth, so 1995040
// becomes 1995-04-0. One separator may follow, whatever it is after a full eight digits: in
// 19950405119960101i the ninth digit is dropped, 19960101 becomes the to-date and i is left over.
TEST(DateArg, Grammar) {
  struct Case {
    const char* after_d;  // the rest of the option word after the letter d
    bool bounds;
    const char* from;
    const char* to;
    const char* left;  // what the option parser reads next
  } cases[] = {
      {"", false, "", "", ""},
      {"n", false, "", "", "n"},
      {"19950405", true, "1995-04-05", "", ""},
      {"1995", true, "1995", "", ""},
      {"199504", true, "1995-04", "", ""},
      {"1995040", true, "1995-04-0", "", ""},
      {"19", true, "19", "", ""},
      {"19950101-19951231", true, "1995-01-01", "1995-12-31", ""},
      {"-19951231", true, "", "1995-12-31", ""},
      {"-19950405", true, "", "1995-04-05", ""},
      {"1995-1996", true, "1995", "1996", ""},
      {"1995-1996n", true, "1995", "1996", "n"},
      {"199504-n", true, "1995-04", "", "n"},
      {"-", true, "", "", ""},
      {"-n", true, "", "", "n"},
      {"19950405n", true, "1995-04-05", "", ""},          // the n is the separator
      {"199504051", true, "1995-04-05", "", ""},          // so is the ninth digit
      {"19950405119960101i", true, "1995-04-05", "1996-01-01", "i"},
      {"1995x1996", true, "1995", "1996", ""},            // any non-digit separates
      {"１９９５０４", true, "1995-04", "", ""},            // full-width digits
      {"1995－1996", true, "1995", "1996", ""},           // a full-width dash separates
      {"\x82\x60", false, "", "", "\x82\x60"},            // Ａ is no digit
      {"1995\x82\x60", true, "1995", "", ""},
      {"1995-1996\x82\x60", true, "1995", "1996", "\x82\x60"},
  };
  for (const Case& k : cases) {
    // Stale text in both fields shows that date_arg overwrites them even when it returns false or
    // a bound is absent.
    std::strcpy(settings.szDateFrom, "stale");
    std::strcpy(settings.szDateTo, "stale");
    mbcursor c;
    mbc_init(&c, k.after_d);
    EXPECT_EQ(date_arg(&c), k.bounds) << k.after_d;
    EXPECT_STREQ(settings.szDateFrom, k.from) << k.after_d;
    EXPECT_STREQ(settings.szDateTo, k.to) << k.after_d;
    // The cursor must stop at the first character not consumed, or the option parser would lose or
    // reread a letter.
    EXPECT_STREQ(reinterpret_cast<const char*>(c.cur), k.left) << k.after_d;
  }
}

// A short bound counts only for the characters it has: to-date 1995-1 admits 1995-12-31, whose
// first six characters match, and rejects 1996-01-01.
TEST(DateTest, Bounds) {
  struct Case {
    const char* from;
    const char* to;
    const char* date;
    bool pass;
  } cases[] = {
      {"", "", "1980-01-01  0:00:00", true},
      {"1995-04-05", "", "1995-04-05  0:00:00", true},
      {"1995-04-05", "", "1995-04-04 23:59:58", false},
      {"1995-04-05", "", "2107-12-31 23:59:58", true},
      {"", "1995-04-05", "1995-04-05 23:59:58", true},
      {"", "1995-04-05", "1995-04-06  0:00:00", false},
      {"1995", "", "1995-01-01  0:00:00", true},
      {"1995", "", "1994-12-31 23:59:58", false},
      {"1995", "1996", "1995-12-31 23:59:58", true},
      // A to-date of a year or a month covers all of it.
      {"1995", "1996", "1996-01-01  0:00:00", true},
      {"1995", "1996", "1996-12-31 23:59:58", true},
      {"1995", "1996", "1997-01-01  0:00:00", false},
      {"", "1995-12", "1995-11-30 12:00:00", true},
      {"", "1995-12", "1995-12-01  0:00:00", true},
      {"", "1995-12", "1995-12-31 23:59:58", true},
      {"", "1995-12", "1996-01-01  0:00:00", false},
      {"", "1995-1", "1995-12-31 23:59:58", true},
      {"", "1995-1", "1996-01-01  0:00:00", false},
      {"1995-04-0", "", "1995-04-01 00:00:00", true},
      {"1995-04-0", "", "1995-03-31 00:00:00", false},
      {"1995-12-31", "1995-12-31", "1995-12-31 23:59:58", true},
  };
  for (const Case& k : cases) {
    std::strcpy(settings.szDateFrom, k.from);
    std::strcpy(settings.szDateTo, k.to);
    EXPECT_EQ(date_in_range(k.date), k.pass) << k.from << ".." << k.to << " " << k.date;
  }
  // With both bounds empty every date passes, so no range leaks into later tests.
  settings.szDateFrom[0] = settings.szDateTo[0] = 0;
}

TEST(FileDate, ReadsTheStampOfAnOpenFile) {
  char path[] = "/tmp/vorle_date_XXXXXX";
  int wfd = mkstemp(path);
  ASSERT_GE(wfd, 0);
  ::close(wfd);
  int fd = host::open_read(path);
  ASSERT_GE(fd, 0);
  host::FileInfo info;
  ASSERT_TRUE(host::file_info(fd, info));
  char field[kDateTextSize];
  // The filler leaves no zero byte behind, so the terminator found below must come from the call.
  std::memset(field, 'x', sizeof field);
  file_date_read(fd, field);
  EXPECT_STREQ(field, stamp_text(info.stamp));
  EXPECT_EQ(std::strlen(field), kDateTextSize - 1);
  host::close(fd);
  ::unlink(path);
}

TEST(FileDate, UnreadableStampTraps) {
  // Static storage lets the lambda name the array without capturing it.
  static char field[kDateTextSize];
  std::strcpy(field, "1995-04-05  9:33:02");
  // Descriptor -1 is never open, so no stamp can be had.
  EXPECT_EQ(testutil::trapped([] { file_date_read(-1, field); }), err_no_stamp);
  EXPECT_STREQ(field, "");  // emptied before the stamp was asked for
}

}  // namespace
