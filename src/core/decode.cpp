// SPDX-License-Identifier: MIT
// How the core works
//
// CP949 text is runs of ASCII bytes, each a character of its own, and runs of
// double-byte codes: a lead byte 0x81-0xFD and a trail byte. A loop that asks
// of every byte "ASCII or lead?" mispredicts that branch at every word
// boundary of Korean prose, so the fast path takes 64 bytes at a time (a
// chunk): it finds the lead bytes of the chunk from a mask of its high bytes,
// stores each code's UTF-8 form whole from a table, and copies the ASCII
// after it in 16-byte stores, without a branch on the bytes but the loop
// over the lead bytes. A chunk with a unit that is no code is written again
// by its true lead bytes, every unit's record saying what it writes. The
// exact path, a byte or a pair at a time, takes the bytes too few for a
// chunk at the end of a span (the avx512vbmi2 kernel takes those too, where
// they are all codes and ASCII), and a lead byte whose trail byte comes in
// the next span. Each path (the list in paths.h) is this loop compiled for
// its instructions, with the masks of its kernel (core/paths/NAME.h); those
// with a kernel of whole windows hand it the chunks of codes and ASCII
// instead of the loop over the lead bytes. Which path the processor can
// take is asked once, here. The comments below say the rest where it
// happens.
#include "core/decode.h"
#include "core/paths.h"

#include "core/paths/instruction_sets.h"
#include "core/paths/chunk_units.h"
#include "core/cp949_tables.h"
#include "core/exact_loop.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>

namespace cp949 {

namespace {

constexpr std::size_t chunk = 64;
// A chunk reads up to 17 bytes past its end: the last gap's 16-byte load,
// which starts one byte late after a lead byte in the chunk's last place.
constexpr std::size_t chunk_reach = chunk + 17;

// The record of a pair with no code has the length no_code: a chunk's 32
// pairs at most can then move its output on by 32 * (no_code - 2), far past
// what its codes can (33 bytes), so one check of the chunk's output growth
// finds a pair with no code among them.
static_assert(no_code == chunk, "len % no_code is what a unit writes, no_code or kept_byte included");
static_assert(kept_byte % no_code == 1, "a kept byte's record writes that one byte");
constexpr std::size_t most_growth_of_codes = chunk / 2 + 1;  // 33 codes of 3 bytes (one past the chunk)
static_assert(most_growth_of_codes < no_code - 2, "one pair with no code outgrows any run of codes");
// Where the codes are taken for 3 bytes long, the records are and-ed
// together: the length is 3 only if each one is, as the markers' two low
// bits are not both set.
static_assert((no_code & 3) != 3 && (kept_byte & 3) != 3);
// How far past the span's output the core may store: a chunk of 32 pairs
// with no code, then a 16-byte store and the chunk's reach.
static_assert(decode_out_room(0) >= (chunk / 2) * (no_code - 2) + chunk_reach + 16);

// Where the core stands in one call.
struct cursor {
    const unsigned char* p;  // next input byte
    const unsigned char* begin;
    const unsigned char* end;
    unsigned char* out;
    bad_unit* bad;
    decode_state& state;
    // Where each record's unit stands in the output, for decode_placed;
    // nullptr for decode, which then stores nothing more.
    std::uint32_t* places;
    const unsigned char* out_begin;

    std::int32_t place_of(const unsigned char* at) const { return static_cast<std::int32_t>(at - begin); }
    // The output place of a record just stored, where places are asked for.
    void place_record()
    {
        if (places != nullptr)
            *places++ = static_cast<std::uint32_t>(out - out_begin);
    }
    void record(const bad_unit& unit)
    {
        *bad++ = unit;
        place_record();
    }
    void lone_byte(const unsigned char* at) { record({place_of(at), at[0], 0, bad_kind::lone_byte}); }

    // For the exact loop (core/exact_loop.h).
    void put_ascii(unsigned char b) { *out++ = b; }
    bool take_pair(unsigned char lead, unsigned char second, std::int32_t place);
};

inline void copy16(unsigned char* to, const unsigned char* from)
{
    std::memcpy(to, from, 16);
}

// The length byte of a utf8_code record loaded as a 32-bit word.
inline unsigned length_of(std::uint32_t record)
{
    static_assert(offsetof(utf8_code, len) == 3);
    return std::endian::native == std::endian::little ? record >> 24 : record & 0xFF;
}

// ---- The exact path: one byte or pair at a time (the loop is core/exact_loop.h).

// Stores a code's record whole; the output moves on by its length.
inline unsigned char* put_code(unsigned char* out, const utf8_code& code)
{
    std::memcpy(out, &code, sizeof code);
    return out + code.len;
}

// The pair of `lead` and `second`, the second at `place` of the span: its
// code, or its record. Returns whether `second` is used up: an ASCII byte is
// no trail byte, and is kept to be read afresh.
inline bool cursor::take_pair(unsigned char lead, unsigned char second, std::int32_t place)
{
    if (const utf8_code& code = utf8_at(lead, second); is_code(code)) {
        out = put_code(out, code);
        return true;
    }
    record({place, lead, second, bad_kind::pair});
    return second >= 0x80;
}

// ---- The fast path: a chunk of 64 bytes at a time.

// Whether some run of ASCII bytes in the chunk may be longer than 16, which
// one 16-byte store cannot copy: such a run holds 8 ASCII bytes that start
// at a multiple of 8, a zero byte of the mask. A cheap test that sometimes
// says yes to shorter runs, which are then copied with more stores than
// they need.
inline bool has_long_gap(std::uint64_t high)
{
    constexpr std::uint64_t ones = 0x0101010101010101u;
    return ((high - ones) & ~high & ones << 7) != 0;
}

// Whether a run of ASCII bytes longer than 16 may stand between two high
// bytes of the chunk, rather than only before the first or after the last,
// as where a line of source code holds a comment in Korean.
inline bool has_long_inner_gap(std::uint64_t high)
{
    const std::uint64_t before_first = (high & (0 - high)) - 1;
    const std::uint64_t after_last = ~std::uint64_t{1} << (63 - std::countl_zero(high));
    return has_long_gap(high | before_first | after_last);
}

// How long the runs of ASCII bytes of a chunk may be, which says how they
// are copied.
enum class gaps {
    short_runs,  // none longer than 16: one 16-byte store each
    at_edges,    // only the first and the last: four stores each, one for the others
    anywhere,    // a loop of stores for each
};

// Where a chunk's output goes. The output place of an input byte x is
// x + shift, and each unit moves shift on by what it writes less what it
// takes; so the ASCII bytes before a unit are copied without counting them.
template <gaps G>
struct chunk_output {
    std::uintptr_t shift;

    chunk_output(const unsigned char* in, unsigned char* out)
        : shift(reinterpret_cast<std::uintptr_t>(out) - reinterpret_cast<std::uintptr_t>(in))
    {
    }
    unsigned char* at(const unsigned char* x) const
    {
        return reinterpret_cast<unsigned char*>(reinterpret_cast<std::uintptr_t>(x) + shift);
    }
    // Copies the ASCII bytes [from, to): one store, a loop only if any gap
    // may be long. What the store writes past `to` is the next unit's to
    // overwrite.
    void copy_gap(const unsigned char* from, const unsigned char* to) const
    {
        copy16(at(from), from);
        if constexpr (G == gaps::anywhere)
            for (std::ptrdiff_t k = 16; k < to - from; k += 16)
                copy16(at(from + k), from + k);
    }
    // Copies the chunk at p whole, by four stores: the ASCII bytes before
    // its first code, with no branch on how many there are.
    void copy_chunk(const unsigned char* p) const
    {
        for (std::size_t k = 0; k < chunk; k += 16)
            copy16(at(p + k), p + k);
    }
    // Copies the ASCII bytes from `from` to the start of the next chunk,
    // `next`, in four stores with no branch on how many bytes there are:
    // none starts past `next`, and what they write from there on is the next
    // chunk's to overwrite.
    void copy_to_next(const unsigned char* from, const unsigned char* next) const
    {
        for (int k = 0; k < 4; ++k) {
            const unsigned char* const q = std::min(from + 16 * k, next);
            copy16(at(q), q);
        }
    }
};

// The chunk at c.p by its lead mask (not 0): each code's record is stored
// whole and the output moves on by its length, then the ASCII bytes after it
// are copied. Returns where the next chunk starts, or nullptr if a pair has
// no code, or, with `three_bytes` (each code taken for 3 bytes long, so that
// where the bytes after it go need not wait for its record), if a code is
// not 3 bytes long. A lead byte in the chunk's last place takes its trail
// byte from past the chunk.
template <gaps G, bool three_bytes>
inline const unsigned char* chunk_by_leads(cursor& c, std::uint64_t leads)
{
    const unsigned char* const p = c.p;
    const unsigned char* const chunk_end = p + chunk;
    chunk_output<G> o(p, c.out);
    const std::uintptr_t shift_at_start = o.shift;
    const unsigned char* after = p;             // the first byte after the last code
    std::uint32_t records = ~std::uint32_t{0};  // with three_bytes: the records and-ed
    auto next_lead = [p, chunk_end](std::uint64_t rest) { return rest != 0 ? p + lowest_bit(rest) : chunk_end; };
    const unsigned char* const next = chunk_end + (leads >> (chunk - 1));
    if constexpr (G == gaps::short_runs)
        o.copy_gap(p, next_lead(leads));
    else
        o.copy_chunk(p);
    do {
        const unsigned char* const lead = p + lowest_bit(leads);
        leads &= leads - 1;
        const utf8_code& code = utf8_at(lead[0], lead[1]);
        std::uint32_t record;
        std::memcpy(&record, &code, sizeof record);
        std::memcpy(o.at(lead), &record, sizeof record);
        if constexpr (three_bytes) {
            o.shift += 1;
            records &= record;
        } else {
            // Summed at the width of shift: `shift += len - 2u` would wrap at
            // 32 bits first and cost an instruction more for each code.
            o.shift = o.shift + code.len - 2;
        }
        o.copy_gap(lead + 2, next_lead(leads));
        if constexpr (G == gaps::at_edges)
            after = lead + 2;
    } while (leads != 0);
    if constexpr (G == gaps::at_edges)
        o.copy_to_next(after, next);
    if (three_bytes ? length_of(records) != 3 : o.shift - shift_at_start > most_growth_of_codes)
        return nullptr;
    c.out = o.at(next);
    return next;
}

// The chunk at c.p by its high-byte mask (not 0), as chunk_by_leads.
template <bool three_bytes>
inline const unsigned char* chunk_by_high_bytes(cursor& c, std::uint64_t high)
{
    const std::uint64_t leads = leads_of(high);
    if (!has_long_gap(high))
        return chunk_by_leads<gaps::short_runs, three_bytes>(c, leads);
    return has_long_inner_gap(high) ? chunk_by_leads<gaps::anywhere, three_bytes>(c, leads)
                                    : chunk_by_leads<gaps::at_edges, three_bytes>(c, leads);
}

// The chunk at c.p by its lead bytes, exactly, bad bytes and all. `high`
// marks its bytes 0x80 and above, `lead_bytes` those that start a pair. In a
// run of those, the ones at even distances from its start start a pair, and
// each takes the next byte with it: as its trail byte, or, if that is an
// ASCII byte that is no trail byte of it, to keep it as it is. Any other high
// byte stands alone. So the units are known before any is looked at; each
// unit's record says what it writes (nothing, or the kept byte), and a
// record of each unit is stored and kept only if the unit is no code, so
// that the loop has no branch on the bytes, which matters where a bad unit
// is no rarer than a good one. Not inlined, so that every path runs this
// same code: inlined into a path's whole loop (flatten), it ran twice as
// long on random bytes. With `placed` (decode_placed), each record's output
// place is stored beside it the same way: a function of its own, chosen
// where it is called, so that decode runs the same instructions as without
// it (callgrind counted 163.0 million in this function for 16 MiB of random
// bytes either way; the two loops in one function cost 5% more, and called
// through an inlined choice the avx512 path ran 2.5 times as long).
template <gaps G, bool placed>
__attribute__((noinline)) void chunk_with_errors(cursor& c, std::uint64_t high, std::uint64_t lead_bytes)
{
    const unsigned char* const p = c.p;
    chunk_output<G> o(p, c.out);
    const std::uint64_t leads = leads_of(lead_bytes);
    std::uint64_t units = leads | (high & ~lead_bytes & ~(leads << 1));
    const unsigned char* ascii = p;  // first byte not yet written
    // Held here, not in the cursor: a record's store could be to the
    // cursor, which would then be loaded again for every unit.
    bad_unit* bad = c.bad;
    std::uint32_t* places = c.places;
    const std::int32_t place = c.place_of(p);
    for (; units != 0; units &= units - 1) {
        const auto i = static_cast<unsigned>(lowest_bit(units));
        const unsigned char* const at = p + i;
        o.copy_gap(ascii, at);
        // The unit's bytes are read once, before the stores: read after
        // them, they would wait to be told apart from what was stored.
        const unsigned char first = at[0], second = at[1];
        const utf8_code& code = utf8_at(first, second);
        std::memcpy(o.at(at), &code, sizeof code);
        const auto pair = static_cast<std::uint32_t>(leads >> i) & 1;
        *bad = {place + static_cast<std::int32_t>(i + pair), first, second, static_cast<bad_kind>(pair)};
        if constexpr (placed) {
            *places = static_cast<std::uint32_t>(o.at(at) - c.out_begin);
            places += !is_code(code);
        }
        bad += !is_code(code);
        o.shift += static_cast<std::uintptr_t>(code.len % no_code) - 1 - pair;
        ascii = at + 1 + pair;
    }
    o.copy_gap(ascii, p + chunk);
    const unsigned char* const next = p + chunk + (leads >> (chunk - 1));  // a pair may end past the chunk
    c.bad = bad;
    if constexpr (placed)
        c.places = places;
    c.out = o.at(next);
    c.p = next;
}

// How the next chunks are taken: each mode for a number of chunks after the
// one that called for it, since text with one 2-byte code or one bad byte
// has more of them nearby.
enum class chunk_mode {
    three_bytes,        // codes taken for 3 bytes long first (Hangul, Hanja)
    by_record_lengths,  // codes by their records' lengths (symbols mixed in)
    with_errors,        // by the true lead bytes, bad units recorded
};
// The two counts were chosen by callgrind's instruction and simulated
// branch-miss counts of the sse2 path over 4 MiB of each of bench/corpora.py's
// corpora, and of its prose with a bad byte every 1500 bytes or so: 16
// chunks by record lengths cost 1.3% more instructions on dense Hanja than
// 64, and 256 saved nothing anywhere; 1 chunk with errors cost 11% more on
// random bytes than 4, and 16 cost 3.9% more on the sparsely bad prose
// (against 1.0% for 4) to save 3% on random bytes.
constexpr int chunks_by_record_lengths = 64;
constexpr int chunks_with_errors = 4;

// The chunks from c.p on, by the masks given and, where it is given, by a
// kernel of whole chunks in the modes but with_errors, which reads `reach`
// bytes from where a chunk starts (so it goes on closer to the span's end
// than the chunk loop, leaving fewer bytes to the exact path); then the rest
// exactly.
template <std::uint64_t (*high_bytes)(const unsigned char*), std::uint64_t (*lead_bytes)(const unsigned char*),
          windows_kernel windows, std::size_t reach>
void decode_chunks(cursor& c)
{
    chunk_mode mode = chunk_mode::three_bytes;
    int countdown = 0;  // chunks left in this mode, this one included; then the one before
    while (static_cast<std::size_t>(c.end - c.p) >= chunk_reach) {
        // A path with a windows kernel has its reach, one without has 0 (a
        // function's address is no constant to g++ under the sanitizers).
        if constexpr (reach != 0) {
            if (mode != chunk_mode::with_errors) {
                static_assert(reach <= chunk_reach);
                c.p = windows(c.p, c.end - reach, c.out);
                if (static_cast<std::size_t>(c.end - c.p) < chunk_reach)
                    break;
                mode = chunk_mode::with_errors;
                countdown = chunks_with_errors;
            }
        }
        const std::uint64_t high = high_bytes(c.p);
        if (mode != chunk_mode::with_errors) {
            if (high == 0) {  // all ASCII
                for (std::size_t k = 0; k < chunk; k += 16)
                    copy16(c.out + k, c.p + k);
                c.out += chunk;
                c.p += chunk;
                continue;
            }
            const unsigned char* next = nullptr;
            if (mode == chunk_mode::three_bytes && (next = chunk_by_high_bytes<true>(c, high)) == nullptr) {
                mode = chunk_mode::by_record_lengths;
                countdown = chunks_by_record_lengths;
            }
            if (next == nullptr && (next = chunk_by_high_bytes<false>(c, high)) == nullptr) {
                mode = chunk_mode::with_errors;
                countdown = chunks_with_errors;
            }
            if (next != nullptr) {
                c.p = next;
                if (mode == chunk_mode::by_record_lengths && --countdown == 0)
                    mode = chunk_mode::three_bytes;
                continue;
            }
        }
        if (has_long_gap(high))
            c.places == nullptr ? chunk_with_errors<gaps::anywhere, false>(c, high, lead_bytes(c.p))
                                : chunk_with_errors<gaps::anywhere, true>(c, high, lead_bytes(c.p));
        else
            c.places == nullptr ? chunk_with_errors<gaps::short_runs, false>(c, high, lead_bytes(c.p))
                                : chunk_with_errors<gaps::short_runs, true>(c, high, lead_bytes(c.p));
        if (--countdown == 0) {
            mode = chunk_mode::by_record_lengths;
            countdown = chunks_by_record_lengths;
        }
    }
    exact_loop::run(c, c.end);
}

// Each path's chunk loop, compiled for its instructions (CP949_LOOP_name).
// g++ 12 takes the undefined vectors that AVX-512 intrinsics pass through
// for lanes they do not mask for uninitialized values.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#define CP949_CHUNK_LOOP(name, needs)                                                                                  \
    static_assert(name::window_reach <= chunk_reach);                                                                  \
    CP949_LOOP_##name void name##_chunks(cursor& c)                                                                    \
    {                                                                                                                  \
        decode_chunks<name::high_bytes, name::lead_bytes, name::windows, name::window_reach>(c);                       \
    }
CP949_DECODE_PATHS(CP949_CHUNK_LOOP)
#undef CP949_CHUNK_LOOP
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
// And the room for the output what a window stores past its own.
static_assert(decode_out_room(0) >= 64 + chunk_reach);

// One path of the list: what it is, and whether this processor runs it.
struct path_entry {
    const char* name;
    const char* needs;
    bool built_in;
    bool (*processor_has)();
    void (*chunks)(cursor&);
};

constexpr path_entry path_list[] = {
#define CP949_PATH_ENTRY(name, needs) {#name, needs, name::built_in, name::processor_has, name##_chunks},
    CP949_DECODE_PATHS(CP949_PATH_ENTRY)
#undef CP949_PATH_ENTRY
};

// The paths of this processor, asked once, and the one decode() takes: the
// one CP949_PATH names, else the first the processor has.
struct processor_paths {
    std::array<bool, path_count> runs{};
    std::array<void (*)(cursor&), path_count> chunks{};  // the portable one where it does not run
    std::array<decode_path, path_count> supported{};
    std::size_t count = 0;
    path_choice choice{};
    void (*active_chunks)(cursor&) = portable_chunks;
    char problem[256] = "";  // what was wrong with CP949_PATH, if anything

    processor_paths()
    {
        for (std::size_t i = 0; i < path_count; ++i) {
            const path_entry& e = path_list[i];
            runs[i] = e.built_in && e.processor_has();
            chunks[i] = runs[i] ? e.chunks : portable_chunks;
            if (runs[i])
                supported[count++] = all_decode_paths[i];
        }
        const char* requested = std::getenv("CP949_PATH");
        choice = choose(requested);
        active_chunks = chunks[static_cast<std::size_t>(choice.path)];
        describe_problem(requested);
    }

    path_choice choose(const char* requested) const
    {
        const decode_path first = supported[0];
        if (requested == nullptr || *requested == '\0')
            return {path_request::none, first};
        for (std::size_t i = 0; i < path_count; ++i)
            if (std::strcmp(requested, path_list[i].name) == 0)
                return runs[i] ? path_choice{path_request::taken, all_decode_paths[i]}
                               : path_choice{path_request::unsupported, first};
        return {path_request::unknown, first};
    }

    // The line a program prints for a CP949_PATH it cannot take, its name
    // shown in printable ASCII (other bytes as '?') and cut short.
    void describe_problem(const char* requested)
    {
        if (choice.request != path_request::unknown && choice.request != path_request::unsupported)
            return;
        char name[41];
        std::size_t n = 0;
        for (; requested[n] != '\0' && n + 1 < sizeof name; ++n)
            name[n] = requested[n] >= 0x20 && requested[n] < 0x7F ? requested[n] : '?';
        name[n] = '\0';
        std::size_t at = 0;
        auto add = [this, &at](const char* text) {
            for (; *text != '\0' && at + 1 < sizeof problem; ++text)
                problem[at++] = *text;
            problem[at] = '\0';
        };
        if (choice.request == path_request::unknown) {
            add("unknown path '");
            add(name);
            add("' (known:");
            for (std::size_t i = 0; i < path_count; ++i) {
                add(i == 0 ? " " : ", ");
                add(path_list[i].name);
            }
        } else {
            const path_entry& e = path_list[path_index(name)];
            add(e.built_in ? "this processor lacks the " : "this build lacks the ");
            add(e.name);
            add(" path");
            if (e.built_in) {
                add(", which needs ");
                add(e.needs);
            }
            add(" (it has:");
            for (std::size_t i = 0; i < count; ++i) {
                add(i == 0 ? " " : ", ");
                add(path_list[static_cast<std::size_t>(supported[i])].name);
            }
        }
        add(")");
    }

    static std::size_t path_index(const char* name)
    {
        std::size_t i = 0;
        while (std::strcmp(name, path_list[i].name) != 0)
            ++i;
        return i;
    }
};

// Made as the program or library is loaded, before anything can decode:
// a function's static would need the C++ library's guard, which a C
// program linking libcp949.a does not bring.
const processor_paths on_this_processor;

decode_result run_path(decode_state& state, const unsigned char* in, std::size_t n, unsigned char* out, bad_unit* bad,
                       void (*chunks)(cursor&), std::uint32_t* places = nullptr)
{
    cursor c{in, in, in + n, out, bad, state, places, out};
    if (n != 0 && state.pending_lead >= 0)
        exact_loop::finish_pending(c);
    chunks(c);
    state.offset += n;
    return {static_cast<std::size_t>(c.out - out), static_cast<std::size_t>(c.bad - bad)};
}

}  // namespace

decode_result decode(decode_state& state, const unsigned char* in, std::size_t n, unsigned char* out, bad_unit* bad,
                     decode_path path)
{
    return run_path(state, in, n, out, bad, on_this_processor.chunks[static_cast<std::size_t>(path)]);
}

decode_result decode(decode_state& state, const unsigned char* in, std::size_t n, unsigned char* out, bad_unit* bad)
{
    return run_path(state, in, n, out, bad, on_this_processor.active_chunks);
}

decode_result decode_placed(decode_state& state, const unsigned char* in, std::size_t n, unsigned char* out,
                            bad_unit* bad, std::uint32_t* places)
{
    return run_path(state, in, n, out, bad, on_this_processor.active_chunks, places);
}

decode_result decode_placed(decode_state& state, const unsigned char* in, std::size_t n, unsigned char* out,
                            bad_unit* bad, std::uint32_t* places, decode_path path)
{
    return run_path(state, in, n, out, bad, on_this_processor.chunks[static_cast<std::size_t>(path)], places);
}

const char* name_of(decode_path path)
{
    return path_list[static_cast<std::size_t>(path)].name;
}

const char* needs_of(decode_path path)
{
    return path_list[static_cast<std::size_t>(path)].needs;
}

std::span<const decode_path> supported_paths()
{
    return {on_this_processor.supported.data(), on_this_processor.count};
}

bool is_supported(decode_path path)
{
    return on_this_processor.runs[static_cast<std::size_t>(path)];
}

decode_path active_path()
{
    return on_this_processor.choice.path;
}

path_choice choose_path(const char* requested)
{
    return on_this_processor.choose(requested);
}

const char* path_problem()
{
    return on_this_processor.problem[0] != '\0' ? on_this_processor.problem : nullptr;
}

std::size_t decode_end(decode_state& state, bad_unit* bad)
{
    if (state.pending_lead < 0)
        return 0;
    const auto lead = static_cast<std::uint8_t>(state.pending_lead);
    state.pending_lead = -1;
    if (is_user_defined_lead(lead))
        *bad = {-1, lead, 0, bad_kind::lone_byte};
    else
        *bad = {0, lead, 0xFF, bad_kind::pair};
    return 1;
}

}  // namespace cp949
