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

namespace {
struct {
  const char* line = nullptr;
  unsigned offset = 0, length = 0;
} marked;
// A place given on its own (a replaced line's) stands for the matcher's.
MatchPlace found;
bool found_given = false;
Reader* reader = nullptr;
const Input* input = nullptr;
Matcher* matcher = nullptr;
}  // namespace

void set_found(const Found& f) {
  found_given = false;
  reader = f.reader;
  input = f.input;
  matcher = f.matcher;
}

const Input* found_input() { return input; }

void set_found_match(const MatchPlace& place) {
  found = place;
  found_given = true;
}

Reader* found_reader() { return reader; }

void set_marked_span(const char* line, unsigned offset, unsigned length) {
  marked.line = line;
  marked.offset = offset;
  marked.length = length;
}

MatchSpan getmatch(const char* line, unsigned len) {
  if (line != nullptr && line == marked.line && marked.offset <= len &&
      marked.length <= len - marked.offset)
    return MatchSpan{line + marked.offset, marked.length};
  // The handed line's match is read only while its slot runs, so the matcher still holds it.
  if (!found_given) found = matcher ? match_place(*matcher) : MatchPlace{};
  const ByteSpan b = found.bytes ? map_byte_match(line, len, found.start, found.end,
                                                  settings.fIgnoreCase != 0,
                                                  settings.fIgnoreWidth != 0)
                                 : map_char_match(line, len, found.start, found.end);
  return MatchSpan{line + b.offset, b.length};
}

void outpat() {
  if (settings.fReplace) TRAP(err_pattern_in_replace);
  if (matcher == nullptr) return;
  echo_first_marked(matcher->result, and_list);
  echo_first_marked(matcher->result, or_list);
}
