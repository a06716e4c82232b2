// SPDX-License-Identifier: MIT
// UTF-8 to CP949. The loop takes runs of ASCII 16 and 8 bytes at a time, and
// every other unit one at a time: a UTF-8 sequence read by the rule of
// maximal subparts (each maximal subpart of invalid UTF-8 is one unit, as
// Unicode and WHATWG count U+FFFD replacements), conjoining jamo composed,
// the code found by two loads. A path's kernel (core/encode_paths), where
// it has one, takes the runs of ASCII and Hangul syllables (avx512vbmi2's
// other characters with codes too) before those steps, counting the lines
// and characters it reads. The rest is not counted in the loop: a span
// without records has its other LF bytes and characters counted 8 bytes at
// a time, a span with records is walked byte by byte once to place them.
#include "core/encode.h"

#include "core/ascii_run.h"
#include "core/cp949_tables.h"
#include "core/encode_paths/instruction_sets.h"
#include "core/jamo.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace cp949 {

namespace {

// A unit as read from the input.
enum class unit_kind : std::uint8_t { character, invalid, cut };
struct unit {
    unit_kind kind;
    std::uint8_t len;  // its bytes (a cut sequence: those there are)
    std::uint32_t cp;  // a character's code point
};

// Reads the unit that starts p[0, avail), avail >= 1: a character, a maximal
// subpart of invalid UTF-8 (a byte that starts no sequence, or a first byte
// and the bytes after it that may follow it, before one that may not), or
// the first bytes of a sequence that avail cuts short.
inline unit read_unit(const unsigned char* p, std::size_t avail)
{
    const unsigned b = p[0];
    if (b < 0x80)
        return {unit_kind::character, 1, b};
    unsigned need, lo = 0x80, hi = 0xBF;
    std::uint32_t cp;
    if (b < 0xC2) {
        return {unit_kind::invalid, 1, 0};
    } else if (b < 0xE0) {
        need = 1;
        cp = b & 0x1F;
    } else if (b < 0xF0) {
        need = 2;
        cp = b & 0x0F;
        lo = b == 0xE0 ? 0xA0 : 0x80;  // not overlong
        hi = b == 0xED ? 0x9F : 0xBF;  // no surrogate
    } else if (b < 0xF5) {
        need = 3;
        cp = b & 0x07;
        lo = b == 0xF0 ? 0x90 : 0x80;  // not overlong
        hi = b == 0xF4 ? 0x8F : 0xBF;  // not above U+10FFFF
    } else {
        return {unit_kind::invalid, 1, 0};
    }
    for (unsigned k = 1; k <= need; ++k) {
        if (k == avail)
            return {unit_kind::cut, static_cast<std::uint8_t>(k), 0};
        const unsigned c = p[k];
        if (c < lo || c > hi)
            return {unit_kind::invalid, static_cast<std::uint8_t>(k), 0};
        cp = cp << 6 | (c & 0x3F);
        lo = 0x80;
        hi = 0xBF;
    }
    return {unit_kind::character, static_cast<std::uint8_t>(need + 1), cp};
}

// The decimal digits of v, written backwards from `end`; returns the first.
inline char* decimal(std::uint32_t v, char* end)
{
    do {
        *--end = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    return end;
}

// One call of encode: where it is in the output and the records, and the
// steps that each take a unit whole or not at all.
class encoder_run {
public:
    encoder_run(encode_state& state, const encode_options& options, unsigned char* out, std::size_t out_room,
                encode_bad* bad, std::size_t bad_room)
        : s_(state), opt_(options), out_(out), out_room_(out_room), bad_(bad), bad_room_(bad_room)
    {
    }

    // What taking a unit came to.
    enum class step : std::uint8_t { taken, full, stopped_before };

    // Takes the character cp that starts at input offset `at`: a step of the
    // jamo waiting, or its code. stopped_before: a waiting L was a unit
    // with encode_policy::stop, and cp is not taken; after taking cp,
    // stopped() may say that it was such a unit itself.
    step character(std::uint32_t cp, std::uint64_t at)
    {
        if (s_.jamo_count == 1 && is_v(cp)) {
            s_.jamo[1] = static_cast<std::uint16_t>(cp);
            s_.jamo_count = 2;
            return step::taken;
        }
        if (s_.jamo_count == 2 && is_t(cp)) {
            if (!code(code_of(syllable(s_.jamo[0], s_.jamo[1], cp))))
                return step::full;
            s_.jamo_count = 0;
            return step::taken;
        }
        if (const step f = flush_jamo(); f != step::taken)
            return f;
        if (opt_.compose && is_l(cp)) {
            s_.jamo[0] = static_cast<std::uint16_t>(cp);
            s_.jamo_count = 1;
            s_.jamo_offset = at;
            return step::taken;
        }
        if (cp < 0x80) {
            if (o_ == out_room_)
                return step::full;
            out_[o_++] = static_cast<unsigned char>(cp);
            return step::taken;
        }
        if (const unsigned c = code_of(cp); c != 0)
            return code(c) ? step::taken : step::full;
        if (cp == 0xFEFF && at == 0) {
            bom_dropped_ = true;  // a byte order mark, not text
            return step::taken;
        }
        return bad_unit(at, cp, nullptr, 0);
    }

    // Takes the maximal subpart of invalid UTF-8 bytes[0, len) at `at`.
    step invalid(const unsigned char* bytes, std::size_t len, std::uint64_t at)
    {
        if (const step f = flush_jamo(); f != step::taken)
            return f;
        return bad_unit(at, 0, bytes, len);
    }

    // The jamo waiting go out: L V as its syllable, a lone L as a character
    // CP949 lacks.
    step flush_jamo()
    {
        if (s_.jamo_count == 2) {
            if (!code(code_of(syllable(s_.jamo[0], s_.jamo[1], 0))))
                return step::full;
        } else if (s_.jamo_count == 1) {
            const step r = bad_unit(s_.jamo_offset, s_.jamo[0], nullptr, 0);
            if (r == step::full)
                return r;
            s_.jamo_count = 0;
            return stopped_ ? step::stopped_before : step::taken;
        }
        s_.jamo_count = 0;
        return step::taken;
    }

    bool stopped() const { return stopped_; }
    bool bom_dropped() const { return bom_dropped_; }
    std::size_t written() const { return o_; }
    std::size_t records() const { return b_; }
    unsigned char* out_at() { return out_ + o_; }
    std::size_t out_left() const { return out_room_ - o_; }
    void wrote(std::size_t k) { o_ += k; }

private:
    // Writes a pair's two bytes, if they fit.
    bool code(unsigned c)
    {
        if (out_room_ - o_ < 2)
            return false;
        out_[o_] = static_cast<unsigned char>(c >> 8);
        out_[o_ + 1] = static_cast<unsigned char>(c);
        o_ += 2;
        return true;
    }

    // A unit CP949 cannot take: its record (its line and column come later)
    // and what the policy writes, or neither where either does not fit.
    step bad_unit(std::uint64_t at, std::uint32_t cp, const unsigned char* bytes, std::size_t len)
    {
        if (b_ == bad_room_)
            return step::full;
        char ncr[12];
        const char* text = nullptr;
        std::size_t text_len = 0;
        if (opt_.policy == encode_policy::replace) {
            text = reinterpret_cast<const char*>(opt_.replacement);
            text_len = opt_.replacement_len;
        } else if (opt_.policy == encode_policy::ncr) {
            char* end = ncr + sizeof ncr;
            *--end = ';';
            char* start = decimal(len != 0 ? 0xFFFD : cp, end) - 2;
            start[0] = '&';
            start[1] = '#';
            text = start;
            text_len = static_cast<std::size_t>(ncr + sizeof ncr - start);
        }
        if (out_room_ - o_ < text_len)
            return step::full;
        if (text_len != 0)
            std::memcpy(out_ + o_, text, text_len);
        o_ += text_len;
        encode_bad& r = bad_[b_++];
        r = {at, 0, 0, len != 0 ? 0 : cp, {0, 0, 0}, static_cast<std::uint8_t>(len)};
        if (len != 0)
            std::memcpy(r.bytes, bytes, len);
        stopped_ = opt_.policy == encode_policy::stop;
        return step::taken;
    }

    encode_state& s_;
    const encode_options& opt_;
    unsigned char* out_;
    std::size_t out_room_, o_ = 0;
    encode_bad* bad_;
    std::size_t bad_room_, b_ = 0;
    bool stopped_ = false, bom_dropped_ = false;
};

// Sums the 8 byte lanes of `acc` (each at most 255).
inline std::size_t lane_sum(std::uint64_t acc)
{
    const std::uint64_t pairs = (acc & 0x00FF00FF00FF00FF) + (acc >> 8 & 0x00FF00FF00FF00FF);
    return static_cast<std::size_t>(pairs * 0x0001000100010001 >> 48);
}

// Counts the bytes of p[0, n) for which `marks` sets the high bit of the
// byte's lane in a word (and no other bit), 8 bytes at a time: the marks
// gathered in byte lanes, summed every 255 words before a lane can overflow.
template <typename Marks>
inline std::size_t count_marked(const unsigned char* p, std::size_t n, Marks marks)
{
    std::size_t total = 0;
    while (n >= 8) {
        const std::size_t words = std::min<std::size_t>(n / 8, 255);
        std::uint64_t acc = 0;
        for (std::size_t k = 0; k < words; ++k, p += 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            acc += marks(w) >> 7;
        }
        total += lane_sum(acc);
        n -= words * 8;
    }
    if (n != 0) {
        std::uint64_t w = 0;
        std::memcpy(&w, p, n);
        // The lanes past the end hold 0, which the marks never mark.
        total += lane_sum(marks(w) >> 7);
    }
    return total;
}

// The LF bytes of p[0, n): a lane is 0 after the XOR exactly where it held
// a LF (the high bit of ((x & 0x7F) + 0x7F) | x is set for any other value).
std::size_t count_lf(const unsigned char* p, std::size_t n)
{
    return count_marked(p, n, [](std::uint64_t w) {
        const std::uint64_t x = w ^ 0x0A0A0A0A0A0A0A0A;
        return ~(((x & 0x7F7F7F7F7F7F7F7F) + 0x7F7F7F7F7F7F7F7F) | x) & high_bits;
    });
}

// The bytes of p[0, n) that are not UTF-8 continuation bytes (0x80-0xBF,
// bit 7 set and bit 6 clear): the characters there, where the UTF-8 is valid.
std::size_t count_first_bytes(const unsigned char* p, std::size_t n)
{
    return n - count_marked(p, n, [](std::uint64_t w) { return w & ~(w << 1) & high_bits; });
}

// The units before the span that wait in the state (a waiting L, V, and a
// cut sequence, in input order): their offsets.
struct waiting_units {
    std::uint64_t at[3];
    int count = 0;
};

waiting_units waiting_of(const encode_state& s)
{
    waiting_units w;
    for (int k = 0; k < s.jamo_count; ++k)
        w.at[w.count++] = s.jamo_offset + 3 * static_cast<std::uint64_t>(k);
    if (s.partial_len != 0)
        w.at[w.count++] = s.offset - s.partial_len;
    return w;
}

// Adds the LF bytes of p[0, n) to `lines`, and sets `column` to the
// characters after the last of them (adds those of p[0, n) where it has none).
void count_lines(const unsigned char* p, std::size_t n, std::uint64_t& lines, std::int64_t& column)
{
    if (n == 0)
        return;
    const std::size_t lf = count_lf(p, n);
    if (lf == 0) {
        column += static_cast<std::int64_t>(count_first_bytes(p, n));
        return;
    }
    std::size_t last = n - 1;
    while (p[last] != '\n')
        --last;
    lines += lf;
    column = static_cast<std::int64_t>(count_first_bytes(p + last + 1, n - last - 1));
}

// The lines and characters of the span that the kernel counted: of its
// bytes [0, to), from the state's as the call began.
struct counted_lines {
    std::size_t to = 0;
    std::uint64_t lines;
    std::int64_t column;
};

// Counts lines and columns over in[0, read), the bytes the call read, from
// `lines` and `column` as they were before it (and, without records, from
// what the kernel counted of them), and gives each of its records its line
// and column. Every unit is counted at its first byte,
// which is never a continuation byte but in a maximal subpart of invalid
// UTF-8 that is a lone continuation byte: those are records, counted where
// they are met. A dropped BOM counts -1 with its first byte's 1.
void place_records(encode_state& s, const unsigned char* in, std::size_t read, std::uint64_t span_offset,
                   std::uint64_t lines, std::int64_t column, const waiting_units& before, bool bom_dropped,
                   encode_bad* bad, std::size_t records, counted_lines counted)
{
    std::int64_t col = column - (bom_dropped ? 1 : 0);
    if (records == 0) {
        count_lines(in + counted.to, read - counted.to, counted.lines, counted.column);
        // A dropped BOM is at offset 0, before any LF.
        s.lines = counted.lines;
        s.column = counted.column - (bom_dropped && counted.lines == lines ? 1 : 0);
        return;
    }
    std::uint64_t line = lines;
    std::size_t p = 0;
    for (std::size_t k = 0; k < records; ++k) {
        encode_bad& r = bad[k];
        if (r.offset < span_offset) {
            // A unit that waited from before the span: no LF among those.
            int after = 0;
            for (int w = 0; w < before.count; ++w)
                after += before.at[w] >= r.offset;
            r.line = lines + 1;
            r.column = static_cast<std::uint64_t>(column - after + 1);
            continue;
        }
        const std::size_t at = static_cast<std::size_t>(r.offset - span_offset);
        for (; p < at; ++p) {
            if (in[p] == '\n') {
                ++line;
                col = 0;
            } else {
                col += (in[p] & 0xC0) != 0x80;
            }
        }
        r.line = line + 1;
        r.column = static_cast<std::uint64_t>(col + 1);
        if (r.byte_count != 0 && (r.bytes[0] & 0xC0) == 0x80)
            ++col;  // a lone continuation byte, one unit
    }
    for (; p < read; ++p) {
        if (in[p] == '\n') {
            ++line;
            col = 0;
        } else {
            col += (in[p] & 0xC0) != 0x80;
        }
    }
    s.lines = line;
    s.column = col;
}

// A path's kernel, and the lead bytes of the sequences it may take.
struct path_kernel {
    encode_kernel run;
    lead_range leads;
};

// Whether a unit that starts with byte b may be one the kernel takes.
inline bool kernel_may_take(const path_kernel& kernel, unsigned char b)
{
    return b < 0x80 || (b >= kernel.leads.first && b <= kernel.leads.last);
}

// The encoder, with `kernel` (its run nullptr: the per-unit steps alone).
encode_result encode_with(encode_state& s, const encode_options& options, const unsigned char* in, std::size_t n,
                          bool last, unsigned char* out, std::size_t out_room, encode_bad* bad, std::size_t bad_room,
                          path_kernel kernel)
{
    const std::uint64_t span_offset = s.offset;
    const std::uint64_t lines = s.lines;
    const std::int64_t column = s.column;
    const waiting_units before = waiting_of(s);
    encoder_run run(s, options, out, out_room, bad, bad_room);
    encode_status status = encode_status::input_read;
    std::size_t i = 0;
    counted_lines counted{0, lines, column};
    std::size_t kernel_from = 0;  // where the kernel may next be tried
    unsigned short_takes = 0;     // kernel calls in a row that took less than a window
    using step = encoder_run::step;

    // A sequence cut by the end of the span before, completed from this one.
    if (s.partial_len != 0) {
        unsigned char bytes[4];
        const std::size_t had = s.partial_len, took = std::min<std::size_t>(4 - had, n);
        std::memcpy(bytes, s.partial, had);
        if (took != 0)
            std::memcpy(bytes + had, in, took);
        const unit u = read_unit(bytes, had + took);
        if (u.kind == unit_kind::cut && !last) {
            // Still cut: all of this span (less than a sequence) waits too.
            if (n != 0)
                std::memcpy(s.partial + had, in, n);
            s.partial_len = static_cast<std::uint8_t>(had + n);
            i = n;
        } else {
            const std::uint64_t at = span_offset - had;
            const step r = u.kind == unit_kind::character ? run.character(u.cp, at) : run.invalid(bytes, u.len, at);
            if (r == step::full || r == step::stopped_before) {
                status = r == step::full ? encode_status::output_full : encode_status::stopped;
                goto done;
            }
            s.partial_len = 0;
            i = u.len - had;  // a maximal subpart holds all the bytes that waited
            if (run.stopped()) {
                status = encode_status::stopped;
                goto done;
            }
        }
    }

    while (i != n) {
        if (kernel.run != nullptr && i >= kernel_from && s.jamo_count == 0 && kernel_may_take(kernel, in[i]) &&
            n - i >= encode_in_reach && run.out_left() >= encode_out_reach) {
            count_lines(in + counted.to, i - counted.to, counted.lines, counted.column);
            encode_span span{in + i,        in + n,        run.out_at(), run.out_at() + run.out_left(),
                             counted.lines, counted.column};
            kernel.run(span);
            const auto k = static_cast<std::size_t>(span.in - (in + i));
            run.wrote(static_cast<std::size_t>(span.out - run.out_at()));
            i += k;
            counted = {i, span.lines, span.column};
            // Less than a window taken time after time: the text is mostly
            // what the kernel leaves (Hanja, other scripts) and the ASCII
            // between; the per-unit steps take the next bytes, more each
            // time, before it is tried again.
            short_takes = k < 64 ? std::min(short_takes + 1, 6u) : 0;
            if (short_takes >= 2)
                kernel_from = i + (std::size_t{16} << short_takes);
            if (k != 0)
                continue;
        }
        if (in[i] < 0x80 && s.jamo_count == 0) {
            const std::size_t k = ascii_run(in + i, n - i, run.out_at(), run.out_left());
            if (k == 0) {
                status = encode_status::output_full;
                break;
            }
            run.wrote(k);
            i += k;
            continue;
        }
        const unit u = read_unit(in + i, n - i);
        if (u.kind == unit_kind::cut && !last) {
            std::memcpy(s.partial, in + i, n - i);
            s.partial_len = static_cast<std::uint8_t>(n - i);
            i = n;
            break;
        }
        const std::uint64_t at = span_offset + i;
        const step r = u.kind == unit_kind::character ? run.character(u.cp, at) : run.invalid(in + i, u.len, at);
        if (r != step::taken) {
            status = r == step::full ? encode_status::output_full : encode_status::stopped;
            break;
        }
        i += u.len;
        if (run.stopped()) {
            status = encode_status::stopped;
            break;
        }
    }
    // The end of the input: the jamo that still wait go out.
    if (last && i == n && status == encode_status::input_read && s.partial_len == 0) {
        const step r = run.flush_jamo();
        if (r == step::full)
            status = encode_status::output_full;
        else if (run.stopped())
            status = encode_status::stopped;
    }

done:
    place_records(s, in, i, span_offset, lines, column, before, run.bom_dropped(), bad, run.records(), counted);
    s.offset = span_offset + i;
    return {i, run.written(), run.records(), status};
}

// Each path's kernel, in the list's order (nullptr: none).
constexpr path_kernel kernels[] = {
#define CP949_ENCODE_KERNEL(name, needs) {name::encode_windows, name::encode_leads},
    CP949_DECODE_PATHS(CP949_ENCODE_KERNEL)
#undef CP949_ENCODE_KERNEL
};
static_assert(std::size(kernels) == path_count);

// The kernel of `path`, where this processor runs it.
path_kernel kernel_of(decode_path path)
{
    return is_supported(path) ? kernels[static_cast<std::size_t>(path)] : path_kernel{nullptr, hangul_leads};
}

}  // namespace

encode_result encode(encode_state& state, const encode_options& options, const unsigned char* in, std::size_t n,
                     bool last, unsigned char* out, std::size_t out_room, encode_bad* bad, std::size_t bad_room)
{
    return encode_with(state, options, in, n, last, out, out_room, bad, bad_room, kernel_of(active_path()));
}

encode_result encode(encode_state& state, const encode_options& options, const unsigned char* in, std::size_t n,
                     bool last, unsigned char* out, std::size_t out_room, encode_bad* bad, std::size_t bad_room,
                     decode_path path)
{
    return encode_with(state, options, in, n, last, out, out_room, bad, bad_room, kernel_of(path));
}

}  // namespace cp949
