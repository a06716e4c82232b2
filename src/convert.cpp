// SPDX-License-Identifier: MIT
#include "convert.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace cp949 {

namespace {

// Bytes gathered for one stream and written to it a buffer at a time.
// `error` is the errno of the first failed write; nothing is written after it.
struct sink {
    const output_stream& stream;
    unsigned char* buf;
    std::size_t size;
    std::size_t used = 0;
    int error = 0;

    std::size_t room() const { return size - used; }
    unsigned char* at() const { return buf + used; }

    void flush()
    {
        if (used != 0 && error == 0 && !stream.write(stream.self, buf, used))
            error = errno != 0 ? errno : EIO;
        used = 0;
    }
};

// The lines of `count` records of a span at input offset `at`, into `e`.
void report(sink& e, const bad_unit* bad, std::size_t count, std::uint64_t at, std::string_view name)
{
    for (const bad_unit* const last = bad + count; bad != last;) {
        if (e.room() < longest_line(name.size()))
            e.flush();
        e.used = static_cast<std::size_t>(format_lines(e.at(), e.buf + e.size, bad, last, at, name) - e.buf);
    }
}

}  // namespace

convert_outcome converter::run(const input_stream& in, const output_stream& out, const output_stream& err,
                               std::string_view name, bool prompt)
{
    sink o{out, out_, sizeof out_};
    sink e{err, err_, sizeof err_};
    convert_outcome outcome;

    decode_state state;
    for (;;) {
        errno = 0;
        const std::ptrdiff_t n = in.read(in.self, in_, read_block);
        if (n < 0) {
            // A lead byte left waiting has lost its trail byte to the
            // failure, which the caller reports: no line of its own.
            outcome.read_error = errno != 0 ? errno : EIO;
            break;
        }
        if (n == 0) {
            report(e, bad_, decode_end(state, bad_), state.offset, name);
            break;
        }
        const auto size = static_cast<std::size_t>(n);
        for (std::size_t done = 0, len; done < size; done += len) {
            len = std::min(span, size - done);
            if (o.room() < decode_out_room(len)) {
                o.flush();
                if (o.error != 0) {
                    e.flush();
                    outcome.write_error = o.error;
                    outcome.reported = e.error == 0;
                    return outcome;
                }
            }
            const std::uint64_t at = state.offset;
            const decode_result r = decode(state, in_ + done, len, o.at(), bad_);
            o.used += r.written;
            report(e, bad_, r.bad, at, name);
        }
        if (prompt)
            e.flush();
    }
    o.flush();
    e.flush();
    outcome.write_error = o.error;
    outcome.reported = e.error == 0;
    return outcome;
}

std::size_t escape_control(unsigned char c, char* to) noexcept
{
    if (c >= 0x20 && c != 0x7F)
        return 0;
    to[0] = '\\';
    switch (c) {
    case '\n':
        to[1] = 'n';
        return 2;
    case '\t':
        to[1] = 't';
        return 2;
    case '\r':
        to[1] = 'r';
        return 2;
    default:
        to[1] = 'x';
        to[2] = "0123456789abcdef"[c >> 4];
        to[3] = "0123456789abcdef"[c & 0xF];
        return 4;
    }
}

std::string_view printable_name(const char* name, char (&buf)[printable_name_room])
{
    std::size_t used = 0;
    for (std::size_t i = 0; i < longest_name && name[i] != '\0'; ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (const std::size_t len = escape_control(c, buf + used); len != 0)
            used += len;
        else
            buf[used++] = name[i];
    }
    return {buf, used};
}

}  // namespace cp949
