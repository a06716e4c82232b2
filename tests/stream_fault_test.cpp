// SPDX-License-Identifier: MIT
// The conversion loop over streams that fail at a chosen byte: a read error
// mid-file, an output that stops taking bytes, a standard error that does.
// Each run is checked against a clean run of the same input: what reached
// each stream, and what the loop says went wrong.
#include "conversion_check.h"
#include "driver/convert.h"
#include "hex.h"
#include "memory_streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

namespace {

using namespace cp949;

struct faulty_run {
    convert_outcome outcome;
    std::string out, err;
};

faulty_run run(const std::string& input, size_t read_limit, size_t out_limit, size_t err_limit,
               writing how = writing::in_turn, int out_error = ENOSPC)
{
    memory_input in{input, read_limit};
    memory_output out{"", out_limit, out_error}, err{"", err_limit};
    const convert_outcome outcome = run_converter(*std::make_unique<converter>(), in, out, err, how);
    return {outcome, out.data, err.data};
}

// Text of about `size` bytes: ASCII, Hangul, and a bad lead byte, a bad pair
// and a lead byte before an ASCII byte now and then, so that output and
// diagnostics both outgrow the driver's buffers (100 KB), or fill several
// blocks of the overlapped rings (700 KB).
std::string mixed_input(size_t size = 100000)
{
    std::string s;
    for (int line = 0; s.size() < size; ++line) {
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

// Every failure, in turn and overlapped, in a small input and in one of many
// blocks: with blocks in flight when a read fails, and queued for the writer
// when a write fails.
TEST(StreamFaults, EachFailureIsToldAndLosesNoMoreThanItMust)
{
    for (const size_t size : {100000, 700000}) {
        const std::string input = mixed_input(size);
        const conversion_check::run_result clean = conversion_check::decode_spans(input);
        ASSERT_GT(clean.out.size(), size_t{70000});
        ASSERT_GT(clean.err.size(), size_t{70000});
        // Reads that fail at the end of a line, whose text is then converted
        // whole, and one right after a lead byte: that byte is no pair with
        // a missing trail (as at the true end), only the read failure tells.
        const size_t early = input.find('\n', 5000) + 1, middle = input.find('\n', size / 2) + 1;
        const size_t after_lead = input.find("\xB0\xA1", size * 7 / 10) + 1;
        const auto head = [&](size_t n) { return conversion_check::decode_spans(input.substr(0, n)); };
        const conversion_check::run_result upto_early = head(early), upto_middle = head(middle),
                                           before_lead = head(after_lead - 1);

        const struct {
            const char* what;
            size_t read_limit, out_limit, err_limit;
            int read_error, write_error;
            bool reported;
            std::string out, err;  // what must have reached each stream
            bool err_is_prefix;    // stderr holds at least the diagnostics made before the failure
        } cases[] = {
            {"read fails at once", 0, never, never, EIO, 0, true, "", "", false},
            {"read fails early", early, never, never, EIO, 0, true, upto_early.out, upto_early.err, false},
            {"read fails midway", middle, never, never, EIO, 0, true, upto_middle.out, upto_middle.err, false},
            {"read fails after a lead byte", after_lead, never, never, EIO, 0, true, before_lead.out, before_lead.err,
             false},
            {"output takes nothing", never, 0, never, 0, ENOSPC, true, "", clean.err, true},
            {"output takes 10 bytes", never, 10, never, 0, ENOSPC, true, clean.out.substr(0, 10), clean.err, true},
            {"output fails midway", never, clean.out.size() / 2, never, 0, ENOSPC, true,
             clean.out.substr(0, clean.out.size() / 2), clean.err, true},
            {"output fails at its last bytes", never, clean.out.size() - 100, never, 0, ENOSPC, true,
             clean.out.substr(0, clean.out.size() - 100), clean.err, true},
            {"stderr takes nothing", never, never, 0, 0, 0, false, clean.out, "", false},
            {"stderr takes 100 bytes", never, never, 100, 0, 0, false, clean.out, clean.err.substr(0, 100), false},
            {"stderr fails past its buffer", never, never, 70000, 0, 0, false, clean.out, clean.err.substr(0, 70000),
             false},
        };
        for (const writing how : {writing::in_turn, writing::behind, writing::behind_refused}) {
            for (const auto& c : cases) {
                SCOPED_TRACE(std::string(c.what) + ", " + name_of(how) + ", input of " + std::to_string(size) +
                             " bytes");
                const faulty_run r = run(input, c.read_limit, c.out_limit, c.err_limit, how);
                EXPECT_EQ(r.outcome.read_error, c.read_error);
                EXPECT_EQ(r.outcome.write_error, c.write_error);
                EXPECT_EQ(r.outcome.reported, c.reported);
                EXPECT_EQ(r.out.size(), c.out.size());
                EXPECT_TRUE(r.out == c.out) << "output differs";
                if (c.err_is_prefix) {
                    // The diagnostics made before the write failed, at least
                    // one line, and nothing but true ones.
                    EXPECT_GT(r.err.size(), size_t{0});
                    EXPECT_EQ(r.err, c.err.substr(0, r.err.size()));
                } else {
                    EXPECT_EQ(r.err, c.err);
                }
            }
        }
    }
}

// The failure's own errno comes back, a reader that left (EPIPE) too: the
// program tells that one apart.
TEST(StreamFaults, TheWriteErrorIsTheStreams)
{
    for (const writing how : {writing::in_turn, writing::behind, writing::behind_refused}) {
        const faulty_run r = run(mixed_input(700000), never, 300000, never, how, EPIPE);
        EXPECT_EQ(r.outcome.write_error, EPIPE);
        EXPECT_EQ(r.out.size(), 300000u);
    }
}

// Nothing to say is nothing lost: a failing stderr that was never needed
// leaves the run a success.
TEST(StreamFaults, FailingStderrUnusedIsNoFailure)
{
    const faulty_run r = run("plain \xB0\xA1 text\n", never, never, 0);
    EXPECT_EQ(r.outcome.read_error, 0);
    EXPECT_EQ(r.outcome.write_error, 0);
    EXPECT_TRUE(r.outcome.reported);
    EXPECT_EQ(hex(r.out), hex("plain \xEA\xB0\x80 text\n"));
}

}  // namespace
