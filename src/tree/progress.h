// SPDX-License-Identifier: MIT
// The progress line, on a terminal only: files and MiB done of the whole,
// the rate and the time left, redrawn four times a second on standard error.
#pragma once

#include <atomic>
#include <thread>

namespace cp949::tree {

struct tally;

class progress_line {
public:
    // Starts drawing when standard error is a terminal.
    explicit progress_line(const tally& results);
    progress_line(const progress_line&) = delete;
    progress_line& operator=(const progress_line&) = delete;
    ~progress_line() { end(); }
    // Stops drawing and clears the line.
    void end();

private:
    void draw_until_done();

    const tally& results_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

}  // namespace cp949::tree
