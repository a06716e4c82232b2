// SPDX-License-Identifier: MIT
// The tree migrator's process on POSIX: its rights and limits, standard
// error, and the thread that waits for the signals that stop a run.
#include "platform/tree_platform.h"

#include <cerrno>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace cp949::platform::fs {

bool as_superuser()
{
    return geteuid() == 0;
}

void ignore_broken_pipe()
{
    signal(SIGPIPE, SIG_IGN);
}

void raise_open_file_limit()
{
    if (struct rlimit rl; getrlimit(RLIMIT_NOFILE, &rl) == 0) {
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
    }
}

handle standard_output()
{
    return 1;
}

handle standard_error()
{
    return 2;
}

bool error_is_terminal()
{
    return isatty(2) == 1;
}

void write_error(const void* buf, std::size_t n) noexcept
{
    (void)!write(2, buf, n);
}

bool names_are_unicode()
{
    return false;
}

namespace {

// The signals the signal thread takes, blocked in every other thread.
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

}  // namespace

struct stop_signals::state {
    std::thread thread;
};

stop_signals::stop_signals(std::function<void(int signal)> on_signal) : s_(new state)
{
    const sigset_t set = handled_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    s_->thread = std::thread([on_signal = std::move(on_signal)] {
        const sigset_t wanted = handled_signals();
        for (;;) {
            int sig = 0;
            if (sigwait(&wanted, &sig) != 0 || sig == SIGUSR1)
                return;
            on_signal(sig == SIGHUP ? SIGTERM : sig);
        }
    });
}

stop_signals::~stop_signals()
{
    end();
    delete s_;
}

void stop_signals::end()
{
    if (!s_->thread.joinable())
        return;
    pthread_kill(s_->thread.native_handle(), SIGUSR1);
    s_->thread.join();
}

static_assert(interrupt_signal == SIGINT && terminate_signal == SIGTERM);

void create_marker(const std::string& path)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0)
        close(fd);
}

void end_process(std::intptr_t pid)
{
    kill(static_cast<pid_t>(pid), SIGTERM);
}

}  // namespace cp949::platform::fs
