// Telling an input's encoding from its first bytes, and decoding each encoding to CP932.
// Plain literals here are CP932 (the program's own bytes); u8 literals are UTF-8.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/jcode.h"

namespace {

// In C++20 a u8 literal is made of char8_t, which std::string does not take, so its bytes are
// viewed as plain char. The copy ends at the first zero byte; text with zero bytes needs the
// length constructor used for the UTF-16 cases.
std::string bytes(const char8_t* s) { return reinterpret_cast<const char*>(s); }

// Passing whole as false says that more input follows the sample, so a character may be cut off at
// its end.
Detection detect(const std::string& s, bool whole = true) {
  return detect_text_code(reinterpret_cast<const unsigned char*>(s.data()), s.size(), whole);
}

// Decodes the input in one final call on a fresh decoder, so no shift state comes from an earlier
// case. Being final, the call must consume every byte, even a character cut short, and the helper
// checks that itself.
std::string decode(TextCode code, const std::string& in, std::vector<uint32_t>* from = nullptr) {
  TextDecoder d(code);
  std::string out;
  size_t used = d.decode(reinterpret_cast<const unsigned char*>(in.data()), in.size(), true, out, from);
  EXPECT_EQ(used, in.size());
  return out;
}

// Writes the high byte first, the order CP932 has in memory: 0x8140 becomes the bytes 81 40. The
// result is two bytes long for any value, so single-byte codes don't belong here.
std::string code2(uint16_t c) { return {static_cast<char>(c >> 8), static_cast<char>(c & 0xFF)}; }
// The cases expect kNo for a well-formed character that CP932 lacks, and kBad for bytes that form
// no character in the encoding being read.
const std::string kNo = code2(kNoCp932), kBad = code2(kBadBytes);

struct DetectCase {
  const char* what;
  std::string in;
  // The byte order mark is given by its length in bytes: 3 for UTF-8, 2 for UTF-16, 0 for none.
  TextCode want;
  unsigned bom = 0;
};

TEST(Detect, ShortInputs) {
  // Many samples are valid in more than one encoding, so they pin down the preference between
  // readings. A4 A2 A4 A4 A4 A6 is six half-width kana in Shift-JIS but three hiragana in EUC-JP,
  // and EUC-JP must win; the half-width word with a line end must stay Shift-JIS although it also
  // reads as EUC-JP kanji.
  const DetectCase cases[] = {
      {"ASCII only", "int main() {}\n", TextCode::ascii},
      {"pure full-width katakana, Shift-JIS", "カタカナテキスト", TextCode::sjis},
      {"pure kanji, Shift-JIS", "漢字変換辞書", TextCode::sjis},
      {"pure kanji, UTF-8", bytes(u8"漢字変換辞書"), TextCode::utf8},
      {"pure kanji, EUC-JP", "\xB4\xC1\xBB\xFA\xCA\xD1\xB4\xB9", TextCode::eucjp},
      {"hiragana, EUC-JP, that reads as Shift-JIS half-width kana", "\xA4\xA2\xA4\xA4\xA4\xA6",
       TextCode::eucjp},
      {"Shift-JIS half-width kana, also EUC-JP kanji", "ｶﾀｶﾅ\r\n", TextCode::sjis},
      {"EUC-JP half-width kana, also CP932 kanji", "\x8E\xB1\x8E\xB2\x8E\xB3\x8E\xB4",
       TextCode::eucjp},
      {"a comment in code, Shift-JIS", "x = 1; // 初期値\n", TextCode::sjis},
      {"a comment in code, UTF-8", bytes(u8"x = 1; // 初期値\n"), TextCode::utf8},
      {"a comment in code, EUC-JP", "x = 1; // \xBD\xE9\xB4\xFC\xC3\xCD\n", TextCode::eucjp},
      {"Latin UTF-8, also valid EUC-JP and CP932", bytes(u8"café crème"), TextCode::utf8},
      {"ISO-2022-JP", "\x1B$B4A;z\x1B(B text", TextCode::jis},
      {"ISO-2022-JP half-width kana", "\x1B(I12\x1B(B", TextCode::jis},
      {"UTF-8 BOM", "\xEF\xBB\xBFplain", TextCode::utf8, 3},
      {"UTF-16LE with BOM", std::string("\xFF\xFE\x22\x6F\x57\x5B", 6), TextCode::utf16le, 2},
      {"UTF-16BE with BOM", std::string("\xFE\xFF\x6F\x22\x5B\x57", 6), TextCode::utf16be, 2},
      {"mixed: Shift-JIS lines and one UTF-8 word", std::string("漢字の行\nかなの行\n") + bytes(u8"字"),
       TextCode::sjis},
      {"mixed: UTF-8 lines and one Shift-JIS word",
       bytes(u8"日本語の文書です。\n漢字とかなの行が続きます。\n") + "字",
       TextCode::utf8},
      {"bytes that nothing reads, fewest errors", "\xFF\xFF\x80 \x82\xA0", TextCode::sjis},
  };
  for (const auto& c : cases) {
    Detection d = detect(c.in);
    EXPECT_EQ(d.code, c.want) << c.what << ": " << text_code_name(d.code);
    EXPECT_EQ(d.bom, c.bom) << c.what;
  }
}

TEST(Detect, ACharacterCutOffByTheSampleIsNoError) {
  std::string utf8 = bytes(u8"漢字");
  // The two kanji take six bytes, so five leave the second with two of its three. With whole false
  // that tail must not count against UTF-8.
  EXPECT_EQ(detect(utf8.substr(0, 5), false).code, TextCode::utf8);
  // Two complete kanji, then a lead byte whose trail byte lies beyond the sample.
  std::string euc = "\xB4\xC1\xBB\xFA\xB4";
  EXPECT_EQ(detect(euc, false).code, TextCode::eucjp);
}

// Later in an input, after ASCII alone, the bytes of a byte order mark are text.
TEST(Detect, BytesAfterTheStartHaveNoByteOrderMark) {
  const std::string u = "\xEF\xBB\xBF" + bytes(u8"漢字\n");
  const auto* p = reinterpret_cast<const unsigned char*>(u.data());
  // The last argument says whether the bytes open the input. When false, EF BB BF still reads as
  // an ordinary UTF-8 character, so the encoding is found but no mark length is reported; left
  // out, it lets the same bytes count as a mark of 3.
  EXPECT_EQ(detect_text_code(p, u.size(), true, false).code, TextCode::utf8);
  EXPECT_EQ(detect_text_code(p, u.size(), true, false).bom, 0u);
  EXPECT_EQ(detect_text_code(p, u.size(), true).bom, 3u);
  // The literal is split because the hex escape would otherwise take the letter a as another
  // digit. The explicit length keeps the zero byte.
  const std::string le("\xFF\xFE" "a\0", 4);
  EXPECT_NE(detect_text_code(reinterpret_cast<const unsigned char*>(le.data()), le.size(), true, false).code,
            TextCode::utf16le);
}

// How far ASCII leaves the encoding open: to the first byte above it or ISO-2022-JP escape;
// other escapes are passed, and one cut off by the end of the bytes stops the run there.
TEST(Detect, UndecidedRunEndsWhereAByteTells) {
  // The expected value is the number of bytes passed. In the long case 64 letters, a 4-byte colour
  // escape and 64 more letters give 132, where the ISO-2022-JP escape begins. In the last one 0x7F
  // still counts as ASCII, so the run is 201 and stops at 0x80.
  const struct {
    std::string in;
    size_t want;
  } cases[] = {
      {"", 0},
      {"plain ascii text\n", 17},
      {std::string(100, 'a') + "\x82\xA0", 100},
      {std::string(70, 'a') + "\x1B$B", 70},
      {"ab\x1B(Icd", 2},
      {"\x1B[31mred\x1B[0m\n", 13},
      {std::string(64, 'x') + "\x1B[0m" + std::string(64, 'y') + "\x1B(J", 132},
      {"abc\x1B$", 3},
      {"abc\x1B", 3},
      {std::string(200, 'z') + "\x7F\x80", 201},
  };
  for (const auto& c : cases)
    EXPECT_EQ(undecided_run(reinterpret_cast<const unsigned char*>(c.in.data()), c.in.size()), c.want)
        << c.in;
}

struct MapCase {
  const char* what;
  TextCode code;
  std::string in;
  std::string want;  // CP932
};

TEST(Decode, MappingTraps) {
  // The user-defined cases check both ends of a range. EUC-JP rows F5 to FE hold 10 x 94 = 940
  // codes, filling the five CP932 lead bytes F0 to F4 of 188 codes each; the SS3 rows then carry
  // on at F5 40. The pairs marked as both forms show two Unicode characters folding to one CP932
  // code, so decoding them can't be undone exactly.
  const MapCase cases[] = {
      {"0x5C and 0x7E stay backslash and tilde", TextCode::utf8, "\\~", "\\~"},
      {"0x5C and 0x7E in EUC-JP", TextCode::eucjp, "\\~", "\\~"},
      {"0x5C and 0x7E in JIS-Roman", TextCode::jis, "\x1B(J\\~\x1B(B", "\\~"},
      {"yen sign is no backslash", TextCode::utf8, bytes(u8"¥"), kNo},
      {"NEC row 13 from UTF-8", TextCode::utf8, bytes(u8"①Ⅰ㍉"), "①Ⅰ㍉"},
      {"NEC row 13 from EUC-JP", TextCode::eucjp, "\xAD\xA1\xAD\xB5", "\x87\x40\x87\x54"},
      {"NEC row 13 from ISO-2022-JP", TextCode::jis, "\x1B$B-!\x1B(B", "\x87\x40"},
      {"IBM extension from UTF-8", TextCode::utf8, bytes(u8"纊"), "\xFA\x5C"},
      {"IBM extension from EUC-JP SS3", TextCode::eucjp, "\x8F\xF3\xF3", "\xFA\x40"},
      {"user-defined from UTF-8", TextCode::utf8, bytes(u8"\uE000\uE757"), "\xF0\x40\xF9\xFC"},
      {"user-defined from EUC-JP", TextCode::eucjp, "\xF5\xA1\xFE\xFE", "\xF0\x40\xF4\xFC"},
      {"user-defined from EUC-JP SS3", TextCode::eucjp, "\x8F\xF5\xA1", "\xF5\x40"},
      {"ESC ( I half-width kana", TextCode::jis, "\x1B(I12^\x1B(Ba", "ｱｲﾞa"},
      {"SO and SI half-width kana", TextCode::jis, "\x0E" "12\x0F" "a", "ｱｲa"},
      {"EUC-JP SS2 half-width kana", TextCode::eucjp, "\x8E\xB1\x8E\xDE", "ｱﾞ"},
      {"wave dash, both forms, UTF-8", TextCode::utf8, bytes(u8"〜～"), "～～"},
      {"wave dash, EUC-JP and JIS", TextCode::eucjp, "\xA1\xC1", "～"},
      {"wave dash, EUC-JP SS3 form", TextCode::eucjp, "\x8F\xA2\xB7", "～"},
      {"wave dash, ISO-2022-JP", TextCode::jis, "\x1B$B!A\x1B(B", "～"},
      {"minus, both forms", TextCode::utf8, bytes(u8"−－"), "－－"},
      {"double bar, both forms", TextCode::utf8, bytes(u8"‖∥"), "∥∥"},
      {"cent, both forms", TextCode::utf8, bytes(u8"¢￠"), "￠￠"},
      {"pound, both forms", TextCode::utf8, bytes(u8"£￡"), "￡￡"},
      {"not sign, both forms", TextCode::utf8, bytes(u8"¬￢"), "￢￢"},
      {"dash, both forms", TextCode::utf8, bytes(u8"—―"), "――"},
      {"outside the BMP is one character", TextCode::utf8, bytes(u8"a𠮷b"), "a" + kNo + "b"},
      {"emoji and Hangul", TextCode::utf8, bytes(u8"😀가"), kNo + kNo},
      {"UTF-16LE kanji and line end", TextCode::utf16le, std::string("\x22\x6F\x0A\x00", 4),
       "漢\n"},
      {"UTF-16BE surrogate pair is one character", TextCode::utf16be,
       std::string("\xD8\x42\xDF\xB7\x00\x61", 6), kNo + "a"},
      {"UTF-16 lone surrogate and odd byte", TextCode::utf16le,
       std::string("\x00\xDC\x61\x00\x62", 5), kBad + "a" + kBad},
      {"invalid UTF-8: a stray byte", TextCode::utf8, "a\xFF" "b", "a" + kBad + "b"},
      {"invalid UTF-8: a cut sequence is one character", TextCode::utf8, "\xE6\xBC" "a",
       kBad + "a"},
      {"invalid UTF-8: an overlong form byte by byte", TextCode::utf8, "\xE0\x80\x80",
       kBad + kBad + kBad},
      {"invalid UTF-8 at the end", TextCode::utf8, "a\xE6\xBC", "a" + kBad},
      {"invalid EUC-JP: a lead byte alone", TextCode::eucjp, "\xB4" "a\x80", kBad + "a" + kBad},
      {"ISO-2022-JP: a stray high byte", TextCode::jis, "a\xB1", "a" + kBad},
      {"ISO-2022-JP: JIS X 0212 through its table", TextCode::jis, "\x1B$(Dss\x1B(B", "\xFA\x40"},
      {"ISO-2022-JP: JIS X 0213 is not CP932", TextCode::jis, "\x1B$(Q!!\x1B(B", kNo},
      {"ISO-2022-JP: an unknown escape stays", TextCode::jis, "\x1B" "x", "\x1B" "x"},
      {"Shift-JIS is read as it is", TextCode::sjis, "\x81\x60\x5C\x83\x5C", "\x81\x60\x5C\x83\x5C"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.code, c.in), c.want) << c.what;
}

TEST(Decode, EachByteKnowsWhereItsCharacterBegan) {
  std::vector<uint32_t> from;
  const std::string in = bytes(u8"a漢") + "\xFF" + bytes(u8"𠮷b");
  EXPECT_EQ(decode(TextCode::utf8, in, &from), "a漢" + kBad + kNo + "b");
  // There is one offset per output byte, so a two-byte code repeats its own. The input has a at 0,
  // the kanji at 1, the bad byte at 4, the four-byte character at 5 and b at 9.
  EXPECT_EQ(from, (std::vector<uint32_t>{0, 1, 1, 4, 4, 5, 5, 9}));
  from.clear();
  EXPECT_EQ(decode(TextCode::jis, "\x1B$B4A\x1B(Bx", &from), "漢x");
  EXPECT_EQ(from, (std::vector<uint32_t>{0, 0, 5}));  // an escape goes with the character after it
  from.clear();
  TextDecoder d(TextCode::eucjp);
  std::string out;
  const unsigned char euc[] = {0x8E, 0xB1, 0x41};
  // The last argument is the offset of the piece within the input, added to each position. The
  // kana's two bytes become one output byte at 100, and the letter at index 2 gets 102.
  d.decode(euc, 3, true, out, &from, 100);
  EXPECT_EQ(from, (std::vector<uint32_t>{100, 102}));
}

// Byte at a time, as reads may cut an input anywhere: the same text as all at once, and the
// ISO-2022-JP shift carried from piece to piece.
TEST(Decode, PiecesGiveTheSameTextAsTheWhole) {
  // Each input ends inside a character or an escape, so the final call has a remainder to settle.
  // The UTF-16 one also has a surrogate pair, which arrives over four steps.
  const std::pair<TextCode, std::string> inputs[] = {
      {TextCode::utf8, bytes(u8"a漢字𠮷\n〜b\xE6\xBC")},
      {TextCode::eucjp, "\xB4\xC1\x8E\xB1\x8F\xF3\xF3\n\xB4"},
      {TextCode::jis, "\x1B$B4A;z\x1B(I1\x1B$(Dst\x1B(B\nx\x1B$"},
      {TextCode::utf16le, std::string("\x22\x6F\x3D\xD8\x00\xDE\x0A\x00\x61", 9)},
  };
  for (const auto& [code, in] : inputs) {
    std::string whole = decode(code, in);
    // One decoder serves all pieces, since the ISO-2022-JP shift lives in it; a new one per byte
    // would read the kanji bytes as ASCII.
    TextDecoder d(code);
    std::string out, pending;
    for (size_t i = 0; i < in.size(); i++) {
      pending += in[i];
      const bool last = i + 1 == in.size();
      // Only the last byte is passed as final. Before that the decoder may consume nothing and
      // leave an incomplete character for the next round.
      size_t used = d.decode(reinterpret_cast<const unsigned char*>(pending.data()), pending.size(),
                             last, out);
      // Bytes not consumed stay in front of the next one; dropping them would lose the start of a
      // character.
      pending.erase(0, used);
    }
    EXPECT_TRUE(pending.empty()) << text_code_name(code);
    EXPECT_EQ(out, whole) << text_code_name(code);
  }
}

// Decoding with the offsets of each byte gives the same text as decoding without them, on
// bytes of every kind: valid characters, cut ones, stray continuation bytes, SS2 and SS3.
TEST(Decode, OffsetsChangeNothingOfTheText) {
  const std::vector<std::string> utf8_parts = {
      "a", " x", bytes(u8"漢"), bytes(u8"か"), bytes(u8"ｶ"), bytes(u8"〜"), bytes(u8"𠮷"),
      "\xE6\xBC", "\x80", "\xFF", "\xED\xA0\x80", "\xE0\x80\x80", "\xC3\xA9", "\n"};
  // Parts are joined with nothing between them, so a lone lead byte such as B4 can pair with the
  // first byte of the next part and shift how the rest is grouped.
  const std::vector<std::string> euc_parts = {"a",        " x",          "\xB4\xC1", "\x8E\xB1",
                                              "\x8F\xB0\xA1", "\x8F\xF3\xF3", "\xB4", "\xFF",
                                              "\xA1\x41", "\xF5\xA1", "\n"};
  // A fixed seed and wrapping unsigned arithmetic give the same inputs on each run, so a round
  // number in a failure message is enough to repeat it.
  unsigned x = 11;
  auto next = [&x] {
    x = x * 1103515245u + 12345u;
    return (x >> 16) & 0x7FFF;
  };
  for (int round = 0; round < 2000; round++) {
    const bool euc = round % 2;
    const auto& parts = euc ? euc_parts : utf8_parts;
    std::string in;
    // Takes 0 to 39 parts, so empty input occurs too; the cut is then 0, which avoids a modulo by
    // zero.
    for (unsigned k = next() % 40; k > 0; k--) in += parts[next() % parts.size()];
    const TextCode code = euc ? TextCode::eucjp : TextCode::utf8;
    std::vector<uint32_t> from;
    const std::string plain = decode(code, in);
    EXPECT_EQ(decode(code, in, &from), plain) << round;
    EXPECT_EQ(from.size(), plain.size()) << round;
    // Cut anywhere, the text does not change either.
    const size_t cut = in.empty() ? 0 : next() % in.size();
    TextDecoder d(code);
    std::string out;
    const auto* b = reinterpret_cast<const unsigned char*>(in.data());
    const size_t used = d.decode(b, cut, false, out);
    // Resumes at the first byte not consumed, not at the cut, so a character split there is read
    // again in full.
    d.decode(b + used, in.size() - used, true, out);
    EXPECT_EQ(out, plain) << round;
  }
}

// Every character CP932 holds has a code from its Unicode form, none of them a stand-in; the
// JIS rows map arithmetically, first and last kanji of each level.
TEST(Decode, TablesCoverCp932) {
  unsigned mapped = 0;
  // Starts above ASCII; a result of 0 means that CP932 has no code for the character.
  for (uint32_t u = 0x80; u < 0x10000; u++)
    if (uint16_t c = cp932_of_ucs(u)) {
      mapped++;
      EXPECT_FALSE(is_stand_in(c));
    }
  // A floor on the count, so a table that is empty or cut short can't pass by skipping the check
  // inside the loop.
  EXPECT_GT(mapped, 9000u);
  EXPECT_EQ(cp932_of_ucs(0x20BB7), 0);
  // These are the first and last kanji of level 1 (rows 16 and 47) and of level 2 (rows 48 and
  // 84); the row is the EUC-JP lead byte less 0xA0.
  EXPECT_EQ(decode(TextCode::eucjp, "\xB0\xA1\xCF\xD3\xD0\xA1\xF4\xA6"), "亜腕弌熙");
}

}  // namespace

namespace {
// What the program adds to a line goes out in the line's encoding: every JIS-row code of
// CP932 comes back from EUC-JP and ISO-2022-JP as itself, and from UTF-8 and UTF-16 as the
// code its character maps to.
TEST(Encode, Cp932ComesBackThroughEachEncoding) {
  unsigned checked = 0;
  for (unsigned lead = 0x81; lead <= 0xFC; lead++) {
    // 0xA0 to 0xDF are no lead bytes in CP932; the half-width kana are single bytes there.
    if (lead > 0x9F && lead < 0xE0) continue;
    for (unsigned trail = 0x40; trail <= 0xFC; trail++) {
      if (trail == 0x7F) continue;
      const unsigned code = lead << 8 | trail;
      if (ucs_of_cp932(code) == 0) continue;
      const std::string sj = code2(static_cast<uint16_t>(code));
      // Each of these lead bytes covers two rows of 94. Lead bytes 81 to 84 and 87 to EA give rows
      // 1 to 8 and 13 to 84, and F0 to F4 give the user-defined rows 85 to 94. Codes outside them
      // are tried only through UTF-8 and UTF-16.
      const bool jis_row = lead <= 0x84 || (lead >= 0x87 && lead <= 0xEA) || (lead >= 0xF0 && lead <= 0xF4);
      for (TextCode c : {TextCode::eucjp, TextCode::jis, TextCode::utf8, TextCode::utf16le}) {
        if (!jis_row && (c == TextCode::eucjp || c == TextCode::jis)) continue;
        const std::string back = decode(c, encode_cp932(c, sj.data(), sj.size()));
        // CP932 holds some characters at two codes, and Unicode has one code point for both, so
        // the way back gives the one code the table picks. EUC-JP and ISO-2022-JP keep the row and
        // so must return the original bytes.
        const uint16_t want = cp932_of_ucs(ucs_of_cp932(code));
        EXPECT_EQ(back, c == TextCode::eucjp || c == TextCode::jis ? sj : code2(want))
            << std::hex << code << " " << text_code_name(c);
        checked++;
      }
    }
  }
  // Codes without a Unicode form are skipped silently above, so this floor makes sure the loops
  // really checked the table.
  EXPECT_GT(checked, 30000u);
  // Four CP932 bytes: a letter, a two-byte symbol and a half-width kana. Each change of character
  // set writes its escape, and the text ends back in ASCII so that what follows is read correctly.
  EXPECT_EQ(encode_cp932(TextCode::jis, "a▼ｱ", 4), "a\x1B$B\"'\x1B(I1\x1B(B");
  EXPECT_EQ(encode_cp932(TextCode::eucjp, "▼ｱ", 3), "\xA2\xA7\x8E\xB1");
  // The high byte comes first and no byte order mark is added; the length 2 keeps the leading zero
  // byte.
  EXPECT_EQ(encode_cp932(TextCode::utf16be, "a", 1), std::string("\0a", 2));
}
}  // namespace
