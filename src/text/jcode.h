// The encodings Japanese text comes in, how an input's encoding is told from its first bytes,
// and the decoders that turn each of them into the CP932 lines the matcher reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class TextCode : uint8_t {
  ascii,  // no byte at or above 0x80 and no escape: read as Shift-JIS, which it also is
  sjis,   // Shift-JIS as CP932: the program's own bytes, read as they are
  utf8,
  eucjp,
  jis,    // ISO-2022-JP
  utf16le,
  utf16be,
};

// True for the encodings whose bytes the program reads unconverted.
constexpr bool reads_as_is(TextCode c) { return c == TextCode::ascii || c == TextCode::sjis; }
// The name shown for a detected encoding ("Shift_JIS", "UTF-8", ...).
const char* text_code_name(TextCode c);

struct Detection {
  TextCode code;
  unsigned bom;  // bytes of a byte order mark at the start, not part of the first line
};

// Tells the encoding from the first n bytes of an input. `whole` says they are all of it;
// otherwise a sequence cut off at the end of the sample counts as neither valid nor invalid.
// Bytes from later in an input (after ASCII alone) have no byte order mark: `at_start` false.
Detection detect_text_code(const unsigned char* p, size_t n, bool whole, bool at_start = true);
// The length of the ASCII text at p (at most n) that leaves an input's encoding open: up to
// its first byte at or above 0x80 or ISO-2022-JP escape. An ESC too near n to tell counts as
// one, so that the bytes after it are looked at again.
size_t undecided_run(const unsigned char* p, size_t n);

// CP932 codes that stand in a decoded line for what CP932 cannot hold. Their lead byte is one
// CP932 leaves unassigned, so no decoded character and no typed pattern character is either.
constexpr uint16_t kNoCp932 = 0xEB40;    // a character CP932 has no code for (𠮷, emoji)
constexpr uint16_t kBadBytes = 0xEB41;   // a byte sequence invalid in its encoding
constexpr bool is_stand_in(unsigned c) { return c == kNoCp932 || c == kBadBytes; }

// The CP932 code of a Unicode character, or 0 when CP932 has none. The JIS and CP932 forms of
// the characters CP932 holds once (U+301C and U+FF5E, U+2212 and U+FF0D, ...) give one code.
uint16_t cp932_of_ucs(uint32_t u);
// The CP932 code of an EUC-JP three-byte code (its second and third bytes), or 0.
uint16_t cp932_of_ss3(unsigned b1, unsigned b2);

// The Unicode character of a CP932 code (one byte, or lead * 256 + trail), 0 when none.
uint32_t ucs_of_cp932(unsigned code);
// Every Unicode character that UTF-8 and UTF-16 input decode to this CP932 code (the JIS form
// too, where there is one); none when no character does.
std::vector<uint32_t> ucs_forms_of_cp932(unsigned code);
// Whether an EUC-JP three-byte code decodes to this CP932 code.
bool has_ss3_form(unsigned code);
// CP932 text in another encoding, for what the program adds to a line of that encoding (its
// marks). A character the encoding cannot hold becomes "?"; ISO-2022-JP text ends in ASCII.
std::string encode_cp932(TextCode code, const char* p, size_t n);
// Whether text of this encoding can spell a CP932 character (one byte, or lead * 256 + trail):
// EUC-JP holds JIS X 0208, its three-byte codes and the half-width kana; ISO-2022-JP only
// ASCII and JIS X 0208 (its kana would need the escape few readers take).
bool code_holds(TextCode code, unsigned c);
// One CP932 character in another encoding (not ISO-2022-JP, whose shifts its writer keeps):
// "?" for one the encoding cannot hold.
void put_cp932_char(TextCode code, unsigned c, std::string& out);
// The ISO-2022-JP shift state after raw[0, n) from state s (as TextDecoder::state()), and the
// escape that sets a state up.
uint8_t jis_state_after(const char* raw, size_t n, uint8_t s);
std::string jis_escape_of(uint8_t s);
// The length of the escapes and shifts that start raw[0, n).
size_t jis_escapes_at(const char* raw, size_t n);
// The ISO-2022-JP escape (or shift) in effect after raw[0, n), empty for ASCII: what text put
// in between two pieces of a line must give back.
std::string jis_escape_in_effect(const char* raw, size_t n);
// A Unicode character as UTF-8.
void put_utf8(uint32_t u, std::string& out);

struct DecodeSink;

// Turns one encoding into CP932, a piece at a time. The ISO-2022-JP shift state is kept from
// one piece to the next; everything else starts afresh with each character.
class TextDecoder {
 public:
  explicit TextDecoder(TextCode code) : code_(code) {}
  TextCode code() const { return code_; }
  // Back to the state at the start of an input.
  void reset() { jis_set_ = 0; }
  // Decodes from the start of [p, p + n), appending the CP932 text to out and, when from is
  // given, for each byte appended the offset (plus base) of the first input byte of the
  // character it stands for. Yields the bytes used: all of them when `last`, else all but a
  // character cut off at the end, which the next call is to begin with.
  size_t decode(const unsigned char* p, size_t n, bool last, std::string& out,
                std::vector<uint32_t>* from = nullptr, uint32_t base = 0);
  // The ISO-2022-JP shift state, so that a line decoded again can start where it started.
  uint8_t state() const { return jis_set_; }
  void set_state(uint8_t s) { jis_set_ = s; }

 private:
  size_t decode_into(DecodeSink& sink, const unsigned char* p, size_t n, bool last);
  TextCode code_;
  uint8_t jis_set_ = 0;  // 0 ASCII or JIS-Roman, 1 JIS X 0208, 2 half-width kana, 3 other
};
