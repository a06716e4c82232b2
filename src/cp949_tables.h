// The CP949 code tables: a lead-byte index and the mapping records it points
// into, searched in two steps (lead byte, then trail byte within its segment).
#pragma once

#include <array>
#include <cstdint>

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

// How many of a record's utf8 bytes are its character: 2 or 3.
constexpr int utf8_length(const map_entry& m)
{
    return m.utf8[2] == 0 ? 2 : 3;
}

#include "cp949_table_content.h"

// What lookup_lead returns for a lead byte that has no record.
inline constexpr int no_lead = -1;

// Binary-search orderings: the key is one byte, compared as 0-255.
int compare_idx(const void* key, const void* record);
int compare_map(const void* key, const void* record);

// Position in cp949_idx of the record for `lead`, or no_lead.
int lookup_lead(unsigned char lead);

// The record for `trail` in the segment of the index record at `pos` (a
// position lookup_lead returned), or nullptr.
const map_entry* lookup_trail(int pos, unsigned char trail);

// The same answers by direct index, one load each, computed at compile time
// from cp949_idx and cp949_map: what lookup_lead returns for every byte, and
// for every pair of bytes the UTF-8 bytes of the record that lookup_lead and
// then lookup_trail find.
struct utf8_code {
    std::uint8_t bytes[3];
    std::uint8_t len;  // 2 or 3; 0 where the two lookups find no record
};

extern const std::array<std::int16_t, 256> lead_index;
extern const std::array<utf8_code, 65536> pair_index;

inline int fast_lookup_lead(unsigned char lead)
{
    return lead_index[lead];
}

inline const utf8_code& fast_lookup_pair(unsigned char lead, unsigned char trail)
{
    return pair_index[lead << 8 | trail];
}
