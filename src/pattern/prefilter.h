// The line prefilter: when every line that can match must contain one of a few byte strings,
// the reader looks for them across the whole buffer and skips the lines in between, counting
// them, instead of handing out and testing every line.
//
// The strings come from the patterns that decide first: the head of the AND list, or every
// OR pattern when there is no AND pattern. Under -i and -j a pattern's characters stand for
// every raw spelling that folds to them, and a regular expression gives the literal
// characters and small sets that every match holds in a row, or, when those are short, the
// byte classes of its longest run of one-character items. A skipped line is one on which
// the plain path would test only patterns that fail, so nothing it leaves behind (marks,
// counts, context) can differ.
#pragma once

#include <cstdint>

class LiteralSearch;
struct RawLiteral;
struct patnode;

struct LinePlan;
LinePlan* new_line_plan();
void free_line_plan(LinePlan* p);

struct LineFilter {
  // The search's plan this filter comes from; its strings are chosen at the first search.
  LinePlan* plan = nullptr;
  // The strings any of which every match holds, or the run of byte classes it holds (the
  // bytes of its one-character items).
  const LiteralSearch* search = nullptr;
  // Where search is a run of byte classes: strings any of which every match holds too, which
  // an input in another encoding is searched for before its lines are decoded (null: none).
  const LiteralSearch* raw_strings = nullptr;
  // The run's strings are chosen from the bytes of the first buffer that is searched.
  bool pending = false;
  // Lines this long or longer are never skipped: testing them raises the line-too-long error.
  unsigned long_line = 0;
  // Lines whose line feed follows a lead byte (by the byte-line rule in byte mode, else by the
  // text-line rule) are never skipped: the lead takes the line feed along, and testing the
  // line reports a binary file.
  bool check_binary = false;
  bool byte_mode = true;
  // Whether anything shows line numbers; when nothing does, skipped lines are not counted.
  bool count_lines = true;
  // The patterns are an OR set of literals and each string of the search knows which of them
  // it stands for: line_filter_or_candidates can tell which may match a line.
  bool or_masks = false;
  // With or_masks: where the last search found a string. No string starts before it in the
  // text searched, and the reader hands out the line that holds it (or one before it) before
  // it reads again, so the caller clears it before each search.
  const char* hit = nullptr;
  uint64_t hit_tags = 0;  // the patterns of the strings found there
  // The raw mode's literal, when a UTF-8 input's lines that hold it need not be decoded.
  const RawLiteral* stand_in = nullptr;
  // The one pattern (byte mode, no fold) whose search string is the filter's one string: at
  // hit its string stands whole, and nowhere before it in the text searched.
  const patnode* exact = nullptr;
  // Byte mode under a fold, one pattern alone: a match that holds a string found at hit ends
  // within this many bytes of it, so the line's copy up to there is searched first.
  unsigned fold_reach = 0;
};

// Decides, from the settings, the pattern lists and the matcher's mode, whether the lines of this run can be
// filtered; fills f and yields true when they can. What it works out is kept for the run.
struct Matcher;
bool line_filter_setup(LineFilter& f, Matcher& m);

// The first place in [from, to) where a string of the filter starts with the whole string
// inside, or null.
const char* line_filter_find(LineFilter& f, const char* from, const char* to);

// The start of the first line of [from, to) (whole lines from a line start) that is to be read
// and tested: the one where a string of the filter starts, or one that testing would report
// (too long, a lead byte before its line feed); `to` when there is none. The lines before it
// can hold no match.
// With lines, the line feeds before it are counted there (in the same pass, where it can).
const char* line_filter_next(LineFilter& f, const char* from, const char* to,
                             uint32_t* lines = nullptr);

// With or_masks: the OR patterns (bit k for the k-th of or_list) that may match the line
// [line, line + len), which ends with its line feed; those outside *may cannot. False when
// that cannot be told for this line (one that testing may report), which must then be tested
// in full.
bool line_filter_or_candidates(const LineFilter& f, const char* line, unsigned len, uint64_t* may);

// Number of line feeds in [from, to).
uint32_t count_line_feeds(const char* from, const char* to);

// Start of the first line in [from, to) (which starts at a line start and ends just after a
// line feed) that is at least `limit` bytes long with its line feed, or null.
const char* find_long_line(const char* from, const char* to, unsigned limit);

// Start of the first line in [from, to) (whole lines) whose line feed follows a lead byte of
// the byte-line rule (byte_mode) or of the text-line rule, or null.
const char* find_lead_before_lf(const char* from, const char* to, bool byte_mode);
