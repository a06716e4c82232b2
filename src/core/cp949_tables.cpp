// SPDX-License-Identifier: MIT
#include "core/cp949_tables.h"

namespace cp949 {

// The generated content: the definitions of cp949_idx and cp949_map, and of
// the encoding table.
#include "core/cp949_encode_content.h"
#include "core/cp949_table_content.h"

namespace {

// Maps each lead byte to its index in cp949_idx, leaving its last entry out; every other byte
// stays no_lead.
constexpr std::array<std::int16_t, 256> make_lead_position()
{
    std::array<std::int16_t, 256> position{};
    position.fill(no_lead);
    for (int pos = 0; pos < idx_count - 1; ++pos)
        position[cp949_idx[pos].lead] = static_cast<std::int16_t>(pos);
    return position;
}

// Indexed by lead | second << 8: lead in the low byte, so lead 0xB0 with second 0xA1 is entry
// 0xA1B0.
constexpr std::array<utf8_code, 65536> make_utf8_of_pair()
{
    std::array<utf8_code, 65536> table{};
    table.fill({{0, 0, 0}, no_code});
    // Where a lead byte and an ASCII byte form no code, the ASCII byte is kept.
    const std::array<std::int16_t, 256> position = make_lead_position();
    for (int lead = 0x80; lead <= 0xFF; ++lead)
        if (position[lead] != no_lead)
            for (int ascii = 0; ascii < 0x80; ++ascii)
                table[lead | ascii << 8] = {{static_cast<std::uint8_t>(ascii), 0, 0}, kept_byte};
    // Runs after the kept-byte pass, so a real code whose second byte is ASCII replaces the
    // kept_byte entry.
    for (const map_entry& m : cp949_map)
        table[m.lead | m.trail << 8] = {{m.utf8[0], m.utf8[1], m.utf8[2]}, static_cast<std::uint8_t>(utf8_length(m))};
    return table;
}

// The code point of a record's UTF-8 form (2 or 3 bytes).
constexpr std::uint16_t code_point_of(const map_entry& m)
{
    // Two bytes carry 5 and 6 bits: C2 A1 gives 0x02 << 6 | 0x21, 0xA1; three bytes carry 4, 6 and
    // 6.
    if (utf8_length(m) == 2)
        return static_cast<std::uint16_t>((m.utf8[0] & 0x1F) << 6 | (m.utf8[1] & 0x3F));
    return static_cast<std::uint16_t>((m.utf8[0] & 0x0F) << 12 | (m.utf8[1] & 0x3F) << 6 | (m.utf8[2] & 0x3F));
}

constexpr std::array<std::uint16_t, 65536> make_ucs2_of_pair()
{
    std::array<std::uint16_t, 65536> table{};
    table.fill(no_ucs2);
    // Any pair whose first byte is ASCII reads as that byte alone, whatever follows; the map then
    // fills the two-byte codes.
    for (int ascii = 0; ascii < 0x80; ++ascii)
        for (int second = 0; second < 256; ++second)
            table[ascii | second << 8] = static_cast<std::uint16_t>(ascii);
    for (const map_entry& m : cp949_map)
        table[m.lead | m.trail << 8] = code_point_of(m);
    return table;
}

constexpr std::array<std::uint8_t, hangul_code_bytes_size> make_hangul_codes()
{
    std::array<std::uint8_t, hangul_code_bytes_size> table{};
    for (const map_entry& m : cp949_map) {
        // Two-byte forms get 0; a syllable's lead and second bytes go to 2 * (cp - hangul_first)
        // and the slot after.
        const unsigned cp = utf8_length(m) == 3 ? code_point_of(m) : 0;
        if (cp >= hangul_first && cp < hangul_first + hangul_count) {
            table[2 * (cp - hangul_first)] = m.lead;
            table[2 * (cp - hangul_first) + 1] = m.trail;
        }
    }
    return table;
}

// Whether every syllable has its code (no lead byte 0).
constexpr bool every_syllable_coded(const std::array<std::uint8_t, hangul_code_bytes_size>& table)
{
    // The table starts all zero, so a lead of 0 means no map entry coded that syllable, and the
    // static_assert below stops the build.
    for (unsigned k = 0; k < hangul_count; ++k)
        if (table[2 * k] == 0)
            return false;
    return true;
}

}  // namespace

constexpr std::array<std::uint8_t, hangul_code_bytes_size> hangul_codes = make_hangul_codes();
static_assert(every_syllable_coded(hangul_codes));
constexpr std::array<std::uint16_t, 65536> ucs2_of_pair = make_ucs2_of_pair();
constexpr std::array<std::int16_t, 256> lead_position = make_lead_position();
constexpr std::array<utf8_code, 65536> utf8_of_pair = make_utf8_of_pair();

}  // namespace cp949
