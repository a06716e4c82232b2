// SPDX-License-Identifier: MIT
#include "tree/copy_file.h"

#include "driver/file_kind.h"
#include "driver/names.h"
#include "driver/text_kind.h"
#include "tree/dry_run.h"
#include "tree/escape.h"
#include "tree/file_input.h"
#include "tree/hard_links.h"
#include "tree/job_queue.h"
#include "tree/prune.h"
#include "tree/stop.h"
#include "tree/tally.h"
#include "tree/temp_files.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

namespace cp949::tree {

namespace fs = platform::fs;

bool writer_thread::start(void* self, void (*work)(void*), void* arg) noexcept
{
    try {
        static_cast<writer_thread*>(self)->thread = std::thread(work, arg);
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void writer_thread::join(void* self) noexcept
{
    static_cast<writer_thread*>(self)->thread.join();
}

namespace {

bool write_output(void* self, const unsigned char* buf, std::size_t n) noexcept
{
    return fs::write_whole(*static_cast<fs::handle*>(self), buf, n);
}

// A dry run's output: the bytes go nowhere.
bool write_nothing(void*, const unsigned char*, std::size_t) noexcept
{
    return true;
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
    void forget()
    {
        pending.clear();
        lines.clear();
        count = 0;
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

bool same_time(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether `new_name` in NEW is the finished copy of a file of OLD whose
// status is `st`, copied on its own: only a finished copy bears the name,
// with the permissions and modification time of the original set before it
// was renamed. A copy with other names, or that had them (`unlinked`), was
// a link to a first name's copy, whose report lines are that name's: made
// again, so that this name has its own.
bool finished_copy(fs::handle new_dir, const std::string& new_name, const fs::entry_status& st, bool as_root,
                   const unlinked_copies* unlinked)
{
    fs::entry_status ns;
    return fs::status_at(new_dir, new_name, ns) == 0 && ns.kind == fs::entry_kind::file &&
        same_time(ns.mtime, st.mtime) && ns.mode == st.mode && (!as_root || (ns.uid == st.uid && ns.gid == st.gid)) &&
        ns.links == 1 && (unlinked == nullptr || !unlinked->has(ns.id.dev, ns.id.ino));
}

// One file on its way, step by step; each step returns false when the file
// is finished with (its outcome told, or dropped as the run stops).
class file_copy {
public:
    file_copy(worker_state& w, const file_job& job, outcome_sink& sink, copy_settings& s)
        : w_(w), job_(job), dir_(*job.dir), fds_(*job.fds), sink_(sink), s_(s),
          new_rel_(join(dir_.new_rel, job.new_name)),
          old_rel_(join(dir_.old_rel, job.old_name)), diag_{&sink, {}, {}, {}, 0, nullptr}
    {
    }

    void run()
    {
        if (s_.dry) {
            if (open_source() && read_first_block() && classify() && write_content())
                tell_done();
            return;
        }
        if (open_source() && open_temp() && read_first_block() && classify() && write_content())
            finish();
    }

    // Whether the copy is whole under its name (made now, or before).
    bool named() const { return named_; }

private:
    bool open_source();
    bool open_temp();
    bool read_first_block();
    bool classify();
    bool write_content();
    void finish();
    void tell_done();
    // Empties the copy to write it again; false (errno set) where it cannot.
    bool start_over()
    {
        if (s_.dry)
            return true;
        const int error = fs::empty_file(out_.h);
        errno = error;
        return error == 0;
    }
    convert_outcome convert(watch_state* watch, const error_policy& policy);
    // The policy of a conversion that classifies the file too: its lines
    // count the units that are not CP949, so it stops at none.
    error_policy classifying() const
    {
        error_policy p = s_.policy;
        if (p.mode == on_error::stop)
            p.mode = on_error::skip;
        return p;
    }
    bool scan_rest(text_scan& scan);
    cp949_reading read_cp949();
    bool too_many_units(std::uint64_t high, int& unread);
    bool count_strays();
    bool convert_judged();

    // Closes the copy: false (told, the temporary file gone) on a failure.
    bool close_output()
    {
        const int error = fs::close_handle(out_.h);
        out_.h = fs::no_handle;
        if (error == 0)
            return true;
        if (s_.temps != nullptr)
            s_.temps->discard(temp_);
        sink_.failed(new_rel_, "not written" + because(error));
        return false;
    }

    // The temporary file goes; `why`, unless empty, is the file's failure.
    // Resumed: the regular file an earlier run left under the name.
    void remove_earlier_copy()
    {
        fs::entry_status ns;
        if (fs::status_at(fds_.new_fd, job_.new_name, ns) == 0 && ns.kind == fs::entry_kind::file &&
            unlink_noting(fds_.new_fd, job_.new_name, s_.unlinked) != 0)
            sink_.failed(new_rel_, "an earlier copy not removed" + because(errno));
    }

    bool give_up(const std::string& why)
    {
        if (out_.h != fs::no_handle)
            fs::close_handle(out_.h);
        out_.h = fs::no_handle;
        if (s_.temps != nullptr)
            s_.temps->discard(temp_);
        if (!why.empty())
            sink_.failed(new_rel_, why);
        return false;
    }

    worker_state& w_;
    const file_job& job_;
    const folder& dir_;
    const folder_fds& fds_;
    outcome_sink& sink_;
    copy_settings& s_;
    const std::string new_rel_, old_rel_;
    fs::handle_owner in_, out_;
    fs::entry_status st_;
    std::uint64_t size_ = 0;
    std::string temp_;
    std::size_t first_ = 0;  // bytes of the first block
    bool whole_ = false;     // the first block is the whole file
    diagnostics diag_;
    std::string name_;  // the file as its diagnostics name it
    text_kind kind_ = text_kind::cp949;
    convert_outcome converted_{};
    bool done_ = false;            // converted while classified
    bool judged_ = false;          // to be judged by its conversion
    std::uint64_t bad_units_ = 0;  // of the CP949 reading
    std::uint64_t strays_ = 0;     // UTF-8 but for these bytes
    std::uint64_t first_stray_ = 0;
    bool named_ = false;
};

bool file_copy::open_source()
{
    if (const int error = fs::open_file_at(fds_.old_fd, job_.old_name, in_.h); error != 0) {
        if (error == ELOOP || error == ENXIO)  // it became a link or a socket
            sink_.special(new_rel_, old_rel_);
        else
            sink_.failed(new_rel_, "not opened" + because(error));
        return false;
    }
    if (const int error = fs::status_of(in_.h, st_); error != 0) {
        sink_.failed(new_rel_, "not read" + because(error));
        return false;
    }
    if (st_.kind != fs::entry_kind::file) {
        sink_.special(new_rel_, old_rel_);
        return false;
    }
    fs::read_blocking(in_.h);
    size_ = st_.size;
    // The first name of a file with several is made again: its report
    // lines belong to it alone, and it may not have been the first before.
    if (s_.resume && !job_.first_of_links && finished_copy(fds_.new_fd, job_.new_name, st_, s_.as_root, s_.unlinked)) {
        named_ = true;
        sink_.done_before(new_rel_, size_);
        return false;
    }
    return true;
}

bool file_copy::open_temp()
{
    out_.h = s_.temps->open(fds_.new_fd, temp_);
    if (out_.h == fs::no_handle) {
        sink_.failed(new_rel_, "not written" + because(errno));
        return false;
    }
    return true;
}

// The first block; the whole file if it is small.
bool file_copy::read_first_block()
{
    while (first_ < worker_state::block) {
        const std::ptrdiff_t k = fs::read_some(in_.h, w_.buf + first_, worker_state::block - first_);
        if (k < 0)
            return give_up("not read" + because(errno));
        if (k == 0) {
            whole_ = true;
            break;
        }
        first_ += static_cast<std::size_t>(k);
    }
    append_field(diag_.prefix, new_rel_);
    diag_.prefix.push_back('\t');
    // Named in OLD as the summary names files (bytes that are not UTF-8 as
    // \xHH), so that the report is UTF-8; at most longest_name bytes of it,
    // as the converter shows names.
    const std::string full = s_.old_root + "/" + old_rel_;
    name_ = shown(std::string_view(full).substr(0, longest_name));
    return true;
}

// Converts from the start of the input to the temporary file (empty, or
// emptied by start_over), after the UTF-8 signature where it is asked for.
convert_outcome file_copy::convert(watch_state* watch, const error_policy& policy)
{
    static constexpr unsigned char bom[] = {0xEF, 0xBB, 0xBF};
    if (s_.bom && !s_.dry && size_ != 0 && !fs::write_whole(out_.h, bom, sizeof bom)) {
        convert_outcome failed;
        failed.write_error = errno;
        return failed;
    }
    if (!whole_)
        fs::seek_to(in_.h, first_);
    fd_input src{whole_ ? fs::no_handle : in_.h, w_.buf, first_, 0, watch};
    const thread_maker behind = w_.writer.maker();
    const output_stream out = s_.dry ? output_stream{write_nothing, nullptr} : output_stream{write_output, &out_.h};
    return w_.conv.run(input_stream{read_input, &src}, out, output_stream{write_diagnostics, &diag_}, name_, false,
                       size_ >= converter::overlap_from ? &behind : nullptr, policy);
}

// The rest of a large file, for a NUL byte and UTF-8.
bool file_copy::scan_rest(text_scan& scan)
{
    for (std::uint64_t at = first_;;) {
        const std::ptrdiff_t k = fs::read_at(in_.h, w_.rest, sizeof w_.rest, at);
        if (k < 0)
            return give_up("not read" + because(errno));
        if (k == 0 || stop.requested())
            return true;
        scan.feed(w_.rest, static_cast<std::size_t>(k));
        at += static_cast<std::uint64_t>(k);
    }
}

bool file_copy::classify()
{
    if (!s_.all) {
        text_scan scan;
        scan.expect(size_);
        scan.feed(w_.buf, first_);
        bool decided = false;
        if (!whole_ && !scan.utf8_valid() && !scan.has_nul() && !utf8_with_strays(scan)) {
            // A large file whose first block is no UTF-8 is CP949 unless a
            // NUL byte comes later: converted at once, watched for one, its
            // diagnostics held until its end; a NUL byte (or lines past the
            // bound) undoes it, and the file is scanned whole first; too
            // many units that are not CP949 undo it too, and it is copied.
            watch_state watch;
            diag_.hold = &watch;
            converted_ = convert(&watch, classifying());
            diag_.hold = nullptr;
            int unread = 0;
            decided = !watch.ended && too_many_units(watch.high, unread);
            if (unread != 0)
                return give_up("not read" + because(unread));
            if (decided) {
                kind_ = text_kind::neither;
                bad_units_ = diag_.count;
            }
            done_ = !watch.ended && !decided;
            if (!done_) {
                diag_.forget();
                converted_ = {};
                if (!start_over())
                    return give_up("not written" + because(errno));
            }
        }
        if (!done_ && !decided) {
            if (!whole_ && !scan_rest(scan))
                return false;
            scan.finish();
            // Bytes that are no UTF-8 are judged by their conversion itself
            // (write_content), not by a reading of their own first.
            judged_ = !scan.has_nul() && !scan.utf8_valid() && !utf8_with_strays(scan);
            int unread = 0;  // a read of the CP949 reading that failed
            kind_ = judged_ ? text_kind::cp949 : decide(scan, [&] {
                const cp949_reading r = read_cp949();
                bad_units_ = r.bad_units;
                unread = r.read_error;
                return r;
            });
            if (unread != 0)
                return give_up("not read" + because(unread));
            // Kept as UTF-8 with bytes that are not: told, since NEW will
            // hold them unchanged.
            if (kind_ == text_kind::utf8 && !scan.utf8_valid() && !count_strays())
                return false;
        }
    }
    if (stop.requested())
        return give_up("");
    return true;
}

// The bytes of a file kept as UTF-8 that are no part of a character, and
// the first, read again (only such files pay for it).
bool file_copy::count_strays()
{
    utf8_errors errors;
    errors.feed(w_.buf, first_);
    for (std::uint64_t at = first_; !whole_;) {
        const std::ptrdiff_t k = fs::read_at(in_.h, w_.rest, sizeof w_.rest, at);
        if (k < 0)
            return give_up("not read" + because(errno));
        if (k == 0)
            break;
        errors.feed(w_.rest, static_cast<std::size_t>(k));
        at += static_cast<std::uint64_t>(k);
    }
    errors.finish();
    strays_ = errors.count();
    first_stray_ = errors.first();
    return true;
}

// The CP949 reading of the whole file.
cp949_reading file_copy::read_cp949()
{
    fd_input src{whole_ ? fs::no_handle : in_.h, w_.buf, first_};
    if (!whole_)
        fs::seek_to(in_.h, first_);
    return read_as_cp949(w_.conv, input_stream{read_input, &src});
}

// Whether the units of the conversion just made, not CP949, are too many for
// CP949 text (`high` its bytes above ASCII); the units above ASCII are
// counted, by a conversion of the whole file, only where `high` cannot tell.
bool file_copy::too_many_units(std::uint64_t high, int& unread)
{
    return reads_as_neither(diag_.count, high, [&] {
        fd_input src{whole_ ? fs::no_handle : in_.h, w_.buf, first_};
        if (!whole_)
            fs::seek_to(in_.h, first_);
        std::uint64_t units = 0;
        count_units_above_ascii(w_.conv, input_stream{read_input, &src}, units, unread);
        return units;
    });
}

// Converts bytes that are no UTF-8, their diagnostics held: with too many
// units that are not CP949 they read as neither, and the conversion is
// undone. False where the file is given up.
bool file_copy::convert_judged()
{
    watch_state watch;
    diag_.hold = &watch;
    converted_ = convert(&watch, classifying());
    diag_.hold = nullptr;
    int unread = 0;
    if (!watch.ended && !too_many_units(watch.high, unread)) {
        done_ = true;
        return true;
    }
    if (unread != 0)
        return give_up("not read" + because(unread));
    kind_ = text_kind::neither;
    bad_units_ = diag_.count;
    diag_.forget();
    converted_ = {};
    if (watch.ended) {  // cut short: counted whole
        const cp949_reading r = read_cp949();
        if (r.read_error != 0)
            return give_up("not read" + because(r.read_error));
        bad_units_ = r.bad_units;
    }
    if (!start_over())
        return give_up("not written" + because(errno));
    return true;
}

bool file_copy::write_content()
{
    if (kind_ == text_kind::cp949 && judged_ && !done_ && !convert_judged())
        return false;
    if (kind_ == text_kind::cp949) {
        if (done_ && s_.policy.mode == on_error::stop && diag_.count != 0) {
            // Classified by a conversion that went past its bad units (their
            // lines held): converted again, to stop at the first.
            diag_.forget();
            converted_ = {};
            done_ = false;
            if (!start_over())
                return give_up("not written" + because(errno));
        }
        if (!done_)
            converted_ = convert(nullptr, s_.policy);
        // With stop, the line of the first bad unit, for the summary.
        std::string first;
        if (converted_.stopped && diag_.lines.size() > diag_.prefix.size())
            first = diag_.lines.substr(diag_.prefix.size(), diag_.lines.find('\n') - diag_.prefix.size());
        diag_.flush();
        if (stop.requested())
            return give_up("");
        if (converted_.write_error != 0)
            return give_up("not written" + because(converted_.write_error));
        if (converted_.read_error != 0)
            return give_up("not read" + because(converted_.read_error));
        // Never under its name: only the bytes before the unit were written.
        // Resumed, the copy of an earlier state of the file goes too.
        if (converted_.stopped) {
            if (s_.resume)
                remove_earlier_copy();
            return give_up(std::string(stopped_why) + shown(first));
        }
    } else if (s_.dry) {
        return true;  // copied unchanged: nothing to read for it
    } else if (const int error = fs::copy_contents(in_.h, out_.h, st_, w_.buf, worker_state::block, stop.stopping);
               error != 0) {
        if (error == EINTR && stop.requested())
            return give_up("");
        return give_up("not copied" + because(error));
    }
    // Written to or cut while it was read, the file would be named with
    // parts of two states of it: it fails, and keeps no copy. One converted
    // from its first block, which held it whole at its size when opened, was
    // read at once.
    const bool read_at_once = kind_ == text_kind::cp949 && whole_ && first_ == st_.size;
    fs::entry_status now;
    if (!read_at_once && (fs::status_of(in_.h, now) != 0 || now.size != st_.size || !same_time(now.mtime, st_.mtime)))
        return give_up("changed while it was read: not written");
    return true;
}

// The copy's attributes, then its name.
void file_copy::finish()
{
    if (s_.as_root)
        if (const int error = fs::set_owner(out_.h, st_); error != 0)
            return (void)give_up("owner not set" + because(error));
    if (const int error = fs::set_mode(out_.h, st_.mode); error != 0)
        return (void)give_up("permissions not set" + because(error));
    fs::copy_extended_attributes(in_.h, out_.h, [&](const std::string& name, int error) {
        sink_.failed(new_rel_,
                     name.empty() ? "extended attributes not read" + because(error)
                                  : "extended attribute " + shown(name) + " not copied" + because(error));
    });
    // Told to the coordinator, the copy is named with a modification time
    // that is not OLD's, so that --resume redoes it until the coordinator
    // has its report lines and sets its times.
    const int timed = s_.times_by_coordinator ? fs::set_times(out_.h, nullptr, unfinished_mark(st_.mtime))
                                              : fs::set_times(out_.h, &st_.atime, st_.mtime);
    if (timed != 0)
        return (void)give_up("times not set" + because(timed));
    // A file in the private folder is closed (a failure to write may show
    // only then) before it has its name; an unnamed one needs its
    // descriptor to get one, and loses it again if closing fails.
    const bool unnamed = temp_.empty();
    if (!unnamed && !close_output())
        return;
    if (stop.requested())
        return (void)give_up("");
    // A fresh run never writes over a name; a resumed one replaces what an
    // earlier run left unfinished or what changed since.
    if (const int error = s_.temps->name(out_.h, temp_, fds_.new_fd, job_.new_name, s_.resume); error != 0)
        return (void)give_up("not written" + because(error));
    if (unnamed && !close_output()) {
        fs::remove_file_at(fds_.new_fd, job_.new_name);
        return;
    }
    named_ = true;
    if (s_.times_by_coordinator)
        sink_.times_left(new_rel_, st_.atime, st_.mtime);
    tell_done();
}

// What became of the file, to the sink.
void file_copy::tell_done()
{
    if (s_.dry && !job_.dry_link_to.empty())
        return sink_.dry_linked(new_rel_, job_.dry_link_to, size_);
    if (kind_ == text_kind::neither)
        return sink_.file_done(done_kind::neither, new_rel_, bad_units_, size_, 0);
    if (strays_ != 0)
        return sink_.file_done(done_kind::utf8_strays, new_rel_, strays_, size_, first_stray_);
    sink_.file_done(kind_ == text_kind::cp949        ? done_kind::converted
                        : kind_ == text_kind::binary ? done_kind::binary
                                                     : done_kind::utf8,
                    new_rel_, diag_.count, size_, 0);
}

}  // namespace

struct timespec unfinished_mark(const struct timespec& mtime)
{
    // The start of 1970, or two weeks later for a file of its first week.
    constexpr time_t week = 7 * 86400;
    const bool early = mtime.tv_sec > -week && mtime.tv_sec < week;
    return {early ? 2 * week : 0, 0};
}

void copy_file(worker_state& w, const file_job& job, outcome_sink& sink, copy_settings& settings)
{
    file_copy copy(w, job, sink, settings);
    copy.run();
    if (!job.first_of_links || settings.links == nullptr)
        return;
    // The other names of the file, met while it was written: linked to its
    // copy, or each copied on its own where it failed.
    std::string to;
    for (link_groups::held_name& h : settings.links->first_done(job, copy.named(), to)) {
        if (stop.requested())
            break;
        if (!copy.named() || !settings.links->link(h.job, to, h.bytes))
            copy_file(w, h.job, sink, settings);
    }
}

void copy_files(job_queue& queue, outcome_sink& sink, copy_settings& settings)
{
    // Its buffers are left as they are: filling 1.3 MiB with zeros took
    // more time than a small file's whole copy, for each thread of a run.
    auto w = std::make_unique_for_overwrite<worker_state>();
    file_job job;
    while (queue.pop(job)) {
        copy_file(*w, job, sink, settings);
        job = file_job{};
    }
}

}  // namespace cp949::tree
