// SPDX-License-Identifier: MIT
#include "tree/stop.h"

#include "tree/job_queue.h"

namespace cp949::tree {

stop_flag stop;

namespace {

// A signal that stops the run: the flag set, the waiters woken; the `times`
// of them counted since the start.
void stop_on(int sig, stop_targets& targets, int times)
{
    if (stop.signal.load() == 0)
        stop.signal.store(sig);
    stop.stopping.store(true);
    if (job_queue* q = targets.queue.load(); q != nullptr)
        q->wake();
    if (const std::intptr_t pid = targets.parallel_pid.load(); pid > 0) {
        // The workers stop at their next file when they see the marker,
        // and those GNU parallel starts for the batches left stop at
        // once: parallel ends with them. (On SIGHUP parallel would wait
        // for its input, which it no longer reads.) A second signal has
        // the keeper of GNU parallel end it and every process below it.
        if (times == 0 && !targets.stop_marker.empty())
            platform::fs::create_marker(targets.stop_marker);
        else
            platform::fs::end_process(pid);
    }
}

}  // namespace

signal_thread::signal_thread(stop_targets& targets)
    : signals_([&targets, times = 0](int sig) mutable { stop_on(sig, targets, times++); })
{
}

}  // namespace cp949::tree
