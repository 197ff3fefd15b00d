// One search for what every match must hold, over a text of many lines: add the strings (each
// with tags the caller gives meaning to) or the byte classes of a run, prepare, then find. It
// picks the searcher: one string by its rarest byte and a compare, several strings through the
// literal set's vector scan, a run of classes through the byte-class scan. The Boyer-Moore
// search (bm_core.h) is the one for a single string inside one line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "pattern/byte_seq.h"
#include "pattern/literal_set.h"

struct LiteralHit {
  const char* at = nullptr;  // where a string starts with all its bytes inside, or null
  uint64_t tags = 0;         // the tags of the strings that start there
};

class LiteralSearch {
 public:
  void clear();
  // Strings must not be empty; one added again keeps its place and joins its tags.
  void add(const std::string& s, uint64_t tags = 0);
  // The byte classes of a run, searched instead of any string.
  void add_classes(const ByteSeq& run) {
    classes_ = true;
    seq_ = run;
  }
  // After the last add, before the first find. With byte counts of a sample, the bytes that
  // are looked for first are the rarest.
  void prepare(const unsigned* freq = nullptr);

  size_t size() const { return set_.size(); }
  const std::string& literal(size_t i) const { return set_.literal(i); }
  // Whether the strings are told apart: several of them, so that collect can say which lie in
  // a stretch of text.
  bool several() const { return !classes_ && set_.size() > 1; }

  LiteralHit find(const char* from, const char* to) const;
  // With several(): the tags of every string that lies whole inside [from, to), joined.
  uint64_t collect(const char* from, const char* to) const { return set_.collect(from, to); }

 private:
  bool classes_ = false;
  LiteralSet set_;
  ByteSeq seq_;
  // One string alone: its bytes, tags, and the place of its rarest byte.
  std::string one_;
  uint64_t one_tags_ = 0;
  unsigned rare_ = 0;
};
