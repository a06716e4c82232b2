// SPDX-License-Identifier: MIT
// Stopping a run: the one flag every thread reads, and what a signal that
// stops the run wakes or ends; the signals themselves come to a thread of
// the platform's, so that no handler runs in the middle of a conversion.
#pragma once

#include "platform/tree_platform.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace cp949::tree {

class job_queue;

// Set once the run is to stop: start no more work, drop what is in flight.
// `signal` is the signal that asked for it (SIGHUP counted as SIGTERM), 0
// when the run stops for another reason.
struct stop_flag {
    std::atomic<bool> stopping{false};
    std::atomic<int> signal{0};

    bool requested() const noexcept { return stopping.load(std::memory_order_relaxed); }
};
extern stop_flag stop;

// What the signal thread wakes or ends when a signal comes: the queue's
// waiters, and GNU parallel with its workers (`stop_marker` is set before
// `parallel_pid`, the keeper of GNU parallel).
struct stop_targets {
    std::atomic<job_queue*> queue{nullptr};
    std::atomic<std::intptr_t> parallel_pid{-1};
    std::string stop_marker;
};

// The signal thread: started with the signals blocked in every thread
// started after it, ended by end().
class signal_thread {
public:
    explicit signal_thread(stop_targets& targets);
    void end() { signals_.end(); }

private:
    platform::fs::stop_signals signals_;
};

}  // namespace cp949::tree
