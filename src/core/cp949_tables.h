// SPDX-License-Identifier: MIT
// The CP949 code tables: the content (a lead-byte index and the mapping
// records it points into, in ascending order of lead and trail byte), and the
// direct tables computed from it at compile time, which the core reads: one
// load for a lead byte's place, one for a pair's UTF-8 form; and the
// encoding table, their inverse: two loads for a character's code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace cp949 {

// One record of the lead-byte index.
struct idx_entry {
    std::int32_t lead;   // the lead byte, 0-255
    std::int32_t start;  // position in cp949_map of this lead byte's first record
};

// One mapping record: a double-byte code and its character's UTF-8 bytes.
struct map_entry {
    std::uint8_t lead;
    std::uint8_t trail;
    std::uint8_t utf8[3];  // a two-byte encoding leaves the third byte 0
};

static_assert(sizeof(idx_entry) == 8 && sizeof(map_entry) == 5);

// The content, generated into cp949_table_content.h: the index (one record
// per lead byte, then a closing record with lead 0xFF whose start is
// map_count) and the mapping records in ascending (lead, trail) order.
extern const idx_entry cp949_idx[];
extern const int idx_count;
extern const map_entry cp949_map[];
extern const int map_count;

// How many of a record's utf8 bytes are its character: 2 or 3.
constexpr int utf8_length(const map_entry& m)
{
    return m.utf8[2] == 0 ? 2 : 3;
}

// The place of a lead byte's record in cp949_idx, where it has none.
inline constexpr int no_lead = -1;

// The user-defined area of CP949: 0xC9 and 0xFE with a trail byte 0xA1-0xFE.
// The tables hold no code there, but such a pair is one unit (a pair with no
// code), so that the text after it stays in step; before any other byte,
// 0xC9 and 0xFE stand alone.
constexpr bool is_user_defined_lead(unsigned b)
{
    return b == 0xC9 || b == 0xFE;
}
constexpr bool is_user_defined_trail(unsigned b)
{
    return b >= 0xA1 && b <= 0xFE;
}

// For every byte, the place of its record in cp949_idx, or no_lead.
extern const std::array<std::int16_t, 256> lead_position;

// Whether `b`, before `next`, starts a pair: a lead byte, or 0xC9 or 0xFE
// before a byte of the user-defined area.
inline bool starts_pair(unsigned char b, unsigned char next)
{
    return lead_position[b] != no_lead || (is_user_defined_lead(b) && is_user_defined_trail(next));
}

// The UTF-8 form of one character, as the loop stores it: all four bytes at
// once, of which the first `len` count.
struct utf8_code {
    std::uint8_t bytes[3];
    std::uint8_t len;  // 2 or 3; no_code or kept_byte where the pair is no code
};
static_assert(sizeof(utf8_code) == 4);

// The length that marks a pair with no code. Larger than any sum of the
// extra bytes of a run of codes, so that one check of such a sum finds a
// missing code among them.
inline constexpr std::uint8_t no_code = 64;

// The length that marks a pair with no code whose second byte, an ASCII
// byte, is no trail byte of the first, a lead byte: the converter keeps that
// byte, and the record holds it, so that its bytes and its length below
// no_code (1) say what the pair writes.
inline constexpr std::uint8_t kept_byte = no_code + 1;

constexpr bool is_code(const utf8_code& c)
{
    return c.len < no_code;
}

// For every pair of bytes, the code that cp949_map holds for it, or no_code
// where it holds none (a first byte below 0x80 has none), or kept_byte where
// the first is a lead byte and the second an ASCII byte. Indexed by
// first | second << 8, what a little-endian 16-bit load of the two bytes gives.
extern const std::array<utf8_code, 65536> utf8_of_pair;

inline const utf8_code& utf8_at(unsigned char first, unsigned char second)
{
    return utf8_of_pair[first | second << 8];
}

// The marker of ucs2_of_pair for a pair with no code: U+FFFF is no character
// of CP949.
inline constexpr std::uint16_t no_ucs2 = 0xFFFF;

// For every pair of bytes, what the code-point loop stores for the unit that
// starts with the first: the character of the pair's code; the first byte
// itself where it is an ASCII byte (a unit of one byte, whatever the
// second); no_ucs2 where the pair is no code or the first byte starts none.
// Indexed as utf8_of_pair.
extern const std::array<std::uint16_t, 65536> ucs2_of_pair;

// The encoding table, generated into cp949_encode_content.h: the inverse of
// cp949_map, in blocks of 256 characters by the low byte of the code point,
// and for each high byte the block that holds its characters (block 0 holds
// none). A code is the lead byte times 256 plus the trail byte, a value, so
// that the byte order of the machine does not matter; 0 is no code.
extern const std::uint8_t cp949_block_of_high[256];
extern const int code_block_count;
extern const std::uint16_t cp949_code_blocks[][256];

// The Hangul syllables U+AC00-U+D7A3, every one of which has a code: for
// the syllable U+AC00 + k, its lead byte at 2k and its trail byte at 2k + 1,
// and 4 bytes of 0 after the last, so that a 32-bit load at any syllable's
// place stays inside. Built from cp949_map as the program is compiled.
inline constexpr unsigned hangul_first = 0xAC00;
inline constexpr unsigned hangul_count = 11172;
inline constexpr std::size_t hangul_code_bytes_size = 2 * hangul_count + 4;
extern const std::array<std::uint8_t, hangul_code_bytes_size> hangul_codes;

// The code of a character above ASCII (lead * 256 + trail), or 0 where CP949
// has none. Every CP949 character is in the Basic Multilingual Plane.
inline unsigned code_of(std::uint32_t cp)
{
    return cp > 0xFFFF ? 0 : cp949_code_blocks[cp949_block_of_high[cp >> 8]][cp & 0xFF];
}

}  // namespace cp949
