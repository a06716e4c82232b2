// SPDX-License-Identifier: MIT
// The encoding core's speed in memory: every path this processor has, and
// memcpy of the same bytes (the floor), on the UTF-8 corpora of corpora.py
// (ASCII, and the UTF-8 forms of prose, source and hanja), taking turns
// round by round. Each pass reads a whole corpus, held in memory, in spans
// of 64 KiB into one output buffer, as the converter does. Prints the
// medians in ns per input byte (of this thread's processor time) as one
// Markdown table, with the active path's ratio to memcpy and to the
// portable path. Checks first that every path writes the same bytes and the
// same records as the portable one; exits 1 where one does not.
//
//     encode_speed CORPUS_DIR [--rounds N] [--path NAME]
//
// --path times memcpy, the portable path and that path alone (the check
// still takes every path).
#include "core/encode.h"
#include "core/paths.h"
#include "speed_harness.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace {

using namespace cp949;
using namespace bench;

constexpr corpus corpora[] = {
    {"ascii.txt", "ASCII"},
    {"source.utf8.txt", "mixed text (source code)"},
    {"prose.utf8.txt", "Hangul prose"},
    {"hanja.utf8.txt", "dense Hanja and symbols"},
};

// The buffers one pass writes to, sized as the converter sizes them.
struct buffers {
    std::vector<unsigned char> out = std::vector<unsigned char>(encode_out_room(span));
    std::vector<encode_bad> bad = std::vector<encode_bad>(1024);
};

// One pass of `path` over `in`; `each` sees each call's output and records.
template <typename F>
void encode_all(const std::vector<unsigned char>& in, decode_path path, buffers& b, F each)
{
    encode_state state;
    const encode_options options;
    std::size_t at = 0;
    for (;;) {
        const std::size_t n = std::min(span, in.size() - at);
        const bool last = at + n == in.size();
        const encode_result r = encode(state, options, in.data() + at, n, last, b.out.data(), b.out.size(),
                                       b.bad.data(), b.bad.size(), path);
        each(b, r);
        at += r.read;
        if (last && r.read == n && r.status == encode_status::input_read)
            return;
    }
}

digest digest_of(const std::vector<unsigned char>& in, decode_path path, buffers& b)
{
    digest d;
    encode_all(in, path, b, [&d](buffers& bb, const encode_result& r) {
        d.add(bb.out.data(), r.written);
        for (std::size_t k = 0; k < r.records; ++k) {
            const encode_bad& u = bb.bad[k];
            d.add(&u.offset, sizeof u.offset);
            d.add(&u.line, sizeof u.line);
            d.add(&u.column, sizeof u.column);
            d.add(&u.code_point, sizeof u.code_point);
            d.add(u.bytes, sizeof u.bytes);
            d.add(&u.byte_count, sizeof u.byte_count);
        }
        d.add(&r.read, sizeof r.read);
        d.out += r.written;
        d.bad += r.records;
    });
    return d;
}

double time_path(const std::vector<unsigned char>& in, decode_path path, buffers& b)
{
    std::uint64_t written = 0;
    const double start = now();
    encode_all(in, path, b, [&written](buffers&, const encode_result& r) { written += r.written + r.records; });
    const double s = now() - start;
    sink += written;
    return s;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: encode_speed CORPUS_DIR [--rounds N] [--path NAME]\n");
        return 2;
    }
    const std::string dir = argv[1];
    int rounds = 11;
    const char* only = nullptr;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--path") == 0)
            only = argv[i + 1];
    }
    const std::span<const decode_path> all_paths = supported_paths();
    std::vector<decode_path> paths;
    for (const decode_path p : all_paths)
        if (only == nullptr || std::strcmp(only, name_of(p)) == 0 || p == decode_path::portable || p == active_path())
            paths.push_back(p);
    std::printf("paths on this processor:");
    for (const decode_path p : paths)
        std::printf(" %s", name_of(p));
    std::printf(" (active: %s); %d rounds, spans of %zu KiB\n", name_of(active_path()), rounds, span >> 10);
    // The tools of a round: memcpy, each path.
    const std::size_t tools = 1 + paths.size();
    const auto column = [&paths](decode_path p) {
        return static_cast<std::size_t>(std::find(paths.begin(), paths.end(), p) - paths.begin()) + 1;
    };

    std::printf("\n| corpus | MiB | memcpy |");
    for (const decode_path p : paths)
        std::printf(" %s |", name_of(p));
    std::printf(" %s/memcpy | %s/portable |\n|---|---|---|", name_of(active_path()), name_of(active_path()));
    for (std::size_t k = 1; k < tools; ++k)
        std::printf("---|");
    std::printf("---|---|\n");

    bool same = true;
    buffers b;
    for (const corpus& c : corpora) {
        const std::vector<unsigned char> in = read_corpus(dir + "/" + c.file, "encode_speed");
        const digest expected = digest_of(in, decode_path::portable, b);
        for (const decode_path p : all_paths) {
            if (!(digest_of(in, p, b) == expected)) {
                std::fprintf(stderr, "encode_speed: the %s path differs from the portable one on %s\n", name_of(p),
                             c.file);
                same = false;
            }
        }
        std::vector<std::vector<double>> ns(tools);
        const double bytes = static_cast<double>(in.size());
        for (int r = 0; r < rounds; ++r) {
            // Each round starts with the next tool, so that none always
            // follows the same one.
            for (std::size_t k = 0; k < tools; ++k) {
                const std::size_t t = (k + static_cast<std::size_t>(r)) % tools;
                const double s = t == 0 ? time_memcpy(in, b.out) : time_path(in, paths[t - 1], b);
                ns[t].push_back(s * 1e9 / bytes);
            }
        }
        std::printf("| %s | %.0f |", c.what, bytes / (1 << 20));
        std::vector<double> m(tools);
        for (std::size_t t = 0; t < tools; ++t) {
            m[t] = median(ns[t]);
            std::printf(" %.3f |", m[t]);
        }
        const double active = m[column(active_path())];
        std::printf(" %.2f | %.2f |\n", active / m[0], active / m[column(decode_path::portable)]);
        std::fflush(stdout);
    }
    std::printf("\nns per input byte of processor time, medians of %d rounds; every path's output and records %s "
                "the portable one's\n",
                rounds, same ? "equal" : "DIFFER FROM");
    return same ? 0 : 1;
}
