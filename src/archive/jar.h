// The JAR archive reader: 64-byte member headers ("\r\n#JAR#" text form or "\r\n#jarheader#"
// binary form), each followed by the member's bytes as they are.
//
// A reader works over one open archive, reading its source directly (no read-ahead), so after
// next() the source stands at the member's first data byte. Its caller owns it and hands it to
// what reads the archive.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/arc_source.h"
#include "support/stamp.h"

// The messages of abnormal headers; each raised text is its own trap identity.
extern const char err_jar_broken[];      // short header or no marker
extern const char err_jar_size[];        // text form: negative size
extern const char err_jar_stamp[];       // text form: stamp 0
extern const char err_jar_binary[];      // binary form: bad byte after the size, or negative size

struct JarMember {
  static constexpr size_t kNameSize = 64;  // the whole header could be name
  char name[kNameSize] = {};
  dosstamp stamp = 0;
  int32_t size = 0;
};

class JarReader {
 public:
  static constexpr size_t kHeaderSize = 64;

  JarReader(ArcSource& src, const ArcHost& sys) : src_(src), sys_(sys) {}

  void start();
  // Reads the next header; false at the end of the archive. Abnormal headers are raised with
  // the messages above; positioning and read failures end the run.
  bool next();
  // Reads the current member's header again; the source stands at its first data byte.
  void rewind();
  const JarMember& member() const { return rec_; }
  // The member's bytes, never past its size; -1 on a read error.
  long read(void* buf, size_t n);

 private:
  bool getarctop();
  void parse_text_form();
  void parse_binary_form();

  ArcSource& src_;
  ArcHost sys_;  // header bytes come from the archive: messages show them through it
  uint64_t cur_pos_ = 0;
  uint64_t next_pos_ = 0;
  unsigned char hdr_[kHeaderSize + 1] = {};  // terminated, for the messages
  JarMember rec_;
  uint32_t left_ = 0;  // member bytes not yet read
};

// The member header as the member search takes it: 0 when one was read (name, at most
// JarMember::kNameSize bytes with its terminator; size; stamp text; each filled where not
// null), -1 at the end.
int jar_get_nextfile(JarReader& reader, char* name, uint32_t* size, char* stamp);
