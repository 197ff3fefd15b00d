/*
 * Turns the final counters into one of three sentences, the one for matches put together from
 * consecutive msg_printf calls, which print nothing when settings.fMessages is off.
 */
#include "run/summary.h"

#include "input/input.h"
#include "support/console.h"
#include "support/settings.h"
#include "writeback/writeback.h"

void report_run(const SearchCounters& c) {
  const uint16_t files_searched = c.files_searched, files_matched = c.files_matched;
  const LineNo lines_matched = c.lines_matched;
  if (files_searched < 1) {
    msg_printf("該当するﾌｧｲﾙがありません。");
  } else if (files_matched != 0) {
    msg_printf("%dﾌｧｲﾙ中%dﾌｧｲﾙ（%ld行%s）でマッチ", files_searched, files_matched,
               static_cast<long>(lines_matched), settings.fAtLeast ? "以上" : "");
    // An optional clause inside the unfinished sentence: the verb ending printed next closes it
    // either way.
    if (files_replaced != 0) msg_printf("、%dﾌｧｲﾙを置換", files_replaced);
    msg_printf("しました。");
  } else {
    msg_printf("%dﾌｧｲﾙ中マッチするﾌｧｲﾙはありません。", files_searched);
  }
}
