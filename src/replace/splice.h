// A replaced line in its file's own encoding: the bytes of the characters it kept are the
// input's own, spliced around the new text, which alone is encoded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "input/decode_step.h"

// For each byte of a line being replaced, where it came from: the byte of the original
// line's text (orig.text) it is, or kNewByte. A byte at or past orig.covered is of a line end
// the reader added.
constexpr uint32_t kNewByte = UINT32_MAX;  // text the replacement put in

// The line text[0, n) (CP932), its bytes' origins `from` in orig, as orig's encoding spells
// it: into out, whose raw, from and covered are as the decode step gives them for a line, so
// that the printer puts it out as it puts out a found line. A line end the reader added has
// no bytes there. ISO-2022-JP escapes are written only where the shift changes, and the line
// ends in the shift state the original line ended in. state_at is scratch the caller keeps.
void splice_line(const char* text, size_t n, const uint32_t* from, const FoundBytes& orig,
                 FoundBytes& out, std::vector<uint8_t>& state_at);

// The first character of newtext [0, n) that the replacement put in (from says which) and
// that the encoding cannot hold, or 0.
unsigned first_unheld(TextCode code, const char* text, size_t n, const uint32_t* from);
