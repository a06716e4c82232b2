// SPDX-License-Identifier: MIT
// Many hosts, the coordinator's side: GNU parallel sends batches of files,
// one ssh login each, to this program on each host in worker mode, and the
// workers' records come back through parallel's output.
#pragma once

#include <memory>
#include <string>

namespace cp949::tree {

struct folder;
class walker;
struct options;
struct roots;
struct stop_targets;
struct tally;
struct folder_finisher;
struct walk_settings;

// Walks OLD from `root`, its files sent to GNU parallel, and gathers what
// the hosts did into `results`. The folders' attributes are set once
// parallel has ended.
void run_on_hosts(const options& opt, const roots& r, std::shared_ptr<folder> root, const walk_settings& ws,
                  folder_finisher& finisher, tally& results, stop_targets& targets, int new_root_fd);

}  // namespace cp949::tree
