#include "cp949_tables.h"

#include <cstdlib>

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
