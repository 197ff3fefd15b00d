// What every match of a pattern holds, read from its search string or program, for the line
// prefilter: stretches of characters in a row, each with the raw byte strings that can stand
// for it in a line, and the byte classes of the longest run of one-character items.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class ByteSeq;
struct patnode;

// One character of a stretch: the raw byte strings that can stand for it in a line. A
// character that may also be part of a longer raw character (a half-width kana with its mark
// folded from one full-width character) cannot be joined with its neighbours.
struct Position {
  std::vector<std::string> spell;
  bool joins = true;
};
using Stretch = std::vector<Position>;

// The most spellings a character set gives one position.
constexpr size_t kJoinCap = 16;

// The fold of the run's mode (-i, -j), by which a character stands for every raw spelling that
// folds to it.
struct FoldMode {
  bool byte_mode = false, fi = false, fj = false;
};

// Byte mode: whether every fold result is walked as the characters it came from (else the
// spellings cannot be told).
bool fold_sound(const FoldMode& m);

// The stretches every match of n holds, with the spellings under fold (null: the bytes as they
// stand). Byte mode: its search string. Character mode: a plain node's characters; for a
// program, its top-level literals and small sets, anything that may match more or less than one
// character breaking the stretch. A character without a spelling breaks it too.
std::vector<Stretch> pattern_stretches(const patnode* n, bool byte_mode, const FoldMode* fold);

// Character mode without folding: the byte classes of the longest run of one-character items
// whose characters all have one width, into seq. Its length in bytes, 0 when there is none.
size_t class_run(const patnode* n, ByteSeq& seq);
