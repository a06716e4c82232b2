// SPDX-License-Identifier: MIT
#include "tree/progress.h"

#include "platform/tree_platform.h"
#include "tree/tally.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace cp949::tree {

// The drawing thread starts only when standard error is a terminal; otherwise none runs, and end()
// has nothing to stop.
progress_line::progress_line(const tally& results) : results_(results)
{
    if (platform::fs::error_is_terminal())
        thread_ = std::thread([this] { draw_until_done(); });
}

void progress_line::end()
{
    // With no thread, or one already joined, this returns, so the destructor's call after an
    // explicit end() is harmless.
    if (!thread_.joinable())
        return;
    done_.store(true);
    thread_.join();
}

void progress_line::draw_until_done()
{
    const auto start = std::chrono::steady_clock::now();
    bool shown_once = false;
    while (!done_.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        // Checked again after the sleep, so a stop asked for during it draws no further line.
        if (done_.load())
            break;
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const std::uint64_t files = results_.files_done.load(), bytes = results_.bytes_done.load();
        const double mib = static_cast<double>(bytes) / (1 << 20);
        const double total_mib = static_cast<double>(results_.bytes_total) / (1 << 20);
        const double rate = secs > 0 ? mib / secs : 0;
        char left[32] = "?";
        // The time left is shown only with a known rate and bytes done not past the total: 100 of
        // 300 MiB at 20 MiB/s gives "10 s"; otherwise "?".
        if (rate > 0 && total_mib >= mib)
            std::snprintf(left, sizeof left, "%.0f s", (total_mib - mib) / rate);
        char line[200];
        const int n =
            std::snprintf(line, sizeof line, "\r\033[K%llu of %llu files, %.1f of %.1f MiB, %.1f MiB/s, %s left",
                          static_cast<unsigned long long>(files), static_cast<unsigned long long>(results_.files_total),
                          mib, total_mib, rate, left);
        // snprintf returns the untruncated length, so a longer line is cut to the buffer without
        // its terminating zero.
        if (n > 0)
            platform::fs::write_error(line, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 1));
        shown_once = true;
    }
    // The line is cleared only if one was drawn.
    if (shown_once)
        platform::fs::write_error("\r\033[K", 4);
}

}  // namespace cp949::tree
