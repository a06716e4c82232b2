// SPDX-License-Identifier: MIT
#include "driver/file_kind.h"

#include "driver/convert.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace cp949 {

std::uint64_t utf8_leads(const unsigned char* p, std::size_t n) noexcept
{
    // Eight bytes at a time, each one's top two bits both set (0xC0-0xFF)
    // added into a lane of its own, up to 255 words before the lanes are
    // summed: a byte a time took a third of a large file's processor time.
    constexpr std::uint64_t ones = 0x0101010101010101u, low_bytes = 0x00FF00FF00FF00FFu;
    std::uint64_t count = 0;
    std::size_t i = 0;
    while (n - i >= 8) {
        const std::size_t end = i + 8 * std::min<std::size_t>((n - i) / 8, 255);
        std::uint64_t lanes = 0;
        for (; i < end; i += 8) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            lanes += (w >> 7) & (w >> 6) & ones;
        }
        const std::uint64_t pairs = (lanes & low_bytes) + (lanes >> 8 & low_bytes);  // four 16-bit sums
        count += (pairs * 0x0001000100010001u) >> 48;
    }
    for (; i < n; ++i)
        count += p[i] >= 0xC0;
    return count;
}

namespace {

// The output of a conversion that judges: its characters above ASCII
// counted by their first bytes, and nothing kept.
bool count_leads(void* self, const unsigned char* p, std::size_t n) noexcept
{
    *static_cast<std::uint64_t*>(self) += utf8_leads(p, n);
    return true;
}

bool nowhere(void*, const unsigned char*, std::size_t) noexcept
{
    return true;
}

// The CP949 reading's units that are no code, and its units above ASCII
// (the characters above ASCII it gives, and those units, which skipped give
// nothing), by a conversion from the start that writes nothing.
bool convert_counting(converter& c, const rereadable& f, file_judgement& j, std::uint64_t& above_ascii)
{
    if (const int error = f.rewind(f.self)) {
        j.read_error = error;
        return false;
    }
    std::uint64_t characters = 0;
    const convert_outcome o =
        c.run(f.in, output_stream{count_leads, &characters}, output_stream{nowhere, nullptr}, "", false);
    j.read_error = o.read_error;
    j.bad_units = o.bad;
    j.counted = o.read_error == 0;
    above_ascii = characters + o.bad;
    return j.counted;
}

}  // namespace

file_judgement judge_file(converter& c, const rereadable& f)
{
    static unsigned char buf[1 << 16];
    file_judgement j;
    text_scan scan;
    if (f.length != UINT64_MAX)
        scan.expect(f.length);
    if (const int error = f.rewind(f.self)) {
        j.read_error = error;
        return j;
    }
    for (;;) {
        errno = 0;
        const std::ptrdiff_t n = f.in.read(f.in.self, buf, sizeof buf);
        if (n < 0) {
            j.read_error = errno != 0 ? errno : EIO;
            return j;
        }
        if (n == 0)
            break;
        scan.feed(buf, static_cast<std::size_t>(n));
    }
    scan.finish();
    j.ascii_only = !scan.has_nul() && scan.utf8_valid() && scan.non_ascii() == 0;
    if (!scan.has_nul() && !scan.utf8_valid() && !utf8_with_strays(scan)) {
        std::uint64_t above_ascii = 0;
        if (convert_counting(c, f, j, above_ascii))
            j.kind = not_cp949_text(j.bad_units, above_ascii) ? text_kind::neither : text_kind::cp949;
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

bool count_units(converter& c, const rereadable& f, file_judgement& j)
{
    std::uint64_t above_ascii = 0;
    return j.counted || convert_counting(c, f, j, above_ascii);
}

}  // namespace cp949
