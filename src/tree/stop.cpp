// SPDX-License-Identifier: MIT
#include "tree/stop.h"

#include "tree/job_queue.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace cp949::tree {

stop_flag stop;

sigset_t handled_signals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGUSR1);  // ends the signal thread
    return set;
}

namespace {

void wait_for_signals(stop_targets& targets)
{
    const sigset_t set = handled_signals();
    for (int times = 0;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0 || sig == SIGUSR1)
            return;
        if (stop.signal.load() == 0)
            stop.signal.store(sig == SIGHUP ? SIGTERM : sig);
        stop.stopping.store(true);
        if (job_queue* q = targets.queue.load(); q != nullptr)
            q->wake();
        if (const pid_t pid = targets.parallel_pid.load(); pid > 0) {
            // The workers stop at their next file when they see the marker,
            // and those GNU parallel starts for the batches left stop at
            // once: parallel ends with them. (On SIGHUP parallel would wait
            // for its input, which it no longer reads.) A second signal has
            // the keeper of GNU parallel end it and every process below it.
            if (times == 0 && !targets.stop_marker.empty()) {
                const int fd =
                    open(targets.stop_marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
                if (fd >= 0)
                    close(fd);
            } else {
                kill(pid, SIGTERM);
            }
        }
        ++times;
    }
}

}  // namespace

signal_thread::signal_thread(stop_targets& targets) : thread_([&targets] { wait_for_signals(targets); }) {}

void signal_thread::end()
{
    if (!thread_.joinable())
        return;
    pthread_kill(thread_.native_handle(), SIGUSR1);
    thread_.join();
}

}  // namespace cp949::tree
