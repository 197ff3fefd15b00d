#include "pattern/literal_search.h"

#include <cstring>

void LiteralSearch::clear() {
  classes_ = false;
  set_.clear();
  seq_.clear();
  one_.clear();
  one_tags_ = 0;
  rare_ = 0;
}

void LiteralSearch::add(const std::string& s, uint64_t tags) {
  set_.add(s, tags);
  if (!s.empty()) one_tags_ |= tags;
}

void LiteralSearch::prepare(const unsigned* freq) {
  one_.clear();
  rare_ = 0;
  if (classes_) return;
  set_.build(freq);
  if (set_.size() != 1) return;
  one_ = set_.literal(0);
  if (freq)
    for (unsigned i = 1; i < one_.size(); i++)
      if (freq[static_cast<unsigned char>(one_[i])] <
          freq[static_cast<unsigned char>(one_[rare_])])
        rare_ = i;
}

LiteralHit LiteralSearch::find(const char* from, const char* to) const {
  if (classes_) return {seq_.find(from, to), 0};
  if (one_.empty()) {
    const char* at = set_.find(from, to);
    return {at, at ? set_.hit_tags() : 0};
  }
  const size_t m = one_.size();
  if (static_cast<size_t>(to - from) < m) return {};
  const auto* p = reinterpret_cast<const unsigned char*>(from);
  const auto* end = reinterpret_cast<const unsigned char*>(to);
  const unsigned r = rare_;
  const auto rb = static_cast<unsigned char>(one_[r]);
  // Candidate starts run from p to end - m; the rare byte sits r bytes into each.
  const unsigned char* scan = p + r;
  const unsigned char* scan_end = end - m + r + 1;
  while (scan < scan_end) {
    scan = static_cast<const unsigned char*>(
        std::memchr(scan, rb, static_cast<size_t>(scan_end - scan)));
    if (scan == nullptr) return {};
    const unsigned char* c = scan - r;
    if (std::memcmp(c, one_.data(), m) == 0) return {reinterpret_cast<const char*>(c), one_tags_};
    scan++;
  }
  return {};
}

size_t LiteralSearch::which(const char* at, const char* to) const {
  if (classes_ || at == nullptr) return size();
  const auto room = static_cast<size_t>(to - at);
  for (size_t i = 0; i < set_.size(); i++) {
    const std::string& s = set_.literal(i);
    if (s.size() <= room && std::memcmp(at, s.data(), s.size()) == 0) return i;
  }
  return size();
}
