// SPDX-License-Identifier: MIT
#include "driver/convert.h"

#include "core/paths.h"

#include "driver/handoff.h"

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

// The output in turn: gathered in a buffer, written when the next block's
// might not fit.
struct buffered_output {
    sink s;
    std::size_t block;  // input bytes read at a time

    unsigned char* room(std::size_t need)
    {
        if (s.room() < need)
            s.flush();
        return s.error == 0 ? s.at() : nullptr;
    }
    void put(std::size_t n) { s.used += n; }
    int finish()
    {
        s.flush();
        return s.error;
    }
};

// The output written behind: each block's in a slot of a ring, which a
// thread writes out in order until the end or a failure.
template <std::size_t slots, std::size_t slot_size>
struct output_behind {
    const output_stream& out;
    const thread_maker& writer;
    unsigned char (*ring)[slot_size];
    std::size_t* used;
    std::size_t block;
    handoff<slots> queue{};

    static void write_all(void* self)
    {
        auto& o = *static_cast<output_behind*>(self);
        while (o.queue.wait_filled()) {
            const std::size_t slot = o.queue.filled_slot();
            errno = 0;
            if (!o.out.write(o.out.self, o.ring[slot], o.used[slot])) {
                o.queue.stop(failure());
                return;
            }
            o.queue.release();
        }
    }

    unsigned char* room(std::size_t) { return queue.wait_free() ? ring[queue.free_slot()] : nullptr; }
    void put(std::size_t n)
    {
        used[queue.free_slot()] = n;
        queue.publish();
    }
    // The writer writes what is queued (unless it failed) and ends.
    int finish()
    {
        queue.finish(0);
        writer.join(writer.self);
        return queue.error();
    }
};

}  // namespace

template <class Output>
convert_outcome converter::convert(Output& to, const input_stream& in, const output_stream& err, std::string_view name,
                                   bool prompt)
{
    sink e{err, err_, sizeof err_};
    convert_outcome outcome;
    decode_state state;
    for (bool last = false; !last;) {
        errno = 0;
        const std::ptrdiff_t n = in.read(in.self, in_, to.block);
        if (n < 0) {
            // A lead byte left waiting has lost its trail byte to the
            // failure, which the caller reports: no line of its own.
            outcome.read_error = failure();
            break;
        }
        last = n == 0;
        const auto size = static_cast<std::size_t>(n);
        unsigned char* const start = last ? nullptr : to.room(decode_out_room(size));
        if (!last && start == nullptr)  // the output failed: stop reading
            break;
        unsigned char* out = start;
        for (std::size_t done = 0, len; done < size; done += len) {
            len = std::min(span, size - done);
            const std::uint64_t at = state.offset;
            const decode_result r = decode(state, in_ + done, len, out, bad_);
            out += r.written;
            report(e, bad_, r.bad, at, name);
        }
        if (last)
            report(e, bad_, decode_end(state, bad_), state.offset, name);
        else
            to.put(static_cast<std::size_t>(out - start));
        if (prompt)
            e.flush();
    }
    outcome.write_error = to.finish();
    e.flush();
    outcome.reported = e.error == 0;
    return outcome;
}

convert_outcome converter::run(const input_stream& in, const output_stream& out, const output_stream& err,
                               std::string_view name, bool prompt, const thread_maker* behind)
{
    if (behind != nullptr) {
        output_behind<ring_slots, ring_slot_size> to{out, *behind, ring_, ring_used_, ring_block};
        // No thread to be had (a limit on processes or memory): in turn.
        if (behind->start(behind->self, to.write_all, &to))
            return convert(to, in, err, name, prompt);
    }
    buffered_output to{{out, out_, sizeof out_}, read_block};
    return convert(to, in, err, name, prompt);
}

const char* decode_path_problem()
{
    return path_problem();
}

}  // namespace cp949
