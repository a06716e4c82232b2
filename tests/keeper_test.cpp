// SPDX-License-Identifier: MIT
// The keeper of --hosts (src/platform/posix_process): a command's status
// passed on; every process below the command (one in a process group of its
// own, one in a session of its own, one whose parent left it) killed when
// the program that asked goes (its lifeline closed) or asks; the scratch
// folder removed whole without following a link; a process ended with its
// parent; PATH looked up. This
// program is its own keeper, as the tree migrator is.
#include "platform/posix_process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace cp949::platform;

namespace {

std::string self_path()
{
    std::string p(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", p.data(), p.size());
    p.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return p;
}

std::vector<std::string> environment()
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        env.emplace_back(*e);
    return env;
}

// A folder to scratch in, with folders below it.
std::string make_scratch()
{
    char name[] = "/tmp/keeper_test.XXXXXX";
    EXPECT_NE(mkdtemp(name), nullptr);
    const std::string s = name;
    EXPECT_EQ(mkdir((s + "/a").c_str(), 0700), 0);
    EXPECT_EQ(mkdir((s + "/a/b").c_str(), 0700), 0);
    std::ofstream(s + "/a/b/file") << "x";
    std::ofstream(s + "/top") << "y";
    return s;
}

// Reads the command's output to its end.
std::string read_all(int fd)
{
    std::string out;
    char buf[4096];
    for (ssize_t k; (k = read(fd, buf, sizeof buf)) != 0;) {
        if (k < 0 && errno == EINTR)
            continue;
        if (k < 0)
            break;
        out.append(buf, static_cast<std::size_t>(k));
    }
    return out;
}

// Reads one line of the command's output.
std::string read_line(int fd)
{
    std::string line;
    for (char c; read(fd, &c, 1) == 1 && c != '\n';)
        line.push_back(c);
    return line;
}

bool alive(pid_t pid)
{
    return kill(pid, 0) == 0;
}

TEST(Keeper, PassesOnTheCommandsStatus)
{
    struct {
        const char* script;
        int status;
    } cases[] = {{"exit 0", 0}, {"exit 7", 7}, {"echo out; exit 1", 1}, {"kill -USR1 $$", 128 + SIGUSR1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const std::string scratch = make_scratch();
        kept_command k;
        ASSERT_EQ(start_kept(self_path(), scratch, {"/bin/sh", "-c", c.script}, environment(), k), 0);
        close(k.to);
        read_all(k.from);
        close(k.from);
        EXPECT_EQ(wait_kept(k), c.status);
        // A command that ends leaves the scratch folder to its caller.
        struct stat st;
        EXPECT_EQ(stat(scratch.c_str(), &st), 0);
        EXPECT_TRUE(remove_tree(scratch));
    }
}

TEST(Keeper, CommandReadsItsInput)
{
    kept_command k;
    ASSERT_EQ(start_kept(self_path(), "/nonexistent/scratch", {"/bin/sh", "-c", "wc -l"}, environment(), k), 0);
    const std::string lines = "1\n2\n3\n";
    ASSERT_EQ(write(k.to, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    close(k.to);
    EXPECT_EQ(read_all(k.from), "3\n");
    close(k.from);
    EXPECT_EQ(wait_kept(k), 0);
}

// The command starts a process in a group of its own, one in a session of
// its own and one whose parent leaves it, says their ids, and waits.
const char* const family = "sleep 300 >/dev/null & echo $!; "
                           "setsid sleep 300 >/dev/null & echo $!; "
                           "(set -m; sleep 300 >/dev/null & echo $!); "
                           "(sleep 300 >/dev/null & echo $!) ; "
                           "echo ready; wait";

TEST(Keeper, EndsEveryProcessBelowWhenTheCallerGoesOrAsks)
{
    for (const bool asked : {false, true}) {
        SCOPED_TRACE(asked ? "end_kept" : "lifeline closed");
        const std::string scratch = make_scratch();
        kept_command k;
        ASSERT_EQ(start_kept(self_path(), scratch, {"/bin/sh", "-c", family}, environment(), k), 0);
        close(k.to);
        std::vector<pid_t> pids;
        for (std::string line; (line = read_line(k.from)) != "ready";) {
            ASSERT_FALSE(line.empty());
            pids.push_back(static_cast<pid_t>(std::stol(line)));
        }
        ASSERT_EQ(pids.size(), 4u);
        for (const pid_t pid : pids)
            EXPECT_TRUE(alive(pid)) << pid;
        if (asked) {
            end_kept(k);
        } else {
            // As the caller's death would: its end of the lifeline closes.
            close(k.lifeline);
            k.lifeline = -1;
        }
        EXPECT_EQ(read_all(k.from), "");
        close(k.from);
        EXPECT_EQ(wait_kept(k), 128 + SIGKILL);
        for (const pid_t pid : pids) {
            EXPECT_FALSE(alive(pid)) << pid;
            kill(pid, SIGKILL);  // one left would outlive the test
        }
        struct stat st;
        EXPECT_NE(stat(scratch.c_str(), &st), 0);
        EXPECT_EQ(errno, ENOENT);
    }
}

// A process that asked to end with its parent (this program as the probe)
// gets SIGTERM when its parent is killed; this test is the reaper of what
// its children leave, so that it sees how the probe ended.
TEST(EndWithParent, TheParentKilled)
{
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const std::string self = self_path();
    const pid_t parent = fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        const pid_t probe = fork();
        if (probe == 0) {
            dup2(ready[1], 1);
            execl(self.c_str(), self.c_str(), "--end-with-parent-probe", static_cast<char*>(nullptr));
            _exit(127);
        }
        for (;;)
            pause();
    }
    close(ready[1]);
    const std::string said = read_line(ready[0]);
    ASSERT_FALSE(said.empty());
    const pid_t probe = static_cast<pid_t>(std::stol(said));
    kill(parent, SIGKILL);
    int wstatus = 0;
    ASSERT_EQ(waitpid(parent, &wstatus, 0), parent);
    // The probe, now this test's child, ends by SIGTERM (given ten seconds,
    // then killed, so that a probe that would not end fails the test).
    pid_t ended = 0;
    for (int tries = 0; tries < 200 && ended == 0; ++tries) {
        ended = waitpid(probe, &wstatus, WNOHANG);
        if (ended == 0)
            usleep(50000);
    }
    if (ended == 0) {
        kill(probe, SIGKILL);
        waitpid(probe, &wstatus, 0);
    }
    EXPECT_EQ(ended, probe);
    EXPECT_EQ(WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0, SIGTERM);
    close(ready[0]);
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST(RemoveTree, WholeWithoutFollowingALink)
{
    const std::string scratch = make_scratch();
    char outside[] = "/tmp/keeper_test_outside.XXXXXX";
    ASSERT_NE(mkdtemp(outside), nullptr);
    std::ofstream(std::string(outside) + "/keep") << "k";
    ASSERT_EQ(symlink(outside, (scratch + "/a/link").c_str()), 0);
    ASSERT_EQ(chmod((scratch + "/a/b").c_str(), 0500), 0);  // removable by its owner alone
    EXPECT_TRUE(remove_tree(scratch));
    struct stat st;
    EXPECT_NE(lstat(scratch.c_str(), &st), 0);
    EXPECT_EQ(stat((std::string(outside) + "/keep").c_str(), &st), 0);
    EXPECT_TRUE(remove_tree(outside));
    EXPECT_TRUE(remove_tree(outside));  // gone already: nothing to do
}

TEST(FindOnPath, ExecutablesAlone)
{
    EXPECT_EQ(find_on_path("/bin/sh"), "/bin/sh");
    EXPECT_EQ(find_on_path("/nonexistent/sh"), "");
    const std::string sh = find_on_path("sh");
    ASSERT_FALSE(sh.empty());
    EXPECT_EQ(access(sh.c_str(), X_OK), 0);
    EXPECT_EQ(find_on_path("no-such-program-anywhere"), "");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && argv[1] == keeper_flag)
        return keeper_main(argc, argv);
    if (argc > 1 && std::string_view(argv[1]) == "--end-with-parent-probe") {
        if (!end_with_parent())
            return 1;
        std::printf("%ld\n", static_cast<long>(getpid()));
        std::fflush(stdout);
        for (;;)
            pause();
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
