// The plain matcher: the search and the backtracking match of character mode as written down,
// trying every start and every reach of a repetition, with no memo, cache or skipping. The
// accelerated matcher must give what it gives, tags included; the tests hold it to that.
#pragma once

#include "pattern/compile.h"
#include "text/mbchar.h"

struct Matcher;
struct patnode;

// The position just past the match of program q at text p, or null; sets the tags it passes.
const mbchar* plain_amatch(Matcher& m, const patword* q, const mbchar* p);

// As wsearch: 1 when the node matches at or after wideline position p, with the match in
// m.result.
int plain_wsearch(Matcher& m, const mbchar* p, patnode* node);
