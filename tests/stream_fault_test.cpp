// SPDX-License-Identifier: MIT
// The conversion loop over streams that fail at a chosen byte: a read error
// mid-file, an output that stops taking bytes, a standard error that does.
// Each run is checked against a clean run of the same input: what reached
// each stream, and what the loop says went wrong.
#include "conversion_check.h"
#include "convert.h"
#include "byte_reader.h"
#include "hex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

namespace {

// A stream over memory that takes or gives `limit` bytes, then fails.
struct faulty {
    std::string data;  // what was written, or what is to be read
    size_t limit;
    size_t pos = 0;
};

ssize_t faulty_read(void* cookie, char* buf, size_t n)
{
    auto& f = *static_cast<faulty*>(cookie);
    if (f.pos >= f.limit) {
        errno = EIO;
        return -1;
    }
    n = std::min({n, f.limit - f.pos, f.data.size() - f.pos});
    f.data.copy(buf, n, f.pos);
    f.pos += n;
    return static_cast<ssize_t>(n);
}

ssize_t faulty_write(void* cookie, const char* buf, size_t n)
{
    auto& f = *static_cast<faulty*>(cookie);
    if (f.pos >= f.limit) {
        errno = ENOSPC;
        return 0;  // a cookie's write tells an error by 0, never -1
    }
    n = std::min(n, f.limit - f.pos);
    f.data.append(buf, n);
    f.pos += n;
    return static_cast<ssize_t>(n);
}

std::FILE* open_faulty(faulty& f, const char* mode)
{
    std::FILE* s = fopencookie(&f, mode, {faulty_read, faulty_write, nullptr, nullptr});
    if (s != nullptr && mode[0] == 'w')
        std::setvbuf(s, nullptr, _IONBF, 0);  // as the program's own streams
    return s;
}

constexpr size_t never = static_cast<size_t>(-1);

struct faulty_run {
    convert_outcome outcome;
    std::string out, err;
};

faulty_run run(const std::string& input, size_t read_limit, size_t out_limit, size_t err_limit)
{
    faulty in{input, read_limit}, out{"", out_limit}, err{"", err_limit};
    std::FILE* fin = open_faulty(in, "r");
    std::FILE* fout = open_faulty(out, "w");
    std::FILE* ferr = open_faulty(err, "w");
    if (fin == nullptr || fout == nullptr || ferr == nullptr)
        return {};
    const convert_outcome outcome = convert(fin, fout, ferr, "in");
    // The reader serves one stream at a time: what a failed write left
    // unread is read out before the next run.
    const unsigned char* first;
    while (getBlock(fin, first) != 0) {
    }
    std::fclose(fin);
    std::fclose(fout);
    std::fclose(ferr);
    return {outcome, out.data, err.data};
}

// About 100 KB of text: ASCII, Hangul, and a bad lead byte, a bad pair and a
// lead byte before an ASCII byte now and then, so that output and diagnostics
// both outgrow the loop's 64 KiB buffers.
std::string mixed_input()
{
    std::string s;
    for (int line = 0; s.size() < 100000; ++line) {
        s += "line " + std::to_string(line) + ": \xB0\xA1\xB3\xAA \xC7\xD1\xB1\xDB";
        if (line % 3 == 0)
            s += "\x80";
        if (line % 5 == 0)
            s += "\xA2\xE8";
        if (line % 7 == 0)
            s += "\xC7\xD1\xB1\"";
        s += '\n';
    }
    return s;
}

TEST(StreamFaults, EachFailureIsToldAndLosesNoMoreThanItMust)
{
    const std::string input = mixed_input();
    const conversion_check::run_result clean = conversion_check::decode_spans(input);
    ASSERT_GT(clean.out.size(), size_t{70000});
    ASSERT_GT(clean.err.size(), size_t{70000});
    const conversion_check::run_result head = conversion_check::decode_spans(input.substr(0, 5000));

    const struct {
        const char* what;
        size_t read_limit, out_limit, err_limit;
        bool read, written, reported;
        std::string out, err;  // what must have reached each stream
        bool err_is_prefix;    // stderr holds at least the diagnostics made before the failure
    } cases[] = {
        {"read fails at once", 0, never, never, false, true, true, "", "", false},
        {"read fails in the second block", 5000, never, never, false, true, true, head.out, head.err, false},
        {"output takes nothing", never, 0, never, true, false, true, "", clean.err, true},
        {"output takes 10 bytes", never, 10, never, true, false, true, clean.out.substr(0, 10), clean.err, true},
        {"output fails past its buffer", never, 70000, never, true, false, true, clean.out.substr(0, 70000),
         clean.err, true},
        {"stderr takes nothing", never, never, 0, true, true, false, clean.out, "", false},
        {"stderr takes 100 bytes", never, never, 100, true, true, false, clean.out, clean.err.substr(0, 100), false},
        {"stderr fails past its buffer", never, never, 70000, true, true, false, clean.out,
         clean.err.substr(0, 70000), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const faulty_run r = run(input, c.read_limit, c.out_limit, c.err_limit);
        EXPECT_EQ(r.outcome.read, c.read);
        EXPECT_EQ(r.outcome.written, c.written);
        EXPECT_EQ(r.outcome.reported, c.reported);
        EXPECT_EQ(r.out.size(), c.out.size());
        EXPECT_TRUE(r.out == c.out) << "output differs";
        if (c.err_is_prefix) {
            // The diagnostics made before the write failed, at least one
            // buffer's worth, and nothing but true ones.
            EXPECT_GT(r.err.size(), size_t{0});
            EXPECT_EQ(r.err, c.err.substr(0, r.err.size()));
        } else {
            EXPECT_EQ(r.err, c.err);
        }
    }
}

// Nothing to say is nothing lost: a failing stderr that was never needed
// leaves the run a success.
TEST(StreamFaults, FailingStderrUnusedIsNoFailure)
{
    const faulty_run r = run("plain \xB0\xA1 text\n", never, never, 0);
    EXPECT_TRUE(r.outcome.read && r.outcome.written && r.outcome.reported);
    EXPECT_EQ(hex(r.out), hex("plain \xEA\xB0\x80 text\n"));
}

}  // namespace
