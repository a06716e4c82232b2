// SPDX-License-Identifier: MIT
#include "convert.h"

#include "handoff.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace cp949 {

namespace {

// The errno of the failure just told, as a failure: never 0.
int failure()
{
    return errno != 0 ? errno : EIO;
}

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
            error = failure();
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

// Decodes the block data[0, n) to `out`, which has decode_out_room(n) bytes,
// a span at a time, its lines into `e`; returns the bytes written.
std::size_t decode_block(decode_state& state, const unsigned char* data, std::size_t n, unsigned char* out,
                         bad_unit* bad, std::size_t span, sink& e, std::string_view name)
{
    unsigned char* const start = out;
    for (std::size_t done = 0, len; done < n; done += len) {
        len = std::min(span, n - done);
        const std::uint64_t at = state.offset;
        const decode_result r = decode(state, data + done, len, out, bad);
        out += r.written;
        report(e, bad, r.bad, at, name);
    }
    return static_cast<std::size_t>(out - start);
}

// Reads the next block of `in` into buf[0, size): how many bytes, or 0 when
// the input ended (the line of a lead byte still waiting written to `e`) or
// a read failed (its errno in `outcome`).
std::size_t next_block(const input_stream& in, unsigned char* buf, std::size_t size, decode_state& state, bad_unit* bad,
                       sink& e, std::string_view name, convert_outcome& outcome)
{
    errno = 0;
    const std::ptrdiff_t n = in.read(in.self, buf, size);
    if (n < 0) {
        // A lead byte left waiting has lost its trail byte to the failure,
        // which the caller reports: no line of its own.
        outcome.read_error = failure();
        return 0;
    }
    if (n == 0)
        report(e, bad, decode_end(state, bad), state.offset, name);
    return static_cast<std::size_t>(n);
}

}  // namespace

convert_outcome converter::run(const input_stream& in, const output_stream& out, const output_stream& err,
                               std::string_view name, bool prompt, const thread_maker* behind)
{
    return behind != nullptr ? run_overlapped(in, out, err, name, prompt, *behind)
                             : run_in_turn(in, out, err, name, prompt);
}

convert_outcome converter::run_in_turn(const input_stream& in, const output_stream& out, const output_stream& err,
                                       std::string_view name, bool prompt)
{
    sink o{out, out_, sizeof out_};
    sink e{err, err_, sizeof err_};
    convert_outcome outcome;

    decode_state state;
    while (const std::size_t size = next_block(in, in_, read_block, state, bad_, e, name, outcome)) {
        if (o.room() < decode_out_room(size)) {
            o.flush();
            if (o.error != 0)
                break;
        }
        o.used += decode_block(state, in_, size, o.at(), bad_, span, e, name);
        if (prompt)
            e.flush();
    }
    o.flush();  // writes nothing after a failed write
    e.flush();
    outcome.write_error = o.error;
    outcome.reported = e.error == 0;
    return outcome;
}

namespace {

// The writer thread's work: the output blocks of the ring, in order, until
// the end or a failure.
template <std::size_t slots, std::size_t block_size>
struct write_behind_work {
    handoff<slots>& ring;
    const output_stream& out;
    unsigned char (*blocks)[block_size];
    const std::size_t* sizes;

    static void run(void* self)
    {
        auto& w = *static_cast<write_behind_work*>(self);
        while (w.ring.wait_filled()) {
            const std::size_t slot = w.ring.filled_slot();
            errno = 0;
            if (!w.out.write(w.out.self, w.blocks[slot], w.sizes[slot])) {
                w.ring.stop(failure());
                return;
            }
            w.ring.release();
        }
    }
};

}  // namespace

convert_outcome converter::run_overlapped(const input_stream& in, const output_stream& out, const output_stream& err,
                                          std::string_view name, bool prompt, const thread_maker& behind)
{
    handoff<ring_slots> write_behind;
    using work_type = write_behind_work<ring_slots, decode_out_room(ring_block)>;
    work_type work{write_behind, out, ring_out_, ring_out_size_};
    // No thread to be had (a limit on processes or memory): the same
    // conversion in turn.
    if (!behind.start(behind.self, work_type::run, &work))
        return run_in_turn(in, out, err, name, prompt);

    sink e{err, err_, sizeof err_};
    decode_state state;
    convert_outcome outcome;
    while (const std::size_t size = next_block(in, ring_in_, ring_block, state, bad_, e, name, outcome)) {
        if (!write_behind.wait_free())  // the writer failed: stop reading
            break;
        const std::size_t out_slot = write_behind.free_slot();
        ring_out_size_[out_slot] = decode_block(state, ring_in_, size, ring_out_[out_slot], bad_, span, e, name);
        write_behind.publish();
        if (prompt)
            e.flush();
    }
    // The writer writes what is queued (unless it failed) and ends here.
    write_behind.finish(0);
    behind.join(behind.self);
    e.flush();
    outcome.write_error = write_behind.error();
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
