// SPDX-License-Identifier: MIT
// Blocks handed from one thread to another, in order, through a ring of
// `slots` buffers: the producer fills a free slot and publishes it, the
// consumer takes it and releases it once used. Either side can end the
// hand-off: the producer when it has no more (finish), the consumer when it
// gives up (stop), each with an errno value that the other side reads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace cp949 {

template <std::size_t slots>
class handoff {
public:
    // The producer's next slot, free once wait_free returns true; false if
    // the consumer stopped.
    std::size_t free_slot() const { return produced_ % slots; }
    bool wait_free()
    {
        std::unique_lock lock(m_);
        ready_.wait(lock, [this] { return stopped_ || produced_ - consumed_ < slots; });
        return !stopped_;
    }
    void publish()
    {
        change([this] { ++produced_; });
    }
    // No more slots will be published; `error` says why (0: the end).
    void finish(int error)
    {
        change([this, error] {
            finished_ = true;
            error_ = error_ != 0 ? error_ : error;
        });
    }

    // The consumer's next slot, filled once wait_filled returns true; false
    // when the producer finished and every slot was taken.
    std::size_t filled_slot() const { return consumed_ % slots; }
    bool wait_filled()
    {
        std::unique_lock lock(m_);
        ready_.wait(lock, [this] { return finished_ || produced_ > consumed_; });
        return produced_ > consumed_;
    }
    void release()
    {
        change([this] { ++consumed_; });
    }
    // The consumer takes no more; `error` says why (0: it was told to stop).
    void stop(int error)
    {
        change([this, error] {
            stopped_ = true;
            error_ = error_ != 0 ? error_ : error;
        });
    }

    // Why the hand-off ended early, once it has: the producer's or the
    // consumer's errno value, 0 if neither failed.
    int error()
    {
        std::lock_guard lock(m_);
        return error_;
    }

private:
    // Changes the state under the lock, then wakes whoever waits on it.
    template <class F>
    void change(F f)
    {
        {
            std::lock_guard lock(m_);
            f();
        }
        ready_.notify_all();
    }

    std::mutex m_;
    std::condition_variable ready_;
    std::size_t produced_ = 0, consumed_ = 0;
    bool finished_ = false, stopped_ = false;
    int error_ = 0;
};

}  // namespace cp949
