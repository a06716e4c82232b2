// SPDX-License-Identifier: MIT
#include "platform/posix_process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// The command is started with this environment, which is the `env` that start_kept passed to the
// keeper.
extern char** environ;

namespace cp949::platform {

namespace {

// The keeper's lifeline, where start_kept puts it.
constexpr int lifeline_fd = 3;

// Set only by the SIGTERM handler and read in keeper_main once ppoll returns. The `volatile
// sig_atomic_t` type makes the handler's write visible there.
volatile sig_atomic_t end_asked = 0;

extern "C" void ask_to_end(int)
{
    end_asked = 1;
}

// Builds a null-ended argv-style array whose pointers point into `strings`. It holds only while
// those strings live and are not changed, which is why start_kept keeps its own `args` and `envs`
// until posix_spawn returns.
std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> p;
    for (std::string& s : strings)
        p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// A descriptor above the standard ones, so that no dup2 of the child's
// file actions lands on it; the original is closed.
int above_standard(int fd)
{
    // A descriptor above 3 can take none of the child's dup2 targets (0, 1, 3), so it is kept as
    // it is. For example, a pipe end that came out as 1 is moved to 4 or higher. Otherwise the
    // dup2 onto 1 would overwrite it before it was copied to 3.
    if (fd > lifeline_fd)
        return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, lifeline_fd + 1);
    close(fd);
    return moved;
}

int status_of(int wstatus)
{
    // A normal exit gives its code, and a signal gives 128 plus its number. For example, SIGKILL
    // (9) gives 137.
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

// The keeper's children (it is one thread), from /proc.
std::vector<pid_t> children()
{
    std::vector<pid_t> pids;
    // The file lists the pids of this thread's children, separated by spaces. Since the keeper has
    // one thread, that is all of its children.
    const int fd = open("/proc/thread-self/children", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return pids;
    std::string text;
    char buf[4096];
    // Reads to end of file, again after an interrupted read.
    for (ssize_t k; (k = read(fd, buf, sizeof buf)) != 0;) {
        if (k < 0 && errno == EINTR)
            continue;
        if (k < 0)
            break;
        text.append(buf, static_cast<std::size_t>(k));
    }
    close(fd);
    // strtol skips the spaces before each pid. Parsing stops at the first place where no digits
    // are read.
    for (std::size_t at = 0; at < text.size();) {
        char* end = nullptr;
        const long pid = std::strtol(text.c_str() + at, &end, 10);
        if (end == text.c_str() + at)
            break;
        if (pid > 0)
            pids.push_back(static_cast<pid_t>(pid));
        at = static_cast<std::size_t>(end - text.c_str());
    }
    return pids;
}

// Kills every process below the keeper: `command` (if it runs), each child
// and its process group (GNU parallel starts each job in a group of its
// own), then, as each dies, whatever it left, which comes to the keeper as
// their reaper.
void end_everything(pid_t command)
{
    if (command > 0)
        kill(command, SIGKILL);
    for (;;) {
        // In each pass, every current child and its process group is killed, then one child is
        // reaped. Orphans handed to the keeper as subreaper show up in the next children() call.
        // The loop ends only when waitpid reports ECHILD, meaning no child is left.
        for (const pid_t pid : children()) {
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
        }
        int wstatus = 0;
        if (waitpid(-1, &wstatus, 0) < 0 && errno == ECHILD)
            return;
    }
}

void remove_below(int fd)
{
    // fdopendir takes `fd`, and closedir closes it. The names are gathered before anything is
    // removed, so readdir never runs over a changing folder.
    DIR* d = fdopendir(fd);
    if (d == nullptr) {
        close(fd);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    for (const std::string& n : names) {
        // Unlinking a folder without AT_REMOVEDIR fails with EISDIR or EPERM, so only those two
        // errors lead into the entry as a folder. Other failures leave the entry where it is.
        if (unlinkat(dirfd(d), n.c_str(), 0) == 0 || (errno != EISDIR && errno != EPERM))
            continue;
        const int below = openat(dirfd(d), n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (below >= 0)
            remove_below(below);
        unlinkat(dirfd(d), n.c_str(), AT_REMOVEDIR);
    }
    closedir(d);
}

}  // namespace

int start_kept(const std::string& self, const std::string& scratch, const std::vector<std::string>& command,
               const std::vector<std::string>& env, kept_command& k)
{
    // The argv that keeper_main expects is self, the keeper flag, scratch, and then the command
    // with its path first.
    std::vector<std::string> args = {self, std::string(keeper_flag), scratch};
    args.insert(args.end(), command.begin(), command.end());
    std::vector<std::string> envs = env;
    std::vector<char*> argp = pointers(args), envp = pointers(envs);
    int to[2], from[2], life[2];
    // Every end is close-on-exec. The dup2 file actions clear that flag on 0, 1 and 3 only, so
    // neither the keeper nor any other child of this process inherits the spare ends.
    if (pipe2(to, O_CLOEXEC) != 0)
        return errno;
    if (pipe2(from, O_CLOEXEC) != 0 || pipe2(life, O_CLOEXEC) != 0) {
        const int error = errno;
        close(to[0]);
        close(to[1]);
        return error;
    }
    for (int* fd : {&to[0], &from[1], &life[0]})
        *fd = above_standard(*fd);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from[1], 1);
    posix_spawn_file_actions_adddup2(&actions, life[0], lifeline_fd);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none;
    sigemptyset(&none);
    // With an empty mask set, the keeper starts with no signal blocked, whatever this process
    // blocks.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, self.c_str(), &actions, &attr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // This process keeps only its own ends. If `from[1]` stayed open here, reads of `from[0]`
    // would never see end of file.
    close(to[0]);
    close(from[1]);
    close(life[0]);
    if (spawned != 0) {
        close(to[1]);
        close(from[0]);
        close(life[1]);
        return spawned;
    }
    // The fields are the keeper's pid, then the write end to the command's input, the read end of
    // its output, and the write end of the lifeline.
    k = {pid, to[1], from[0], life[1]};
    return 0;
}

void end_kept(const kept_command& k)
{
    // In the keeper, SIGTERM sets end_asked, and that leads to end_everything and the removal of
    // scratch.
    if (k.keeper > 0)
        kill(k.keeper, SIGTERM);
}

int wait_kept(kept_command& k)
{
    int wstatus = 0;
    // The lifeline is closed only after the keeper has been reaped, because closing it earlier
    // would itself make the keeper kill everything.
    while (waitpid(k.keeper, &wstatus, 0) < 0 && errno == EINTR) {}
    close(k.lifeline);
    k.lifeline = -1;
    return status_of(wstatus);
}

int keeper_main(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    const std::string scratch = argv[2];
    // The dup2 of the file actions left descriptor 3 inheritable. Setting close-on-exec again
    // keeps it from passing to the command.
    fcntl(lifeline_fd, F_SETFD, FD_CLOEXEC);
    // Orphaned descendants of the command are reparented to the keeper. This lets children() find
    // them and lets end_everything reap them.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    struct sigaction on_end {};
    on_end.sa_handler = ask_to_end;
    sigemptyset(&on_end.sa_mask);
    sigaction(SIGTERM, &on_end, nullptr);
    // SIGTERM is taken only while the keeper waits (ppoll), so that none
    // comes between looking at the flag and waiting.
    sigset_t term, waiting;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    // `waiting` becomes the old mask without SIGTERM, and ppoll installs it. So SIGTERM can arrive
    // only inside ppoll, which then fails with EINTR and leaves end_asked set.
    sigprocmask(SIG_BLOCK, &term, &waiting);
    sigdelset(&waiting, SIGTERM);
    // The terminal's signals go to the program that asked for the command,
    // which stops it in order.
    signal(SIGINT, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGHUP);
    sigaddset(&defaults, SIGTERM);
    // The command gets the default actions for these three signals instead of the keeper's ignored
    // SIGINT and SIGHUP and its SIGTERM handler.
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    pid_t command = -1;
    // `argv + 3` starts with the command's path, so the command sees that path as its argv[0].
    const int spawned = posix_spawn(&command, argv[3], nullptr, &attr, argv + 3, environ);
    posix_spawnattr_destroy(&attr);
    // 127 reports a command that could not be started.
    if (spawned != 0)
        return 127;
    // The command's pipes are its own: the keeper keeps no end of them open.
    if (const int null = open("/dev/null", O_RDWR | O_CLOEXEC); null >= 0) {
        // Replacing 0 and 1 closes the keeper's copies of the pipe ends. The command's output pipe
        // then reaches end of file once the command and its descendants close theirs.
        dup2(null, 0);
        dup2(null, 1);
        close(null);
    }
    // A pidfd becomes readable when the command ends. It is -1 where the system lacks the call.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, command, 0));
    for (;;) {
        pollfd p[2] = {{lifeline_fd, POLLIN, 0}, {pidfd, POLLIN, 0}};
        // Without pidfd_open (before Linux 5.3), the command is looked at
        // every tenth of a second.
        const struct timespec tenth = {0, 100000000};
        // With a pidfd, ppoll waits with no timeout. Without one it returns every 100000000 ns
        // (0.1 s) so waitpid can check on the command.
        const int n = ppoll(p, pidfd >= 0 ? 2 : 1, pidfd >= 0 ? nullptr : &tenth, &waiting);
        // The lifeline reports a hangup once every write end is closed. That happens through
        // wait_kept, or when this program's process is gone.
        if (end_asked != 0 || (n > 0 && p[0].revents != 0)) {
            end_everything(command);
            remove_tree(scratch);
            // 128 + SIGKILL gives 137.
            return 128 + SIGKILL;
        }
        int wstatus = 0;
        // WNOHANG is needed because the wake-up may have been a timeout or the pidfd for a command
        // already gone.
        if (waitpid(command, &wstatus, WNOHANG) == command) {
            // -1 because the command has already been reaped, so only what it left behind is
            // killed.
            end_everything(-1);
            return status_of(wstatus);
        }
    }
}

bool end_with_parent()
{
    // The parent is read before the request and again after it. A parent that died in between has
    // already passed the moment the death signal would have been sent.
    const pid_t parent = getppid();
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0)
        return false;
    // The parent may have gone before the request.
    if (getppid() != parent)
        kill(getpid(), SIGTERM);
    return true;
}

std::string find_on_path(const std::string& name)
{
    // A name with a slash is tested as it stands, without searching PATH.
    if (name.find('/') != std::string::npos)
        return access(name.c_str(), X_OK) == 0 ? name : std::string();
    const char* path = std::getenv("PATH");
    const std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    // `<=` makes sure an empty entry after a final colon is tried. An empty entry means the
    // current folder. For example, "/bin::/usr/bin" tries "/bin", ".", then "/usr/bin".
    for (std::size_t at = 0; at <= dirs.size();) {
        std::size_t end = dirs.find(':', at);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string dir = end == at ? "." : dirs.substr(at, end - at);
        const std::string candidate = dir + "/" + name;
        struct stat st;
        // The first candidate that is a regular file this process may execute wins.
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        at = end + 1;
    }
    return {};
}

bool remove_tree(const std::string& path)
{
    // With O_NOFOLLOW, a link at `path` is not opened. rmdir then fails on it, so the result is
    // true only when a folder was removed or nothing was there.
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0)
        remove_below(fd);
    return rmdir(path.c_str()) == 0 || errno == ENOENT;
}

}  // namespace cp949::platform
