// SPDX-License-Identifier: MIT
// cp949-to-utf8-tree [options] OLD NEW: copies the tree OLD to NEW, its CP949
// text files and names converted to UTF-8 by the converter's core, the files
// spread over threads, or over hosts by GNU parallel. It walks the trees
// through open folders (src/platform/tree_platform.h), so that no path
// length or odd name matters and no shell sees a name.
//
// This file is the order of a run; each step lives in a room of its own.
#include "driver/convert.h"
#include "platform/platform.h"
#include "platform/tree_platform.h"
#include "tree/copy_file.h"
#include "tree/dry_run.h"
#include "tree/escape.h"
#include "tree/folder.h"
#include "tree/hard_links.h"
#include "tree/job_queue.h"
#include "tree/options.h"
#include "tree/progress.h"
#include "tree/prune.h"
#include "tree/report.h"
#include "tree/roots.h"
#include "tree/run_record.h"
#include "tree/stop.h"
#include "tree/tally.h"
#include "tree/temp_files.h"
#include "tree/walk.h"
#ifndef _WIN32
// --hosts: GNU parallel over ssh, on POSIX systems alone.
#include "platform/posix_process.h"
#include "tree/hosts.h"
#include "tree/hosts_protocol.h"
#include "tree/worker.h"
#endif

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

using namespace cp949::tree;
namespace fs = cp949::platform::fs;

namespace {

// This host's threads copy the files the walk finds.
void run_here(const options& opt, std::shared_ptr<folder> root, const walk_settings& ws, folder_finisher& finisher,
              tally& results, job_queue& queue, copy_settings& copying, outcome_sink& sink)
{
    std::vector<std::thread> threads;
    for (unsigned k = 0, n = thread_count(opt.jobs); k < n; ++k)
        threads.emplace_back([&] { copy_files(queue, sink, copying); });
    queue_sink files(queue);
    walker(ws, results, finisher, files).walk(root);
    root.reset();
    queue.close();
    for (std::thread& t : threads)
        t.join();
    queue.drop();
    if (copying.links != nullptr)
        copying.links->drop();
}

// --dry-run: the walk and the threads read OLD alone and say, a line each
// on standard output, what a run would do; the summary as a run would end.
int run_dry(const command_line& c, const roots& r, tally& results, job_queue& queue, bool as_root)
{
    const options& opt = c.opt;
    const fs::handle_owner old_fd(fs::open_folder(r.old_root));
    if (old_fd.h == fs::no_handle)
        refuse("'" + shown(c.old_arg) + "' cannot be opened" + because(errno));
    progress_line progress(results);
    folder_finisher finisher{results, as_root, false, {}};
    dry_lines lines;
    // Hard links as a run here keeps them; with --hosts each name is copied.
    const bool keep_names = opt.keep_names || fs::names_are_unicode();
    const walk_settings ws{keep_names, false, as_root, &lines, nullptr, opt.hosts.empty()};
    copy_settings copying;
    copying.all = opt.all;
    copying.bom = opt.bom;
    copying.as_root = as_root;
    copying.policy = opt.policy;
    copying.old_root = r.old_root;
    copying.dry = true;
    dry_sink sink(results, lines);
    run_here(opt, root_folder(old_fd.h, fs::no_handle, &finisher), ws, finisher, results, queue, copying, sink);
    progress.end();
    const std::string text = lines.sorted();
    const bool written = fs::write_whole(fs::standard_output(), text.data(), text.size());
    const int error = errno;
    const int sig = stop.signal.load();
    results.report_shown = shown(r.report);
    std::string s = summary(results, program_name, false, sig);
    // The report is not written either.
    if (const std::size_t at = s.find("(their lines are in "); at != std::string::npos)
        s.replace(at, 20, "(their lines would be in ");
    if (!written)
        s += std::string(program_name) + ": the lines not written" + because(error) + "\n";
    s += "--dry-run: nothing was written\n";
    fs::write_whole(fs::standard_error(), s.data(), s.size());
    if (sig != 0)
        return 128 + sig;
    return written ? exit_status(results) : 1;
}

}  // namespace

int main(int argc, char** argv)
{
#ifndef _WIN32
    if (argc > 1 && argv[1] == cp949::platform::keeper_flag)
        return cp949::platform::keeper_main(argc, argv);
#endif
    cp949::platform::utf8_arguments(argc, argv);
    fs::ignore_broken_pipe();
    job_queue queue;
    stop_targets targets;
    targets.queue = &queue;
    signal_thread signals(targets);
    // Deep trees keep a folder open a level.
    fs::raise_open_file_limit();
    const bool as_root = fs::as_superuser();

#ifndef _WIN32
    if (argc > 1 && argv[1] == worker_flag) {
        const int status = worker_main(argc, argv, as_root, queue);
        signals.end();
        return status;
    }
#endif
    const command_line c = parse_command_line(argc, argv);
    if (c.what != command_line::ask::run) {
        signals.end();
        return show(c.what);
    }
    const options& opt = c.opt;
    // A path named in CP949_PATH that the core cannot take: stop rather than
    // convert by another.
    if (const char* problem = cp949::decode_path_problem())
        refuse(std::string("CP949_PATH: ") + problem);
#ifdef _WIN32
    if (!opt.hosts.empty())
        refuse("--hosts is not available on Windows: it runs GNU parallel and the program on each host over ssh; "
               "nothing was written");
#endif

    // Every refusal before anything is made; the count of OLD looks for
    // NEW inside it (through a mount).
    const roots r = check_roots(c);
    tally results;
    {
        const fs::handle_owner old_fd(fs::open_folder(r.old_root));
        refuse_if_inside(c, count_tree(old_fd.h, results, [&](const identity& id) {
                             return std::find(r.above_new.begin(), r.above_new.end(), id) != r.above_new.end();
                         }));
    }
    if (opt.dry_run) {
        const int status = run_dry(c, r, results, queue, as_root);
        signals.end();
        return status;
    }
    fs::handle old_root_fd = fs::no_handle, new_root_fd = fs::no_handle;
    open_roots(c, r, old_root_fd, new_root_fd);
    const fs::handle_owner old_fd(old_root_fd), new_fd(new_root_fd);
    if (opt.resume) {
        keep_finished_report_lines(r.report, new_fd.h, results, r.settled, opt.policy.form);
        remove_private_folders(old_fd.h, new_fd.h);
    }
    open_report(r.report, results);
    // Which OLD this NEW is a copy of, for a later --resume.
    run_record record{0, 0, r.old_root, results.earlier_end, shaping_options(opt)};
    if (fs::entry_status st; fs::status_of(old_fd.h, st) == 0) {
        record.old_dev = st.id.dev;
        record.old_ino = st.id.ino;
    }
    if (const int error = write_record(r.record, record); error != 0)
        refuse("'" + shown(r.record) + "' cannot be written" + because(error));

    progress_line progress(results);

    folder_finisher finisher{results, as_root, false, {}};
    auto root = root_folder(old_fd.h, new_fd.h, &finisher);
    if (opt.resume)
        fs::set_mode(root->fds->new_fd, 0700);

    // Hard links are kept here; with --hosts each name is copied on its own.
    unlinked_copies unlinked;
    link_groups links(new_fd.h, results, opt.resume);
    const walk_settings ws{opt.keep_names || fs::names_are_unicode(), opt.resume, as_root,  nullptr,
                           opt.hosts.empty() ? &links : nullptr,      false,      &unlinked};
    copy_settings copying;
    copying.all = opt.all;
    copying.bom = opt.bom;
    copying.resume = opt.resume;
    copying.as_root = as_root;
    copying.policy = opt.policy;
    copying.old_root = r.old_root;
    temp_files temps(new_fd.h);
    copying.temps = &temps;
    local_sink sink(results);
    copying.links = ws.links;
    copying.unlinked = &unlinked;
    links.unlinked = &unlinked;
    temps.unlinked = &unlinked;
#ifdef _WIN32
    run_here(opt, std::move(root), ws, finisher, results, queue, copying, sink);
#else
    if (opt.hosts.empty())
        run_here(opt, std::move(root), ws, finisher, results, queue, copying, sink);
    else
        run_on_hosts(opt, r, std::move(root), ws, finisher, results, targets, new_fd.h);
#endif
    progress.end();

    const int sig = stop.signal.load();
    sort_report(r.report, results, !stop.requested() && !results.unreadable);
    if (opt.policy.form == cp949::line_form::json)
        write_json_report(r.report, results);
    // Every line of the report is settled now.
    fs::entry_status report_st;
    record.settled = fs::status_of_path(r.report, report_st, false) == 0 ? report_st.size : 0;
    if (const int error = write_record(r.record, record); error != 0)
        results.fail("'" + shown(r.record) + "' not written" + because(error));
    const std::string s = summary(results, program_name, opt.resume, sig);
    fs::write_whole(fs::standard_error(), s.data(), s.size());
    close_report(r.report, results);
    signals.end();
    if (sig != 0)
        return 128 + sig;
    return exit_status(results);
}
