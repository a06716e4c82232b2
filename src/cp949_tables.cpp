// SPDX-License-Identifier: MIT
#include "cp949_tables.h"

#include <cstdlib>

#include "cp949_table_content.h"

namespace {

constexpr std::array<std::int16_t, 256> make_lead_position()
{
    std::array<std::int16_t, 256> position{};
    position.fill(no_lead);
    for (int pos = 0; pos < idx_count - 1; ++pos)
        position[cp949_idx[pos].lead] = static_cast<std::int16_t>(pos);
    return position;
}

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
    for (const map_entry& m : cp949_map)
        table[m.lead | m.trail << 8] = {{m.utf8[0], m.utf8[1], m.utf8[2]},
                                        static_cast<std::uint8_t>(utf8_length(m))};
    return table;
}

}  // namespace

constexpr std::array<std::int16_t, 256> lead_position = make_lead_position();
constexpr std::array<utf8_code, 65536> utf8_of_pair = make_utf8_of_pair();

int compare_idx(const void* key, const void* record)
{
    return *static_cast<const unsigned char*>(key) - static_cast<const idx_entry*>(record)->lead;
}

int compare_map(const void* key, const void* record)
{
    return *static_cast<const unsigned char*>(key) - static_cast<const map_entry*>(record)->trail;
}

int lookup_lead(unsigned char lead)
{
    // The closing record (lead 0xFF) only marks the end of the last segment,
    // so it is left out of the search: a byte 0xFF is no lead byte.
    const void* hit = std::bsearch(&lead, cp949_idx, idx_count - 1, sizeof(idx_entry), compare_idx);
    if (hit == nullptr)
        return no_lead;
    return static_cast<int>(static_cast<const idx_entry*>(hit) - cp949_idx);
}

const map_entry* lookup_trail(int pos, unsigned char trail)
{
    const int start = cp949_idx[pos].start;
    const int count = cp949_idx[pos + 1].start - start;
    return static_cast<const map_entry*>(
        std::bsearch(&trail, cp949_map + start, count, sizeof(map_entry), compare_map));
}
