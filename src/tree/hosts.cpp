// SPDX-License-Identifier: MIT
#include "tree/hosts.h"

#include "platform/posix_process.h"
#include "tree/escape.h"
#include "tree/folder.h"
#include "tree/hosts_protocol.h"
#include "tree/options.h"
#include "tree/roots.h"
#include "tree/stop.h"
#include "tree/tally.h"
#include "tree/walk.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

// The POSIX process environment, copied into GNU parallel's.
extern char** environ;

namespace cp949::tree {

namespace {

// Writes to GNU parallel's input, which is non-blocking: once the run
// stops, parallel reads no more, and the write is given up.
bool write_unless_stopped(int fd, const std::string& s)
{
    std::size_t at = 0;
    // The stop flag is checked before each write.
    while (at < s.size() && !stop.stopping.load()) {
        const ssize_t k = write(fd, s.data() + at, s.size() - at);
        if (k > 0) {
            at += static_cast<std::size_t>(k);
        } else if (k < 0 && (errno == EAGAIN || errno == EINTR)) {
            // A full pipe is waited on for at most 100 ms at a time, so a stop is noticed soon.
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 100);
        } else {
            return false;
        }
    }
    // False when the run stopped or a write failed with the record unfinished.
    return at == s.size();
}

// The walk's files, a record each, into GNU parallel's input; a file is
// pending from before its record is written (a failed write leaves it so).
struct parallel_sink final : job_sink {
    parallel_sink(int fd, pending_files& p) : parallel_in(fd), pending(p) {}
    void send(file_job job) override
    {
        const std::string new_rel = join(job.dir->new_rel, job.new_name);
        // The file is added before its record is written. If parallel never reports it, the end of
        // the run lists it.
        pending.add(new_rel);
        write_unless_stopped(parallel_in, job_record(join(job.dir->old_rel, job.old_name), new_rel));
    }
    int parallel_in;
    pending_files& pending;
};

// The environment GNU parallel runs in: the caller's, without what changes
// how parallel behaves (PARALLEL, PARALLEL_*, its configuration), and a plain
// shell for its commands.
std::vector<std::string> parallel_environment(const std::string& home)
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view v = *e;
        // These are dropped and replaced below, so the caller's settings cannot change parallel's
        // behaviour or its temporary folder.
        if (v.starts_with("PARALLEL=") || v.starts_with("PARALLEL_") || v.starts_with("SHELL=") ||
            v.starts_with("TMPDIR="))
            continue;
        env.emplace_back(v);
    }
    env.push_back("PARALLEL_HOME=" + home);
    env.push_back("SHELL=/bin/sh");
    return env;
}

std::string self_path()
{
    std::string p(4096, '\0');
    // readlink writes no terminating NUL. The string is cut to the returned length and left empty
    // on a failure.
    const ssize_t n = readlink("/proc/self/exe", p.data(), p.size());
    p.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return p;
}

// GNU parallel under a keeper, with its input and output pipes: batches of
// at least 100 files, about 16 of them for the tree, a worker per batch.
// Its own files go in `home`, which the keeper removes if this program is
// killed; parallel and every process below it end with this program.
platform::kept_command start_parallel(const options& opt, const roots& r, std::uint64_t files_total,
                                      const std::string& home, const std::string& stop_marker)
{
    const std::string parallel = platform::find_on_path("parallel");
    // `home` was already created by the caller, so it is removed before refusing.
    if (parallel.empty()) {
        platform::remove_tree(home);
        refuse("GNU parallel cannot be started (Debian's parallel)" + because(ENOENT));
    }
    // For example, 1000 files give (1000+15)/16 = 63 and so batches of 100, while 16000 files give
    // 1000 per batch.
    const std::uint64_t batch = std::max<std::uint64_t>(100, (files_total + 15) / 16);
    const std::string flags = worker_flags(opt.all, opt.resume, opt.policy, opt.bom);
    // --pipe with -N sends each worker a batch of records on its input, and -j 1 runs one job per
    // host at a time. --halt never keeps going past failed jobs. The roots and stop marker pass as
    // hex, so no shell changes their bytes.
    const std::vector<std::string> args = {parallel,
                                           "--will-cite",
                                           "--tmpdir",
                                           home,
                                           "--pipe",
                                           "-N",
                                           std::to_string(batch),
                                           "-j",
                                           "1",
                                           "--halt",
                                           "never",
                                           "--sshloginfile",
                                           opt.hosts,
                                           "-q",
                                           self_path(),
                                           std::string(worker_flag),
                                           std::string(program_version),
                                           to_hex(r.old_root),
                                           to_hex(r.new_root),
                                           to_hex(stop_marker),
                                           flags,
                                           std::to_string(opt.jobs)};
    platform::kept_command k;
    if (const int error = platform::start_kept(self_path(), home, args, parallel_environment(home), k); error != 0) {
        platform::remove_tree(home);
        refuse("GNU parallel cannot be started (Debian's parallel)" + because(error));
    }
    return k;
}

}  // namespace

void pending_files::add(const std::string& new_rel)
{
    std::lock_guard lock(m_);
    files_.insert(new_rel);
}

void pending_files::done(const std::string& new_rel)
{
    std::lock_guard lock(m_);
    files_.erase(new_rel);
}

void pending_files::list(tally& results)
{
    std::lock_guard lock(m_);
    // Each file still pending had no record back from any host.
    for (const std::string& f : files_)
        results.fail(shown(f) + ": not done by the hosts");
    files_.clear();
}

record_reader::~record_reader()
{
    if (folder_fd_ >= 0)
        close(folder_fd_);
}

void record_reader::report_lines(const std::string& path)
{
    // Diagnostics held for a file are reported once, when its outcome arrives.
    if (auto held = lines_of_.find(path); held != lines_of_.end()) {
        results_.report(held->second);
        lines_of_.erase(held);
    }
}

bool record_reader::finish_copy(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // The folder descriptor is kept across records. It is reopened only when a record's folder
    // differs from the last one.
    if (folder_fd_ < 0 || dir != folder_rel_) {
        if (folder_fd_ >= 0)
            close(folder_fd_);
        folder_fd_ = open_folder_beneath(new_root_fd_, dir);
        folder_rel_ = dir;
    }
    const auto told = times_of_.find(path);
    std::string why = "its times not told by its host";
    if (told != times_of_.end()) {
        // The times told by the host are consumed here, so each file uses its entry once.
        const std::array<struct timespec, 2> times = told->second;
        times_of_.erase(told);
        // AT_SYMLINK_NOFOLLOW sets the times on the entry itself, never on a link's target.
        if (folder_fd_ >= 0 && utimensat(folder_fd_, name.c_str(), times.data(), AT_SYMLINK_NOFOLLOW) == 0)
            return true;
        why = "times not set" + because(errno);
    }
    // Without its times the copy would look unfinished to --resume, which
    // would redo it beside its lines: it goes.
    if (folder_fd_ >= 0)
        unlinkat(folder_fd_, name.c_str(), 0);
    results_.fail(shown(path) + ": " + why);
    return false;
}

void record_reader::take(const record& r)
{
    switch (r.what) {
    case record::kind::version:
        // A host running another version has its name recorded. The run later fails each such
        // host.
        if (r.text != program_version)
            wrong_hosts.push_back(shown(r.path) + " runs version " + shown(r.text) + ", not " +
                                  std::string(program_version));
        return;
    case record::kind::file:
        pending_.done(r.path);
        report_lines(r.path);
        if (finish_copy(r.path))
            results_.file_done(r.done, r.path, r.lines, r.bytes, r.first);
        return;
    case record::kind::before:
        pending_.done(r.path);
        return results_.done_before(r.path, r.bytes);
    case record::kind::failed:
        pending_.done(r.path);
        report_lines(r.path);
        // A failed file's told times are dropped, so no stale entry stays behind.
        times_of_.erase(r.path);
        results_.redone(r.path);
        return results_.fail(shown(r.path) + ": " + r.text);
    case record::kind::special:
        pending_.done(r.path);
        results_.redone(r.path);
        return results_.special(r.old_path);
    case record::kind::times:
        // Held until the file's own record arrives, and applied in finish_copy.
        times_of_[r.path] = {r.atime, r.mtime};
        return;
    case record::kind::diagnostic: {
        std::string& lines = lines_of_[r.path];
        // Held as a report line: the path as a field, a tab, then the text.
        append_field(lines, r.path);
        lines += "\t" + r.text + "\n";
        return;
    }
    }
}

void record_reader::read_all(int fd)
{
    line_splitter lines;
    record r;
    char buf[1 << 16];
    // The loop reads until end of file, which comes once parallel and its workers close their
    // output. EINTR is retried, and any other error ends the reading.
    for (ssize_t k; (k = read(fd, buf, sizeof buf)) != 0;) {
        if (k < 0 && errno == EINTR)
            continue;
        if (k < 0)
            break;
        lines.feed(buf, static_cast<std::size_t>(k), [&](std::string_view l) {
            // A line that is not a well-formed record is skipped. `r` is reused for each line.
            if (read_record(l, r))
                take(r);
        });
    }
}

void run_on_hosts(const options& opt, const roots& r, std::shared_ptr<folder> root, const walk_settings& ws,
                  folder_finisher& finisher, tally& results, stop_targets& targets, int new_root_fd)
{
    // GNU parallel's own files, in a folder of the run in TMPDIR (else /tmp),
    // removed whole at the end.
    const char* tmpdir = std::getenv("TMPDIR");
    // TMPDIR is used only when it is an absolute path.
    std::string home_template =
        std::string(tmpdir != nullptr && *tmpdir == '/' ? tmpdir : "/tmp") + "/cp949-to-utf8-tree.XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so `home_template` becomes the folder's name.
    if (mkdtemp(home_template.data()) == nullptr)
        refuse("no temporary folder in '" + shown(home_template) + "'" + because(errno));
    const std::string home = home_template;
    targets.stop_marker = r.report + ".stop";
    // A marker left by an earlier run is removed so that it does not stop the new workers.
    unlink(targets.stop_marker.c_str());
    platform::kept_command parallel = start_parallel(opt, r, results.files_total, home, targets.stop_marker);
    const int to_parallel = parallel.to, from_parallel = parallel.from;
    targets.parallel_pid = parallel.keeper;
    pending_files pending;
    record_reader records(results, pending, new_root_fd);
    // The reader thread drains parallel's output while the walk writes its input.
    std::thread reader([&] { records.read_all(from_parallel); });
    // Workers write into NEW's folders until parallel ends, so folder attributes are held back.
    finisher.defer = true;
    // A non-blocking input lets write_unless_stopped give up once the run stops.
    fcntl(to_parallel, F_SETFL, fcntl(to_parallel, F_GETFL) | O_NONBLOCK);
    parallel_sink files(to_parallel, pending);
    walker(ws, results, finisher, files).walk(root);
    // Letting go of the root allows its folder to join the deferred list.
    root.reset();
    // Closing the input tells parallel that no more files come.
    close(to_parallel);
    // The output is read to its end before parallel is waited for.
    reader.join();
    close(from_parallel);
    const int parallel_status = platform::wait_kept(parallel);
    unlink(targets.stop_marker.c_str());
    // The folders' attributes, deepest first, now that nothing writes into them.
    finisher.finish_deferred(new_root_fd);
    for (const std::string& w : records.wrong_hosts)
        results.fail("host " + w + ": its files were not done");
    // A stopped run lists nothing: --resume finishes it.
    if (!stop.stopping.load()) {
        pending.list(results);
        if (parallel_status != 0)
            results.fail("GNU parallel ended with status " + std::to_string(parallel_status));
    }
    // The temporary folder is removed even after a stopped run. Failing to remove it is recorded.
    if (!platform::remove_tree(home))
        results.fail("the temporary folder '" + shown(home) + "': not removed" + because(errno));
}

}  // namespace cp949::tree
