#include "convert.h"

#include "cp949_tables.h"
#include "euckr_utf8.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <unistd.h>

namespace {

// Bytes gathered for one stream and written to it a buffer at a time, so a
// byte costs a store rather than a library call. `ok` turns false for good
// once a write fails.
struct sink {
    std::FILE* f;
    unsigned char* buf;
    std::size_t size;
    std::size_t used;
    bool ok;
};

void flush(sink& s)
{
    if (s.used != 0 && std::fwrite(s.buf, 1, s.used, s.f) != s.used)
        s.ok = false;
    s.used = 0;
}

// Makes room for `n` more bytes (n <= s.size). False if a write failed.
inline bool reserve(sink& s, std::size_t n)
{
    if (s.size - s.used >= n)
        return true;
    flush(s);
    return s.ok;
}

void put(sink& s, const void* data, std::size_t n)
{
    if (n > s.size) {  // longer than the whole buffer: straight through
        flush(s);
        if (std::fwrite(data, 1, n, s.f) != n)
            s.ok = false;
        return;
    }
    reserve(s, n);
    std::memcpy(s.buf + s.used, data, n);
    s.used += n;
}

// Writes a code's UTF-8 bytes at `out` (which has room for the whole record:
// all four bytes are stored, then only `len` kept). Returns the end.
inline unsigned char* store(unsigned char* out, const utf8_code& code)
{
    std::memcpy(out, &code, sizeof code);
    return out + code.len;
}

constexpr unsigned char hex_digits[] = "0123456789abcdef";

// Two characters per step: "00" to "99", and "00" to "ff".
constexpr auto decimal_pairs = [] {
    std::array<unsigned char, 200> t{};
    for (int i = 0; i < 100; ++i) {
        t[2 * i] = static_cast<unsigned char>('0' + i / 10);
        t[2 * i + 1] = static_cast<unsigned char>('0' + i % 10);
    }
    return t;
}();
constexpr auto hex_pairs = [] {
    std::array<unsigned char, 512> t{};
    for (int i = 0; i < 256; ++i) {
        t[2 * i] = hex_digits[i >> 4];
        t[2 * i + 1] = hex_digits[i & 0xF];
    }
    return t;
}();

// "%8lld" of a value that is not negative: right-aligned in 8 characters,
// wider if it needs more digits. Returns the end.
unsigned char* put_decimal8(unsigned char* p, std::uint64_t v)
{
    unsigned char tmp[20];
    unsigned char* d = tmp + sizeof tmp;  // filled from the right
    while (v >= 100) {
        d -= 2;
        std::memcpy(d, &decimal_pairs[2 * (v % 100)], 2);
        v /= 100;
    }
    if (v >= 10) {
        d -= 2;
        std::memcpy(d, &decimal_pairs[2 * v], 2);
    } else {
        *--d = static_cast<unsigned char>('0' + v);
    }
    const auto n = static_cast<std::size_t>(tmp + sizeof tmp - d);
    if (n < 8) {
        std::memset(p, ' ', 8 - n);
        p += 8 - n;
    }
    std::memcpy(p, d, n);
    return p + n;
}

// "%08llx": at least 8 lower-case hexadecimal digits. Returns the end.
unsigned char* put_hex8(unsigned char* p, std::uint64_t v)
{
    int digits = 8;
    while (digits < 16 && (v >> (4 * digits)) != 0)
        ++digits;
    if (digits % 2 != 0)
        *p++ = hex_digits[(v >> (4 * --digits)) & 0xF];
    for (; digits > 0; digits -= 2) {
        std::memcpy(p, &hex_pairs[2 * ((v >> (4 * (digits - 2))) & 0xFF)], 2);
        p += 2;
    }
    return p;
}

template <std::size_t N>
unsigned char* put_text(unsigned char* p, const char (&text)[N])
{
    std::memcpy(p, text, N - 1);
    return p + N - 1;
}

// The longest line report_lead writes, and the longest report_pair writes
// before its tail.
constexpr std::size_t max_line_head = 80;

// "ERROR: %d is not defined in CP949.\n" for a lead byte 128-255.
void report_lead(sink& err, int lead)
{
    reserve(err, max_line_head);
    unsigned char* p = put_text(err.buf + err.used, "ERROR: ");
    *p++ = static_cast<unsigned char>('0' + lead / 100);
    p = std::copy_n(&decimal_pairs[2 * (lead % 100)], 2, p);
    p = put_text(p, " is not defined in CP949.\n");
    err.used = static_cast<std::size_t>(p - err.buf);
}

// "error: character %02x %02x at %8lld(%08llx) in %s is not defined in cp949.\n":
// the part up to the position is written here, the rest of the line, the
// same for every line of a run, is `tail`.
void report_pair(sink& err, int lead, int trail, std::int64_t position, const void* tail,
                 std::size_t tail_len)
{
    reserve(err, max_line_head);
    unsigned char* p = put_text(err.buf + err.used, "error: character ");
    p = std::copy_n(&hex_pairs[2 * lead], 2, p);
    *p++ = ' ';
    p = std::copy_n(&hex_pairs[2 * trail], 2, p);
    p = put_text(p, " at ");
    p = put_decimal8(p, static_cast<std::uint64_t>(position));
    *p++ = '(';
    p = put_hex8(p, static_cast<std::uint64_t>(position));
    err.used = static_cast<std::size_t>(p - err.buf);
    put(err, tail, tail_len);
}

}  // namespace

convert_outcome convert(std::FILE* in, std::FILE* out, std::FILE* err, const char* in_path)
{
    static unsigned char out_buf[1 << 16];
    static unsigned char err_buf[1 << 16];
    sink o{out, out_buf, sizeof out_buf, 0, true};
    sink e{err, err_buf, sizeof err_buf, 0, true};

    // The end of every trail diagnostic: ") in ", the input's name and the
    // closing words. A name too long for the buffer goes out in pieces.
    static unsigned char tail[4096];
    constexpr char head[] = ") in ", words[] = " is not defined in cp949.\n";
    const std::size_t name_len = std::strlen(in_path);
    const std::size_t tail_len = sizeof head - 1 + name_len + sizeof words - 1;
    const bool tail_fits = tail_len <= sizeof tail;
    if (tail_fits) {
        unsigned char* p = put_text(tail, head);
        std::memcpy(p, in_path, name_len);
        put_text(p + name_len, words);
    }
    auto report_bad_pair = [&](int lead, int trail, std::int64_t position) {
        if (tail_fits) {
            report_pair(e, lead, trail, position, tail, tail_len);
        } else {
            report_pair(e, lead, trail, position, head, sizeof head - 1);
            put(e, in_path, name_len);
            put(e, words, sizeof words - 1);
        }
    };

    // On a terminal someone is watching: each block's diagnostics show at
    // once. Elsewhere they gather in the buffer.
    const bool prompt = isatty(fileno(err)) == 1;

    // The loop takes the input a block at a time straight from the reader's
    // buffer; only a trail byte in the next block comes from getNextChar.
    std::int64_t offset = 0;  // input offset of the block's first byte
    const unsigned char* first;
    while (const std::uint32_t n = getBlock(in, first)) {
        // A byte yields at most 3 bytes of output (a code split between two
        // blocks, its trail from the next), and 8 are stored at a time.
        if (!reserve(o, 3 * static_cast<std::size_t>(n) + 8))
            break;
        unsigned char* out_at = o.buf + o.used;
        const unsigned char* p = first;
        const unsigned char* const end = first + n;
        std::int64_t next_offset = offset + n;
        while (p < end) {
            const unsigned char lead = *p;
            if (lead < 0x80) {
                // Single-byte codes pass through as they stand, eight at a
                // time while a whole word of them lies ahead.
                *out_at++ = lead;
                ++p;
                if (p == end || *p >= 0x80)  // as after a word of Korean prose
                    continue;
                std::uint64_t word;
                while (end - p >= 8 && (std::memcpy(&word, p, 8), (word & 0x8080808080808080u) == 0)) {
                    std::memcpy(out_at, &word, 8);
                    out_at += 8;
                    p += 8;
                }
                while (p < end && *p < 0x80)
                    *out_at++ = *p++;
                continue;
            }
            // A lead byte and the byte after it in the block: one lookup
            // settles the common case, a valid code.
            const bool trail_in_block = end - p >= 2;
            if (trail_in_block) {
                if (const utf8_code& code = fast_lookup_pair(lead, p[1]); code.len != 0) {
                    out_at = store(out_at, code);
                    p += 2;
                    continue;
                }
            }
            // No code. A byte that is no lead byte takes only itself; a lead
            // byte always takes the next byte as its trail, from the next
            // block if need be, and the end of the input shows as trail ff,
            // which no code has.
            if (fast_lookup_lead(lead) == no_lead) {
                report_lead(e, lead);
                ++p;
                continue;
            }
            // A byte 0x00-0x7F after it is named with it, then kept: it is
            // no trail byte, and it may be a quote or a '<' that matters.
            const std::int64_t trail_at = offset + (p - first) + 1;
            if (trail_in_block) {
                report_bad_pair(lead, p[1], trail_at);
                p += p[1] < 0x80 ? 1 : 2;
                continue;
            }
            const int next = getNextChar(in);
            const unsigned char trail = next == end_of_input ? 0xFF : static_cast<unsigned char>(next);
            if (next != end_of_input)
                ++next_offset;
            if (const utf8_code& code = fast_lookup_pair(lead, trail); code.len != 0) {
                out_at = store(out_at, code);
            } else {
                report_bad_pair(lead, trail, trail_at);
                if (trail < 0x80)
                    *out_at++ = trail;
            }
            p = end;
        }
        o.used = static_cast<std::size_t>(out_at - o.buf);
        offset = next_offset;
        if (prompt)
            flush(e);
    }
    // What a stream of the caller's still holds must reach its file too.
    flush(o);
    flush(e);
    o.ok = std::fflush(out) == 0 && o.ok;
    e.ok = std::fflush(err) == 0 && e.ok;
    return {std::ferror(in) == 0, o.ok, e.ok};
}
