// SPDX-License-Identifier: MIT
// cp949-to-utf8 INPUT OUTPUT: converts a CP949 file to UTF-8, naming every
// byte that is not CP949 on standard error.
#include "convert.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Fills each of the descriptors 0, 1 and 2 that is closed with a descriptor
// that can be neither read nor written, so that neither file can take its
// number (a diagnostic would then land in the output). Naming such a
// descriptor (/dev/stdin, /dev/stdout) reopens the root folder: the input
// diagnostic or the output diagnostic, never a hang on a pipe. False if a
// closed descriptor could not be filled.
bool fill_closed_standard_descriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // open takes the lowest free number, and the lower ones are open.
        const int placeholder = open("/", O_PATH | O_DIRECTORY);
        if (placeholder != fd) {
            if (placeholder >= 0)
                close(placeholder);
            return false;
        }
    }
    return true;
}

// Whether `in` is open on a directory (Linux lets fopen open one for reading).
bool is_directory(std::FILE* in)
{
    struct stat st;
    return fstat(fileno(in), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whether `path` names the file or block device that `in` reads (by any name
// or link, or through another node of the same block device), so that opening
// it for writing would overwrite the input. Character devices, FIFOs and
// sockets are streams, not stores: /dev/null to /dev/null is fine.
bool is_same_file(std::FILE* in, const char* path)
{
    struct stat in_st, out_st;
    if (fstat(fileno(in), &in_st) != 0 || stat(path, &out_st) != 0)
        return false;
    if (S_ISREG(in_st.st_mode) && S_ISREG(out_st.st_mode))
        return in_st.st_dev == out_st.st_dev && in_st.st_ino == out_st.st_ino;
    if (S_ISBLK(in_st.st_mode) && S_ISBLK(out_st.st_mode))
        return in_st.st_rdev == out_st.st_rdev;
    return false;
}

}  // namespace

int main(int argc, char* argv[])
{
    // A closed descriptor that cannot be filled (no descriptor is left) could
    // be taken by a file; nothing is opened then, and with standard error
    // perhaps closed, no text is given: the status of lost diagnostics.
    if (!fill_closed_standard_descriptors())
        return -6;
    if (argc != 3) {
        std::fprintf(stderr, "incorrect input params\n");
        return -1;
    }
    const char* in_path = argv[1];
    const char* out_path = argv[2];

    std::FILE* in = std::fopen(in_path, "rb");
    if (in == nullptr || is_directory(in)) {
        std::fprintf(stderr, "input file '%s' is not able to open.\n", in_path);
        return -2;
    }
    if (is_same_file(in, out_path)) {
        std::fprintf(stderr, "output file '%s' is the same as the input file.\n", out_path);
        return -3;
    }
    std::FILE* out = std::fopen(out_path, "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "output file '%s' is not able to open.\n", out_path);
        return -3;
    }
    // The reader takes 4096 bytes at a time; a larger stream buffer serves
    // them from memory with a sixteenth of the read calls. Output leaves in
    // large blocks already, so its stream needs no buffer of its own.
    static char in_buf[1 << 16];
    std::setvbuf(in, in_buf, _IOFBF, sizeof in_buf);
    std::setvbuf(out, nullptr, _IONBF, 0);

    // A pipe whose reader went away, or a file past `ulimit -f`, then fails a
    // write like a full disk does, instead of ending the process silently.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);

    convert_outcome r = convert(in, out, stderr, in_path);
    r.written = std::fclose(out) == 0 && r.written;
    std::fclose(in);

    if (!r.written)
        std::fprintf(stderr, "output file '%s' is not able to write.\n", out_path);
    if (!r.read)
        std::fprintf(stderr, "input file '%s' is not able to read.\n", in_path);
    // The worst failure decides: an incomplete output, then an incomplete
    // input, then diagnostics that did not reach standard error.
    if (!r.written)
        return -5;
    if (!r.read)
        return -4;
    return r.reported ? 0 : -6;
}
