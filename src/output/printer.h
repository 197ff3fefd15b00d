// What printing one search's lines changes: the line being printed and the match it is marked
// by, the block range of its prefix, the context waiting for it, and the scratch the printer
// reuses line after line. A search owns one; the loop hands it to the sink with every line.
#pragma once

#include <cstddef>
#include <string>

#include "input/decode_step.h"
#include "pattern/match.h"
#include "support/lineno.h"

class Reader;
struct Input;

struct Printer {
  // The line handed out last: the reader that context, head and tail lines come from, its
  // input (name and date for the prefix) and the matcher that holds its match.
  Reader* reader = nullptr;
  const Input* input = nullptr;
  Matcher* matcher = nullptr;
  // A place given on its own (a replaced line's) stands for the matcher's.
  MatchPlace found;
  bool found_given = false;
  // A replaced line is marked where its last replacement stands, not where the match was.
  struct {
    const char* line = nullptr;
    unsigned offset = 0, length = 0;
  } marked;
  // A refused line under -o a is printed without marks.
  bool marks_off = false;

  // A line not in the reader's buffer (a replaced one) and the input bytes it goes out as.
  const char* given_line = nullptr;
  size_t given_len = 0;
  const FoundBytes* given_bytes = nullptr;

  // The block range the line-number item prints, set just before each prefix.
  LineNo ulStartLnno = 0;
  LineNo ulEndLnno = 0;

  // End of the last block printed in the current input; blocks never overlap it.
  LineNo last_printed = 0;
  // The before-context the loop handed out for the next found line.
  const char* before_from = nullptr;
  unsigned before_len = 0;

  // Scratch kept so that a line costs no allocation: the reader's bytes behind a decoded line,
  // its own bytes, its UTF-8 form, the console copy of a marked line, of a prefix item.
  FoundBytes bytes;
  std::string own;
  std::string utf8;
  std::string copy;
  std::string item_copy;
};
