// The LZH archive reader: member headers of levels 0 to 3, and each member's decoded bytes.
//
// A reader works over one open archive. next() reads a member's header and prepares its
// decoder, so read() delivers the member's bytes from the first at once; rewind() reads the
// same header again and restarts the member. Its caller owns it and hands it to what reads the
// archive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "archive/arc_source.h"
#include "archive/lzh_decode.h"
#include "support/stamp.h"

struct LzhHeader {
  uint32_t header_length = 0;  // header bytes, extended headers included
  char method[6] = {};         // the 5-character ID as stored
  int method_index = -1;       // LzhMethod, -1 when unknown
  uint32_t data_remaining = 0;  // stored data bytes (the compressed size less extended headers)
  uint32_t packed_size = 0;     // compressed size as stored
  uint32_t original_size = 0;   // uncompressed size
  uint32_t dos_stamp = 0;       // levels 0 and 1
  time_t calendar_time = 0;
  int level = 0;                // 0 to 3, or -1 for a level-0 header without a data CRC
  uint16_t data_crc = 0;
  bool has_header_crc = false;
  uint16_t header_crc = 0;
  std::string path;  // directory and name, levels separated by "\"
  std::string name;  // the name without directory
  char stamp[kStampTextSize] = {};  // local date and time, "YYYY-MM-DD hh:mm:ss"
};

class LzhReader {
 public:
  // Headers longer than this (base and extended headers) are taken as damaged.
  static constexpr size_t kHeaderMax = 4096;
  // Longest member name; a longer one is taken as damaged.
  static constexpr size_t kNameMax = 255;

  // arc_path names the archive in messages. With `check` the member data is verified against
  // the header's CRC; notes go to `note_to`.
  LzhReader(ArcSource& src, const ArcHost& sys, const char* arc_path, bool check = false,
            ArcNote note_to = nullptr);

  // Back to the first member.
  void start();
  // Reads the next member's header and prepares its decoder; false at the end of the archive.
  // A damaged header raises err_archive_broken; a method outside the table notes the
  // unknown-method message and raises err_unknown_method, after which next() goes on with the
  // following member.
  bool next();
  // Reads the current member's header again: read() starts over from its first byte.
  void rewind();
  const LzhHeader& header() const { return h_; }
  // The member's bytes, decoded; fewer than n only at its end. With data_check on, a data CRC
  // that differs raises err_crc when the member's last byte has been produced.
  size_t read(void* buf, size_t n) { return dec_.read(buf, n); }
  // Bytes of the decoding window: 8 KB until a member needs more.
  size_t window_size() const { return dec_.window_size(); }

  // Verify member data against the header's CRC (debug mode, -*, and extraction).
  bool data_check;
  ArcNote note;

 private:
  void read_level01();
  void read_level23();
  // Offset just past the chain's final 0 size field.
  size_t walk_extended(size_t at, size_t width, size_t& have, size_t limit);
  bool header_crc_over(size_t length);
  void check_header_crc();
  void set_path(const unsigned char* dir, size_t dir_len, const unsigned char* name,
                size_t name_len);

  ArcHost sys_;
  ArcStream in_;
  std::string arc_path_;
  uint64_t cur_pos_ = 0;
  uint64_t next_pos_ = 0;
  unsigned char buf_[kHeaderMax + 2];
  LzhHeader h_;
  size_t crc_at_ = 0;  // offset of the header CRC field
  size_t name_at_ = 0, name_len_ = 0;
  size_t dir_at_ = 0, dir_len_ = 0;
  bool has_name_ = false;
  LzhDecoder dec_;
};

// The member header as the member search takes it: 0 when one was read (name without
// directory, at most LzhReader::kNameMax bytes and a terminator; size; stamp text; each filled
// where not null), -1 at the end of the archive.
int lzh_get_nextfile(LzhReader& reader, char* name, uint32_t* size, char* stamp);
