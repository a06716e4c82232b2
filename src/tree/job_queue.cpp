// SPDX-License-Identifier: MIT
#include "tree/job_queue.h"

#include "tree/stop.h"

namespace cp949::tree {

void job_queue::push(file_job job)
{
    std::unique_lock lock(m_);
    not_full_.wait(lock, [&] { return jobs_.size() < capacity || stop.stopping.load(); });
    if (stop.stopping.load())
        return;
    jobs_.push_back(std::move(job));
    not_empty_.notify_one();
}

bool job_queue::pop(file_job& job)
{
    std::unique_lock lock(m_);
    not_empty_.wait(lock, [&] { return !jobs_.empty() || closed_ || stop.stopping.load(); });
    if (jobs_.empty() || stop.stopping.load())
        return false;
    job = std::move(jobs_.front());
    jobs_.pop_front();
    // The walk, once it has found the queue full, sleeps until half of it is
    // taken: one wake for half a queue of files, not one for each.
    if (jobs_.size() == capacity / 2)
        not_full_.notify_one();
    return true;
}

void job_queue::close()
{
    std::lock_guard lock(m_);
    closed_ = true;
    not_empty_.notify_all();
}

void job_queue::wake()
{
    std::lock_guard lock(m_);
    not_empty_.notify_all();
    not_full_.notify_all();
}

void job_queue::drop()
{
    std::deque<file_job> left;
    {
        std::lock_guard lock(m_);
        left.swap(jobs_);
    }
}

}  // namespace cp949::tree
