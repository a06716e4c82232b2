// SPDX-License-Identifier: MIT
// cp949-to-utf8-tree [options] OLD NEW: copies the tree OLD to NEW, its CP949
// text files and names converted to UTF-8 by the converter's core, the files
// spread over threads, or over hosts by GNU parallel. Linux only: it walks
// the trees with descriptors (openat, fstatat, mkdirat), so that no path
// length or odd name matters and no shell sees a name.
#include "driver/convert.h"
#include "tree/escape.h"
#include "driver/text_kind.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace cp949;
using namespace cp949::tree;

namespace {

constexpr std::string_view me = "cp949-to-utf8-tree";
constexpr std::string_view version = CP949_VERSION;

// clang-format off: the text as it shows, a line of it a line here
constexpr std::string_view help_text = "cp949-to-utf8-tree copies the folder OLD to NEW and converts every text file\n"
                                       "in code page 949 (CP949, EUC-KR) to UTF-8, and every file or folder name that\n"
                                       "is CP949 too. Binary files (with a NUL byte) and UTF-8 text are copied\n"
                                       "unchanged. Folders, symbolic links, permissions and times are kept (and\n"
                                       "owners, run as root). The diagnostics of every file go to one report beside\n"
                                       "NEW (NEW.report), never into NEW.\n"
                                       "\n"
                                       "usage: cp949-to-utf8-tree [options] OLD NEW\n"
                                       "\n"
                                       "  --all           convert binary and UTF-8 files too\n"
                                       "  --keep-names    keep every name as it is\n"
                                       "  --resume        finish a NEW that an interrupted run left\n"
                                       "  --hosts FILE    spread the files over the hosts of FILE (GNU parallel's\n"
                                       "                  --sshloginfile); each needs this program at the same path\n"
                                       "                  and OLD and NEW at the same paths\n"
                                       "  --jobs N        convert N files at a time (on each host; default: one per\n"
                                       "                  processor)\n"
                                       "  -h, --help      show this text\n"
                                       "  --version       show the version\n"
                                       "\n"
                                       "NEW must be absent or empty (but with --resume). Exit status: 0 when every\n"
                                       "file was handled (bad bytes do not change it), 1 when an entry failed or two\n"
                                       "names collided, 2 when nothing was done (a wrong command line, NEW not\n"
                                       "empty), 130 or 143 when interrupted. See man cp949-to-utf8-tree.\n";
// clang-format on

// Set by the signal thread: stop starting work, drop what is in flight.
std::atomic<bool> stopping{false};
std::atomic<int> stop_signal{0};

[[noreturn]] void refuse(const std::string& why)
{
    std::string line = std::string(me) + ": " + why + "\n";
    (void)!write(2, line.data(), line.size());
    std::exit(2);
}

[[noreturn]] void wrong_usage(const std::string& why)
{
    std::string line = std::string(me) + ": " + why + "\nusage: " + std::string(me) + " [options] OLD NEW\nTry '" +
        std::string(me) + " --help' for more information.\n";
    (void)!write(2, line.data(), line.size());
    std::exit(2);
}

bool write_all(int fd, const void* buf, std::size_t n) noexcept
{
    const char* p = static_cast<const char*>(buf);
    while (n != 0) {
        const ssize_t k = write(fd, p, n);
        if (k < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

std::string because(int error)
{
    return std::string(" (") + std::strerror(error) + ")";
}

std::string join(std::string_view a, std::string_view b)
{
    if (a.empty())
        return std::string(b);
    std::string s(a);
    s.push_back('/');
    s.append(b);
    return s;
}

// A descriptor closed when it goes.
struct fd_owner {
    int fd = -1;
    fd_owner() = default;
    explicit fd_owner(int f) : fd(f) {}
    fd_owner(const fd_owner&) = delete;
    fd_owner& operator=(const fd_owner&) = delete;
    ~fd_owner()
    {
        if (fd >= 0)
            close(fd);
    }
};

// ---------------------------------------------------------------------------
// What the run did, gathered from every thread (and every host).

enum class done_kind : char { converted = 'c', binary = 'b', utf8 = 'u' };

struct tally {
    std::mutex m;
    std::uint64_t converted = 0, binary = 0, utf8 = 0, before = 0, folders = 0, links = 0;
    std::vector<std::string> bad, failed, collisions, specials, kept_names;
    std::atomic<std::uint64_t> files_done{0}, bytes_done{0};
    std::uint64_t files_total = 0, bytes_total = 0;
    bool unreadable = false;
    int report_fd = -1;
    std::string report_shown;
    // With --resume: the report's lines of the files already in NEW.
    std::unordered_map<std::string, std::uint64_t> earlier_lines;

    void fail(std::string what)
    {
        std::lock_guard lock(m);
        failed.push_back(std::move(what));
    }
    void special(std::string_view old_rel)
    {
        std::lock_guard lock(m);
        specials.push_back(shown(old_rel));
    }
    void bad_lines(std::string_view new_rel, std::uint64_t lines)
    {
        if (lines == 0)
            return;
        std::lock_guard lock(m);
        bad.push_back(shown(new_rel) + ": " + std::to_string(lines) + (lines == 1 ? " diagnostic" : " diagnostics"));
    }
    void file_done(done_kind k, std::string_view new_rel, std::uint64_t lines, std::uint64_t bytes)
    {
        {
            std::lock_guard lock(m);
            (k == done_kind::converted ? converted : k == done_kind::binary ? binary : utf8)++;
        }
        bad_lines(new_rel, lines);
        files_done.fetch_add(1, std::memory_order_relaxed);
        bytes_done.fetch_add(bytes, std::memory_order_relaxed);
    }
    void done_before(const std::string& new_rel, std::uint64_t bytes)
    {
        std::uint64_t lines = 0;
        {
            std::lock_guard lock(m);
            ++before;
            if (const auto it = earlier_lines.find(new_rel); it != earlier_lines.end())
                lines = it->second;
        }
        bad_lines(new_rel, lines);
        files_done.fetch_add(1, std::memory_order_relaxed);
        bytes_done.fetch_add(bytes, std::memory_order_relaxed);
    }
    // Report lines, whole, each "NEW-PATH<tab>LINE\n".
    void report(const std::string& lines)
    {
        std::lock_guard lock(m);
        if (!write_all(report_fd, lines.data(), lines.size()))
            failed.push_back("the report " + report_shown + ": not written" + because(errno));
    }
};

tally results;

// Where the outcome of each file goes: the tally here, or the coordinator
// over a pipe from a worker on another host.
struct outcome_sink {
    virtual void file_done(done_kind k, const std::string& new_rel, std::uint64_t lines, std::uint64_t bytes) = 0;
    virtual void done_before(const std::string& new_rel, std::uint64_t bytes) = 0;
    virtual void failed(const std::string& new_rel, const std::string& why) = 0;
    virtual void special(const std::string& old_rel) = 0;
    // Diagnostic lines of one file, each already "FIELD<tab>LINE\n".
    virtual void report(const std::string& lines) = 0;

protected:
    ~outcome_sink() = default;
};

struct local_sink final : outcome_sink {
    void file_done(done_kind k, const std::string& new_rel, std::uint64_t lines, std::uint64_t bytes) override
    {
        results.file_done(k, new_rel, lines, bytes);
    }
    void done_before(const std::string& new_rel, std::uint64_t bytes) override { results.done_before(new_rel, bytes); }
    void failed(const std::string& new_rel, const std::string& why) override
    {
        results.fail(shown(new_rel) + ": " + why);
    }
    void special(const std::string& old_rel) override { results.special(old_rel); }
    void report(const std::string& lines) override { results.report(lines); }
};

// ---------------------------------------------------------------------------
// Folders: a folder of OLD and its copy in NEW, open while files in them are
// still to be done. The last one to let go of a folder gives the copy its
// permissions, owner and times, after its contents.

struct options {
    bool all = false, keep_names = false, resume = false, worker = false;
    std::string hosts;
    unsigned jobs = 0;
};
options opt;
bool as_root = false;

struct folder;
// Folders finished while GNU parallel still writes into them: their
// attributes are set once it has ended.
std::vector<std::pair<std::string, struct stat>> deferred_folders;
bool defer_folders = false;
int new_root_fd = -1;

void set_attributes(int fd, const struct stat& st, const std::string& new_rel)
{
    if (as_root && fchown(fd, st.st_uid, st.st_gid) != 0)
        results.fail(shown(new_rel) + "/: owner not set" + because(errno));
    if (fchmod(fd, st.st_mode & 07777) != 0)
        results.fail(shown(new_rel) + "/: permissions not set" + because(errno));
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (futimens(fd, times) != 0)
        results.fail(shown(new_rel) + "/: times not set" + because(errno));
}

struct folder {
    int old_fd = -1, new_fd = -1;
    struct stat st {};
    std::string old_rel, new_rel;
    bool finish = true;  // set the copy's attributes when done
    std::shared_ptr<folder> parent;

    folder() = default;
    folder(const folder&) = delete;
    folder& operator=(const folder&) = delete;
    ~folder()
    {
        if (finish && new_fd >= 0) {
            if (defer_folders)
                deferred_folders.emplace_back(new_rel, st);
            else
                set_attributes(new_fd, st, new_rel.empty() ? "." : new_rel);
        }
        if (old_fd >= 0)
            close(old_fd);
        if (new_fd >= 0)
            close(new_fd);
    }
};

struct file_job {
    std::shared_ptr<folder> dir;
    std::string old_name, new_name;
};

// ---------------------------------------------------------------------------
// One file: opened without following a link or blocking on a FIFO, checked
// to be a regular file, classified, copied or converted under a temporary
// name in its NEW folder, given its permissions and times, then renamed.

constexpr std::string_view temp_prefix = ".cp949-to-utf8-tree.";
std::atomic<std::uint64_t> temp_counter{0};
std::string old_root_shown;

// Set when diagnostics held for a watched conversion grow past their bound.
struct watch_state {
    std::atomic<bool> too_many_lines{false};
    bool ended = false;  // the watched conversion was cut short
};

struct fd_input {
    int fd;
    const unsigned char* mem = nullptr;  // the first bytes, already read
    std::size_t mem_size = 0, mem_pos = 0;
    watch_state* watch = nullptr;  // cut short at a NUL byte or too many held lines
};

// Reads what is in memory, then the descriptor; an interruption of the run
// ends the input with EINTR, a watched input's NUL byte with ECANCELED.
std::ptrdiff_t read_input(void* self, unsigned char* buf, std::size_t n) noexcept
{
    fd_input& in = *static_cast<fd_input*>(self);
    if (stopping.load(std::memory_order_relaxed)) {
        errno = EINTR;
        return -1;
    }
    std::ptrdiff_t k = 0;
    if (in.mem_pos < in.mem_size) {
        const std::size_t m = std::min(n, in.mem_size - in.mem_pos);
        std::memcpy(buf, in.mem + in.mem_pos, m);
        in.mem_pos += m;
        k = static_cast<std::ptrdiff_t>(m);
    } else if (in.fd >= 0) {
        do
            k = read(in.fd, buf, n);
        while (k < 0 && errno == EINTR);
    }
    if (in.watch != nullptr && k > 0 &&
        (in.watch->too_many_lines.load() || std::memchr(buf, 0, static_cast<std::size_t>(k)) != nullptr)) {
        in.watch->ended = true;
        errno = ECANCELED;
        return -1;
    }
    return k;
}

bool write_output(void* self, const unsigned char* buf, std::size_t n) noexcept
{
    return write_all(*static_cast<int*>(self), buf, n);
}

// The converter's diagnostic lines of one file, each prefixed with the
// file's path in NEW, handed to the sink in pieces of whole lines.
struct diagnostics {
    outcome_sink* sink;
    std::string prefix;  // the path as a field, and a tab
    std::string pending, lines;
    std::uint64_t count = 0;
    watch_state* hold = nullptr;  // lines held until the end, up to a bound

    void flush()
    {
        if (!lines.empty())
            sink->report(lines);
        lines.clear();
    }
};

bool write_diagnostics(void* self, const unsigned char* buf, std::size_t n) noexcept
{
    diagnostics& d = *static_cast<diagnostics*>(self);
    for (std::size_t i = 0; i < n; ++i) {
        d.pending.push_back(static_cast<char>(buf[i]));
        if (buf[i] == '\n') {
            d.lines += d.prefix;
            d.lines += d.pending;
            d.pending.clear();
            ++d.count;
        }
    }
    if (d.hold == nullptr && d.lines.size() >= (1 << 16))
        d.flush();
    else if (d.hold != nullptr && d.lines.size() >= (4 << 20))
        d.hold->too_many_lines.store(true);
    return true;
}

// A thread to write a large file behind on; where none can be had, the
// converter converts in turn.
struct writer_thread {
    std::thread thread;

    static bool start(void* self, void (*work)(void*), void* arg) noexcept
    {
        try {
            static_cast<writer_thread*>(self)->thread = std::thread(work, arg);
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    }
    static void join(void* self) noexcept { static_cast<writer_thread*>(self)->thread.join(); }
    thread_maker maker() { return {start, join, this}; }
};

// What one thread keeps: a converter (a few MiB), a thread of its own to
// write behind on, and a block for the first bytes of each file.
struct worker_state {
    converter conv;
    writer_thread writer;
    static constexpr std::size_t block = 1 << 18;
    unsigned char buf[block];
    unsigned char rest[1 << 16];  // the rest of a large file, scanned
    char name_buf[printable_name_room];
};

// Copies `in` to `out` from the start: copy_file_range (a reflink where the
// file system has them), else read and write.
int copy_whole(int in, int out, worker_state& w)
{
    loff_t from = 0, to = 0;
    bool ranges = true;
    for (;;) {
        if (stopping.load(std::memory_order_relaxed))
            return EINTR;
        if (ranges) {
            const ssize_t k = copy_file_range(in, &from, out, &to, 1 << 30, 0);
            if (k > 0)
                continue;
            if (k == 0)
                return 0;
            if (errno == EINTR)
                continue;
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
                return errno;
            ranges = false;
        }
        const ssize_t k = pread(in, w.buf, worker_state::block, from);
        if (k < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (k == 0)
            return 0;
        if (pwrite(out, w.buf, static_cast<std::size_t>(k), to) != k)
            return errno != 0 ? errno : EIO;
        from += k;
        to += k;
    }
}

bool same_time(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether `new_name` in NEW is the finished copy of a file of OLD whose
// status is `st`: only a finished copy bears the name, with the permissions
// and modification time of the original set before it was renamed.
bool finished_copy(int new_dir, const std::string& new_name, const struct stat& st)
{
    struct stat ns;
    return fstatat(new_dir, new_name.c_str(), &ns, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(ns.st_mode) &&
        same_time(ns.st_mtim, st.st_mtim) && (ns.st_mode & 07777) == (st.st_mode & 07777) &&
        (!as_root || (ns.st_uid == st.st_uid && ns.st_gid == st.st_gid));
}

void do_file(worker_state& w, const file_job& job, outcome_sink& sink)
{
    const folder& dir = *job.dir;
    const std::string new_rel = join(dir.new_rel, job.new_name);
    const std::string old_rel = join(dir.old_rel, job.old_name);
    fd_owner in(openat(dir.old_fd, job.old_name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st;
    if (in.fd < 0) {
        if (errno == ELOOP || errno == ENXIO)  // it became a link or a socket
            sink.special(old_rel);
        else
            sink.failed(new_rel, "not opened" + because(errno));
        return;
    }
    if (fstat(in.fd, &st) != 0) {
        sink.failed(new_rel, "not read" + because(errno));
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        sink.special(old_rel);
        return;
    }
    fcntl(in.fd, F_SETFL, fcntl(in.fd, F_GETFL) & ~O_NONBLOCK);
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (opt.resume && finished_copy(dir.new_fd, job.new_name, st)) {
        sink.done_before(new_rel, size);
        return;
    }

    std::string temp;
    fd_owner out;
    for (;;) {
        temp = std::string(temp_prefix) + std::to_string(getpid()) + "." +
            std::to_string(temp_counter.fetch_add(1, std::memory_order_relaxed));
        out.fd = openat(dir.new_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (out.fd >= 0 || errno != EEXIST)
            break;
    }
    if (out.fd < 0) {
        sink.failed(new_rel, "not written" + because(errno));
        return;
    }
    // From here on the temporary file goes unless it is renamed.
    auto give_up = [&](const std::string& why) {
        close(out.fd);
        out.fd = -1;
        unlinkat(dir.new_fd, temp.c_str(), 0);
        if (!why.empty())
            sink.failed(new_rel, why);
    };

    // The first block; the whole file if it is small.
    std::size_t first = 0;
    bool whole = false;
    while (first < worker_state::block) {
        const ssize_t k = read(in.fd, w.buf + first, worker_state::block - first);
        if (k < 0 && errno == EINTR)
            continue;
        if (k < 0)
            return give_up("not read" + because(errno));
        if (k == 0) {
            whole = true;
            break;
        }
        first += static_cast<std::size_t>(k);
    }

    diagnostics diag{&sink, {}, {}, {}, 0, nullptr};
    append_field(diag.prefix, new_rel);
    diag.prefix.push_back('\t');
    const std::string full = old_root_shown + "/" + old_rel;
    const std::string_view name = printable_name(full.c_str(), w.name_buf);
    // Converts from the start of the input to `out`.
    auto convert = [&](watch_state* watch) {
        if (!whole)
            lseek(in.fd, static_cast<off_t>(first), SEEK_SET);
        fd_input src{whole ? -1 : in.fd, w.buf, first, 0, watch};
        const thread_maker behind = w.writer.maker();
        return w.conv.run(input_stream{read_input, &src}, output_stream{write_output, &out.fd},
                          output_stream{write_diagnostics, &diag}, name, false,
                          size >= converter::overlap_from ? &behind : nullptr);
    };

    text_kind kind = text_kind::cp949;
    convert_outcome converted{};
    bool done = false;
    if (!opt.all) {
        text_scan scan;
        scan.feed(w.buf, first);
        if (!whole && !scan.utf8_valid() && !scan.has_nul()) {
            // A large file whose first block is no UTF-8 is CP949 unless a
            // NUL byte comes later: converted at once, watched for one, its
            // diagnostics held until its end; a NUL byte (or lines past the
            // bound) undoes it, and the file is scanned whole first.
            watch_state watch;
            diag.hold = &watch;
            converted = convert(&watch);
            diag.hold = nullptr;
            if (!watch.ended) {
                done = true;
            } else {
                diag.pending.clear();
                diag.lines.clear();
                diag.count = 0;
                converted = {};
                if (ftruncate(out.fd, 0) != 0 || lseek(out.fd, 0, SEEK_SET) != 0)
                    return give_up("not written" + because(errno));
            }
        }
        if (!done) {
            if (!whole) {
                // The rest, for a NUL byte and UTF-8.
                for (off_t at = static_cast<off_t>(first);;) {
                    const ssize_t k = pread(in.fd, w.rest, sizeof w.rest, at);
                    if (k < 0 && errno == EINTR)
                        continue;
                    if (k < 0)
                        return give_up("not read" + because(errno));
                    if (k == 0 || stopping.load(std::memory_order_relaxed))
                        break;
                    scan.feed(w.rest, static_cast<std::size_t>(k));
                    at += k;
                }
            }
            scan.finish();
            kind = decide(scan, [&] {
                fd_input src{whole ? -1 : in.fd, w.buf, first};
                if (!whole)
                    lseek(in.fd, static_cast<off_t>(first), SEEK_SET);
                return read_as_cp949(w.conv, input_stream{read_input, &src});
            });
        }
    }
    if (stopping.load(std::memory_order_relaxed))
        return give_up("");

    if (kind == text_kind::cp949) {
        if (!done)
            converted = convert(nullptr);
        diag.flush();
        if (stopping.load(std::memory_order_relaxed))
            return give_up("");
        if (converted.write_error != 0)
            return give_up("not written" + because(converted.write_error));
        if (converted.read_error != 0)
            return give_up("not read" + because(converted.read_error));
    } else if (const int error = copy_whole(in.fd, out.fd, w); error != 0) {
        if (error == EINTR && stopping.load(std::memory_order_relaxed))
            return give_up("");
        return give_up("not copied" + because(error));
    }

    if (as_root && fchown(out.fd, st.st_uid, st.st_gid) != 0)
        return give_up("owner not set" + because(errno));
    if (fchmod(out.fd, st.st_mode & 07777) != 0)
        return give_up("permissions not set" + because(errno));
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (futimens(out.fd, times) != 0)
        return give_up("times not set" + because(errno));
    const int closing = close(out.fd);
    out.fd = -1;
    if (closing != 0) {
        const int error = errno;
        unlinkat(dir.new_fd, temp.c_str(), 0);
        return sink.failed(new_rel, "not written" + because(error));
    }
    if (stopping.load(std::memory_order_relaxed)) {
        unlinkat(dir.new_fd, temp.c_str(), 0);
        return;
    }
    // A fresh run never writes over a name; a resumed one replaces what an
    // earlier run left unfinished or what changed since.
    const unsigned flags = opt.resume ? 0 : RENAME_NOREPLACE;
    if (renameat2(dir.new_fd, temp.c_str(), dir.new_fd, job.new_name.c_str(), flags) != 0) {
        const int error = errno;
        unlinkat(dir.new_fd, temp.c_str(), 0);
        return sink.failed(new_rel, "not written" + because(error));
    }
    sink.file_done(kind == text_kind::cp949        ? done_kind::converted
                       : kind == text_kind::binary ? done_kind::binary
                                                   : done_kind::utf8,
                   new_rel, diag.count, size);
}

// ---------------------------------------------------------------------------
// The files waiting for a thread: a bounded queue, so that the walk stays a
// little ahead of the threads and no list of the whole tree is held.

class job_queue {
public:
    void push(file_job job)
    {
        std::unique_lock lock(m_);
        not_full_.wait(lock, [&] { return jobs_.size() < capacity || stopping.load(); });
        if (stopping.load())
            return;
        jobs_.push_back(std::move(job));
        not_empty_.notify_one();
    }
    bool pop(file_job& job)
    {
        std::unique_lock lock(m_);
        not_empty_.wait(lock, [&] { return !jobs_.empty() || closed_ || stopping.load(); });
        if (jobs_.empty() || stopping.load())
            return false;
        job = std::move(jobs_.front());
        jobs_.pop_front();
        not_full_.notify_one();
        return true;
    }
    void close()
    {
        std::lock_guard lock(m_);
        closed_ = true;
        not_empty_.notify_all();
    }
    // Wakes every waiter to see `stopping`.
    void wake()
    {
        std::lock_guard lock(m_);
        not_empty_.notify_all();
        not_full_.notify_all();
    }
    // What was not started, dropped (its folders let go).
    void drop()
    {
        std::deque<file_job> left;
        {
            std::lock_guard lock(m_);
            left.swap(jobs_);
        }
    }

private:
    static constexpr std::size_t capacity = 512;
    std::mutex m_;
    std::condition_variable not_empty_, not_full_;
    std::deque<file_job> jobs_;
    bool closed_ = false;
};

job_queue queue;

void run_worker_thread(outcome_sink& sink)
{
    auto w = std::make_unique<worker_state>();
    file_job job;
    while (queue.pop(job)) {
        do_file(*w, job, sink);
        job = file_job{};
    }
}

// ---------------------------------------------------------------------------
// Names: each name (and each part of a link's target) classified by the same
// rule as a file, and converted by the core when it is CP949.

struct name_converter {
    std::unique_ptr<converter> conv = std::make_unique<converter>();

    struct sink {
        std::string* out;
        bool bad = false;
    };
    static bool put(void* self, const unsigned char* buf, std::size_t n) noexcept
    {
        static_cast<sink*>(self)->out->append(reinterpret_cast<const char*>(buf), n);
        return true;
    }
    static bool err(void* self, const unsigned char*, std::size_t n) noexcept
    {
        if (n != 0)
            static_cast<sink*>(self)->bad = true;
        return true;
    }

    // `name` as it lands in NEW; `foreign` set when it is neither UTF-8 nor CP949.
    std::string convert(std::string_view name, bool& foreign)
    {
        foreign = false;
        if (opt.keep_names)
            return std::string(name);
        const auto* p = reinterpret_cast<const unsigned char*>(name.data());
        if (classify(*conv, p, name.size()) != text_kind::cp949)
            return std::string(name);
        std::string out;
        sink s{&out};
        fd_input in{-1, p, name.size()};
        conv->run(input_stream{read_input, &in}, output_stream{put, &s}, output_stream{err, &s}, "", false);
        if (s.bad || out.find('/') != std::string::npos || out.find('\0') != std::string::npos) {
            foreign = true;
            return std::string(name);
        }
        return out;
    }

    // A link's target, part by part; "/" and "//" and a trailing "/" kept.
    std::string convert_target(std::string_view target, bool& foreign)
    {
        std::string out;
        foreign = false;
        std::size_t at = 0;
        while (at <= target.size()) {
            const std::size_t slash = std::min(target.find('/', at), target.size());
            bool f = false;
            out += convert(target.substr(at, slash - at), f);
            foreign = foreign || f;
            if (slash == target.size())
                break;
            out.push_back('/');
            at = slash + 1;
        }
        return out;
    }
};

// ---------------------------------------------------------------------------
// The walk: OLD folder by folder, parents first. Folders and links are made
// here; files go to the threads (or to GNU parallel).

// Writes to GNU parallel's input, which is non-blocking: once the run
// stops, parallel reads no more, and the write is given up.
bool write_unless_stopped(int fd, const std::string& s)
{
    std::size_t at = 0;
    while (at < s.size() && !stopping.load()) {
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

struct walker {
    name_converter names;
    // Where the files go: the queue, or GNU parallel's input.
    int parallel_in = -1;
    std::uint64_t files_sent = 0;

    void send(file_job job)
    {
        if (parallel_in < 0) {
            queue.push(std::move(job));
            return;
        }
        std::string record;
        append_field(record, join(job.dir->old_rel, job.old_name));
        record.push_back('\t');
        append_field(record, join(job.dir->new_rel, job.new_name));
        record.push_back('\n');
        if (write_unless_stopped(parallel_in, record))
            ++files_sent;
    }

    void link(const folder& dir, const std::string& old_name, const std::string& new_name, const struct stat& st)
    {
        const std::string old_rel = join(dir.old_rel, old_name), new_rel = join(dir.new_rel, new_name);
        std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
        for (;;) {
            const ssize_t k = readlinkat(dir.old_fd, old_name.c_str(), target.data(), target.size());
            if (k < 0)
                return results.fail(shown(old_rel) + ": link not read" + because(errno));
            if (static_cast<std::size_t>(k) < target.size()) {
                target.resize(static_cast<std::size_t>(k));
                break;
            }
            target.resize(target.size() * 2);
        }
        bool foreign = false;
        const std::string to = names.convert_target(target, foreign);
        if (foreign) {
            std::lock_guard lock(results.m);
            results.kept_names.push_back(shown(old_rel) + " -> " + shown(target));
        }
        if (symlinkat(to.c_str(), dir.new_fd, new_name.c_str()) != 0) {
            int error = errno;
            if (error == EEXIST && opt.resume) {
                // Made by the interrupted run, or something else: made again.
                if (unlinkat(dir.new_fd, new_name.c_str(), 0) == 0 &&
                    symlinkat(to.c_str(), dir.new_fd, new_name.c_str()) == 0)
                    error = 0;
                else
                    error = errno;
            }
            if (error != 0)
                return results.fail(shown(new_rel) + ": link not made" + because(error));
        }
        if (as_root && fchownat(dir.new_fd, new_name.c_str(), st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW) != 0)
            results.fail(shown(new_rel) + ": owner not set" + because(errno));
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (utimensat(dir.new_fd, new_name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
            results.fail(shown(new_rel) + ": times not set" + because(errno));
        std::lock_guard lock(results.m);
        ++results.links;
    }

    // A folder's copy, made (or, resumed, found), open, and writable by this
    // run until its attributes are set.
    std::shared_ptr<folder> make_folder(const std::shared_ptr<folder>& parent, const std::string& old_name,
                                        const std::string& new_name, const struct stat& st)
    {
        auto f = std::make_shared<folder>();
        f->st = st;
        f->old_rel = join(parent->old_rel, old_name);
        f->new_rel = join(parent->new_rel, new_name);
        f->parent = parent;
        if (mkdirat(parent->new_fd, new_name.c_str(), 0700) != 0 && !(errno == EEXIST && opt.resume)) {
            results.fail(shown(f->new_rel) + "/: folder not made, its contents left out" + because(errno));
            return nullptr;
        }
        f->new_fd = openat(parent->new_fd, new_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (f->new_fd < 0) {
            results.fail(shown(f->new_rel) + "/: folder not opened, its contents left out" + because(errno));
            return nullptr;
        }
        if (opt.resume)
            fchmod(f->new_fd, 0700);
        f->old_fd = openat(parent->old_fd, old_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (f->old_fd < 0) {
            results.fail(shown(f->old_rel) + "/: folder of OLD not read" + because(errno));
            results.unreadable = true;
            return f;  // the copy stays, empty, with its attributes
        }
        std::lock_guard lock(results.m);
        ++results.folders;
        return f;
    }

    struct entry {
        std::string old_name, new_name;
        bool changed = false;
    };

    void walk(const std::shared_ptr<folder>& dir)
    {
        std::vector<entry> entries;
        {
            const int fd = dup(dir->old_fd);
            DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
            if (d == nullptr) {
                if (fd >= 0)
                    close(fd);
                results.fail(shown(dir->old_rel) + "/: folder of OLD not read" + because(errno));
                results.unreadable = true;
                return;
            }
            rewinddir(d);  // a duplicate shares the offset of the descriptor
            for (;;) {
                errno = 0;
                const dirent* e = readdir(d);
                if (e == nullptr) {
                    if (errno != 0) {
                        results.fail(shown(dir->old_rel) + "/: folder of OLD not read to its end" + because(errno));
                        results.unreadable = true;
                    }
                    break;
                }
                const std::string_view name = e->d_name;
                if (name == "." || name == "..")
                    continue;
                // A resumed run's own temporary files, left by a run killed
                // outright, are no part of OLD.
                entries.push_back({std::string(name), {}, false});
            }
            closedir(d);
        }
        // Converted names; where two would be one, the one whose name does
        // not change keeps it (else the first in byte order).
        for (entry& e : entries) {
            bool foreign = false;
            e.new_name = names.convert(e.old_name, foreign);
            e.changed = e.new_name != e.old_name;
            if (foreign) {
                std::lock_guard lock(results.m);
                results.kept_names.push_back(shown(join(dir->old_rel, e.old_name)));
            }
        }
        std::sort(entries.begin(), entries.end(), [](const entry& a, const entry& b) {
            return a.new_name != b.new_name ? a.new_name < b.new_name
                : a.changed != b.changed    ? !a.changed
                                            : a.old_name < b.old_name;
        });
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (stopping.load())
                return;
            const entry& e = entries[i];
            if (i > 0 && e.new_name == entries[i - 1].new_name) {
                std::size_t first = i - 1;
                while (first > 0 && entries[first - 1].new_name == e.new_name)
                    --first;
                std::lock_guard lock(results.m);
                results.collisions.push_back(shown(join(dir->old_rel, e.old_name)) + " and " +
                                             shown(join(dir->old_rel, entries[first].old_name)) + " would both be " +
                                             shown(join(dir->new_rel, e.new_name)));
                continue;
            }
            struct stat st;
            if (fstatat(dir->old_fd, e.old_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                results.fail(shown(join(dir->old_rel, e.old_name)) + ": not read" + because(errno));
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                if (auto child = make_folder(dir, e.old_name, e.new_name, st); child && child->old_fd >= 0)
                    walk(child);
            } else if (S_ISLNK(st.st_mode)) {
                link(*dir, e.old_name, e.new_name, st);
            } else if (S_ISREG(st.st_mode)) {
                send(file_job{dir, e.old_name, e.new_name});
            } else {
                results.special(join(dir->old_rel, e.old_name));
            }
        }
    }
};

// Counts the regular files of OLD and their bytes, for the progress line
// and the count of an interrupted run.
void count_tree(int dir_fd, unsigned depth)
{
    const int fd = dup(dir_fd);
    DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (d == nullptr) {
        if (fd >= 0)
            close(fd);
        return;
    }
    rewinddir(d);
    while (const dirent* e = readdir(d)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == ".." || stopping.load(std::memory_order_relaxed))
            continue;
        if (e->d_type == DT_DIR && depth < 4096) {
            fd_owner child(openat(dir_fd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (child.fd >= 0)
                count_tree(child.fd, depth + 1);
        } else if (e->d_type == DT_REG || e->d_type == DT_UNKNOWN) {
            struct stat st;
            if (fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (S_ISREG(st.st_mode)) {
                ++results.files_total;
                results.bytes_total += static_cast<std::uint64_t>(st.st_size);
            } else if (S_ISDIR(st.st_mode) && depth < 4096) {
                fd_owner child(openat(dir_fd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (child.fd >= 0)
                    count_tree(child.fd, depth + 1);
            }
        }
    }
    closedir(d);
}

// ---------------------------------------------------------------------------
// Signals: a thread of their own waits for them, so that no handler runs in
// the middle of a conversion; SIGUSR1 ends it.

sigset_t handled_signals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGUSR1);
    return set;
}

std::atomic<pid_t> parallel_pid{-1};  // stop_marker is set before it
std::string stop_marker;

void signal_thread()
{
    const sigset_t set = handled_signals();
    for (int times = 0;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0 || sig == SIGUSR1)
            return;
        if (stop_signal.load() == 0)
            stop_signal.store(sig == SIGHUP ? SIGTERM : sig);
        stopping.store(true);
        queue.wake();
        if (const pid_t pid = parallel_pid.load(); pid > 0) {
            // The workers stop at their next file when they see the marker,
            // and those GNU parallel starts for the batches left stop at
            // once: parallel ends with them. (On SIGHUP parallel would wait
            // for its input, which it no longer reads.) A second signal has
            // it kill the workers (SIGTERM).
            if (times == 0 && !stop_marker.empty()) {
                const int fd = open(stop_marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
                if (fd >= 0)
                    close(fd);
            } else {
                kill(pid, SIGTERM);
            }
        }
        ++times;
    }
}

// ---------------------------------------------------------------------------
// The progress line, on a terminal only.

std::atomic<bool> progress_done{false};

void progress_thread()
{
    const auto start = std::chrono::steady_clock::now();
    bool shown_once = false;
    while (!progress_done.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        if (progress_done.load())
            break;
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const std::uint64_t files = results.files_done.load(), bytes = results.bytes_done.load();
        const double mib = static_cast<double>(bytes) / (1 << 20);
        const double total_mib = static_cast<double>(results.bytes_total) / (1 << 20);
        const double rate = secs > 0 ? mib / secs : 0;
        char left[32] = "?";
        if (rate > 0 && total_mib >= mib)
            std::snprintf(left, sizeof left, "%.0f s", (total_mib - mib) / rate);
        char line[200];
        const int n =
            std::snprintf(line, sizeof line, "\r\033[K%llu of %llu files, %.1f of %.1f MiB, %.1f MiB/s, %s left",
                          static_cast<unsigned long long>(files), static_cast<unsigned long long>(results.files_total),
                          mib, total_mib, rate, left);
        if (n > 0)
            (void)!write(2, line, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 1));
        shown_once = true;
    }
    if (shown_once)
        (void)!write(2, "\r\033[K", 4);
}

// ---------------------------------------------------------------------------
// Paths: OLD and NEW as the system resolves them, NEW perhaps not there yet.

std::string resolve(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (char* r = realpath(path.c_str(), nullptr)) {
        std::string s(r);
        std::free(r);
        return s;
    }
    if (errno != ENOENT)
        return {};
    const std::size_t slash = path.rfind('/');
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string base = resolve(parent);
    if (base.empty())
        return {};
    if (last == ".")
        return base;
    if (last == "..")
        return base == "/" ? base : base.substr(0, std::max<std::size_t>(base.rfind('/'), 1));
    return base == "/" ? "/" + last : base + "/" + last;
}

bool inside(const std::string& path, const std::string& folder)
{
    return folder == "/" || path == folder ||
        (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/');
}

bool folder_is_empty(const std::string& path)
{
    DIR* d = opendir(path.c_str());
    if (d == nullptr)
        return false;
    bool empty = true;
    while (const dirent* e = readdir(d)) {
        const std::string_view name = e->d_name;
        if (name != "." && name != "..") {
            empty = false;
            break;
        }
    }
    closedir(d);
    return empty;
}

// mkdir -p, without a shell.
int make_folders(const std::string& path)
{
    for (std::size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/')
            continue;
        const std::string prefix = path.substr(0, at);
        if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST)
            return errno;
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

// With --resume: the report's lines of the files that are in NEW stay (and
// are counted); those of a file that was in flight go.
void keep_finished_report_lines(const std::string& report)
{
    FILE* in = std::fopen(report.c_str(), "re");
    if (in == nullptr)
        return;
    const std::string temp = report + ".resumed";
    fd_owner out(open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (out.fd < 0)
        refuse("'" + shown(temp) + "' cannot be written" + because(errno));
    char* line = nullptr;
    std::size_t room = 0;
    std::string last, rel;
    bool keep = false;
    for (ssize_t n; (n = getline(&line, &room, in)) > 0;) {
        const std::string_view l(line, static_cast<std::size_t>(n));
        const std::size_t tab = l.find('\t');
        if (tab == std::string_view::npos || !read_field(l.substr(0, tab), rel))
            continue;
        if (rel != last) {
            struct stat st;
            keep = fstatat(new_root_fd, rel.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
            last = rel;
        }
        if (keep) {
            write_all(out.fd, l.data(), l.size());
            ++results.earlier_lines[rel];
        }
    }
    std::free(line);
    std::fclose(in);
    if (rename(temp.c_str(), report.c_str()) != 0)
        refuse("'" + shown(report) + "' cannot be written" + because(errno));
}

// ---------------------------------------------------------------------------
// Many hosts: GNU parallel sends batches of files, one ssh login each, to
// this program on each host in worker mode; the worker's records come back
// on its standard output.
//
//   worker's input, a line a file:  OLD-PATH <tab> NEW-PATH
//   its output:  V <tab> version <tab> host        first
//                F <tab> c|b|u <tab> lines <tab> bytes <tab> NEW-PATH
//                B <tab> bytes <tab> NEW-PATH      done before (--resume)
//                X <tab> NEW-PATH <tab> why        failed
//                S <tab> OLD-PATH                  not a regular file
//                D <tab> NEW-PATH <tab> line       a diagnostic
// every path a field as append_field writes it.

constexpr std::string_view worker_flag = "--tree-worker";

struct worker_sink final : outcome_sink {
    std::mutex m;
    void put(const std::string& record)
    {
        std::lock_guard lock(m);
        if (!write_all(1, record.data(), record.size()))
            stopping.store(true);  // nobody hears: stop
    }
    static std::string field(std::string_view s)
    {
        std::string f;
        append_field(f, s);
        return f;
    }
    void file_done(done_kind k, const std::string& new_rel, std::uint64_t lines, std::uint64_t bytes) override
    {
        put(std::string("F\t") + static_cast<char>(k) + "\t" + std::to_string(lines) + "\t" + std::to_string(bytes) +
            "\t" + field(new_rel) + "\n");
    }
    void done_before(const std::string& new_rel, std::uint64_t bytes) override
    {
        put("B\t" + std::to_string(bytes) + "\t" + field(new_rel) + "\n");
    }
    void failed(const std::string& new_rel, const std::string& why) override
    {
        put("X\t" + field(new_rel) + "\t" + field(why) + "\n");
    }
    void special(const std::string& old_rel) override { put("S\t" + field(old_rel) + "\n"); }
    void report(const std::string& lines) override
    {
        std::string records;
        std::size_t at = 0;
        while (at < lines.size()) {
            const std::size_t end = lines.find('\n', at);
            records += "D\t";
            records.append(lines, at, end - at + 1);
            at = end + 1;
        }
        put(records);
    }
};

int worker_main(int argc, char** argv)
{
    // --tree-worker VERSION HEX-OLD HEX-NEW HEX-MARKER FLAGS JOBS
    if (argc != 8)
        return 2;
    std::string old_root, new_root, host(256, '\0');
    gethostname(host.data(), host.size());
    host.resize(std::strlen(host.c_str()));
    worker_sink sink;
    sink.put("V\t" + worker_sink::field(version) + "\t" + worker_sink::field(host) + "\n");
    if (argv[2] != version)
        return 3;
    if (!from_hex(argv[3], old_root) || !from_hex(argv[4], new_root) || !from_hex(argv[5], stop_marker))
        return 2;
    const std::string_view flags = argv[6];
    opt.all = flags.find('a') != std::string_view::npos;
    opt.resume = flags.find('r') != std::string_view::npos;
    opt.jobs = static_cast<unsigned>(std::strtoul(argv[7], nullptr, 10));
    old_root_shown = shown(old_root);

    struct stat marker_st;
    if (stat(stop_marker.c_str(), &marker_st) == 0)
        return 0;  // the run was stopped before this batch

    // The batch, whole: it is small.
    std::string input;
    char buf[1 << 16];
    for (ssize_t k; (k = read(0, buf, sizeof buf)) != 0;) {
        if (k < 0 && errno == EINTR)
            continue;
        if (k < 0)
            break;
        input.append(buf, static_cast<std::size_t>(k));
    }

    // The run stops when the coordinator leaves the marker or stops
    // reading; a signal ends the wait of the signal thread.
    std::thread watcher([] {
        while (!stopping.load()) {
            pollfd p{1, 0, 0};
            struct stat st;
            if ((poll(&p, 1, 200) > 0 && (p.revents & (POLLERR | POLLHUP)) != 0) ||
                stat(stop_marker.c_str(), &st) == 0) {
                stopping.store(true);
                queue.wake();
            }
        }
    });

    fd_owner old_fd(open(old_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    fd_owner new_fd(open(new_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::vector<std::thread> threads;
    const unsigned n = opt.jobs != 0 ? opt.jobs : std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i)
        threads.emplace_back([&] { run_worker_thread(sink); });

    std::shared_ptr<folder> dir;
    std::string old_rel, new_rel, old_dir, new_dir;
    for (std::size_t at = 0; at < input.size() && !stopping.load();) {
        std::size_t end = input.find('\n', at);
        if (end == std::string::npos)
            end = input.size();
        const std::string_view line(input.data() + at, end - at);
        at = end + 1;
        const std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos || !read_field(line.substr(0, tab), old_rel) ||
            !read_field(line.substr(tab + 1), new_rel))
            continue;
        const std::size_t os = old_rel.rfind('/'), ns = new_rel.rfind('/');
        const std::string od = os == std::string::npos ? "" : old_rel.substr(0, os);
        const std::string nd = ns == std::string::npos ? "" : new_rel.substr(0, ns);
        if (!dir || od != dir->old_rel || nd != dir->new_rel) {
            dir = std::make_shared<folder>();
            dir->finish = false;
            dir->old_rel = od;
            dir->new_rel = nd;
            dir->old_fd = od.empty() ? dup(old_fd.fd)
                                     : openat(old_fd.fd, od.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            dir->new_fd = nd.empty() ? dup(new_fd.fd)
                                     : openat(new_fd.fd, nd.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        const std::string new_name = ns == std::string::npos ? new_rel : new_rel.substr(ns + 1);
        if (dir->old_fd < 0 || dir->new_fd < 0) {
            sink.failed(new_rel, "its folder not opened on " + host + because(errno));
            continue;
        }
        queue.push(file_job{dir, os == std::string::npos ? old_rel : old_rel.substr(os + 1), new_name});
    }
    dir.reset();
    queue.close();
    for (std::thread& t : threads)
        t.join();
    queue.drop();
    stopping.store(true);
    watcher.join();
    return 0;
}

// The coordinator's side: reads the workers' records through GNU parallel.
struct record_reader {
    std::uint64_t handled = 0;
    std::vector<std::string> wrong_hosts;

    void line(std::string_view l)
    {
        std::vector<std::string> f;
        std::string field;
        for (std::size_t at = 0; at <= l.size();) {
            std::size_t tab = l.find('\t', at);
            if (tab == std::string_view::npos)
                tab = l.size();
            // A diagnostic's line is the last field, as it came.
            if (f.size() == 2 && !f.empty() && f[0] == "D") {
                f.emplace_back(l.substr(at));
                break;
            }
            if (!read_field(l.substr(at, tab - at), field))
                field.assign(l.substr(at, tab - at));
            f.push_back(field);
            at = tab + 1;
        }
        if (f.empty())
            return;
        if (f[0] == "V" && f.size() == 3) {
            if (f[1] != version)
                wrong_hosts.push_back(shown(f[2]) + " runs version " + shown(f[1]) + ", not " + std::string(version));
        } else if (f[0] == "F" && f.size() == 5) {
            ++handled;
            const done_kind k = f[1] == "b" ? done_kind::binary : f[1] == "u" ? done_kind::utf8 : done_kind::converted;
            results.file_done(k, f[4], std::stoull(f[2]), std::stoull(f[3]));
        } else if (f[0] == "B" && f.size() == 3) {
            ++handled;
            results.done_before(f[2], std::stoull(f[1]));
        } else if (f[0] == "X" && f.size() == 3) {
            ++handled;
            results.fail(shown(f[1]) + ": " + f[2]);
        } else if (f[0] == "S" && f.size() == 2) {
            ++handled;
            results.special(f[1]);
        } else if (f[0] == "D" && f.size() == 3) {
            std::string lines;
            append_field(lines, f[1]);
            lines += "\t" + f[2] + "\n";
            results.report(lines);
        }
    }

    void read_all(int fd)
    {
        std::string pending;
        char buf[1 << 16];
        for (ssize_t k; (k = read(fd, buf, sizeof buf)) != 0;) {
            if (k < 0 && errno == EINTR)
                continue;
            if (k < 0)
                break;
            pending.append(buf, static_cast<std::size_t>(k));
            std::size_t at = 0;
            for (std::size_t end; (end = pending.find('\n', at)) != std::string::npos; at = end + 1)
                line(std::string_view(pending).substr(at, end - at));
            pending.erase(0, at);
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

}  // namespace

int main(int argc, char** argv)
{
    signal(SIGPIPE, SIG_IGN);
    sigset_t set = handled_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread signals(signal_thread);
    auto end_signals = [&] {
        pthread_kill(signals.native_handle(), SIGUSR1);
        signals.join();
    };
    // Deep trees keep a folder open a level.
    if (struct rlimit rl; getrlimit(RLIMIT_NOFILE, &rl) == 0) {
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
    }
    as_root = geteuid() == 0;

    if (argc > 1 && argv[1] == worker_flag) {
        const int status = worker_main(argc, argv);
        end_signals();
        return status;
    }

    if (const char* problem = decode_path_problem())
        refuse(std::string("CP949_PATH: ") + problem);
    std::vector<std::string> names;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (a == "--all")
            opt.all = true;
        else if (a == "--keep-names")
            opt.keep_names = true;
        else if (a == "--resume")
            opt.resume = true;
        else if (a == "--hosts" || a == "--jobs" || a.starts_with("--hosts=") || a.starts_with("--jobs=")) {
            const bool joined = a.find('=') != std::string_view::npos;
            if (!joined && i + 1 == argc)
                wrong_usage(std::string(a) + (a == "--hosts" ? " needs a file" : " needs a number"));
            const std::string value = joined ? std::string(a.substr(a.find('=') + 1)) : std::string(argv[++i]);
            if (a.starts_with("--hosts"))
                opt.hosts = value;
            else {
                char* end = nullptr;
                const unsigned long n = std::strtoul(value.c_str(), &end, 10);
                if (value.empty() || *end != '\0' || value[0] < '1' || value[0] > '9' || n > 4096)
                    wrong_usage("--jobs takes a number from 1 to 4096: '" + shown(value) + "'");
                opt.jobs = static_cast<unsigned>(n);
            }
        } else if (a == "-h" || a == "--help") {
            end_signals();
            return write_all(1, help_text.data(), help_text.size()) ? 0 : 1;
        } else if (a == "--version") {
            const std::string line = std::string(me) + " " + std::string(version) + "\n";
            end_signals();
            return write_all(1, line.data(), line.size()) ? 0 : 1;
        } else if (a.size() > 1 && a[0] == '-')
            wrong_usage("unknown option '" + shown(a) + "'");
        else
            break;
    }
    if (argc - i != 2)
        wrong_usage("two folders are needed, OLD and NEW");
    const std::string old_arg = argv[i], new_arg = argv[i + 1];

    // Every refusal before anything is made.
    struct stat st;
    if (stat(old_arg.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        refuse("'" + shown(old_arg) + "' is not a folder");
    const std::string old_root = resolve(old_arg);
    const std::string new_root = resolve(new_arg);
    if (old_root.empty() || new_root.empty())
        refuse("'" + shown(old_root.empty() ? old_arg : new_arg) + "' cannot be resolved" + because(errno));
    if (inside(new_root, old_root))
        refuse("'" + shown(new_arg) + "' is inside '" + shown(old_arg) + "'");
    const std::string report = new_root + ".report";
    if (inside(report, old_root))
        refuse("'" + shown(report) + "' is inside '" + shown(old_arg) + "'");
    struct stat ns;
    const bool new_exists = stat(new_root.c_str(), &ns) == 0;
    if (new_exists && !S_ISDIR(ns.st_mode))
        refuse("'" + shown(new_arg) + "' is not a folder");
    if (new_exists && !opt.resume && !folder_is_empty(new_root))
        refuse("'" + shown(new_arg) + "' is not empty: nothing was written (--resume finishes an interrupted run)");
    struct stat rs;
    if (lstat(report.c_str(), &rs) == 0 && (!S_ISREG(rs.st_mode) || (rs.st_size != 0 && !opt.resume)))
        refuse("'" + shown(report) + "' is in the way: nothing was written");
    if (!opt.hosts.empty() && access(opt.hosts.c_str(), R_OK) != 0)
        refuse("the hosts file '" + shown(opt.hosts) + "' cannot be read" + because(errno));

    if (const int error = make_folders(new_root); error != 0)
        refuse("'" + shown(new_arg) + "' cannot be made" + because(error));
    fd_owner old_fd(open(old_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    new_root_fd = open(new_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (old_fd.fd < 0 || new_root_fd < 0)
        refuse("'" + shown(old_fd.fd < 0 ? old_arg : new_arg) + "' cannot be opened" + because(errno));
    if (opt.resume)
        keep_finished_report_lines(report);
    results.report_fd = open(report.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (results.report_fd < 0)
        refuse("'" + shown(report) + "' cannot be written" + because(errno));
    results.report_shown = shown(report);
    old_root_shown = shown(old_root);

    count_tree(old_fd.fd, 0);
    std::thread progress;
    if (isatty(2))
        progress = std::thread(progress_thread);

    auto root = std::make_shared<folder>();
    root->old_fd = dup(old_fd.fd);
    root->new_fd = dup(new_root_fd);
    fstat(old_fd.fd, &root->st);
    if (opt.resume)
        fchmod(root->new_fd, 0700);

    walker walk;
    std::vector<std::thread> threads;
    record_reader records;
    std::thread reader;
    std::string parallel_home;
    int parallel_status = 0;
    if (opt.hosts.empty()) {
        const unsigned n = opt.jobs != 0 ? opt.jobs : std::max(1u, std::thread::hardware_concurrency());
        static local_sink sink;
        for (unsigned k = 0; k < n; ++k)
            threads.emplace_back([] { run_worker_thread(sink); });
        walk.walk(root);
        root.reset();
        queue.close();
        for (std::thread& t : threads)
            t.join();
        queue.drop();
    } else {
        // Batches of at least 100 files, about 16 of them for the tree.
        const std::uint64_t batch = std::max<std::uint64_t>(100, (results.files_total + 15) / 16);
        char home_template[] = "/tmp/cp949-to-utf8-tree.XXXXXX";
        if (mkdtemp(home_template) == nullptr)
            refuse(std::string("no temporary folder") + because(errno));
        parallel_home = home_template;
        stop_marker = report + ".stop";
        unlink(stop_marker.c_str());
        const std::string exe = self_path();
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
                                         exe,
                                         std::string(worker_flag),
                                         std::string(version),
                                         to_hex(old_root),
                                         to_hex(new_root),
                                         to_hex(stop_marker),
                                         flags,
                                         std::to_string(opt.jobs)};
        std::vector<std::string> env = parallel_environment(parallel_home);
        std::vector<char*> argp, envp;
        for (std::string& a : args)
            argp.push_back(a.data());
        argp.push_back(nullptr);
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        int to_parallel[2], from_parallel[2];
        if (pipe2(to_parallel, O_CLOEXEC) != 0 || pipe2(from_parallel, O_CLOEXEC) != 0)
            refuse(std::string("no pipe") + because(errno));
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_parallel[0], 0);
        posix_spawn_file_actions_adddup2(&actions, from_parallel[1], 1);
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
        close(to_parallel[0]);
        close(from_parallel[1]);
        if (spawned != 0)
            refuse("GNU parallel cannot be started (Debian's parallel)" + because(spawned));
        parallel_pid = pid;
        reader = std::thread([&] { records.read_all(from_parallel[0]); });
        defer_folders = true;
        fcntl(to_parallel[1], F_SETFL, fcntl(to_parallel[1], F_GETFL) | O_NONBLOCK);
        walk.parallel_in = to_parallel[1];
        walk.walk(root);
        root.reset();
        close(to_parallel[1]);
        reader.join();
        close(from_parallel[0]);
        int wstatus = 0;
        while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {}
        parallel_status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
        unlink(stop_marker.c_str());
        // The folders' attributes, deepest first, now that nothing writes into them.
        for (const auto& [rel, fst] : deferred_folders) {
            fd_owner fd(rel.empty()
                            ? dup(new_root_fd)
                            : openat(new_root_fd, rel.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (fd.fd < 0)
                results.fail(shown(rel) + "/: attributes not set" + because(errno));
            else
                set_attributes(fd.fd, fst, rel.empty() ? "." : rel);
        }
        for (const std::string& w : records.wrong_hosts)
            results.fail("host " + w + ": its files were not done");
        if (!stopping.load() && records.handled < walk.files_sent)
            results.fail(std::to_string(walk.files_sent - records.handled) +
                         " files were not handled by the hosts (GNU parallel's status " +
                         std::to_string(parallel_status) + ")");
        // PARALLEL_HOME holds parallel's own few files.
        if (DIR* d = opendir(parallel_home.c_str())) {
            while (const dirent* e = readdir(d))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                    unlinkat(dirfd(d), e->d_name, 0);
            closedir(d);
        }
        rmdir(parallel_home.c_str());
    }
    if (progress.joinable()) {
        progress_done.store(true);
        progress.join();
    }

    // The summary.
    std::lock_guard lock(results.m);
    std::string s = std::string(me) + ": ";
    char head[400];
    std::snprintf(head, sizeof head,
                  "%llu files: %llu converted, %llu copied unchanged (%llu binary, %llu already UTF-8), ",
                  static_cast<unsigned long long>(results.converted + results.binary + results.utf8 + results.before),
                  static_cast<unsigned long long>(results.converted),
                  static_cast<unsigned long long>(results.binary + results.utf8),
                  static_cast<unsigned long long>(results.binary), static_cast<unsigned long long>(results.utf8));
    s += head;
    if (opt.resume)
        s += std::to_string(results.before) + " done before, ";
    s += std::to_string(results.bad.size()) + " with bad bytes, " + std::to_string(results.failed.size()) +
        " failed; " + std::to_string(results.folders) + " folders, " + std::to_string(results.links) +
        " symbolic links\n";
    auto list = [&](const std::string& title, std::vector<std::string>& items) {
        if (items.empty())
            return;
        std::sort(items.begin(), items.end());
        s += title + "\n";
        for (const std::string& item : items)
            s += "  " + item + "\n";
    };
    list("with bad bytes (their lines are in " + results.report_shown + "):", results.bad);
    list("failed:", results.failed);
    list("names that would collide, left out:", results.collisions);
    list("left out, not a file, folder or symbolic link:", results.specials);
    list("names kept as they are, neither UTF-8 nor CP949:", results.kept_names);
    const int sig = stop_signal.load();
    if (sig != 0)
        s += "interrupted: " + std::to_string(results.files_done.load()) + " of " +
            std::to_string(results.files_total) + " files done; run again with --resume to finish\n";
    write_all(2, s.data(), s.size());

    struct stat report_st;
    if (fstat(results.report_fd, &report_st) == 0 && report_st.st_size == 0)
        unlink(report.c_str());
    close(results.report_fd);
    close(new_root_fd);
    end_signals();
    if (sig != 0)
        return 128 + sig;
    return results.failed.empty() && results.collisions.empty() && !results.unreadable ? 0 : 1;
}
