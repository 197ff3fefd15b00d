#include "archive/lzh_decode.h"

#include <algorithm>
#include <cstring>

#include "archive/lzh_dynhuf.h"
#include "support/trap.h"

namespace {
// The method table: 5-character IDs, in the order of LzhMethod.
constexpr char kMethodIds[] = "-lh0--lh1--lh2--lh3--lh4--lh5--lzs--lz5--lz4--lh6--lh7-";

[[noreturn]] void broken() { TRAP(err_archive_broken); }

// Fixed position-code lengths: the starting length, and the codes at which it grows by one.
struct FixedLengths {
  unsigned first;
  const unsigned* grow;
  unsigned n_grow;
};
constexpr unsigned kGrowLh1[] = {1, 4, 12, 24, 48};
constexpr unsigned kGrowLh3[] = {1, 1, 3, 6, 13, 31, 78};

void fixed_lengths(const FixedLengths& f, uint8_t* len, unsigned n) {
  unsigned l = f.first, g = 0;
  for (unsigned i = 0; i < n; i++) {
    while (g < f.n_grow && f.grow[g] == i) {
      l++;
      g++;
    }
    len[i] = static_cast<uint8_t>(l);
  }
}

// -lh4- to -lh7-: a code-length code, literal/length and position codes sent per block. The
// larger windows differ only in the number of position codes and the width of their count.
struct StaticCodec {
  static constexpr unsigned kNC = 510, kNT = 19, kTBit = 5, kCBit = 9, kNPMax = 17;
  HuffTable c, p, t;
  uint8_t c_len[kNC];
  uint8_t pt_len[kNT > kNPMax ? kNT : kNPMax];
  uint16_t blocksize = 0;
  unsigned np = 14, pbit = 4;

  // window_bits + 1 position codes: 14 (counted in 4 bits) for 12 and 13, 16 and 17 (5 bits)
  // for 15 and 16.
  void start(unsigned window_bits) {
    blocksize = 0;
    np = window_bits <= 13 ? 14 : window_bits + 1;
    pbit = np <= 15 ? 4 : 5;
  }

  void read_pt_len(BitReader& in, unsigned nn, unsigned nbit, unsigned special, HuffTable& tab) {
    unsigned n = in.get(nbit);
    if (n == 0) {
      unsigned s = in.get(nbit);
      if (s >= nn) broken();
      tab.single(s, 8);
      return;
    }
    if (n > nn) broken();
    unsigned i = 0;
    while (i < n) {
      unsigned l = in.get(3);
      if (l == 7) {
        while (l < 20 && in.get(1)) l++;
      }
      if (l > 16) broken();
      pt_len[i++] = static_cast<uint8_t>(l);
      if (i == special) {
        unsigned run = in.get(2);
        if (i + run > nn) broken();
        while (run-- > 0) pt_len[i++] = 0;
      }
    }
    while (i < nn) pt_len[i++] = 0;
    if (!tab.build(pt_len, nn, 8)) broken();
  }

  void read_c_len(BitReader& in) {
    unsigned n = in.get(kCBit);
    if (n == 0) {
      unsigned s = in.get(kCBit);
      if (s >= kNC) broken();
      c.single(s, 12);
      return;
    }
    if (n > kNC) broken();
    unsigned i = 0;
    while (i < n) {
      unsigned k = t.decode(in);
      if (k <= 2) {
        unsigned run = k == 0 ? 1 : k == 1 ? in.get(4) + 3 : in.get(kCBit) + 20;
        if (i + run > kNC) broken();
        while (run-- > 0) c_len[i++] = 0;
      } else {
        c_len[i++] = static_cast<uint8_t>(k - 2);
      }
    }
    while (i < kNC) c_len[i++] = 0;
    if (!c.build(c_len, kNC, 12)) broken();
  }

  unsigned decode_c(BitReader& in) {
    if (blocksize == 0) {
      blocksize = static_cast<uint16_t>(in.get(16));
      read_pt_len(in, kNT, kTBit, 3, t);
      read_c_len(in);
      read_pt_len(in, np, pbit, ~0u, p);
    }
    blocksize--;
    return c.decode(in);
  }
  unsigned decode_p(BitReader& in, unsigned, uint32_t) {
    unsigned j = p.decode(in);
    return j ? (1u << (j - 1)) + in.get(j - 1) : 0;
  }
};

// -lh3-: per block, literal/length lengths as 4-bit fields and position lengths sent or fixed.
struct Lh3Codec {
  static constexpr unsigned kN1 = 286, kNP = 128;
  HuffTable c, p;
  uint8_t c_len[kN1];
  uint8_t p_len[kNP];
  uint16_t blocksize = 0;

  void start() { blocksize = 0; }

  void read_tree_c(BitReader& in) {
    for (unsigned i = 0; i < kN1;) {
      c_len[i] = static_cast<uint8_t>(in.get(1) ? in.get(4) + 1 : 0);
      if (++i == 3 && c_len[0] == 1 && c_len[1] == 1 && c_len[2] == 1) {
        unsigned s = in.get(9);
        if (s >= kN1) broken();
        c.single(s, 12);
        return;
      }
    }
    if (!c.build(c_len, kN1, 12)) broken();
  }

  void read_tree_p(BitReader& in) {
    for (unsigned i = 0; i < kNP;) {
      p_len[i] = static_cast<uint8_t>(in.get(4));
      if (++i == 3 && p_len[0] == 1 && p_len[1] == 1 && p_len[2] == 1) {
        p.single(in.get(7), 8);
        return;
      }
    }
    if (!p.build(p_len, kNP, 8)) broken();
  }

  unsigned decode_c(BitReader& in) {
    if (blocksize == 0) {
      blocksize = static_cast<uint16_t>(in.get(16));
      read_tree_c(in);
      if (in.get(1)) {
        read_tree_p(in);
      } else {
        fixed_lengths({2, kGrowLh3, std::size(kGrowLh3)}, p_len, kNP);
        if (!p.build(p_len, kNP, 8)) broken();
      }
    }
    blocksize--;
    unsigned j = c.decode(in);
    if (j == kN1 - 1) j += in.get(8);
    return j;
  }
  unsigned decode_p(BitReader& in, unsigned, uint32_t) {
    unsigned j = p.decode(in);
    return (j << 6) + in.get(6);
  }
};

// -lh1-: adaptive literal/length code, fixed code for the upper 6 position bits.
struct Lh1Codec {
  static constexpr unsigned kNP = 64;
  DynHuff dyn;
  HuffTable p;

  void start() {
    dyn.start_c(314, 60);
    uint8_t len[kNP];
    fixed_lengths({3, kGrowLh1, std::size(kGrowLh1)}, len, kNP);
    p.build(len, kNP, 8);
  }
  unsigned decode_c(BitReader& in) { return dyn.decode_c(in); }
  unsigned decode_p(BitReader& in, unsigned, uint32_t) { return (p.decode(in) << 6) + in.get(6); }
};

// -lh2-: adaptive codes for both.
struct Lh2Codec {
  DynHuff dyn;
  void start() {
    dyn.start_c(286, 256);
    dyn.start_p(13);
  }
  unsigned decode_c(BitReader& in) { return dyn.decode_c(in); }
  unsigned decode_p(BitReader& in, unsigned, uint32_t decoded) { return dyn.decode_p(in, decoded); }
};

// -lzs-: a flag bit, then a literal or an absolute 11-bit position and a 4-bit length.
struct LzsCodec {
  unsigned matchpos = 0;
  void start() { matchpos = 0; }
  unsigned decode_c(BitReader& in) {
    if (in.get(1)) return in.get(8);
    matchpos = in.get(11);
    return in.get(4) + 0x100;
  }
  unsigned decode_p(BitReader&, unsigned wp, uint32_t) { return (wp - matchpos - 18) & 0x7FF; }
};

// -lz5-: a flag byte for eight items, lowest bit first; a literal or a two-byte match.
struct Lz5Codec {
  unsigned flag = 0, flagcnt = 0, matchpos = 0;
  void start() { flag = flagcnt = matchpos = 0; }
  unsigned decode_c(BitReader& in) {
    if (flagcnt == 0) {
      flagcnt = 8;
      flag = in.byte();
    }
    flagcnt--;
    unsigned c = in.byte();
    bool literal = flag & 1;
    flag >>= 1;
    if (literal) return c;
    unsigned d = in.byte();
    matchpos = c + ((d & 0xF0) << 4);
    return (d & 0x0F) + 0x100;
  }
  unsigned decode_p(BitReader&, unsigned wp, uint32_t) { return (wp - matchpos - 19) & 0xFFF; }
};

// The LArc initial dictionary of -lz5-. Its first 18 bytes are zeros in LArc's own decoder
// (they are where its output begins), not the spaces of the other methods.
void lay_lz5_dictionary(unsigned char* w) {
  std::memset(w, 0, 18);
  unsigned p = 18;
  for (unsigned i = 0; i < 256; i++, p += 13) std::memset(w + p, static_cast<int>(i), 13);
  for (unsigned i = 0; i < 256; i++) w[p++] = static_cast<unsigned char>(i);
  for (unsigned i = 0; i < 256; i++) w[p++] = static_cast<unsigned char>(255 - i);
  std::memset(w + p, 0, 128);
  p += 128;
  std::memset(w + p, ' ', 128 - 18);
}
}  // namespace

struct LzhDecoder::Codecs {
  StaticCodec st;
  Lh3Codec lh3;
  Lh1Codec lh1;
  Lh2Codec lh2;
  LzsCodec lzs;
  Lz5Codec lz5;
};

int lzh_method_index(const char* id) {
  for (int i = 0; i < LZH_METHODS; i++)
    if (std::memcmp(kMethodIds + 5 * i, id, 5) == 0) return i;
  return -1;
}

LzhDecoder::LzhDecoder() : codecs_(std::make_unique<Codecs>()), window_(kWindowSize) {}
LzhDecoder::~LzhDecoder() = default;

void LzhDecoder::prepare(ArcStream& in, const Member& m, bool check, ArcNote note) {
  in_ = &in;
  m_ = m;
  check_ = check;
  note_ = note;
  switch (m.method) {
    case LZH_LH0: case LZH_LZ4: window_bits_ = 0; break;
    case LZH_LH1: case LZH_LH4: case LZH_LZ5: window_bits_ = 12; break;
    case LZH_LZS: window_bits_ = 11; break;
    case LZH_LH6: window_bits_ = 15; break;
    case LZH_LH7: window_bits_ = 16; break;
    default: window_bits_ = 13; break;
  }
  // Grown only for a member that needs more, and kept for the archive's later members.
  if (window_.size() < (1u << window_bits_)) window_.resize(1u << window_bits_);
  crc_.init();
  checked_ = 0;
  decoded_ = 0;
  stored_left_ = m.budget;
  copy_src_ = copy_left_ = 0;
  pending_start_ = pending_count_ = 0;
  // Every compressed method is prepared, whatever its sizes: equal sizes do not mean stored.
  if (window_bits_ != 0) {
    std::memset(window_.data(), ' ', 1u << window_bits_);
    bits_.start(&in, m.budget);
    length_offset_ = m.method == LZH_LZS ? 254 : 253;
    Codecs& c = *codecs_;
    switch (m.method) {
      case LZH_LH1: c.lh1.start(); break;
      case LZH_LH2: c.lh2.start(); break;
      case LZH_LH3: c.lh3.start(); break;
      case LZH_LZS: c.lzs.start(); break;
      case LZH_LZ5: c.lz5.start(); lay_lz5_dictionary(window_.data()); break;
      default: c.st.start(window_bits_); break;
    }
  }
  ready_ = true;
}

void LzhDecoder::data_check(const unsigned char* p, size_t n) {
  crc_.update(p, n);
  checked_ += static_cast<uint32_t>(n);
  if (checked_ < m_.size) return;
  if (checked_ != m_.size && note_ != nullptr)
    note_("CRCed =%lu, OrgSize = %lu\n", static_cast<unsigned long>(checked_),
          static_cast<unsigned long>(m_.size));
  if (m_.has_crc && m_.crc != crc_.value()) {
    if (note_ != nullptr) note_("Given crc =%X, Calculated crc = %X\n", m_.crc, crc_.value());
    TRAP(err_crc);
  }
}

template <class Codec>
size_t LzhDecoder::run(Codec& codec) {
  const unsigned size = 1u << window_bits_, mask = size - 1;
  unsigned char* w = window_.data();
  unsigned wp = 0;
  while (copy_left_ > 0 && wp < size) {
    w[wp++] = w[copy_src_];
    copy_src_ = (copy_src_ + 1) & mask;
    copy_left_--;
  }
  const uint32_t end = m_.size;
  uint32_t decoded = decoded_;
  while (wp < size && decoded < end) {
    unsigned k = codec.decode_c(bits_);
    if (k < 256) {
      w[wp++] = static_cast<unsigned char>(k);
      decoded++;
      continue;
    }
    uint32_t len = k - length_offset_;
    unsigned src = (wp - codec.decode_p(bits_, wp, decoded) - 1) & mask;
    // A match running past the member's size is cut there: the member is exactly its size.
    len = std::min(len, end - decoded);
    decoded += len;
    unsigned now = std::min<uint32_t>(len, size - wp);
    if (src + now <= wp || (src >= wp + now && src + now <= size)) {
      // Neither wrapping nor overlapping the bytes being written.
      std::memcpy(w + wp, w + src, now);
      wp += now;
      src = (src + now) & mask;
    } else {
      for (unsigned i = 0; i < now; i++) {
        w[wp++] = w[src];
        src = (src + 1) & mask;
      }
    }
    if (now < len) {
      copy_src_ = src;
      copy_left_ = len - now;
    }
  }
  decoded_ = decoded;
  return wp;
}

size_t LzhDecoder::decode_chunk() {
  Codecs& c = *codecs_;
  size_t made;
  switch (m_.method) {
    case LZH_LH1: made = run(c.lh1); break;
    case LZH_LH2: made = run(c.lh2); break;
    case LZH_LH3: made = run(c.lh3); break;
    case LZH_LZS: made = run(c.lzs); break;
    case LZH_LZ5: made = run(c.lz5); break;
    default: made = run(c.st); break;
  }
  if (check_ && made > 0) data_check(window_.data(), made);
  return made;
}

size_t LzhDecoder::read(void* buf, size_t n) {
  if (!ready_) return 0;
  auto* out = static_cast<unsigned char*>(buf);
  if (window_bits_ == 0) {
    // Stored: never past the member's size nor past its stored bytes.
    size_t want = std::min<size_t>(n, std::min(m_.size - decoded_, stored_left_));
    size_t got = in_->read(out, want);
    decoded_ += static_cast<uint32_t>(got);
    stored_left_ -= static_cast<uint32_t>(got);
    if (check_ && got > 0) data_check(out, got);
    return got;
  }
  size_t done = 0;
  while (done < n) {
    if (pending_count_ == 0) {
      pending_start_ = 0;
      pending_count_ = decode_chunk();
      if (pending_count_ == 0) break;
    }
    size_t k = std::min(n - done, pending_count_);
    std::memcpy(out + done, window_.data() + pending_start_, k);
    done += k;
    pending_start_ += k;
    pending_count_ -= k;
  }
  return done;
}
