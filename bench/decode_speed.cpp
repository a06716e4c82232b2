// SPDX-License-Identifier: MIT
// The decoding core's speed in memory: every path this processor has, and
// memcpy of the same bytes (the floor), on the corpora of corpora.py, taking
// turns round by round; optionally encoding_rs (bench/encoding_rs run with
// --in-memory), in the same turns. Each pass reads a whole corpus, held in
// memory, in spans of 64 KiB into one output buffer, as the converter does.
// Prints the medians in ns per input byte (of this thread's processor time;
// encoding_rs's of wall time) as one Markdown table. Checks
// first that every path writes the same bytes and the same records as the
// portable one; exits 1 where one does not.
//
//     decode_speed CORPUS_DIR [--rounds N] [--encoding-rs PROGRAM] [--path NAME]
//
// --path times memcpy and that path alone (the check still takes every path).
#include "core/decode.h"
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
    {"source.txt", "mixed text (source code)"},
    {"prose.txt", "Hangul prose"},
    {"hanja.txt", "dense Hanja and symbols"},
    {"errors.bin", "random bytes (errors)"},
};

// The buffers one pass writes to, sized as the converter sizes them.
struct buffers {
    std::vector<unsigned char> out = std::vector<unsigned char>(decode_out_room(span));
    std::vector<bad_unit> bad = std::vector<bad_unit>(decode_bad_room(span));
};

// One pass of `path` over `in`; `each` sees each span's output and records.
template <typename F>
void decode_all(const std::vector<unsigned char>& in, decode_path path, buffers& b, F each)
{
    decode_state state;
    for (std::size_t at = 0; at < in.size(); at += span) {
        const std::size_t n = std::min(span, in.size() - at);
        const decode_result r = decode(state, in.data() + at, n, b.out.data(), b.bad.data(), path);
        each(b, r);
    }
    each(b, decode_result{0, decode_end(state, b.bad.data())});
}

digest digest_of(const std::vector<unsigned char>& in, decode_path path, buffers& b)
{
    digest d;
    decode_all(in, path, b, [&d](buffers& bb, const decode_result& r) {
        d.add(bb.out.data(), r.written);
        for (std::size_t k = 0; k < r.bad; ++k) {
            const bad_unit& u = bb.bad[k];
            const unsigned char fields[7] = {static_cast<unsigned char>(u.at),
                                             static_cast<unsigned char>(u.at >> 8),
                                             static_cast<unsigned char>(u.at >> 16),
                                             static_cast<unsigned char>(u.at >> 24),
                                             u.first,
                                             u.second,
                                             static_cast<unsigned char>(u.kind)};
            d.add(fields, sizeof fields);
        }
        d.out += r.written;
        d.bad += r.bad;
    });
    return d;
}

double time_path(const std::vector<unsigned char>& in, decode_path path, buffers& b)
{
    std::uint64_t written = 0;
    const double start = now();
    decode_all(in, path, b, [&written](buffers&, const decode_result& r) { written += r.written + r.bad; });
    const double s = now() - start;
    sink += written;
    return s;
}

// encoding_rs's own timing of one pass in memory, in ns per byte, or a
// negative number where it failed.
double time_encoding_rs(const std::string& program, const std::string& file)
{
    const std::string command = "'" + program + "' --in-memory '" + file + "'";
    std::FILE* p = popen(command.c_str(), "r");
    if (p == nullptr)
        return -1;
    double ns = -1;
    if (std::fscanf(p, "%lf", &ns) != 1)
        ns = -1;
    return pclose(p) == 0 ? ns : -1;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: decode_speed CORPUS_DIR [--rounds N] [--encoding-rs PROGRAM] [--path NAME]\n");
        return 2;
    }
    const std::string dir = argv[1];
    int rounds = 11;
    std::string encoding_rs;
    const char* only = nullptr;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--encoding-rs") == 0)
            encoding_rs = argv[i + 1];
        else if (std::strcmp(argv[i], "--path") == 0)
            only = argv[i + 1];
    }
    const std::span<const decode_path> all_paths = supported_paths();
    std::vector<decode_path> paths;
    for (const decode_path p : all_paths)
        if (only == nullptr || std::strcmp(only, name_of(p)) == 0 || p == decode_path::sse2 || p == active_path())
            paths.push_back(p);
    std::printf("paths on this processor:");
    for (const decode_path p : paths)
        std::printf(" %s", name_of(p));
    std::printf(" (active: %s); %d rounds, spans of %zu KiB\n", name_of(active_path()), rounds, span >> 10);
    if (encoding_rs.empty())
        std::printf("encoding_rs left out: build bench/encoding_rs against Debian's librust-encoding-rs-dev "
                    "(bench/README.md) and name it with --encoding-rs\n");
    // The tools of a round: memcpy, each path, encoding_rs.
    const std::size_t tools = 1 + paths.size() + (encoding_rs.empty() ? 0 : 1);

    std::printf("\n| corpus | MiB | memcpy |");
    for (const decode_path p : paths)
        std::printf(" %s |", name_of(p));
    if (!encoding_rs.empty())
        std::printf(" encoding_rs |");
    std::printf(" %s/memcpy | %s/sse2 |\n|---|---|---|", name_of(active_path()), name_of(active_path()));
    for (std::size_t k = 1; k < tools; ++k)
        std::printf("---|");
    std::printf("---|---|\n");

    bool same = true;
    buffers b;
    for (const corpus& c : corpora) {
        const std::string file = dir + "/" + c.file;
        const std::vector<unsigned char> in = read_corpus(file, "decode_speed");
        const digest expected = digest_of(in, decode_path::portable, b);
        for (const decode_path p : all_paths) {
            if (!(digest_of(in, p, b) == expected)) {
                std::fprintf(stderr, "decode_speed: the %s path differs from the portable one on %s\n", name_of(p),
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
                double v;
                if (t == 0)
                    v = time_memcpy(in, b.out) * 1e9 / bytes;
                else if (t <= paths.size())
                    v = time_path(in, paths[t - 1], b) * 1e9 / bytes;
                else
                    v = time_encoding_rs(encoding_rs, file);
                if (v >= 0)
                    ns[t].push_back(v);
            }
        }
        std::printf("| %s | %.0f |", c.what, bytes / (1 << 20));
        std::vector<double> m(tools, -1);
        for (std::size_t t = 0; t < tools; ++t) {
            if (ns[t].empty()) {
                std::printf(" failed |");
                continue;
            }
            m[t] = median(ns[t]);
            std::printf(" %.3f |", m[t]);
        }
        const auto column = [&paths](decode_path p) {
            return static_cast<std::size_t>(std::find(paths.begin(), paths.end(), p) - paths.begin()) + 1;
        };
        const double active = m[column(active_path())];
        const auto sse2 = std::find(paths.begin(), paths.end(), decode_path::sse2);
        std::printf(" %.2f |", active / m[0]);
        if (sse2 != paths.end())
            std::printf(" %.2f |\n", active / m[column(decode_path::sse2)]);
        else
            std::printf(" - |\n");
        std::fflush(stdout);
    }
    std::printf("\nns per input byte of processor time (encoding_rs: of wall time), medians of %d rounds; every "
                "path's output and records %s the portable one's\n",
                rounds, same ? "equal" : "DIFFER FROM");
    return same ? 0 : 1;
}
