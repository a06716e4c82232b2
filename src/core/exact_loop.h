// SPDX-License-Identifier: MIT
// The byte-at-a-time loop that the UTF-8 decoder and the code-point decoder
// share: an ASCII byte copied, a pair looked up, a byte that starts no pair
// recorded, a lead byte last in the span kept in the state for the next one.
// The cursor says how each is written: it has p, end and state, and
// put_ascii(byte), take_pair(lead, second, place) (true when the second byte
// is used up), lone_byte(at), record(bad_unit) and place_of(at).
#pragma once

#include "core/cp949_tables.h"
#include "core/decode.h"

namespace cp949::exact_loop {

// The trail byte of the lead byte that ended the previous span, first in
// this one.
template <class Cursor>
void finish_pending(Cursor& c)
{
    const auto lead = static_cast<unsigned char>(c.state.pending_lead);
    c.state.pending_lead = -1;
    if (!starts_pair(lead, *c.p))  // 0xC9 or 0xFE alone after all
        c.record({-1, lead, 0, bad_kind::lone_byte});
    else if (c.take_pair(lead, *c.p, 0))
        ++c.p;
}

// Converts the units that start before `limit` (a pair that starts at
// limit - 1 takes its trail byte from past it); a lead byte last in the span
// waits in the state.
template <class Cursor>
void run(Cursor& c, const unsigned char* limit)
{
    while (c.p < limit) {
        const unsigned char b = *c.p;
        if (b < 0x80) {
            c.put_ascii(b);
            ++c.p;
        } else if (lead_position[b] == no_lead && !is_user_defined_lead(b)) {
            c.lone_byte(c.p++);
        } else if (c.p + 1 == c.end) {
            c.state.pending_lead = b;
            ++c.p;
        } else if (!starts_pair(b, c.p[1])) {
            c.lone_byte(c.p++);
        } else {
            c.p += c.take_pair(b, c.p[1], c.place_of(c.p + 1)) ? 2 : 1;
        }
    }
}

}  // namespace cp949::exact_loop
