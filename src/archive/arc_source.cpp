/*
 * Serves archive bytes from a memory block and puts a read-ahead buffer over a source. After a
 * refill the source stands at base_ + len_, just past the buffered bytes, and both seeking and
 * refilling rely on that.
 */
#include "archive/arc_source.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "support/trap.h"

long MemorySource::read(void* buf, size_t n) {
  size_t k = pos_ < size_ ? std::min(n, size_ - pos_) : 0;
  if (k > 0) std::memcpy(buf, data_ + pos_, k);
  pos_ += k;
  return static_cast<long>(k);
}

bool MemorySource::seek(uint64_t pos) {
  pos_ = pos > size_ ? size_ : static_cast<size_t>(pos);
  return true;
}

ArcStream::ArcStream(ArcSource& src, std::string what, size_t bufsize)
    : src_(src), what_(std::move(what)), buf_(std::max<size_t>(bufsize, 16)) {}

void ArcStream::seek(uint64_t pos) {
  // Within the bytes already buffered no source call is needed.
  if (pos >= base_ && pos - base_ <= len_) {
    // Seeking to exactly base_ + len_ also lands here: pos_ then equals len_, and the next read
    // refills from where the source already stands.
    pos_ = static_cast<size_t>(pos - base_);
    return;
  }
  if (!src_.seek(pos)) TRAP(err_seek, what_.c_str());
  base_ = pos;
  pos_ = len_ = 0;
}

bool ArcStream::refill() {
  // Step past the old buffer before len_ is cleared, or tell() would fall behind.
  base_ += len_;
  pos_ = len_ = 0;
  long got = src_.read(buf_.data(), buf_.size());
  if (got < 0) TRAP(err_read, what_.c_str());
  len_ = static_cast<size_t>(got);
  return len_ > 0;
}

int ArcStream::refill_getc() { return refill() ? buf_[pos_++] : -1; }

size_t ArcStream::read(void* dst, size_t n) {
  auto* out = static_cast<unsigned char*>(dst);
  size_t done = 0;
  while (done < n) {
    if (pos_ == len_ && !refill()) break;
    size_t k = std::min(n - done, len_ - pos_);
    std::memcpy(out + done, buf_.data() + pos_, k);
    pos_ += k;
    done += k;
  }
  return done;
}
