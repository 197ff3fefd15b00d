// The host's side of the archive readers: an archive open on a descriptor, and the terminal
// and time zone their messages and member stamps use.
#pragma once

#include <cstdint>

#include "archive/arc_source.h"

// An archive open on a descriptor; the descriptor stays the caller's.
class FdSource final : public ArcSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  long read(void* buf, size_t n) override;
  bool seek(uint64_t pos) override;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Names and header bytes shown as a terminal on standard error may show them; stamps in the
// host's local time.
const ArcHost& arc_host();
