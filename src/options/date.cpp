#include "options/date.h"

#include <cstdio>
#include <cstring>

#include "host/host.h"
#include "support/settings.h"
#include "support/trap.h"
#include "text/convert.h"

const char err_no_stamp[] = "ﾀｲﾑｽﾀﾝﾌﾟが読めません｡";

namespace {

// Full-width digits count as digits.
mbchar next_folded(mbcursor* c) { return mb_optfold(mbc_getc(c, 1)); }

bool is_digit(mbchar ch) { return ch >= '0' && ch <= '9'; }

// One bound, digits only, starting with ch: the dashes after the year and the month are put
// in as the digits arrive. Yields the character at which it stopped (the one after the tenth
// position, or the first non-digit).
mbchar read_bound(mbcursor* c, mbchar ch, char* out) {
  unsigned i = 0;
  while (i < 10) {
    if (!is_digit(ch)) {
      if (i == 5 || i == 8) i--;  // a dash put in but not followed by a digit
      break;
    }
    out[i] = static_cast<char>(ch);
    if (i == 3 || i == 6) out[++i] = '-';
    ch = next_folded(c);
    i++;
  }
  out[i] = 0;
  return ch;
}

}  // namespace

bool date_arg(mbcursor* c) {
  settings.szDateFrom[0] = 0;
  settings.szDateTo[0] = 0;
  mbchar ch = next_folded(c);
  if (!is_digit(ch) && ch != '-') {
    mbc_ungetc(c);
    return false;
  }
  read_bound(c, ch, settings.szDateFrom);  // what it stopped at is the separator, dropped
  read_bound(c, next_folded(c), settings.szDateTo);
  mbc_ungetc(c);
  return true;
}

void file_date_read(int fd, char* field) {
  field[0] = 0;
  host::FileInfo info;
  if (!host::file_info(fd, info)) TRAP(err_no_stamp);
  stamp_text(info.stamp, field);
}

bool date_in_range(const char* text) {
  if (std::strncmp(text, settings.szDateFrom, 10) < 0) return false;
  // A to-date of a year or a month takes in the whole of it: only its own digits are compared.
  const char* to = settings.szDateTo;
  return to[0] == 0 || std::strncmp(text, to, std::strlen(to)) <= 0;
}
