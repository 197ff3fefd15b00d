#include "pattern/literals.h"

#include <algorithm>
#include <string>
#include <vector>

#include "pattern/byte_seq.h"
#include "pattern/compile.h"
#include "pattern/fixed.h"
#include "pattern/match.h"
#include "text/ascii.h"
#include "text/convert.h"
#include "text/mbchar.h"

namespace {

mbchar fold_pair(mbchar c, bool fi, bool fj) {
  if (fj) c = mb_tohalf(c);
  if (fi) c = mb_tolower(c);
  return c;
}

std::string raw(unsigned b) { return std::string(1, static_cast<char>(b)); }
std::string raw(unsigned b, unsigned t) {
  std::string s(1, static_cast<char>(b));
  s.push_back(static_cast<char>(t));
  return s;
}
std::string char_bytes(mbchar c) { return c > 0xFF ? raw(c >> 8, c & 0xFF) : raw(c); }

// Calls each(key, lead, trail, bytes) for every raw character, split as the line preparations
// split lines (the text-line and byte-line rules of the text model); only the characters
// those rules fold are folded. A trail byte that is a line feed makes the line binary; such
// lines are always handed out, so those characters are left out.
template <class Each>
void each_unit(const FoldMode& m, Each&& each) {
  const bool byte_mode = m.byte_mode, fi = m.fi, fj = m.fj;
  for (unsigned b = 0; b < 256; b++) {
    const bool pair = byte_mode ? bline_pair(b) : wline_double(b);
    if (!pair) {
      unsigned f = fi ? ascii_lower(b) : b;
      each(byte_mode ? (1u << 16 | f) : f, b, 0u, 1u);
      if (!byte_mode && wline_kana(b))
        for (unsigned mark : {0xDEu, 0xDFu}) each(b << 8 | mark, b, mark, 2u);
      continue;
    }
    const bool folds = byte_mode ? bline_folds(b) : true;
    for (unsigned t = 0; t < 256; t++) {
      if (t == 0x0A) continue;
      auto c = static_cast<mbchar>(b << 8 | t);
      mbchar f = folds ? fold_pair(c, fi, fj) : c;
      if (!byte_mode) {
        each(f, b, t, 2u);
      } else if (f <= 0xFF) {
        each(1u << 16 | f, b, t, 2u);
      } else if (is_lead(static_cast<unsigned char>(f >> 8))) {
        each(2u << 16 | f, b, t, 2u);
      } else {
        each(3u << 16 | (f >> 8), b, t, 2u);
        each(3u << 16 | (f & 0xFF), b, t, 2u);
      }
    }
  }
}

// The raw spellings of a character under the fold, found by folding every raw character.
// Keys: character mode the folded mbchar; byte mode (1 << 16 | b) for a fold to the single
// byte b, (2 << 16 | c) for a fold to the two bytes of c, and (3 << 16 | b) for a fold to two
// bytes that are not one character, one of which is b.
std::vector<std::string> spelled(const FoldMode& fold, uint32_t key) {
  std::vector<std::string> out;
  each_unit(fold, [&](uint32_t k, unsigned b, unsigned t, unsigned n) {
    if (k == key) out.push_back(n == 1 ? raw(b) : raw(b, t));
  });
  return out;
}

void add_spellings(Position& pos, const std::vector<std::string>& s) {
  pos.spell.insert(pos.spell.end(), s.begin(), s.end());
}

// The byte string of a byte-mode node, character by character as the folded line is walked.
// Without a fold each byte is spelled as it is.
Stretch byte_stretch(const patnode* n, const FoldMode* fold) {
  Stretch st;
  const unsigned char* b = n->bytes();
  for (unsigned i = 0; i < n->length;) {
    Position pos;
    if (!fold) {
      pos.spell.push_back(raw(b[i]));
      i++;
    } else if (is_lead(b[i]) && i + 1 < n->length) {
      add_spellings(pos, spelled(*fold, 2u << 16 | b[i] << 8 | b[i + 1]));
      i += 2;
    } else if (is_lead(b[i])) {
      i++;  // cut short: it takes a byte of the line with it
    } else {
      add_spellings(pos, spelled(*fold, 1u << 16 | b[i]));
      const std::vector<std::string> part = spelled(*fold, 3u << 16 | b[i]);
      if (!part.empty()) {
        add_spellings(pos, part);
        pos.joins = false;
      }
      i++;
    }
    st.push_back(std::move(pos));
  }
  return st;
}

Position char_position(mbchar c, const FoldMode* fold) {
  Position pos;
  if (fold) {
    add_spellings(pos, spelled(*fold, c));
  } else {
    pos.spell.push_back(char_bytes(c));
  }
  return pos;
}

// Character mode: a plain node's characters; for a program, its top-level literals and small
// sets, with anything that may match more or less than one character breaking the stretch.
std::vector<Stretch> char_stretches(const patnode* n, const FoldMode* fold) {
  std::vector<Stretch> out(1);
  const patword* q = n->program();
  if (n->skip) {
    for (; *q; q++) out.back().push_back(char_position(*q, fold));
    return out;
  }
  auto cut = [&out] {
    if (!out.back().empty()) out.emplace_back();
  };
  for (; *q; q += item_words_at(q)) {
    patword w = *q;
    if (w == OP_CHAR) {
      out.back().push_back(char_position(char_of(q), fold));
    } else if (w == OP_TAGOPEN || w == OP_TAGCLOSE || w == OP_WORDB) {
      // Marks of places: they match no character.
    } else if (w == OP_CCL) {
      const cclentry* e = set_of(q) < ccl_count ? &ccltab[set_of(q)] : nullptr;
      if (e && e->classes == 0 && e->members && e->nmembers <= kJoinCap) {
        Position pos;
        for (unsigned k = 0; k < e->nmembers; k++) {
          Position one = char_position(e->members[k], fold);
          pos.spell.insert(pos.spell.end(), one.spell.begin(), one.spell.end());
        }
        out.back().push_back(std::move(pos));
      } else {
        cut();
      }
    } else {
      cut();
    }
  }
  return out;
}

// A stretch is no use when one of its characters has no spelling: it breaks there.
void split_unspelled(std::vector<Stretch>& sts) {
  std::vector<Stretch> out;
  for (auto& st : sts) {
    out.emplace_back();
    for (auto& pos : st) {
      if (pos.spell.empty()) {
        if (!out.back().empty()) out.emplace_back();
        continue;
      }
      std::sort(pos.spell.begin(), pos.spell.end());
      pos.spell.erase(std::unique(pos.spell.begin(), pos.spell.end()), pos.spell.end());
      out.back().push_back(std::move(pos));
    }
  }
  std::vector<Stretch> kept;
  for (auto& st : out)
    if (!st.empty()) kept.push_back(std::move(st));
  sts = std::move(kept);
}

// Codes a wideline can hold: single bytes that lead no character, double-byte characters,
// half-width kana joined with a mark.
bool reachable(unsigned c) {
  if (c <= 0xFF) return !wline_double(c);
  unsigned lead = c >> 8, trail = c & 0xFF;
  if (wline_kana(lead)) return is_kana_mark(trail);
  return trail != 0x0A && wline_double(lead);
}

bool item_accepts(const patword* q, mbchar c) {
  switch (*q) {
    case OP_CHAR: return c == char_of(q);
    case OP_ANY: return c != 0 && c != 0x0A && c != 0x0D && c != 0x1A;
    case OP_CCL:
    case OP_NCCL: return cxccl(q, c) != 0;
    default: return mbctype(c) == class_of_op(*q);
  }
}

}  // namespace

bool fold_sound(const FoldMode& m) {
  if (!m.byte_mode) return true;
  bool sound = true;
  for (unsigned lead = 0x81; lead <= 0xFF; lead++) {
    if (!bline_folds(lead)) continue;
    for (unsigned t = 0; t < 256; t++) {
      mbchar f = fold_pair(static_cast<mbchar>(lead << 8 | t), m.fi, m.fj);
      if (f <= 0xFF ? is_lead(static_cast<unsigned char>(f))
                    : !is_lead(static_cast<unsigned char>(f >> 8)) &&
                          is_lead(static_cast<unsigned char>(f & 0xFF)))
        sound = false;
    }
  }
  return sound;
}

std::vector<Stretch> pattern_stretches(const patnode* n, bool byte_mode, const FoldMode* fold) {
  std::vector<Stretch> sts;
  if (byte_mode)
    sts.push_back(byte_stretch(n, fold));
  else
    sts = char_stretches(n, fold);
  split_unspelled(sts);
  return sts;
}

size_t class_run(const patnode* n, ByteSeq& seq) {
  std::vector<std::vector<std::vector<bool>>> runs(1);  // per run, its bytes' classes
  std::vector<std::vector<std::vector<uint16_t>>> chars(1);  // per run, its characters' codes
  auto cut = [&runs, &chars] {
    if (!runs.back().empty()) {
      runs.emplace_back();
      chars.emplace_back();
    }
  };
  for (const patword* q = n->program(); *q;) {
    patword w = *q;
    const unsigned words = item_words_at(q);
    if (w == OP_TAGOPEN || w == OP_TAGCLOSE || w == OP_WORDB) {
      q += words;
      continue;
    }
    if (w == OP_CLOSURE) {
      cut();
      q += words;
      continue;
    }
    if (w == OP_CHAR || w == OP_ANY || w == OP_CCL || w == OP_NCCL || class_of_op(w)) {
      std::vector<bool> one(256), lead(256), trail(256);
      std::vector<uint16_t> codes;
      bool singles = false, pairs = false;
      for (unsigned c = 1; c <= 0xFFFF; c++) {
        if (!reachable(c) || !item_accepts(q, static_cast<mbchar>(c))) continue;
        codes.push_back(static_cast<uint16_t>(c));
        if (c <= 0xFF) {
          singles = true;
          one[c] = true;
        } else {
          pairs = true;
          lead[c >> 8] = true;
          trail[c & 0xFF] = true;
        }
      }
      if (singles == pairs) {
        cut();
      } else if (singles) {
        runs.back().push_back(one);
        chars.back().push_back(std::move(codes));
      } else {
        runs.back().push_back(lead);
        runs.back().push_back(trail);
        chars.back().push_back(std::move(codes));
      }
      q += words;
      continue;
    }
    cut();
    q += words;
  }
  size_t best_at = 0;
  for (size_t r = 1; r < runs.size(); r++)
    if (runs[r].size() > runs[best_at].size()) best_at = r;
  const std::vector<std::vector<bool>>* best = &runs[best_at];
  seq.clear();
  seq.chars = std::move(chars[best_at]);
  for (auto& cls : *best) {
    bool members[256];
    for (unsigned b = 0; b < 256; b++) members[b] = cls[b];
    if (!seq.add(members)) break;
  }
  return seq.size();
}
