// SPDX-License-Identifier: MIT
// The built converter in hostile surroundings: files that cannot be read or
// written, a standard error that takes nothing, closed standard descriptors,
// block devices, file size limits and a terminal. Whatever happens, a byte
// is never lost without a line on standard error or a failing status.
#include "cli_run.h"
#include "diagnostic_text.h"
#include "sanitized.h"

#include <poll.h>
#include <signal.h>
#include <sys/mount.h>

#include <chrono>
#include <cerrno>
#include <cstring>

namespace {

// Bad bytes enough that their diagnostics outgrow a pipe and the program's
// own buffer: 200000 lines of "ERROR: 128 ...".
const std::string many_bad_leads(200000, '\x80');

// `ulimit -f`: files of the child may grow to `bytes`, no further.
void limit_file_size(rlim_t bytes)
{
    const struct rlimit limit = {bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &limit);
}

// `ulimit -v`: the child's address space may grow to `bytes`.
void limit_address_space(rlim_t bytes)
{
    const struct rlimit limit = {bytes, bytes};
    setrlimit(RLIMIT_AS, &limit);
}

// Opens `path` in the child as descriptor `fd`, or ends the child.
void reopen(int fd, const char* path, int flags)
{
    const int f = open(path, flags);
    if (f < 0 || dup2(f, fd) < 0)
        _exit(125);
    if (f != fd)
        close(f);
}

// A reader of the FIFO `path` that takes one byte and leaves.
pid_t reader_that_leaves(const fs::path& path)
{
    const pid_t reader = fork();
    if (reader == 0) {
        char byte;
        const int fd = open(path.c_str(), O_RDONLY);
        _exit(read(fd, &byte, 1) == 1 ? 0 : 1);
    }
    return reader;
}

// /dev/full takes no byte: a small output fails when it is flushed at the
// close, a large one while it is written.
TEST_F(Cli, OutputThatCannotBeWritten)
{
    for (size_t size : {1, 1 << 20}) {
        SCOPED_TRACE(std::to_string(size) + " bytes");
        put("in", std::string(size, 'A'));
        const Result r = run({"in", "/dev/full"});
        EXPECT_EQ(r.status, 251);
        EXPECT_EQ(r.err, "output file '/dev/full' is not able to write. (No space left on device)\n");
        EXPECT_EQ(get("in"), std::string(size, 'A'));
    }
}

// A pipe whose reader goes away (| head) stops the conversion with the status
// of an incomplete output, not death by a signal, and with no line about it:
// leaving is the reader's choice. The diagnostics made before it are all
// there. The reader takes one byte and leaves; the output is larger than a
// pipe holds, so a later write finds no reader.
TEST_F(Cli, OutputPipeWhoseReaderGoesAway)
{
    put("in", bytes({0x80}) + std::string(1 << 20, 'A'));
    const fs::path pipe = work / "pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
    const pid_t reader = reader_that_leaves(pipe);
    const Result r = run({"in", "pipe"});
    int reader_status = -1;
    waitpid(reader, &reader_status, 0);
    EXPECT_EQ(reader_status, 0) << "the reader got no byte";
    EXPECT_EQ(r.status, 251);
    EXPECT_EQ(r.err, lead_diagnostic(128));
}

// Reading /proc/self/mem at offset 0 fails with an I/O error on Linux.
TEST_F(Cli, InputThatCannotBeRead)
{
    const Result r = run({"/proc/self/mem", "out"});
    EXPECT_EQ(r.status, 252);
    EXPECT_EQ(r.err, "input file '/proc/self/mem' is not able to read. (Input/output error)\n");
    EXPECT_EQ(get("out"), "");
}

// Diagnostics that cannot reach standard error fail the run with a status of
// their own, while the output is still converted to its end. A failing
// output or input, which loses more, decides the status before them.
TEST_F(Cli, DiagnosticsThatCannotBeWritten)
{
    const std::string bad = bytes({'A', 0x80, 'B', 0xB0, 0xA1}), bad_out = bytes({'A', 'B', 0xEA, 0xB0, 0x80});
    const struct {
        const char* what;
        std::string input;
        std::vector<std::string> args;
        int err_flags;  // how standard error is opened on /dev/full
        int status;
        std::string out;  // the output file's bytes, where it is "out"
    } cases[] = {
        {"bad bytes, stderr full", bad, {"in", "out"}, O_WRONLY, 250, bad_out},
        {"bad bytes, stderr not open for writing", bad, {"in", "out"}, O_RDONLY, 250, bad_out},
        {"clean input, stderr full", "AB", {"in", "out"}, O_WRONLY, 0, "AB"},
        {"bad bytes, output and stderr full", bad, {"in", "/dev/full"}, O_WRONLY, 251, ""},
        {"unreadable input, stderr full", "", {"/proc/self/mem", "out"}, O_WRONLY, 252, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put("in", c.input);
        fs::remove(work / "out");
        const Result r = run(c.args, [&] { reopen(2, "/dev/full", c.err_flags); });
        EXPECT_EQ(r.status, c.status);
        if (c.args[1] == "out") {
            EXPECT_EQ(hex(get("out")), hex(c.out));
        }
    }
}

// Standard error into a pipe whose reader leaves: the rest of the
// diagnostics are lost, the output is complete, and the status says so.
TEST_F(Cli, DiagnosticsPipeWhoseReaderGoesAway)
{
    put("in", many_bad_leads + "end\n");
    const fs::path pipe = work / "pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
    const pid_t reader = reader_that_leaves(pipe);
    const Result r = run({"in", "out"}, [&] { reopen(2, pipe.c_str(), O_WRONLY); });
    int reader_status = -1;
    waitpid(reader, &reader_status, 0);
    EXPECT_EQ(reader_status, 0) << "the reader got no byte";
    EXPECT_EQ(r.status, 250);
    EXPECT_EQ(get("out"), "end\n");
}

// Under `>&- 2>&-` and the like, the files must not take the numbers of the
// closed descriptors: the output holds the converted text and nothing else,
// and a diagnostic meant for a closed standard error counts as lost.
TEST_F(Cli, ClosedStandardDescriptors)
{
    const std::string good = bytes({0xB0, 0xA1, '\n'}), good_out = bytes({0xEA, 0xB0, 0x80, '\n'});
    const std::string bad = bytes({0x80, 0xB0, 0xA1, '\n'});
    for (const std::vector<int>& closed : std::vector<std::vector<int>>{{0}, {1}, {2}, {1, 2}, {0, 1, 2}}) {
        const bool err_closed = closed.back() == 2;
        for (const bool is_bad : {false, true}) {
            SCOPED_TRACE("closed: " + std::to_string(closed.size()) + " descriptors ending with " +
                         std::to_string(closed.back()) + (is_bad ? ", bad input" : ", clean input"));
            put("in", is_bad ? bad : good);
            const Result r = run({"in", "out"}, [&] {
                for (int fd : closed)
                    close(fd);
            });
            EXPECT_EQ(hex(get("out")), hex(good_out));
            EXPECT_EQ(r.status, is_bad && err_closed ? 250 : 0);
            EXPECT_EQ(r.err, is_bad && !err_closed ? lead_diagnostic(128) : "");
        }
    }
}

// Naming a closed descriptor is naming a file that cannot be used: the open
// diagnostic, never a hang on the program's own input pipe.
TEST_F(Cli, NamingAClosedDescriptor)
{
    const auto stdin_pipe_with_abc = [] {
        int fds[2];
        if (pipe(fds) != 0 || write(fds[1], "abc", 3) != 3 || dup2(fds[0], 0) < 0)
            _exit(125);
        close(fds[0]);
        close(fds[1]);
    };
    const Result to_closed = run({"/dev/stdin", "/dev/stdout"}, [&] {
        stdin_pipe_with_abc();
        close(1);
        alarm(20);  // a hang ends as death by SIGALRM
    });
    EXPECT_EQ(to_closed.status, 253);
    EXPECT_EQ(to_closed.err, "output file '/dev/stdout' is not able to open. (Bad file descriptor)\n");

    const Result from_closed = run({"/dev/stdin", "out"}, [] {
        close(0);
        alarm(20);
    });
    EXPECT_EQ(from_closed.status, 254);
    EXPECT_EQ(from_closed.err, "input file '/dev/stdin' is not able to open. (Bad file descriptor)\n");
    EXPECT_FALSE(exists("out"));
}

// A loop device over a file of the test's, detached again at the end.
struct loop_device {
    std::string path;
    explicit loop_device(const fs::path& image)
    {
        const std::string command = "losetup -f --show '" + image.string() + "' 2>/dev/null";
        if (std::FILE* p = popen(command.c_str(), "r")) {
            char line[256] = "";
            if (std::fgets(line, sizeof line, p) != nullptr)
                path = std::string(line, strcspn(line, "\n"));
            if (pclose(p) != 0)
                path.clear();
        }
    }
    ~loop_device()
    {
        if (!path.empty())
            std::system(("losetup -d " + path).c_str());
    }
};

// A block device is a store like a regular file: written while it is read,
// it would be overwritten. Whatever node or link names it, it is refused.
TEST_F(Cli, SameBlockDeviceIsRefused)
{
    std::string text;
    while (text.size() < 8192)
        text += bytes({0xB0, 0xA1, 0xB3, 0xAA, '\n'});
    text.resize(8192);
    write_file(root / "image", text);
    const loop_device dev(root / "image");
    if (dev.path.empty())
        GTEST_SKIP() << "no loop device: this test needs root and losetup";

    struct stat st {};
    ASSERT_EQ(stat(dev.path.c_str(), &st), 0);
    fs::create_symlink(dev.path, work / "link");
    std::vector<std::pair<std::string, std::string>> pairs{
        {dev.path, dev.path}, {dev.path, "link"}, {"link", dev.path}};
    if (mknod((work / "node").c_str(), S_IFBLK | 0600, st.st_rdev) == 0) {
        pairs.push_back({dev.path, "node"});
        pairs.push_back({"node", "link"});
    } else {
        ADD_FAILURE() << "mknod of a second node failed: " << std::strerror(errno);
    }
    for (const auto& [in, out] : pairs) {
        SCOPED_TRACE(in + " to " + out);
        const Result r = run({in, out});
        EXPECT_EQ(r.status, 253);
        EXPECT_EQ(r.err, "output file '" + out + "' is the same as the input file.\n");
    }
    EXPECT_TRUE(same_bytes(read_file(root / "image"), text)) << "the device was written";

    // Read from the device into a file, it converts as a file does.
    const Result r = run({dev.path, "out"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(get("out").substr(0, 8), bytes({0xEA, 0xB0, 0x80, 0xEB, 0x82, 0x98, '\n', 0xEA}));
}

// A loop device over the input file is the input too, in either direction,
// and so is a second loop device over the same file.
TEST_F(Cli, LoopDeviceOverTheInputIsRefused)
{
    const std::string text = std::string(8192, 'a');
    write_file(root / "image", text);
    const loop_device dev(root / "image"), second(root / "image");
    if (dev.path.empty() || second.path.empty())
        GTEST_SKIP() << "no loop device: this test needs root and losetup";
    const std::string image = (root / "image").string();
    for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
             {image, dev.path}, {dev.path, image}, {dev.path, second.path}, {second.path, dev.path}}) {
        SCOPED_TRACE(in + " to " + out);
        const Result r = run({in, out});
        EXPECT_EQ(r.status, 253);
        EXPECT_EQ(r.err, "output file '" + out + "' is the same as the input file.\n");
        EXPECT_TRUE(same_bytes(read_file(root / "image"), text)) << "the input was written";
    }
}

// An overlay mount's file reads and writes a file of one of its layers, which
// reports other numbers: as input and output, they are one file. Writing to
// the overlay's file of a file of its lower layer is safe (the overlay copies
// it up first), and is converted.
TEST_F(Cli, OverlayFileAndItsLayerFileAreOneFile)
{
    const fs::path ov = root / "ov";
    for (const char* d : {"lower", "upper", "work", "merged"})
        fs::create_directories(ov / d);
    const std::string text = bytes({0xB0, 0xA1, '\n'});
    for (const char* f : {"f", "g", "h"})
        write_file(ov / "lower" / f, text);
    const std::string options = "lowerdir=" + (ov / "lower").string() + ",upperdir=" + (ov / "upper").string() +
        ",workdir=" + (ov / "work").string();
    if (mount("overlay", (ov / "merged").c_str(), "overlay", 0, options.c_str()) != 0)
        GTEST_SKIP() << "no overlay mount: this test needs root (" << std::strerror(errno) << ")";
    // g is in the upper layer too, as after a change through the overlay.
    write_file(ov / "merged" / "g", text);
    const std::string merged = (ov / "merged").string() + "/", lower = (ov / "lower").string() + "/",
                      upper = (ov / "upper").string() + "/";
    const struct {
        std::string in, out;
        int status;
    } cases[] = {
        {merged + "f", lower + "f", 253}, {lower + "f", merged + "f", 0},    {merged + "g", upper + "g", 253},
        {upper + "g", merged + "g", 253}, {merged + "h", merged + "h", 253},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in + " to " + c.out);
        const Result r = run({c.in, c.out});
        EXPECT_EQ(r.status, c.status);
        if (c.status == 253) {
            EXPECT_EQ(r.err, "output file '" + c.out + "' is the same as the input file.\n");
            EXPECT_EQ(read_file(c.in), text) << "the input was written";
        } else {
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(read_file(c.out), bytes({0xEA, 0xB0, 0x80, '\n'}));
            EXPECT_EQ(read_file(c.in), text) << "the lower layer's file was written";
        }
    }
    EXPECT_EQ(umount2((ov / "merged").c_str(), MNT_DETACH), 0);
}

// A descriptor left non-blocking (by another program sharing it) makes a
// write or a read that cannot go on at once fail with EAGAIN: the converter
// waits until it can, and loses nothing. Here standard error, standard output
// and standard input are pipes in non-blocking mode, and the other end is
// slow.
TEST_F(Cli, NonBlockingStandardStreams)
{
    const std::string input = many_bad_leads + std::string(1 << 20, 'a');
    const std::string diagnostics = [] {
        std::string d;
        for (size_t i = 0; i < many_bad_leads.size(); ++i)
            d += lead_diagnostic(128);
        return d;
    }();
    put("in", input);
    // Starts the converter with descriptor `fd` the non-blocking end of a
    // pipe; reads (or writes) the other end slowly; returns what was read.
    auto run_with_pipe = [&](const std::vector<std::string>& args, int fd, Result& r) {
        int p[2];
        EXPECT_EQ(pipe(p), 0);
        const int child_end = fd == 0 ? p[0] : p[1], our_end = fd == 0 ? p[1] : p[0];
        const pid_t pid = start(args, [&] {
            if (dup2(child_end, fd) < 0 || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0)
                _exit(125);
            close(p[0]);
            close(p[1]);
        });
        close(child_end);
        std::string got;
        char buf[4096];
        for (size_t sent = 0;;) {
            usleep(200);
            if (fd == 0) {
                if (sent == input.size())
                    break;
                const size_t n = std::min(input.size() - sent, sizeof buf);
                const ssize_t w = write(our_end, input.data() + sent, n);
                if (w <= 0)
                    break;
                sent += static_cast<size_t>(w);
            } else {
                const ssize_t n = read(our_end, buf, sizeof buf);
                if (n <= 0)
                    break;
                got.append(buf, static_cast<size_t>(n));
            }
        }
        close(our_end);
        r = finish(pid);
        return got;
    };
    Result r;
    EXPECT_TRUE(same_bytes(run_with_pipe({"in", "out"}, 2, r), diagnostics)) << "standard error";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(get("out"), std::string(1 << 20, 'a'));

    put("in", std::string(1 << 22, 'b'));
    EXPECT_TRUE(same_bytes(run_with_pipe({"in", "-"}, 1, r), std::string(1 << 22, 'b'))) << "standard output";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");

    EXPECT_EQ(run_with_pipe({"-", "out"}, 0, r), "");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(same_bytes(get("out"), std::string(1 << 20, 'a'))) << "from standard input";
    EXPECT_TRUE(same_bytes(r.err, diagnostics));
}

// Character devices are streams: one may be both input and output.
TEST_F(Cli, SameCharacterDeviceIsAllowed)
{
    const Result r = run({"/dev/null", "/dev/null"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

// Past `ulimit -f` a write fails like a full disk: the write diagnostic and
// its status, with the diagnostics made before it, not death by SIGXFSZ.
TEST_F(Cli, FileSizeLimit)
{
    put("in", bytes({0x80}) + std::string(1 << 20, 'A'));
    const Result r = run({"in", "out"}, [] { limit_file_size(100000); });
    EXPECT_EQ(r.status, 251);
    EXPECT_EQ(r.err, lead_diagnostic(128) + "output file 'out' is not able to write. (File too large)\n");
    EXPECT_EQ(get("out"), std::string(100000, 'A'));
}

// A large input is read and decoded while a thread writes the output behind:
// the same bytes and lines as in turn, and the same ends when the output
// fails (a full device, a file size limit, a reader that leaves), with the
// writer's thread stopped and the program ended.
TEST_F(Cli, LargeInputWrittenBehind)
{
    const long long size = 16 << 20;
    write_sparse(work / "big", size,
                 {{0, bytes({0x80})}, {9000000, bytes({0xB0, 0xA1})}, {size - 2, bytes({0xA2, 0xE8})}});
    // 0x80 and the bad pair leave nothing; the pair B0 A1 becomes 3 bytes.
    std::string expected(size - 3, '\0');
    expected.replace(9000000 - 1, 2, bytes({0xEA, 0xB0, 0x80}));
    const std::string lines = lead_diagnostic(128) + trail_diagnostic(0xA2, 0xE8, size - 1, "big");

    const Result r = run({"big", "out"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, lines);
    EXPECT_TRUE(same_bytes(get("out"), expected));

    const Result full = run({"big", "/dev/full"});
    EXPECT_EQ(full.status, 251);
    EXPECT_EQ(full.err.substr(full.err.find("output")),
              "output file '/dev/full' is not able to write. (No space left on device)\n");

    const Result limited = run({"big", "out"}, [] { limit_file_size(1000000); });
    EXPECT_EQ(limited.status, 251);
    EXPECT_EQ(limited.err, lead_diagnostic(128) + "output file 'out' is not able to write. (File too large)\n");
    EXPECT_EQ(get("out"), expected.substr(0, 1000000));

    const fs::path pipe = work / "pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
    const pid_t reader = reader_that_leaves(pipe);
    const Result left = run({"big", "pipe"});
    waitpid(reader, nullptr, 0);
    EXPECT_EQ(left.status, 251);
    EXPECT_EQ(left.err, lead_diagnostic(128));

    // No thread to be had: an address space too small for a thread's stack
    // (8 MiB). The conversion is the same, in turn.
    if (sanitized) {
        std::printf("[  SKIPPED ] no thread to be had: a sanitizer's program does not start under ulimit -v\n");
        return;
    }
    const Result no_thread = run({"big", "out"}, [] { limit_address_space(8000 << 10); });
    EXPECT_EQ(no_thread.status, 0);
    EXPECT_EQ(no_thread.err, lines);
    EXPECT_TRUE(same_bytes(get("out"), expected));
}

// On a terminal a diagnostic shows as soon as the block that holds its byte
// is converted, while the input goes on: here a FIFO that stays open.
TEST_F(Cli, DiagnosticsShowPromptlyOnATerminal)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    const std::string terminal = ptsname(master);
    ASSERT_EQ(mkfifo((work / "in").c_str(), 0644), 0);
    const int writer = open((work / "in").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);

    const pid_t pid = start({"in", "out"}, [&] { reopen(2, terminal.c_str(), O_RDWR | O_NOCTTY); });
    const std::string block = bytes({0x80}) + std::string(4095, 'a');
    ASSERT_EQ(write(writer, block.data(), block.size()), static_cast<ssize_t>(block.size()));

    // What the terminal shows within 20 s, line ends as the terminal makes
    // them ("\r\n") turned back into "\n".
    std::string shown;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (shown.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        struct pollfd p {
            master, POLLIN, 0
        };
        char buf[256];
        if (poll(&p, 1, 100) == 1) {
            const ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0)
                break;
            for (ssize_t i = 0; i < n; ++i)
                if (buf[i] != '\r')
                    shown += buf[i];
        }
    }
    EXPECT_EQ(shown, lead_diagnostic(128)) << "nothing shown while the input was still open";
    close(writer);
    const Result r = finish(pid);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(get("out"), std::string(4095, 'a'));
    close(master);
}

}  // namespace
