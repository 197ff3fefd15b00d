#include "input/decode_step.h"

#include <algorithm>
#include <cstring>

#include "support/console.h"
#include "support/trap.h"

namespace {
constexpr unsigned kRawChunk = 1 << 16;
constexpr uint64_t kUntilEnd = UINT64_MAX;
}  // namespace

void DecodeStep::begin(TextCode code, const char* held, size_t n, uint64_t raw_left, uint64_t at) {
  decoder_ = TextDecoder(code);
  raw_left_ = raw_left;
  raw_end_ = cut_ = false;
  pending_.assign(held, n);
  ready_.clear();
  ready_pos_ = 0;
  raw_kept_.assign(held, n);
  raw_base_ = 0;
  raw_read_ = n;
  origin_.clear();
  text_base_ = at;
}

void DecodeStep::decode_pending(bool last) {
  static thread_local std::vector<uint32_t> from;
  from.clear();
  const uint64_t pending_at = raw_read_ - pending_.size();
  const size_t used = decoder_.decode(reinterpret_cast<const unsigned char*>(pending_.data()),
                                      pending_.size(), last, ready_, &from);
  for (uint32_t f : from) origin_.push_back(pending_at + f);
  pending_.erase(0, used);
}

bool DecodeStep::read_raw(RawReadFn read, int fd, bool in_archive) {
  if (raw_end_) return false;
  unsigned ask = kRawChunk;
  if (raw_left_ != kUntilEnd && raw_left_ < ask) ask = static_cast<unsigned>(raw_left_);
  if (ask == 0) {
    raw_end_ = true;
    return false;
  }
  static thread_local std::vector<char> buf(kRawChunk);
  unsigned got = 0;
  const bool stream = fd == 0 || raw_left_ == kUntilEnd;
  while (got < ask) {
    long n = read(fd, buf.data() + got, ask - got);
    if (n < 0) {
      msg_printf("read %u/%u\n", got, ask);
      TRAP_FATAL(err_read, "qfgets");
    }
    if (n == 0) break;
    got += static_cast<unsigned>(n);
    if (stream) break;  // a pipe or terminal delivers what it has
  }
  if (got == 0 && stream) {
    raw_end_ = true;
    return false;
  }
  if (got < ask && !stream) {
    if (!in_archive) {
      msg_printf("read %u/%u\n", got, ask);
      TRAP_FATAL(err_read, "qfgets");
    }
    cut_ = true;  // damage in this member alone, reported where its end should be
    raw_end_ = true;
  }
  if (raw_left_ != kUntilEnd) raw_left_ -= got;
  pending_.append(buf.data(), got);
  raw_kept_.append(buf.data(), got);
  raw_read_ += got;
  return got > 0;
}

unsigned DecodeStep::fill(char* dst, unsigned room, RawReadFn read, int fd, bool in_archive,
                          bool* cut_short) {
  while (ready_.size() - ready_pos_ < room) {
    if (!read_raw(read, fd, in_archive)) {
      decode_pending(true);
      break;
    }
    decode_pending(false);
  }
  const unsigned got = static_cast<unsigned>(std::min<size_t>(room, ready_.size() - ready_pos_));
  std::memcpy(dst, ready_.data() + ready_pos_, got);
  ready_pos_ += got;
  if (ready_pos_ == ready_.size()) {
    ready_.clear();
    ready_pos_ = 0;
  } else if (ready_pos_ > kRawChunk) {
    ready_.erase(0, ready_pos_);
    ready_pos_ = 0;
  }
  if (cut_ && got == 0) *cut_short = true;
  return got;
}

bool DecodeStep::raw_of(uint64_t from, size_t n, FoundBytes& out) const {
  if (from < text_base_ || from - text_base_ >= origin_.size()) return false;
  const size_t i = static_cast<size_t>(from - text_base_);
  const size_t j = std::min(i + n, origin_.size());
  const uint64_t start = origin_[i];
  const uint64_t end = j < origin_.size() ? origin_[j] : raw_read_ - pending_.size();
  if (start < raw_base_ || end < start) return false;
  out.code = decoder_.code();
  out.raw.assign(raw_kept_, static_cast<size_t>(start - raw_base_), static_cast<size_t>(end - start));
  out.from.clear();
  for (size_t k = i; k < j; k++) out.from.push_back(static_cast<uint32_t>(origin_[k] - start));
  return true;
}

void DecodeStep::forget_before(uint64_t offset) {
  if (offset <= text_base_) return;
  const size_t k = static_cast<size_t>(std::min<uint64_t>(offset - text_base_, origin_.size()));
  if (k == 0) return;
  const uint64_t keep_raw = k < origin_.size() ? origin_[k] : raw_read_ - pending_.size();
  origin_.erase(origin_.begin(), origin_.begin() + static_cast<long>(k));
  text_base_ += k;
  if (keep_raw > raw_base_) {
    raw_kept_.erase(0, static_cast<size_t>(keep_raw - raw_base_));
    raw_base_ = keep_raw;
  }
}
