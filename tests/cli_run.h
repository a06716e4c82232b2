// SPDX-License-Identifier: MIT
// The built converter run end to end in a temporary folder: a fixture that
// runs it with chosen arguments and surroundings, and gives back its exit
// status, standard error and output file.
#pragma once

#include "hex.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Where `got` first departs from `expected`, with the bytes around it in hex.
::testing::AssertionResult same_bytes(const std::string& got, const std::string& expected)
{
    if (got == expected)
        return ::testing::AssertionSuccess();
    const size_t at = first_difference(got, expected);
    const size_t from = at < 8 ? 0 : at - 8;
    return ::testing::AssertionFailure() << "first difference at byte " << at << " (of " << got.size() << " got, "
                                         << expected.size() << " expected)\n  got      from byte " << from << ": "
                                         << hex(got.substr(from, 24)) << "\n  expected from byte " << from << ": "
                                         << hex(expected.substr(from, 24));
}

std::string read_file(const fs::path& path)
{
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& data)
{
    std::ofstream(path, std::ios::binary) << data;
}

// A sparse file of `size` NUL bytes but for `bytes` written at their offsets.
inline void write_sparse(const fs::path& path, long long size,
                         const std::vector<std::pair<long long, std::string>>& bytes)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    for (const auto& [at, data] : bytes)
        ASSERT_EQ(pwrite(fd, data.data(), data.size(), at), static_cast<ssize_t>(data.size()));
    close(fd);
}

struct Result {
    int status;               // the exit status as a shell sees it (0-255), 128+N for signal N
    std::string err;          // standard error
    std::string out;          // the output file's bytes, where the run has one
    long peak_kib;            // peak resident memory of the run
    std::string stdout_text;  // standard output: help and version only
};

class Cli : public ::testing::Test {
protected:
    fs::path root, work;
    std::string converter = CONVERTER_PATH;  // the program that start runs

    void SetUp() override
    {
        std::string tmpl = (fs::temp_directory_path() / "cp949-cli-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root = tmpl;
        work = root / "work";
        fs::create_directory(work);
    }

    void TearDown() override { fs::remove_all(root); }

    void put(const std::string& name, const std::string& data) { write_file(work / name, data); }
    std::string get(const std::string& name) { return read_file(work / name); }
    bool exists(const std::string& name) { return fs::exists(fs::symlink_status(work / name)); }

    // Starts the converter with `args` in the work folder, standard input
    // empty, standard output and standard error into files of the fixture;
    // `setup`, if given, then changes the child's surroundings before the
    // converter replaces it.
    pid_t start(const std::vector<std::string>& args, const std::function<void()>& setup = {})
    {
        const pid_t pid = fork();
        if (pid == 0) {
            std::vector<char*> argv{const_cast<char*>(converter.c_str())};
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            const int in_fd = open("/dev/null", O_RDONLY);
            const int out_fd = open((root / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err_fd = open((root / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (chdir(work.c_str()) != 0 || dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0)
                _exit(126);
            close(in_fd);
            close(out_fd);
            close(err_fd);
            if (setup)
                setup();
            execv(converter.c_str(), argv.data());
            _exit(127);
        }
        return pid;
    }

    // Waits for a converter that start began; it writes to standard output
    // only for --help and --version.
    Result finish(pid_t pid)
    {
        int wstatus = 0;
        struct rusage usage {};
        wait4(pid, &wstatus, 0, &usage);
        const int status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
        return {status, read_file(root / "stderr"), "", usage.ru_maxrss, read_file(root / "stdout")};
    }

    // Runs the converter; but for help and version, nothing may go to
    // standard output.
    Result run(const std::vector<std::string>& args, const std::function<void()>& setup = {})
    {
        Result r = finish(start(args, setup));
        const bool informs = !args.empty() && (args[0] == "--help" || args[0] == "-h" || args[0] == "--version");
        if (!informs) {
            EXPECT_EQ(r.stdout_text, "") << "nothing goes to standard output";
        }
        return r;
    }

    // Whether this process can take a read lease on a file of the work
    // folder, as the converter (root, or the file's owner) would.
    bool leases_here()
    {
        put(".lease", "");
        const int fd = open((work / ".lease").c_str(), O_RDONLY | O_CLOEXEC);
        const bool leased = fd >= 0 && fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
        if (fd >= 0)
            close(fd);
        fs::remove(work / ".lease");
        return leased;
    }

    // A process of its own that holds the file `name` of the work folder open
    // for writing from before the run, as a shell's `exec 3>>file` does, and
    // is stopped: its pid, or -1 if it could not open the file.
    pid_t hold_open_for_writing(const std::string& name)
    {
        const std::string path = (work / name).string();
        const pid_t holder = fork();
        if (holder == 0) {
            const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            if (fd < 0)
                _exit(1);
            raise(SIGSTOP);
            _exit(0);
        }
        int wstatus = 0;
        if (waitpid(holder, &wstatus, WUNTRACED) != holder || !WIFSTOPPED(wstatus))
            return -1;
        return holder;
    }

    // Ends a process that hold_open_for_writing began: its exit status as a
    // shell sees it.
    static int end_holder(pid_t holder)
    {
        kill(holder, SIGKILL);
        return reap(holder);
    }

    // The exit status of a process started by the test, waited for (-1 if
    // it cannot be).
    static int reap(pid_t pid)
    {
        int wstatus = 0;
        if (waitpid(pid, &wstatus, 0) != pid)
            return -1;
        return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    }

    // Converts `input` from file "in" to file "out".
    Result convert(const std::string& input)
    {
        put("in", input);
        Result r = run({"in", "out"});
        r.out = get("out");
        return r;
    }
};

}  // namespace
