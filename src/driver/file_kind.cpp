// SPDX-License-Identifier: MIT
#include "driver/file_kind.h"

#include "driver/convert.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace cp949 {

namespace {

// How many of the n bytes at p have their top bit set, or with `both` their
// top two bits. Eight bytes at a time, each one's bit added into a lane of
// its own, up to 255 words before the lanes are summed: a byte a time took
// a third of a large file's processor time.
template <bool both>
std::uint64_t count_top_bits(const unsigned char* p, std::size_t n) noexcept
{
    constexpr std::uint64_t ones = 0x0101010101010101u, low_bytes = 0x00FF00FF00FF00FFu;
    std::uint64_t count = 0;
    std::size_t i = 0;
    while (n - i >= 8) {
        const std::size_t end = i + 8 * std::min<std::size_t>((n - i) / 8, 255);
        std::uint64_t lanes = 0;
        for (; i < end; i += 8) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            lanes += (both ? (w >> 7) & (w >> 6) : w >> 7) & ones;
        }
        const std::uint64_t pairs = (lanes & low_bytes) + (lanes >> 8 & low_bytes);  // four 16-bit sums
        count += (pairs * 0x0001000100010001u) >> 48;
    }
    for (; i < n; ++i)
        count += both ? p[i] >= 0xC0 : p[i] >> 7;
    return count;
}

}  // namespace

std::uint64_t high_bytes(const unsigned char* p, std::size_t n) noexcept
{
    return count_top_bits<false>(p, n);
}

std::uint64_t utf8_leads(const unsigned char* p, std::size_t n) noexcept
{
    return count_top_bits<true>(p, n);
}

namespace {

bool count_leads(void* self, const unsigned char* p, std::size_t n) noexcept
{
    *static_cast<std::uint64_t*>(self) += utf8_leads(p, n);
    return true;
}

// The input of a conversion that judges, watched for a NUL byte.
struct watched_input {
    const input_stream* in;
    bool nul = false;
};

std::ptrdiff_t read_watched(void* self, unsigned char* buf, std::size_t n) noexcept
{
    watched_input& w = *static_cast<watched_input*>(self);
    const std::ptrdiff_t k = w.in->read(w.in->self, buf, n);
    if (k > 0 && !w.nul)
        w.nul = std::memchr(buf, 0, static_cast<std::size_t>(k)) != nullptr;
    return k;
}

// One thread judges at a time: the block stays out of the stack, which may
// be small.
unsigned char block[1 << 18];

// The bytes above ASCII of the whole file, read again: 0, or the errno
// value of a failure.
int count_high(const rereadable& f, std::uint64_t& high, bool& nul)
{
    if (const int error = f.rewind(f.self))
        return error;
    high = 0;
    for (;;) {
        errno = 0;
        const std::ptrdiff_t n = f.in.read(f.in.self, block, sizeof block);
        if (n < 0)
            return errno != 0 ? errno : EIO;
        if (n == 0)
            return 0;
        high += high_bytes(block, static_cast<std::size_t>(n));
        nul = nul || std::memchr(block, 0, static_cast<std::size_t>(n)) != nullptr;
    }
}

bool nowhere(void*, const unsigned char*, std::size_t) noexcept
{
    return true;
}

// The conversion that judges, from the start, writing no text: its units
// counted (their lines to `held`, if given), and whether a byte is NUL.
bool convert_counting(converter& c, const rereadable& f, file_judgement& j, const judging_lines& held, bool& nul)
{
    if (const int error = f.rewind(f.self)) {
        j.read_error = error;
        return false;
    }
    // Skipped: the lines are those of any mode, and nothing else is written.
    error_policy policy = held.policy;
    policy.mode = on_error::skip;
    const output_stream none{nowhere, nullptr};
    watched_input watch{&f.in};
    const input_stream in = held.binary_matters ? input_stream{read_watched, &watch} : f.in;
    const convert_outcome o =
        c.run(in, none, held.lines != nullptr ? *held.lines : none, held.name, false, nullptr, policy);
    j.read_error = o.read_error;
    j.bad_units = o.bad;
    j.counted = o.read_error == 0;
    j.lines_given = j.counted && held.lines != nullptr;
    nul = watch.nul;
    return j.counted;
}

// Bytes that are no UTF-8, judged by their conversion: binary with a NUL
// byte, else neither or CP949 by their units. The bytes above ASCII, and
// the units above ASCII, are counted only where the units are enough to
// tell (few never are).
void judge_by_conversion(converter& c, const rereadable& f, file_judgement& j, const judging_lines& held)
{
    bool nul = false;
    if (!convert_counting(c, f, j, held, nul))
        return;
    if (nul) {
        j.kind = text_kind::binary;
        return;
    }
    std::uint64_t high = 0;
    if (j.bad_units > few_bad_units && (j.read_error = count_high(f, high, nul)) != 0)
        return;
    if (nul) {
        j.kind = text_kind::binary;
        return;
    }
    const bool neither = reads_as_neither(j.bad_units, high, [&] {
        std::uint64_t units = 0;
        if (const int error = f.rewind(f.self))
            j.read_error = error;
        else
            count_units_above_ascii(c, f.in, units, j.read_error);
        return units;
    });
    if (j.read_error == 0)
        j.kind = neither ? text_kind::neither : text_kind::cp949;
}

}  // namespace

file_judgement judge_file(converter& c, const rereadable& f, const judging_lines& held)
{
    file_judgement j;
    if (const int error = f.rewind(f.self)) {
        j.read_error = error;
        return j;
    }
    text_scan scan;
    if (f.length != UINT64_MAX)
        scan.expect(f.length);
    for (bool first = true;; first = false) {
        std::size_t got = 0;
        bool whole = false;
        while (got < sizeof block) {
            errno = 0;
            const std::ptrdiff_t n = f.in.read(f.in.self, block + got, sizeof block - got);
            if (n < 0) {
                j.read_error = errno != 0 ? errno : EIO;
                return j;
            }
            if (n == 0) {
                whole = true;
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        if (first && !whole) {
            // The first block of a larger file decides whether it is
            // converted at once; scanned alone, its scan stops following
            // UTF-8 as soon as the block's answer is sure.
            text_scan head;
            head.expect(got);
            head.feed(block, got);
            if (!head.utf8_valid() && !head.has_nul() && !utf8_with_strays(head)) {
                judge_by_conversion(c, f, j, held);
                return j;
            }
        }
        scan.feed(block, got);
        if (whole)
            break;
    }
    scan.finish();
    j.ascii_only = !scan.has_nul() && scan.utf8_valid() && scan.non_ascii() == 0;
    if (!scan.has_nul() && !scan.utf8_valid() && !utf8_with_strays(scan)) {
        judge_by_conversion(c, f, j, held);
        return j;
    }
    j.kind = decide(scan, [&] {
        if (const int error = f.rewind(f.self)) {
            j.read_error = error;
            return cp949_reading{};
        }
        const cp949_reading r = read_as_cp949(c, f.in);
        j.read_error = r.read_error;
        j.bad_units = r.bad_units;
        j.counted = r.read_error == 0;
        return r;
    });
    return j;
}

bool count_units_above_ascii(converter& c, const input_stream& in, std::uint64_t& units, int& read_error)
{
    std::uint64_t characters = 0;
    const convert_outcome o =
        c.run(in, output_stream{count_leads, &characters}, output_stream{nowhere, nullptr}, "", false);
    read_error = o.read_error;
    units = characters + o.bad;
    return o.read_error == 0;
}

bool count_units(converter& c, const rereadable& f, file_judgement& j)
{
    bool nul = false;
    return j.counted || convert_counting(c, f, j, {}, nul);
}

}  // namespace cp949
