// SPDX-License-Identifier: MIT
// The C interface of libcp949 over the core. Input is decoded a span at a
// time: straight into the caller's dst where it has the room the core asks
// for, else into the decoder's own buffer, from which whole characters are
// handed out as dst makes room. The records of a span always go to the
// decoder first, as the core writes them, and are handed out with absolute
// offsets. Nothing here allocates but cp949_decoder_new, and nothing throws.
#include "cp949/cp949.h"

#include "core/decode.h"
#include "core/decode_ucs2.h"
#include "core/encode.h"
#include "core/replacement.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// A span's records stay in the processor's caches, as in the converter.
constexpr std::size_t span = 1 << 12;
static_assert(span <= cp949::longest_span);

// The room the core asks for a span of no input: its stores past the
// output's end.
constexpr std::size_t out_margin = cp949::decode_out_room(0);

// The longest span, up to `span`, whose output surely fits in `room` bytes:
// the largest m with m + m / 2 <= room - out_margin.
std::size_t span_for_room(std::size_t room)
{
    if (room <= out_margin)
        return 0;
    const std::size_t e = std::min(room - out_margin, 3 * span);
    return std::min((2 * e + 1) / 3, span);
}

// The longest span, up to `span`, whose output with each bad unit replaced
// by r bytes surely fits in `room` bytes.
std::size_t replaced_span_for_room(std::size_t room, std::size_t r)
{
    const std::size_t least = std::max<std::size_t>(3, r) + 1;
    std::size_t m = room > least ? std::min(span_for_room(room), (room - least) / std::max<std::size_t>(r, 2)) : 0;
    while (m != 0 && cp949::replaced_out_room(m, r) > room)
        --m;
    return m;
}

static_assert(CP949_MAX_REPLACEMENT == cp949::longest_replacement);

}  // namespace

struct cp949_decoder {
    cp949::decode_state state;
    // What becomes of a bad unit, and the replacement's bytes.
    cp949_on_error mode = CP949_ON_ERROR_SKIP;
    std::size_t replacement_len = sizeof cp949::replacement_character;
    unsigned char replacement[cp949::longest_replacement] = {0xEF, 0xBF, 0xBD};
    // With STOP: the waiting output and record end at the unit stopped at;
    // CP949_STOPPED is returned once they are handed out.
    bool stop_waits = false;
    // Output of a span decoded here, [out_next, out_end) not handed out yet.
    std::size_t out_next = 0, out_end = 0;
    // Records of the last span, or the record of the end, [bad_next,
    // bad_end) not handed out yet; their places count from bad_base.
    std::size_t bad_next = 0, bad_end = 0;
    std::uint64_t bad_base = 0;
    unsigned char out[cp949::decode_out_room(span)];
    cp949::bad_unit bad[cp949::decode_bad_room(span)];
    std::uint32_t places[cp949::decode_bad_room(span)];  // the records' output places
};

namespace {

// Hands out the whole characters of the waiting output that fit in `room`;
// returns the bytes written.
std::size_t take_output(cp949_decoder& d, std::uint8_t* dst, std::size_t room)
{
    std::size_t end = d.out_end;
    if (end - d.out_next > room) {
        // Back to the first byte of the character that the room would cut,
        // if it cuts one: the bytes after a character's first are 0x80-0xBF.
        end = d.out_next + room;
        while (end != d.out_next && (d.out[end] & 0xC0) == 0x80)
            --end;
    }
    const std::size_t n = end - d.out_next;
    if (n != 0)
        std::memcpy(dst, d.out + d.out_next, n);
    d.out_next = end;
    return n;
}

// Hands out the waiting records that fit in `room`; returns how many. (The
// caller's records hold bytes, which may alias anything: what the loop
// reads is in locals, so that each store does not make it read again.)
std::size_t take_records(cp949_decoder& d, cp949_bad_unit* bad, std::size_t room)
{
    const std::size_t n = std::min(room, d.bad_end - d.bad_next);
    const cp949::bad_unit* from = d.bad + d.bad_next;
    const std::uint64_t base = d.bad_base;
    for (std::size_t k = 0; k < n; ++k) {
        const cp949::bad_unit u = from[k];
        const bool pair = u.kind == cp949::bad_kind::pair;
        // A place of -1 is a lone byte that waited from the span before.
        const cp949_bad_unit r = {base + static_cast<std::uint64_t>(std::int64_t{u.at}), u.first,
                                  static_cast<std::uint8_t>(pair ? u.second : 0), static_cast<std::uint8_t>(pair)};
        bad[k] = r;
    }
    d.bad_next += n;
    return n;
}

}  // namespace

extern "C" {

cp949_decoder* cp949_decoder_new(void)
{
    void* p = std::malloc(sizeof(cp949_decoder));
    return p != nullptr ? new (p) cp949_decoder : nullptr;
}

void cp949_decoder_free(cp949_decoder* decoder)
{
    std::free(decoder);  // nothing in it to destroy
}

void cp949_decoder_reset(cp949_decoder* decoder)
{
    decoder->state = {};
    decoder->out_next = decoder->out_end = 0;
    decoder->bad_next = decoder->bad_end = 0;
    decoder->bad_base = 0;
    decoder->stop_waits = false;
}

int cp949_decoder_set_on_error(cp949_decoder* decoder, cp949_on_error mode, const uint8_t* replacement,
                               size_t replacement_len)
{
    if (mode != CP949_ON_ERROR_SKIP && mode != CP949_ON_ERROR_REPLACE && mode != CP949_ON_ERROR_STOP)
        return -1;
    if (replacement == nullptr) {
        replacement = cp949::replacement_character;
        replacement_len = sizeof cp949::replacement_character;
    }
    if (replacement_len > cp949::longest_replacement || !cp949::is_utf8(replacement, replacement_len))
        return -1;
    decoder->mode = mode;
    if (replacement_len != 0)
        std::memcpy(decoder->replacement, replacement, replacement_len);
    decoder->replacement_len = replacement_len;
    return 0;
}

size_t cp949_max_utf8_length(size_t src_len)
{
    // A span's output needs decode_out_room; 2 more bytes cover the 3 bytes
    // a lead byte waiting from an earlier call adds with the first byte.
    constexpr std::size_t extra = out_margin + 2;
    if (src_len > (SIZE_MAX - extra) / 3 * 2)
        return SIZE_MAX;
    return src_len + src_len / 2 + extra;
}

cp949_status cp949_decode(cp949_decoder* decoder, const uint8_t* src, size_t* src_len, uint8_t* dst, size_t* dst_len,
                          cp949_bad_unit* bad, size_t* bad_len, int last)
{
    cp949_decoder& d = *decoder;
    const std::size_t n = *src_len, dst_room = *dst_len, bad_room = *bad_len;
    std::size_t read = 0, written = 0, recorded = 0;
    cp949_status status;
    const std::size_t r_len = d.replacement_len;
    const bool replacing = d.mode == CP949_ON_ERROR_REPLACE;
    for (;;) {
        written += take_output(d, dst + written, dst_room - written);
        // The record of the unit stopped at comes with CP949_STOPPED, after
        // all the output before it.
        if (!d.stop_waits || d.out_next == d.out_end)
            recorded += take_records(d, bad + recorded, bad_room - recorded);
        if (d.out_next != d.out_end || d.bad_next != d.bad_end) {
            // No progress at all: the room is below what the next character
            // or record needs, and more calls would not change that.
            status = read == 0 && written == 0 && recorded == 0 ? CP949_ROOM_TOO_SMALL : CP949_OUTPUT_FULL;
            break;
        }
        if (d.stop_waits) {
            d.stop_waits = false;
            status = CP949_STOPPED;
            break;
        }
        if (read == n) {
            if (last == 0 || d.state.pending_lead < 0) {
                status = CP949_INPUT_EMPTY;
                break;
            }
            d.bad_base = d.state.offset;
            d.bad_next = 0;
            d.bad_end = cp949::decode_end(d.state, d.bad);
            // The lead byte cut off by the end stands last in the output.
            if (replacing) {
                std::memcpy(d.out, d.replacement, r_len);
                d.out_next = 0;
                d.out_end = r_len;
            }
            d.stop_waits = d.mode == CP949_ON_ERROR_STOP;
            continue;
        }
        // Straight into dst where a span fits there, else into our buffer.
        const std::size_t fits =
            replacing ? replaced_span_for_room(dst_room - written, r_len) : span_for_room(dst_room - written);
        const std::size_t m = std::min(n - read,
                                       fits != 0       ? fits
                                           : replacing ? replaced_span_for_room(sizeof d.out, r_len)
                                                       : span);
        d.bad_base = d.state.offset;
        unsigned char* const to = fits != 0 ? dst + written : d.out;
        const cp949::decode_result r = d.mode == CP949_ON_ERROR_SKIP
            ? cp949::decode(d.state, src + read, m, to, d.bad)
            : cp949::decode_placed(d.state, src + read, m, to, d.bad, d.places);
        std::size_t out_len = r.written, records = r.bad, taken = m;
        if (replacing) {
            out_len = cp949::put_replacements(to, r.written, d.places, r.bad, d.replacement, r_len);
        } else if (d.mode == CP949_ON_ERROR_STOP && r.bad != 0) {
            // The output before the first unit, its record, and the input
            // up to its end: the byte after a lone byte or a pair's second
            // byte, but an ASCII byte after a lead byte, which is read
            // afresh; a lead byte from the span before ends with it.
            const cp949::bad_unit& u = d.bad[0];
            const std::int64_t end =
                u.kind == cp949::bad_kind::pair && u.second < 0x80 ? std::int64_t{u.at} : std::int64_t{u.at} + 1;
            out_len = d.places[0];
            records = 1;
            taken = static_cast<std::size_t>(end);
            d.state.offset = d.bad_base + taken;
            d.state.pending_lead = -1;
            d.stop_waits = true;
        }
        if (fits != 0) {
            written += out_len;
        } else {
            d.out_next = 0;
            d.out_end = out_len;
        }
        d.bad_next = 0;
        d.bad_end = records;
        read += taken;
    }
    *src_len = read;
    *dst_len = written;
    *bad_len = recorded;
    return status;
}

const char* cp949_version(void)
{
    return CP949_VERSION;
}

size_t cp949_max_utf16_length(size_t src_len)
{
    static_assert(cp949::decode_ucs2_out_room(1) == 1, "a byte gives one unit at most");
    return src_len;
}

int cp949_decode_utf16(cp949_decoder* decoder, const uint8_t* src, size_t src_len, uint16_t* dst, size_t* dst_len,
                       cp949_bad_unit* bad, size_t* bad_len, int last)
{
    cp949_decoder& d = *decoder;
    if (d.out_next != d.out_end || d.bad_next != d.bad_end || *dst_len < src_len || src_len == SIZE_MAX ||
        *bad_len < src_len + 1) {
        *dst_len = 0;
        *bad_len = 0;
        return -1;
    }
    // Span by span: the records go through the decoder's array, where they
    // become the interface's, straight after each span.
    std::size_t read = 0, written = 0, recorded = 0;
    while (read != src_len) {
        const std::size_t m = std::min(src_len - read, span);
        d.bad_base = d.state.offset;
        const cp949::decode_result r = cp949::decode_ucs2(d.state, src + read, m, dst + written, d.bad);
        written += r.written;
        d.bad_next = 0;
        d.bad_end = r.bad;
        recorded += take_records(d, bad + recorded, r.bad);
        read += m;
    }
    if (last != 0 && d.state.pending_lead >= 0) {
        d.bad_base = d.state.offset;
        d.bad_next = 0;
        d.bad_end = cp949::decode_end(d.state, d.bad);
        recorded += take_records(d, bad + recorded, 1);
    }
    *dst_len = written;
    *bad_len = recorded;
    return 0;
}

}  // extern "C"

// The encoder: the core straight into the caller's dst, which it never
// overruns, a unit whole or not at all; the records pass through an array
// of the encoder's, where they become the interface's.
struct cp949_encoder {
    cp949::encode_state state;
    cp949::encode_options options;
    cp949::encode_bad bad[256];
};

namespace {

// A span of input at a time, so that the bytes that a span with records
// walks again to place them are still in the caches.
constexpr std::size_t encode_span = std::size_t{1} << 16;

static_assert(CP949_MAX_REPLACEMENT == cp949::longest_encode_replacement);

}  // namespace

extern "C" {

cp949_encoder* cp949_encoder_new(void)
{
    void* p = std::malloc(sizeof(cp949_encoder));
    return p != nullptr ? new (p) cp949_encoder : nullptr;
}

void cp949_encoder_free(cp949_encoder* encoder)
{
    std::free(encoder);  // nothing in it to destroy
}

void cp949_encoder_reset(cp949_encoder* encoder)
{
    encoder->state = {};
}

int cp949_encoder_set_on_error(cp949_encoder* encoder, cp949_on_error mode, const uint8_t* replacement,
                               size_t replacement_len)
{
    cp949::encode_policy policy;
    switch (mode) {
    case CP949_ON_ERROR_SKIP:
        policy = cp949::encode_policy::skip;
        break;
    case CP949_ON_ERROR_REPLACE:
        policy = cp949::encode_policy::replace;
        break;
    case CP949_ON_ERROR_STOP:
        policy = cp949::encode_policy::stop;
        break;
    case CP949_ON_ERROR_NCR:
        policy = cp949::encode_policy::ncr;
        break;
    default:
        return -1;
    }
    if (replacement == nullptr) {
        replacement = reinterpret_cast<const std::uint8_t*>("?");
        replacement_len = 1;
    }
    if (replacement_len > CP949_MAX_REPLACEMENT)
        return -1;
    // The replacement in CP949, by the core stopping at anything it cannot
    // take; from offset 1, so that a U+FEFF is no byte order mark.
    cp949::encode_state state;
    state.offset = 1;
    cp949::encode_options stop;
    stop.policy = cp949::encode_policy::stop;
    unsigned char out[cp949::encode_out_room(CP949_MAX_REPLACEMENT)];
    cp949::encode_bad bad[1];
    const cp949::encode_result r =
        cp949::encode(state, stop, replacement, replacement_len, true, out, sizeof out, bad, 1);
    if (r.status != cp949::encode_status::input_read || r.records != 0)
        return -1;
    encoder->options.policy = policy;
    encoder->options.replacement_len = static_cast<std::uint8_t>(r.written);
    if (r.written != 0)
        std::memcpy(encoder->options.replacement, out, r.written);
    return 0;
}

void cp949_encoder_set_compose(cp949_encoder* encoder, int on)
{
    encoder->options.compose = on != 0;
}

size_t cp949_max_cp949_length(size_t utf8_len)
{
    static_assert(cp949::encode_out_room(0) == 4);
    return utf8_len > SIZE_MAX - 4 ? SIZE_MAX : cp949::encode_out_room(utf8_len);
}

cp949_status cp949_encode(cp949_encoder* encoder, const uint8_t* src, size_t* src_len, uint8_t* dst, size_t* dst_len,
                          cp949_bad_char* bad, size_t* bad_len, int last)
{
    cp949_encoder& e = *encoder;
    const std::size_t n = *src_len, dst_room = *dst_len, bad_room = *bad_len;
    std::size_t read = 0, written = 0, recorded = 0;
    cp949_status status;
    for (;;) {
        const std::size_t m = std::min(n - read, encode_span);
        const bool ends = last != 0 && read + m == n;
        const std::size_t records_room = std::min(bad_room - recorded, std::size(e.bad));
        const cp949::encode_result r = cp949::encode(e.state, e.options, src + read, m, ends, dst + written,
                                                     dst_room - written, e.bad, records_room);
        read += r.read;
        written += r.written;
        for (std::size_t k = 0; k < r.records; ++k) {
            const cp949::encode_bad& u = e.bad[k];
            cp949_bad_char c = {u.offset,
                                u.line,
                                u.column,
                                u.code_point,
                                {u.bytes[0], u.bytes[1], u.bytes[2]},
                                u.byte_count,
                                static_cast<std::uint8_t>(u.byte_count != 0)};
            bad[recorded + k] = c;
        }
        recorded += r.records;
        if (r.status == cp949::encode_status::stopped) {
            status = CP949_STOPPED;
            break;
        }
        if (r.status == cp949::encode_status::output_full) {
            // Our array of records was full, not the caller's: go on.
            if (r.records == std::size(e.bad) && recorded != bad_room)
                continue;
            status = read == 0 && written == 0 && recorded == 0 ? CP949_ROOM_TOO_SMALL : CP949_OUTPUT_FULL;
            break;
        }
        if (read == n && (last == 0 || ends)) {
            status = CP949_INPUT_EMPTY;
            break;
        }
    }
    *src_len = read;
    *dst_len = written;
    *bad_len = recorded;
    return status;
}

}  // extern "C"
