// SPDX-License-Identifier: MIT
// Processes of the tree migrator's --hosts: GNU parallel run under a keeper
// that ends it and every process it started once the program that asked for
// it is gone, however it went; workers that end with the process that
// started them; and the removal of a scratch folder, whole.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace cp949::platform {

// The option that starts this program as a keeper:
//   PROGRAM --tree-keeper SCRATCH COMMAND-PATH ARG...
// with its lifeline on descriptor 3.
inline constexpr std::string_view keeper_flag = "--tree-keeper";

// A command under a keeper.
struct kept_command {
    pid_t keeper = -1;  // its exit status is the command's (128 + a signal)
    int to = -1;        // the command's standard input
    int from = -1;      // its standard output
    int lifeline = -1;  // open while this process lives; the keeper watches it
};

// Starts the keeper (`self` in keeper mode, in a process group of its own,
// so that a Ctrl-C reaches this process alone), which starts `command`
// (`command[0]` a path) with `env`. The keeper is the reaper of every
// process below the command (PR_SET_CHILD_SUBREAPER). When the command
// ends, the keeper ends every process it left and ends with its status.
// When this process goes first (the lifeline closes, even on SIGKILL), or
// on end_kept, the keeper kills the command and every process below it,
// process group by process group, removes the folder `scratch` and ends.
// 0, or the errno value of the failure.
int start_kept(const std::string& self, const std::string& scratch, const std::vector<std::string>& command,
               const std::vector<std::string>& env, kept_command& k);

// Has the keeper end the command and every process below it now.
void end_kept(const kept_command& k);

// Waits for the keeper and closes the lifeline: the command's exit status,
// 128 + the signal that ended it.
int wait_kept(kept_command& k);

// The keeper's main: argv as keeper_flag says.
int keeper_main(int argc, char** argv);

// Ends this process (SIGTERM, which stops a worker in order) when the one
// that started it goes. False where the system cannot.
bool end_with_parent();

// The path of the executable `name` on PATH (a name with a slash as it is),
// or empty.
std::string find_on_path(const std::string& name);

// Removes the folder `path` and everything below it, following no link:
// true when it is gone.
bool remove_tree(const std::string& path);

}  // namespace cp949::platform
