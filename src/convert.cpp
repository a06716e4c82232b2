// SPDX-License-Identifier: MIT
#include "convert.h"

#include "byte_reader.h"
#include "decode.h"

#include <cstring>
#include <string_view>
#include <unistd.h>

namespace {

// Bytes gathered for one stream and written to it a buffer at a time. `ok`
// turns false for good once a write fails.
struct sink {
    std::FILE* f;
    unsigned char* buf;
    std::size_t size;
    std::size_t used;
    bool ok;

    std::size_t room() const { return size - used; }
    unsigned char* at() const { return buf + used; }
};

void flush(sink& s)
{
    if (s.used != 0 && std::fwrite(s.buf, 1, s.used, s.f) != s.used)
        s.ok = false;
    s.used = 0;
}

// What a stream of the caller's still holds must reach its file too.
void finish(sink& s)
{
    flush(s);
    s.ok = std::fflush(s.f) == 0 && s.ok;
}

// Diagnostic lines name the input, and the reader takes no input whose name
// is longer than the system allows a path to be.
constexpr std::size_t longest_name = 4096;
constexpr std::size_t buffer_size = 1 << 16;
static_assert(buffer_size >= decode_out_room(block_size) && buffer_size >= decode_diag_room(longest_name));

}  // namespace

convert_outcome convert(std::FILE* in, std::FILE* out, std::FILE* err, const char* in_path)
{
    static unsigned char out_buf[buffer_size];
    static unsigned char err_buf[buffer_size];
    sink o{out, out_buf, sizeof out_buf, 0, true};
    sink e{err, err_buf, sizeof err_buf, 0, true};
    const std::string_view name(in_path, strnlen(in_path, longest_name));

    // On a terminal someone is watching: each block's diagnostics show at
    // once. Elsewhere they gather in the buffer.
    const bool prompt = isatty(fileno(err)) == 1;

    decode_state state;
    const unsigned char* block;
    while (const std::size_t n = getBlock(in, block)) {
        for (std::size_t done = 0; done < n;) {
            if (o.room() < decode_out_room(n - done)) {
                flush(o);
                if (!o.ok) {
                    finish(e);
                    return {std::ferror(in) == 0, false, e.ok};
                }
            }
            if (e.room() < decode_diag_room(name.size()))
                flush(e);
            const decode_result r =
                decode(state, block + done, n - done, o.at(), e.at(), e.room(), name);
            done += r.consumed;
            o.used += r.written;
            e.used += r.reported;
        }
        if (prompt)
            flush(e);
    }
    if (e.room() < decode_diag_room(name.size()))
        flush(e);
    e.used += decode_end(state, e.at(), e.room(), name).reported;
    finish(o);
    finish(e);
    return {std::ferror(in) == 0, o.ok, e.ok};
}
