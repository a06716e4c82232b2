// SPDX-License-Identifier: MIT
#include "convert.h"

#include "decode.h"

#include <cerrno>
#include <cstring>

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

// The input is read in blocks this large, straight into the buffer the core
// reads from.
constexpr std::size_t read_block = 1 << 16;
constexpr std::size_t out_size = 2 * read_block;
constexpr std::size_t err_size = 1 << 16;
static_assert(out_size >= decode_out_room(read_block));
static_assert(err_size >= decode_diag_room(printable_name_room));

}  // namespace

convert_outcome convert(const input_stream& in, const output_stream& out, const output_stream& err, std::string_view name,
                        bool prompt)
{
    static unsigned char in_buf[read_block];
    static unsigned char out_buf[out_size];
    static unsigned char err_buf[err_size];
    sink o{out, out_buf, sizeof out_buf};
    sink e{err, err_buf, sizeof err_buf};
    convert_outcome outcome;

    decode_state state;
    for (;;) {
        errno = 0;
        const std::ptrdiff_t n = in.read(in.self, in_buf, read_block);
        if (n < 0) {
            // A lead byte left waiting has lost its trail byte to the
            // failure, which the caller reports: no line of its own.
            outcome.read_error = errno != 0 ? errno : EIO;
            break;
        }
        if (n == 0) {
            if (e.room() < decode_diag_room(name.size()))
                e.flush();
            e.used += decode_end(state, e.at(), e.room(), name).reported;
            break;
        }
        const auto size = static_cast<std::size_t>(n);
        for (std::size_t done = 0; done < size;) {
            if (o.room() < decode_out_room(size - done)) {
                o.flush();
                if (o.error != 0) {
                    e.flush();
                    outcome.write_error = o.error;
                    outcome.reported = e.error == 0;
                    return outcome;
                }
            }
            if (e.room() < decode_diag_room(name.size()))
                e.flush();
            const decode_result r = decode(state, in_buf + done, size - done, o.at(), e.at(), e.room(), name);
            done += r.consumed;
            o.used += r.written;
            e.used += r.reported;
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
    case '\n': to[1] = 'n'; return 2;
    case '\t': to[1] = 't'; return 2;
    case '\r': to[1] = 'r'; return 2;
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
