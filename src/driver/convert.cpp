// SPDX-License-Identifier: MIT
#include "driver/convert.h"

#include "core/paths.h"

#include "driver/handoff.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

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

// How the lines look where they are not the plain text lines: each text
// line after the file's name, or a JSON object.
struct line_style {
    line_form form;
    std::string_view prefix;  // the name shown, for a text line ("" for none)
    std::string_view file;    // the JSON string of the name ("" for none)

    std::size_t longest() const
    {
        return form == line_form::json ? longest_json_line(file.size())
                                       : prefix.size() + 2 + longest_line(printable_name_room);
    }
};

// The lines of `count` records in the given style; `cut`: the records are
// the end's, a lead byte cut off by the end of the input.
void report_styled(sink& e, const bad_unit* bad, std::size_t count, std::uint64_t at, std::string_view name,
                   const line_style& style, bool cut = false)
{
    const std::size_t room = style.longest();
    for (std::size_t k = 0; k < count; ++k) {
        if (e.room() < room)
            e.flush();
        unsigned char* p = e.at();
        if (style.form == line_form::json) {
            p = format_json_line(p, bad[k], at, style.file, cut);
        } else {
            if (!style.prefix.empty()) {
                std::memcpy(p, style.prefix.data(), style.prefix.size());
                p += style.prefix.size();
                *p++ = ':';
                *p++ = ' ';
            }
            p = format_line(p, bad[k], at, name);
        }
        e.used = static_cast<std::size_t>(p - e.buf);
    }
}

// The output in turn: gathered in a buffer, written when the next block's
// might not fit.
struct buffered_output {
    sink s;
    std::size_t block;     // input bytes read at a time
    std::size_t capacity;  // the most a block's output may need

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
    std::size_t capacity;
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

// The block loop of both directions: blocks of to.block bytes read into
// `buf` and handed to block(n, last) (last: a read of nothing, the end) until
// the end, a failed read, or block returning false (the output failed or the
// conversion stopped); with `prompt` (a terminal is watching) the lines of
// each block are written before the next is read. Then the output is
// finished and the lines written.
template <class Output, class Block>
void read_blocks(Output& to, const input_stream& in, unsigned char* buf, sink& e, bool prompt, convert_outcome& outcome,
                 Block block)
{
    for (bool last = false; !last;) {
        errno = 0;
        const std::ptrdiff_t n = in.read(in.self, buf, to.block);
        if (n < 0) {
            // What waits from the block before (a lead byte, a cut UTF-8
            // sequence) has lost its end to the failure, which the caller
            // reports: no line of its own.
            outcome.read_error = failure();
            break;
        }
        last = n == 0;
        if (!block(static_cast<std::size_t>(n), last))
            break;
        if (prompt)
            e.flush();
    }
    outcome.write_error = to.finish();
    e.flush();
    outcome.reported = e.error == 0;
}

template <class Output>
convert_outcome converter::convert(Output& to, const input_stream& in, const output_stream& err, std::string_view name,
                                   bool prompt, const error_policy& policy)
{
    sink e{err, err_, sizeof err_};
    convert_outcome outcome;
    decode_state state;
    // Skipping with plain lines is the loop as it always was; anything else
    // takes the records' output places and, for other lines, their style.
    const bool plain = policy.form == line_form::text && !policy.named;
    const line_style style{policy.form, policy.named ? name : std::string_view{},
                           policy.named && policy.form == line_form::json ? json_string(policy.file, json_name_)
                                                                          : std::string_view{}};
    auto report_all = [&](const bad_unit* bad, std::size_t count, std::uint64_t at, bool cut) {
        outcome.bad += count;
        if (plain)
            report(e, bad, count, at, name);
        else
            report_styled(e, bad, count, at, name, style, cut);
    };
    const auto* const repl = reinterpret_cast<const unsigned char*>(policy.replacement.data());
    const std::size_t repl_len = policy.replacement.size();
    const bool replacing = policy.mode == on_error::replace;
    read_blocks(to, in, in_, e, prompt, outcome, [&](const std::size_t size, const bool last) {
        // Replaced, the output can outgrow the core's room: all of the room
        // a block's output can have is asked for, and where a span's would
        // not fit in what is left, the rest goes to the room of a new block.
        const std::size_t need = replacing ? to.capacity : decode_out_room(size);
        unsigned char* start = last ? nullptr : to.room(need);
        if (!last && start == nullptr)
            return false;
        unsigned char* out = start;
        const unsigned char* limit = last ? start : start + need;
        for (std::size_t done = 0, len; done < size; done += len) {
            len = std::min(span, size - done);
            const std::uint64_t at = state.offset;
            if (policy.mode == on_error::skip) {
                const decode_result r = decode(state, in_ + done, len, out, bad_);
                out += r.written;
                report_all(bad_, r.bad, at, false);
                continue;
            }
            const decode_state before = state;
            decode_result r{};
            for (;;) {
                if (out + decode_out_room(len) <= limit) {
                    r = decode_placed(state, in_ + done, len, out, bad_, places_);
                    if (!replacing || r.written + r.bad * repl_len <= static_cast<std::size_t>(limit - out))
                        break;
                    state = before;  // decoded again into the new room
                }
                to.put(static_cast<std::size_t>(out - start));
                start = out = to.room(to.capacity);
                if (start == nullptr)
                    return false;  // the output failed
                limit = start + to.capacity;
            }
            if (policy.mode == on_error::stop && r.bad != 0) {
                // The output up to the unit, its line, and no more.
                out += places_[0];
                report_all(bad_, 1, at, false);
                outcome.stopped = true;
                break;
            }
            out += policy.mode == on_error::replace ? put_replacements(out, r.written, places_, r.bad, repl, repl_len)
                                                    : r.written;
            report_all(bad_, r.bad, at, false);
        }
        if (!last) {
            to.put(static_cast<std::size_t>(out - start));
        } else if (const std::size_t k = decode_end(state, bad_); k != 0) {
            if (policy.mode == on_error::stop) {
                report_all(bad_, 1, state.offset, true);
                outcome.stopped = true;
            } else {
                // The lead byte cut off stands last: its replacement ends
                // the output.
                if (policy.mode == on_error::replace && repl_len != 0) {
                    if (unsigned char* const end = to.room(repl_len); end != nullptr) {
                        std::memcpy(end, repl, repl_len);
                        to.put(repl_len);
                    }
                }
                report_all(bad_, k, state.offset, true);
            }
        }
        return !outcome.stopped;
    });
    return outcome;
}

template <class Output>
convert_outcome converter::encode_blocks(Output& to, const input_stream& in, const output_stream& err,
                                         std::string_view name, bool prompt, const encode_settings& settings)
{
    sink e{err, err_, sizeof err_};
    convert_outcome outcome;
    encode_state state;
    const bool json = settings.form == line_form::json;
    const std::string_view file = settings.named && json ? json_string(settings.file, json_name_) : std::string_view{};
    const std::size_t line_room = longest_encode_line(json ? file.size() : 2 * name.size() + 2);
    auto report_all = [&](std::size_t count) {
        outcome.bad += count;
        for (std::size_t k = 0; k < count; ++k) {
            if (e.room() < line_room)
                e.flush();
            unsigned char* p = e.at();
            if (json) {
                p = format_encode_json_line(p, encode_bad_[k], file);
            } else {
                if (settings.named) {
                    std::memcpy(p, name.data(), name.size());
                    p += name.size();
                    *p++ = ':';
                    *p++ = ' ';
                }
                p = format_encode_line(p, encode_bad_[k], name);
            }
            e.used = static_cast<std::size_t>(p - e.buf);
        }
    };
    read_blocks(to, in, in_, e, prompt, outcome, [&](const std::size_t size, const bool last) {
        // Each call takes a span, or what is left of it; where the output is
        // full, what was written goes out and the rest goes to a new block's
        // room.
        unsigned char* start = to.room(to.capacity);
        if (start == nullptr)
            return false;
        unsigned char* out = start;
        std::size_t done = 0;
        do {
            const std::size_t len = std::min(span, size - done);
            const encode_result r =
                encode(state, settings.options, in_ + done, len, last, out,
                       to.capacity - static_cast<std::size_t>(out - start), encode_bad_, std::size(encode_bad_));
            done += r.read;
            out += r.written;
            report_all(r.records);
            if (r.status == encode_status::stopped) {
                outcome.stopped = true;
                break;
            }
            // Full output (not only full records): a new block's room.
            if (r.status == encode_status::output_full && r.records != std::size(encode_bad_)) {
                to.put(static_cast<std::size_t>(out - start));
                start = out = to.room(to.capacity);
                if (start == nullptr)
                    return false;  // the output failed
            }
        } while (done < size);
        if (out != start)
            to.put(static_cast<std::size_t>(out - start));
        return !outcome.stopped;
    });
    return outcome;
}

convert_outcome converter::run(const input_stream& in, const output_stream& out, const output_stream& err,
                               std::string_view name, bool prompt, const thread_maker* behind,
                               const error_policy& policy)
{
    if (behind != nullptr) {
        output_behind<ring_slots, ring_slot_size> to{out, *behind, ring_, ring_used_, ring_block, ring_slot_size};
        // No thread to be had (a limit on processes or memory): in turn.
        if (behind->start(behind->self, to.write_all, &to))
            return convert(to, in, err, name, prompt, policy);
    }
    buffered_output to{{out, out_, sizeof out_}, read_block, sizeof out_};
    return convert(to, in, err, name, prompt, policy);
}

convert_outcome converter::run(const input_stream& in, const output_stream& out, const output_stream& err,
                               std::string_view name, bool prompt, const thread_maker* behind,
                               const encode_settings& settings)
{
    if (behind != nullptr) {
        output_behind<ring_slots, ring_slot_size> to{out, *behind, ring_, ring_used_, ring_block, ring_slot_size};
        if (behind->start(behind->self, to.write_all, &to))
            return encode_blocks(to, in, err, name, prompt, settings);
    }
    buffered_output to{{out, out_, sizeof out_}, read_block, sizeof out_};
    return encode_blocks(to, in, err, name, prompt, settings);
}

bool encode_replacement(std::string_view text, encode_options& options)
{
    if (text.size() > longest_encode_replacement)
        return false;
    // From offset 1, so that a leading U+FEFF is a character CP949 lacks,
    // not a byte order mark to drop.
    encode_state state;
    state.offset = 1;
    encode_options strict;
    strict.policy = encode_policy::stop;
    encode_bad bad[1];
    unsigned char out[encode_out_room(longest_encode_replacement)];
    const encode_result r = encode(state, strict, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                                   true, out, sizeof out, bad, 1);
    if (r.records != 0 || r.status != encode_status::input_read || r.written > longest_encode_replacement)
        return false;
    std::memcpy(options.replacement, out, r.written);
    options.replacement_len = static_cast<std::uint8_t>(r.written);
    return true;
}

const char* decode_path_problem()
{
    return path_problem();
}

}  // namespace cp949
