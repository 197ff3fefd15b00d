// A run of byte classes searched for in a text, for the line prefilter of regular expressions
// without a good literal: the first place where byte k of the run belongs to class k, for every
// k. Up to 8 distinct classes; 32 places are tested at a time through the classes' nibble
// masks, and places that pass are checked against the classes' exact tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class ByteSeq {
 public:
  static constexpr unsigned kMaxBytes = 16;
  static constexpr unsigned kMaxClasses = 8;
  void clear();
  // Appends one byte of the run, of the class given by its 256 members; false when the run or
  // the classes are full.
  bool add(const bool* members);
  size_t size() const { return cls_.size(); }
  // Whether byte b belongs to the class of byte k of the run.
  bool member(size_t k, unsigned char b) const { return tables_[cls_[k]][b]; }
  // Set by whoever builds a run of a pattern's characters: the codes each character of the run
  // may be, in order (a stand-in of decoded text among them too, text/jcode.h).
  std::vector<std::vector<uint16_t>> chars;
  const char* find(const char* from, const char* to) const;
  const char* find_plain(const char* from, const char* to) const;

 private:
  friend struct ByteSeqScan;
  bool exact(const unsigned char* at) const;

  std::vector<uint8_t> cls_;              // class of each byte of the run
  std::vector<std::vector<bool>> tables_;  // members of each class
  alignas(16) uint8_t lo_[16] = {};
  alignas(16) uint8_t hi_[16] = {};
};
