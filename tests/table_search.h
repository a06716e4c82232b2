// SPDX-License-Identifier: MIT
// The lookup as the tables define it: a binary search for the lead byte in
// the index, then one for the trail byte in that lead byte's segment of the
// mapping records. The program reads the direct tables instead; the tests
// hold these searches as the definition that the direct tables must equal.
#pragma once

#include "core/cp949_tables.h"

#include <cstdlib>

namespace cp949 {

// Binary-search orderings: the key is one byte, compared as 0-255, minus the
// record's lead (compare_idx) or trail (compare_map) byte.
inline int compare_idx(const void* key, const void* record)
{
    return *static_cast<const unsigned char*>(key) - static_cast<const idx_entry*>(record)->lead;
}

inline int compare_map(const void* key, const void* record)
{
    return *static_cast<const unsigned char*>(key) - static_cast<const map_entry*>(record)->trail;
}

// Position in cp949_idx of the record for `lead`, or no_lead. The closing
// record (lead 0xFF) only marks where the last segment ends, so it is left
// out of the search: a byte 0xFF is no lead byte.
inline int lookup_lead(unsigned char lead)
{
    const void* hit = std::bsearch(&lead, cp949_idx, idx_count - 1, sizeof(idx_entry), compare_idx);
    return hit == nullptr ? no_lead : static_cast<int>(static_cast<const idx_entry*>(hit) - cp949_idx);
}

// The record for `trail` in the segment of the index record at `pos` (a
// position lookup_lead returned), or nullptr.
inline const map_entry* lookup_trail(int pos, unsigned char trail)
{
    const int start = cp949_idx[pos].start;
    const int count = cp949_idx[pos + 1].start - start;
    return static_cast<const map_entry*>(
        std::bsearch(&trail, cp949_map + start, count, sizeof(map_entry), compare_map));
}

}  // namespace cp949
