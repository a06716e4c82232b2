// SPDX-License-Identifier: MIT
#include "tree/worker.h"

#include "platform/posix_io.h"
#include "platform/posix_process.h"
#include "tree/copy_file.h"
#include "tree/escape.h"
#include "tree/hosts_protocol.h"
#include "tree/job_queue.h"
#include "tree/options.h"
#include "tree/stop.h"
#include "tree/tally.h"
#include "tree/temp_files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cp949::tree {

namespace {

// The outcomes, as records on standard output.
struct worker_sink final : outcome_sink {
    // Copy threads call put() at the same time; the lock keeps their records from interleaving on
    // standard output.
    std::mutex m;
    void put(const std::string& record)
    {
        std::lock_guard lock(m);
        if (!platform::write_all(1, record.data(), record.size()))
            stop.stopping.store(true);  // nobody hears: stop
    }
    // Each outcome is turned into one record by its encoder and written whole through put().
    void file_done(done_kind k, const std::string& new_rel, std::uint64_t lines, std::uint64_t bytes,
                   std::uint64_t first) override
    {
        put(file_record(k, lines, bytes, new_rel, first));
    }
    void done_before(const std::string& new_rel, std::uint64_t bytes) override { put(before_record(bytes, new_rel)); }
    void failed(const std::string& new_rel, const std::string& why) override { put(failed_record(new_rel, why)); }
    void special(const std::string& new_rel, const std::string& old_rel) override
    {
        put(special_record(new_rel, old_rel));
    }
    void report(const std::string& lines) override { put(diagnostic_records(lines)); }
    void times_left(const std::string& new_rel, const struct timespec& atime, const struct timespec& mtime) override
    {
        put(times_record(new_rel, atime, mtime));
    }
};

// The batch, whole: it is small.
std::string read_batch()
{
    std::string input;
    char buf[1 << 16];
    // Standard input is read to its end. EINTR retries the read, and any other error keeps what
    // has been read so far as the batch.
    for (ssize_t k; (k = read(0, buf, sizeof buf)) != 0;) {
        if (k < 0 && errno == EINTR)
            continue;
        if (k < 0)
            break;
        input.append(buf, static_cast<std::size_t>(k));
    }
    return input;
}

// The folder of OLD and NEW a file of the batch is in, opened once for the
// files of the batch that share it.
struct batch_folders {
    int old_root, new_root;
    std::shared_ptr<folder> dir;

    // The folder of `old_rel` / `new_rel`, and their last parts.
    const std::shared_ptr<folder>& of(const std::string& old_rel, const std::string& new_rel)
    {
        // A path with no slash lies in the root, whose folder is "".
        const std::size_t os = old_rel.rfind('/'), ns = new_rel.rfind('/');
        const std::string od = os == std::string::npos ? "" : old_rel.substr(0, os);
        const std::string nd = ns == std::string::npos ? "" : new_rel.substr(0, ns);
        // Consecutive files of one folder share one opening. A new folder object replaces the old
        // one, and jobs already queued keep the old folder through their own shared pointers.
        if (!dir || od != dir->old_rel || nd != dir->new_rel) {
            dir = std::make_shared<folder>();
            dir->old_rel = od;
            dir->new_rel = nd;
            dir->fds = std::make_shared<folder_fds>();
            dir->fds->old_fd = open_folder_beneath(old_root, od);
            // `error` keeps the first failure: OLD's errno wins over NEW's.
            error = dir->fds->old_fd < 0 ? errno : 0;
            dir->fds->new_fd = open_folder_beneath(new_root, nd);
            if (error == 0 && dir->fds->new_fd < 0)
                error = errno;
        }
        return dir;
    }
    int error = 0;  // why the folder last opened could not be
};

std::string last_part(const std::string& rel)
{
    const std::size_t slash = rel.rfind('/');
    // For example, "a/b/c.txt" gives "c.txt", and "c.txt" stays "c.txt".
    return slash == std::string::npos ? rel : rel.substr(slash + 1);
}

}  // namespace

int worker_main(int argc, char** argv, bool as_root, job_queue& queue)
{
    // The exit status is 2 for bad arguments and 3 when the program versions differ.
    if (argc != 8)
        return 2;
    // Nothing of the run goes on once the process that started this one
    // (GNU parallel's, or ssh's on another host) is gone.
    platform::end_with_parent();
    std::string old_root, new_root, stop_marker, host(256, '\0');
    // The host name is trimmed at its first NUL and is used in failure messages.
    gethostname(host.data(), host.size());
    host.resize(std::strlen(host.c_str()));
    worker_sink sink;
    // The version record is sent before the version check, so the coordinator learns this worker's
    // version even when it exits with 3.
    sink.put(version_record(program_version, host));
    if (argv[2] != program_version)
        return 3;
    if (!from_hex(argv[3], old_root) || !from_hex(argv[4], new_root) || !from_hex(argv[5], stop_marker))
        return 2;
    copy_settings settings;
    std::string replacement;
    if (!read_worker_flags(argv[6], settings.all, settings.resume, settings.policy, replacement, settings.bom))
        return 2;
    settings.as_root = as_root;
    settings.times_by_coordinator = true;
    settings.old_root = old_root;
    const unsigned jobs = static_cast<unsigned>(std::strtoul(argv[7], nullptr, 10));

    struct stat marker_st;
    // If the marker already exists, no batch is read and the worker exits with 0.
    if (stat(stop_marker.c_str(), &marker_st) == 0)
        return 0;  // the run was stopped before this batch
    const std::string input = read_batch();

    // The run stops when the coordinator leaves the marker or stops
    // reading; a signal ends the wait of the signal thread.
    std::thread watcher([&] {
        while (!stop.stopping.load()) {
            pollfd p{1, 0, 0};
            struct stat st;
            // Polling standard output with no events asked for reports only POLLERR or POLLHUP,
            // which means the reader is gone. The 200 ms timeout also sets how often the marker is
            // checked. wake() rouses threads that are waiting on the queue.
            if ((poll(&p, 1, 200) > 0 && (p.revents & (POLLERR | POLLHUP)) != 0) ||
                stat(stop_marker.c_str(), &st) == 0) {
                stop.stopping.store(true);
                queue.wake();
            }
        }
    });

    platform::fd_owner old_fd(open(old_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    platform::fd_owner new_fd(open(new_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // `temps` and `settings` are shared by the threads, which are all joined before these go out
    // of scope.
    temp_files temps(new_fd.fd);
    settings.temps = &temps;
    std::vector<std::thread> threads;
    for (unsigned i = 0, n = thread_count(jobs); i < n; ++i)
        threads.emplace_back([&] { copy_files(queue, sink, settings); });

    batch_folders folders{old_fd.fd, new_fd.fd, nullptr, 0};
    std::string old_rel, new_rel;
    // The loop ends early once the run is stopping. A last line with no newline is still read,
    // because `end` then becomes `input.size()`.
    for (std::size_t at = 0; at < input.size() && !stop.stopping.load();) {
        std::size_t end = input.find('\n', at);
        if (end == std::string::npos)
            end = input.size();
        const std::string_view line(input.data() + at, end - at);
        at = end + 1;
        // Lines that are not job records are skipped without a report.
        if (!read_job_record(line, old_rel, new_rel))
            continue;
        const std::shared_ptr<folder>& dir = folders.of(old_rel, new_rel);
        // Each file of a folder that failed to open gets its own failure record, naming this host
        // and the errno saved by of().
        if (dir->fds->old_fd < 0 || dir->fds->new_fd < 0) {
            sink.failed(new_rel, "its folder not opened on " + host + because(folders.error));
            continue;
        }
        queue.push(file_job{dir, dir->fds, last_part(old_rel), last_part(new_rel)});
    }
    // The batch's own hold on the last folder is dropped, leaving it only to its queued jobs.
    folders.dir.reset();
    // close() comes before the joins, so the copying threads, once the queue is empty, can return.
    queue.close();
    for (std::thread& t : threads)
        t.join();
    queue.drop();
    // The watcher loops until stopping is set, so it must be set here before the join, or the join
    // would never return.
    stop.stopping.store(true);
    watcher.join();
    return 0;
}

}  // namespace cp949::tree
