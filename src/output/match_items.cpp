// What the printer takes from the pattern engine: where the last search matched, and which
// patterns matched (the pattern item).
#include <cstring>

#include "host/host.h"
#include "output/match_map.h"
#include "output/output.h"
#include "pattern/fixed.h"
#include "support/console.h"
#include "support/settings.h"
#include "support/trap.h"

namespace {
const char err_pattern_in_replace[] = "置換中はもとのﾊﾟﾀｰﾝを出力できません！";

// Clears the first marked node of a list and echoes its source.
void echo_first_marked(MatchResult& r, const patnode* list) {
  for (const patnode* n = list; n; n = n->next) {
    if (!take_mark(r, n)) continue;
    size_t len = std::strlen(n->source);
    host::write_text(host::kOut, n->source, len);
    if (run_state.tee) host::con_write(n->source, len);
    return;
  }
}
}  // namespace

MatchSpan getmatch(Printer& p, const char* line, unsigned len) {
  if (line != nullptr && line == p.marked.line && p.marked.offset <= len &&
      p.marked.length <= len - p.marked.offset)
    return MatchSpan{line + p.marked.offset, p.marked.length};
  // The handed line's match is read only while its slot runs, so the matcher still holds it.
  if (!p.found_given) p.found = p.matcher ? match_place(*p.matcher) : MatchPlace{};
  const MatchPlace& found = p.found;
  const ByteSpan b = found.bytes ? map_byte_match(line, len, found.start, found.end,
                                                  settings.fIgnoreCase != 0,
                                                  settings.fIgnoreWidth != 0)
                                 : map_char_match(line, len, found.start, found.end);
  return MatchSpan{line + b.offset, b.length};
}

void outpat(const Printer& p) {
  if (settings.fReplace) TRAP(err_pattern_in_replace);
  if (p.matcher == nullptr) return;
  echo_first_marked(p.matcher->result, and_list);
  echo_first_marked(p.matcher->result, or_list);
}
