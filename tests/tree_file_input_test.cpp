// SPDX-License-Identifier: MIT
// The count of bytes above ASCII that a watched conversion keeps (whether a
// large file reads as CP949 text depends on it; the driver's count, which
// --check and --in-place use too), and the watch's NUL byte.
#include "driver/file_kind.h"
#include "tree/file_input.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <vector>

using namespace cp949;
using namespace cp949::tree;

namespace {

// The bytes at or above `from`, a byte at a time.
std::uint64_t counted_one_by_one(const unsigned char* p, std::size_t n, unsigned char from = 0x80)
{
    std::uint64_t c = 0;
    for (std::size_t i = 0; i < n; ++i)
        c += p[i] >= from ? 1 : 0;
    return c;
}

}  // namespace

// The bytes above ASCII (0x80 up), and UTF-8's first bytes above ASCII
// (0xC0 up), which the driver counts the same way.
TEST(HighBytes, EveryLengthAndAlignment)
{
    // All high bytes fill each lane to 255 at 255 words (2040 bytes), the
    // most it may hold; random bytes and the bytes at each edge beside them.
    std::vector<unsigned char> all_high(4200, 0xFF), edges(4200), random(4200);
    const unsigned char edge[] = {0x7F, 0x80, 0xBF, 0xC0};
    for (std::size_t i = 0; i < edges.size(); ++i)
        edges[i] = edge[i % 5 % 4];
    std::mt19937 gen(949);
    for (unsigned char& b : random)
        b = static_cast<unsigned char>(gen());
    const struct {
        const char* what;
        std::uint64_t (*count)(const unsigned char*, std::size_t) noexcept;
        unsigned char from;
    } counts[] = {{"high_bytes", high_bytes, 0x80}, {"utf8_leads", utf8_leads, 0xC0}};
    for (const auto& c : counts) {
        SCOPED_TRACE(c.what);
        for (const auto* bytes : {&all_high, &edges, &random}) {
            for (std::size_t from = 0; from < 8; ++from) {
                for (std::size_t n = 0; n + from <= bytes->size(); n += n < 64 ? 1 : 61) {
                    ASSERT_EQ(c.count(bytes->data() + from, n), counted_one_by_one(bytes->data() + from, n, c.from))
                        << "from " << from << ", " << n << " bytes";
                }
            }
            EXPECT_EQ(c.count(bytes->data(), bytes->size()), counted_one_by_one(bytes->data(), bytes->size(), c.from));
        }
        EXPECT_EQ(c.count(all_high.data(), 4200), 4200u);
    }
}

TEST(ReadInput, WatchCountsHighBytesAndStopsAtNul)
{
    const unsigned char text[] = {'a', 0xB0, 0xA1, 'b', 0xFF, 0x80, 0x7F};
    watch_state watch;
    fd_input in{-1, text, sizeof text, 0, &watch};
    unsigned char buf[4];
    EXPECT_EQ(read_input(&in, buf, sizeof buf), 4);
    EXPECT_EQ(read_input(&in, buf, sizeof buf), 3);
    EXPECT_EQ(read_input(&in, buf, sizeof buf), 0);
    EXPECT_EQ(watch.high, 4u);
    EXPECT_FALSE(watch.ended);

    const unsigned char binary[] = {0xB0, 0xA1, 0x00, 0xB0};
    watch_state nul_watch;
    fd_input nul_in{-1, binary, sizeof binary, 0, &nul_watch};
    errno = 0;
    EXPECT_EQ(read_input(&nul_in, buf, sizeof buf), -1);
    EXPECT_EQ(errno, ECANCELED);
    EXPECT_TRUE(nul_watch.ended);
}
