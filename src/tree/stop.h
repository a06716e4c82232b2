// SPDX-License-Identifier: MIT
// Stopping a run: the one flag every thread reads, and the thread that waits
// for the signals (SIGINT, SIGTERM, SIGHUP), so that no handler runs in the
// middle of a conversion.
#pragma once

#include <atomic>
#include <csignal>
#include <string>
#include <thread>

#include <sys/types.h>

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

// The signals the signal thread takes, blocked in every other thread.
sigset_t handled_signals();

// What the signal thread wakes or ends when a signal comes: the queue's
// waiters, and GNU parallel with its workers (`stop_marker` is set before
// `parallel_pid`, the keeper of GNU parallel).
struct stop_targets {
    std::atomic<job_queue*> queue{nullptr};
    std::atomic<pid_t> parallel_pid{-1};
    std::string stop_marker;
};

// The signal thread: started with the signals blocked, ended by end().
class signal_thread {
public:
    explicit signal_thread(stop_targets& targets);
    signal_thread(const signal_thread&) = delete;
    signal_thread& operator=(const signal_thread&) = delete;
    void end();

private:
    std::thread thread_;
};

}  // namespace cp949::tree
