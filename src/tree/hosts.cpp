// SPDX-License-Identifier: MIT
#include "tree/hosts.h"

#include "tree/escape.h"
#include "tree/hosts_protocol.h"
#include "tree/options.h"
#include "tree/roots.h"
#include "tree/stop.h"
#include "tree/tally.h"
#include "tree/walk.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace cp949::tree {

namespace {

// Writes to GNU parallel's input, which is non-blocking: once the run
// stops, parallel reads no more, and the write is given up.
bool write_unless_stopped(int fd, const std::string& s)
{
    std::size_t at = 0;
    while (at < s.size() && !stop.stopping.load()) {
        const ssize_t k = write(fd, s.data() + at, s.size() - at);
        if (k > 0) {
            at += static_cast<std::size_t>(k);
        } else if (k < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 100);
        } else {
            return false;
        }
    }
    return at == s.size();
}

// The files sent to the hosts and not yet done, by their path in NEW: a
// file leaves only on a record that says what became of it, so that every
// file that GNU parallel, ssh or a worker dropped is listed by name.
class pending_files {
public:
    void add(const std::string& new_rel)
    {
        std::lock_guard lock(m_);
        files_.insert(new_rel);
    }
    void done(const std::string& new_rel)
    {
        std::lock_guard lock(m_);
        files_.erase(new_rel);
    }
    // Each file left, as a failure.
    void list(tally& results)
    {
        std::lock_guard lock(m_);
        for (const std::string& f : files_)
            results.fail(shown(f) + ": not done by the hosts");
        files_.clear();
    }

private:
    std::mutex m_;
    std::unordered_set<std::string> files_;
};

// The walk's files, a record each, into GNU parallel's input; a file is
// pending from before its record is written (a failed write leaves it so).
struct parallel_sink final : job_sink {
    parallel_sink(int fd, pending_files& p) : parallel_in(fd), pending(p) {}
    void send(file_job job) override
    {
        const std::string new_rel = join(job.dir->new_rel, job.new_name);
        pending.add(new_rel);
        write_unless_stopped(parallel_in, job_record(join(job.dir->old_rel, job.old_name), new_rel));
    }
    int parallel_in;
    pending_files& pending;
};

// The workers' records, through GNU parallel, into the tally.
struct record_reader {
    tally& results;
    pending_files& pending;
    std::vector<std::string> wrong_hosts;

    void take(const record& r)
    {
        switch (r.what) {
        case record::kind::version:
            if (r.text != program_version)
                wrong_hosts.push_back(shown(r.path) + " runs version " + shown(r.text) + ", not " +
                                      std::string(program_version));
            return;
        case record::kind::file:
            pending.done(r.path);
            return results.file_done(r.done, r.path, r.lines, r.bytes);
        case record::kind::before:
            pending.done(r.path);
            return results.done_before(r.path, r.bytes);
        case record::kind::failed:
            pending.done(r.path);
            results.redone(r.path);
            return results.fail(shown(r.path) + ": " + r.text);
        case record::kind::special:
            pending.done(r.path);
            results.redone(r.path);
            return results.special(r.old_path);
        case record::kind::diagnostic: {
            std::string lines;
            append_field(lines, r.path);
            lines += "\t" + r.text + "\n";
            return results.report(lines);
        }
        }
    }

    void read_all(int fd)
    {
        line_splitter lines;
        record r;
        char buf[1 << 16];
        for (ssize_t k; (k = read(fd, buf, sizeof buf)) != 0;) {
            if (k < 0 && errno == EINTR)
                continue;
            if (k < 0)
                break;
            lines.feed(buf, static_cast<std::size_t>(k), [&](std::string_view l) {
                if (read_record(l, r))
                    take(r);
            });
        }
    }
};

// The environment GNU parallel runs in: the caller's, without what changes
// how parallel behaves (PARALLEL, PARALLEL_*, its configuration), and a plain
// shell for its commands.
std::vector<std::string> parallel_environment(const std::string& home)
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view v = *e;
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
    const ssize_t n = readlink("/proc/self/exe", p.data(), p.size());
    p.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return p;
}

std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> p;
    for (std::string& s : strings)
        p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// GNU parallel with its input and output pipes: batches of at least 100
// files, about 16 of them for the tree, a worker per batch.
pid_t start_parallel(const options& opt, const roots& r, std::uint64_t files_total, const std::string& home,
                     const std::string& stop_marker, int& to_parallel, int& from_parallel)
{
    const std::uint64_t batch = std::max<std::uint64_t>(100, (files_total + 15) / 16);
    const std::string flags = std::string("-") + (opt.all ? "a" : "") + (opt.resume ? "r" : "");
    std::vector<std::string> args = {"parallel",
                                     "--will-cite",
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
    std::vector<std::string> env = parallel_environment(home);
    std::vector<char*> argp = pointers(args), envp = pointers(env);
    int to[2], from[2];
    if (pipe2(to, O_CLOEXEC) != 0 || pipe2(from, O_CLOEXEC) != 0)
        refuse(std::string("no pipe") + because(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from[1], 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A group of its own: a Ctrl-C reaches this program alone, which
    // stops the workers in order.
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "parallel", &actions, &attr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(to[0]);
    close(from[1]);
    if (spawned != 0)
        refuse("GNU parallel cannot be started (Debian's parallel)" + because(spawned));
    to_parallel = to[1];
    from_parallel = from[0];
    return pid;
}

// PARALLEL_HOME holds parallel's own few files.
void remove_home(const std::string& home)
{
    if (DIR* d = opendir(home.c_str())) {
        while (const dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                unlinkat(dirfd(d), e->d_name, 0);
        closedir(d);
    }
    rmdir(home.c_str());
}

}  // namespace

void run_on_hosts(const options& opt, const roots& r, std::shared_ptr<folder> root, const walk_settings& ws,
                  folder_finisher& finisher, tally& results, stop_targets& targets, int new_root_fd)
{
    char home_template[] = "/tmp/cp949-to-utf8-tree.XXXXXX";
    if (mkdtemp(home_template) == nullptr)
        refuse(std::string("no temporary folder") + because(errno));
    const std::string home = home_template;
    targets.stop_marker = r.report + ".stop";
    unlink(targets.stop_marker.c_str());
    int to_parallel = -1, from_parallel = -1;
    const pid_t pid =
        start_parallel(opt, r, results.files_total, home, targets.stop_marker, to_parallel, from_parallel);
    targets.parallel_pid = pid;
    pending_files pending;
    record_reader records{results, pending, {}};
    std::thread reader([&] { records.read_all(from_parallel); });
    finisher.defer = true;
    fcntl(to_parallel, F_SETFL, fcntl(to_parallel, F_GETFL) | O_NONBLOCK);
    parallel_sink files(to_parallel, pending);
    walker(ws, results, finisher, files).walk(root);
    root.reset();
    close(to_parallel);
    reader.join();
    close(from_parallel);
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {}
    const int parallel_status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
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
    remove_home(home);
}

}  // namespace cp949::tree
