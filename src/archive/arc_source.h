// Where archive bytes come from, what the readers need of the system around them, and the
// buffered archive stream the LZH reader reads through. A source is whatever the caller makes
// of ArcSource (an open descriptor, through the host layer) or a block of memory (tests,
// fuzzing); the stream calls it once per buffer refill, never per byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/stamp.h"

// Where a reader's notes go (printf-style): the unknown-method message, the data check's
// figures. Null: nowhere.
using ArcNote = void (*)(const char* fmt, ...);

// The services of the system the readers run on, filled by their caller: the readers call
// none of their own, so that they can be built and fuzzed without it.
struct ArcHost {
  // Text from an archive or the file system made safe to show where the messages go.
  std::string (*shown)(const std::string& text);
  // The local time the members' stamps are read in.
  LocalTime zone;
};

class ArcSource {
 public:
  virtual ~ArcSource() = default;
  // Bytes read (fewer only at the end), 0 at the end, -1 on a read error.
  virtual long read(void* buf, size_t n) = 0;
  // Absolute positioning; false when it fails. A position past the end is allowed.
  virtual bool seek(uint64_t pos) = 0;
};

// An archive held in memory; the bytes stay the caller's.
class MemorySource final : public ArcSource {
 public:
  MemorySource(const void* data, size_t size)
      : data_(static_cast<const unsigned char*>(data)), size_(size) {}
  long read(void* buf, size_t n) override;
  bool seek(uint64_t pos) override;

 private:
  const unsigned char* data_;
  size_t size_;
  size_t pos_ = 0;
};

// A read-ahead buffer over a source. `what` names the archive in the read error's message, as
// it is to be shown.
class ArcStream {
 public:
  static constexpr size_t kDefaultBuffer = 32767;
  ArcStream(ArcSource& src, std::string what, size_t bufsize = kDefaultBuffer);

  void seek(uint64_t pos);
  uint64_t tell() const { return base_ + pos_; }
  // Bytes copied (fewer only at the end of the source).
  size_t read(void* dst, size_t n);
  // The next byte, or -1 at the end.
  int getc() { return pos_ < len_ ? buf_[pos_++] : refill_getc(); }

 private:
  int refill_getc();
  bool refill();

  ArcSource& src_;
  std::string what_;
  std::vector<unsigned char> buf_;
  uint64_t base_ = 0;  // source position of buf_[0]
  size_t pos_ = 0;
  size_t len_ = 0;
};
