#include "run/filespec.h"

#include "options/settings.h"
#include "output/console.h"
#include "run/fname.h"
#include "run/input.h"
#include "run/search.h"
#include "support/trap.h"

int grepfile(const char* spec, int nested) {
  if (spec == nullptr || spec[0] == '\0') TRAP_FATAL(err_cant_happen, "grepfile");
  if (settings.fExclude && is_excluded(spec)) return 0;
  pass_matches = 0;
  bool found = false;
  TRAP_REGION([&] {
    found = search_file(spec) == 0;
    if (!found && !settings.fSubdirs) {
      msg_printf("%s : 見つかりません\n", spec);
    }
  }, [&](TrapId id) {
    // The per-pass limit ends the specification, which then counts as found.
    if (id == err_pass_limit) {
      trap_clear();
      found = true;
    }
  });
  (void)nested;
  return found ? 0 : -1;
}
