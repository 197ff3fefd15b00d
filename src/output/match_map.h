// Maps a match reported by the pattern engine back to bytes of the line as it was read.
// Both walks decode the line the way the engine prepared it, so positions stay in step; both
// stop at the line's length, so a stale or odd position can never point outside the line.
#pragma once

struct ByteSpan {
  unsigned offset;
  unsigned length;
};

// Byte mode: (s, e) are offsets in the searched byte line, which is the line itself without
// folding and the folded copy under -i (fold_case) or -j (fold_width).
ByteSpan map_byte_match(const char* line, unsigned len, unsigned s, unsigned e, bool fold_case,
                        bool fold_width);

// Character mode: (s, e) are element positions in the wideline, one element per character.
ByteSpan map_char_match(const char* line, unsigned len, unsigned s, unsigned e);
