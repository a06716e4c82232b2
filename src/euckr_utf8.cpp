// cp949-to-utf8 INPUT OUTPUT: converts a CP949 file to UTF-8, naming every
// byte that is not CP949 on standard error.
#include "convert.h"

#include <csignal>
#include <cstdio>
#include <sys/stat.h>

namespace {

// Whether `in` is open on a directory (Linux lets fopen open one for reading).
bool is_directory(std::FILE* in)
{
    struct stat st;
    return fstat(fileno(in), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whether `path` names the same regular file as `in` (by any name or link),
// so that opening it for writing would truncate the input.
bool is_same_regular_file(std::FILE* in, const char* path)
{
    struct stat in_st, out_st;
    return fstat(fileno(in), &in_st) == 0 && stat(path, &out_st) == 0 &&
           S_ISREG(in_st.st_mode) && S_ISREG(out_st.st_mode) &&
           in_st.st_dev == out_st.st_dev && in_st.st_ino == out_st.st_ino;
}

}  // namespace

int main(int argc, char* argv[])
{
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
    if (is_same_regular_file(in, out_path)) {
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

    // A pipe whose reader went away then fails a write like a full disk does,
    // instead of ending the process silently.
    std::signal(SIGPIPE, SIG_IGN);

    bool written = convert(in, out, stderr, in_path);
    written = std::fclose(out) == 0 && written;
    const bool read = std::ferror(in) == 0;
    std::fclose(in);

    if (!written)
        std::fprintf(stderr, "output file '%s' is not able to write.\n", out_path);
    if (!read)
        std::fprintf(stderr, "input file '%s' is not able to read.\n", in_path);
    if (!written)
        return -5;
    return read ? 0 : -4;
}
