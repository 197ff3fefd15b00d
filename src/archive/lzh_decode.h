// The decoders of LZH members: stored copies and the LHA/LArc sliding-window methods, handing
// out a member's bytes a window (8 KB, or up to 64 KB for the later methods) at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "archive/arc_source.h"
#include "archive/crc16.h"
#include "archive/lzh_bits.h"

// Positions in the method table.
enum LzhMethod : int {
  LZH_LH0, LZH_LH1, LZH_LH2, LZH_LH3, LZH_LH4, LZH_LH5, LZH_LZS, LZH_LZ5, LZH_LZ4,
  LZH_LH6, LZH_LH7,
  LZH_METHODS
};

// The method of a 5-byte ID (exact, case-sensitive), or -1 when the table does not hold it.
int lzh_method_index(const char* id);

class LzhDecoder {
 public:
  // The window every archive starts with; -lh6- and -lh7- members grow it to 32 and 64 KB.
  static constexpr unsigned kWindowSize = 8192;
  static constexpr unsigned kWindowMax = 65536;

  struct Member {
    int method = LZH_LH0;
    uint32_t budget = 0;   // stored bytes the member may read
    uint32_t size = 0;     // uncompressed size
    bool has_crc = false;  // the header carried a data CRC
    uint16_t crc = 0;
  };

  LzhDecoder();
  ~LzhDecoder();
  LzhDecoder(const LzhDecoder&) = delete;
  LzhDecoder& operator=(const LzhDecoder&) = delete;

  // Starts a member whose data begins at the stream's position. With `check`, the data CRC
  // is verified once the member's last byte has been produced, its figures noted to `note`
  // when they differ.
  void prepare(ArcStream& in, const Member& m, bool check, ArcNote note = nullptr);
  // Forgets the member: reads deliver nothing until the next prepare.
  void reset() { ready_ = false; }
  // Bytes delivered (fewer than n only at the end of the member; 0 once it is exhausted).
  size_t read(void* buf, size_t n);
  size_t window_size() const { return window_.size(); }

 private:
  struct Codecs;
  size_t decode_chunk();
  template <class Codec>
  size_t run(Codec& codec);
  void data_check(const unsigned char* p, size_t n);

  std::unique_ptr<Codecs> codecs_;
  std::vector<unsigned char> window_;
  ArcStream* in_ = nullptr;
  BitReader bits_;
  Member m_;
  bool ready_ = false;
  bool check_ = false;
  ArcNote note_ = nullptr;
  unsigned window_bits_ = 0;
  unsigned length_offset_ = 253;
  uint32_t decoded_ = 0;      // bytes produced
  uint32_t stored_left_ = 0;  // stored methods: bytes still to copy
  unsigned copy_src_ = 0;     // a match cut by the window's end
  unsigned copy_left_ = 0;
  size_t pending_start_ = 0;  // produced but not yet delivered
  size_t pending_count_ = 0;
  Crc16 crc_;
  uint32_t checked_ = 0;
};
