// SPDX-License-Identifier: MIT
// libcp949's C interface at full room against the core called directly, on
// the same input in memory, in alternating rounds:
//   core, spans  decode() over 4 KiB spans, its records into one span's
//                buffer, as the converter calls it
//   core, whole  decode() over the whole input in one span
//   C interface  one cp949_decode() with cp949_max_utf8_length's room
// Prints the median time of each and the median of the round-by-round
// ratios of the C interface to each way of calling the core.
//   c_api_bench FILE [ROUNDS]
// Built by CMake as target c_api_bench (not by default).
#include "cp949/cp949.h"
#include "core/decode.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// What each way wrote, to check that they agree and to keep the work alive.
struct tally {
    std::size_t written = 0, records = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: c_api_bench FILE [ROUNDS]\n");
        return 2;
    }
    std::ifstream f(argv[1], std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 21;
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    if (n == 0 || n > cp949::longest_span || rounds < 1) {
        std::fprintf(stderr, "c_api_bench: the input must hold 1 byte to 1 GiB, and ROUNDS be at least 1\n");
        return 2;
    }

    std::vector<unsigned char> out(cp949_max_utf8_length(n));
    constexpr std::size_t span = 1 << 12;
    std::vector<cp949::bad_unit> span_bad(cp949::decode_bad_room(span));
    std::vector<cp949::bad_unit> whole_bad(cp949::decode_bad_room(n) + 1);
    std::vector<cp949_bad_unit> api_bad(n + 1);
    cp949_decoder* d = cp949_decoder_new();
    if (d == nullptr)
        return 1;

    auto core_spans = [&] {
        cp949::decode_state state;
        tally t;
        for (std::size_t at = 0; at < n; at += span) {
            const std::size_t m = std::min(span, n - at);
            const cp949::decode_result r = cp949::decode(state, in + at, m, out.data() + t.written, span_bad.data());
            t.written += r.written;
            t.records += r.bad;
        }
        t.records += cp949::decode_end(state, span_bad.data());
        return t;
    };
    auto core_whole = [&] {
        cp949::decode_state state;
        const cp949::decode_result r = cp949::decode(state, in, n, out.data(), whole_bad.data());
        return tally{r.written, r.bad + cp949::decode_end(state, whole_bad.data() + r.bad)};
    };
    auto c_api = [&] {
        cp949_decoder_reset(d);
        std::size_t src_len = n, dst_len = out.size(), bad_len = api_bad.size();
        if (cp949_decode(d, in, &src_len, out.data(), &dst_len, api_bad.data(), &bad_len, 1) != CP949_INPUT_EMPTY) {
            std::fprintf(stderr, "c_api_bench: one call did not take the input\n");
            std::exit(1);
        }
        return tally{dst_len, bad_len};
    };

    std::vector<double> t_spans, t_whole, t_api, r_spans, r_whole;
    tally a, b, c;
    for (int round = 0; round <= rounds; ++round) {
        auto time = [](auto&& run, tally& t) {
            const auto start = clock_type::now();
            t = run();
            return std::chrono::duration<double>(clock_type::now() - start).count();
        };
        // The order turns each round, so that neither always runs first.
        double s, w, p;
        if (round % 2 == 0) {
            s = time(core_spans, a), w = time(core_whole, b), p = time(c_api, c);
        } else {
            p = time(c_api, c), w = time(core_whole, b), s = time(core_spans, a);
        }
        if (round == 0)
            continue;  // a warm-up
        t_spans.push_back(s), t_whole.push_back(w), t_api.push_back(p);
        r_spans.push_back(p / s), r_whole.push_back(p / w);
    }
    cp949_decoder_free(d);
    if (a.written != c.written || b.written != c.written || a.records != c.records || b.records != c.records) {
        std::fprintf(stderr, "c_api_bench: the ways disagree: %zu/%zu/%zu bytes, %zu/%zu/%zu records\n", a.written,
                     b.written, c.written, a.records, b.records, c.records);
        return 1;
    }
    const double mb = static_cast<double>(n) / 1e6;
    std::printf("%s: %zu bytes in, %zu out, %zu records; %d rounds, medians\n", argv[1], n, c.written, c.records,
                rounds);
    std::printf("  core, spans   %8.2f ms  %7.1f MB/s\n", 1e3 * median(t_spans), mb / median(t_spans));
    std::printf("  core, whole   %8.2f ms  %7.1f MB/s\n", 1e3 * median(t_whole), mb / median(t_whole));
    std::printf("  C interface   %8.2f ms  %7.1f MB/s\n", 1e3 * median(t_api), mb / median(t_api));
    std::printf("  C interface / core, spans: %.3f   / core, whole: %.3f\n", median(r_spans), median(r_whole));
    return 0;
}
