// cp949-to-utf8 INPUT OUTPUT: converts a CP949 file to UTF-8, naming every
// byte that is not CP949 on standard error.
#include "cp949_tables.h"
#include "euckr_utf8.h"

#include <csignal>
#include <cstdint>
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

// Converts `in` to `out` up to the end of the input, reporting each byte that
// is not CP949. Returns false as soon as a byte cannot be written.
bool convert(std::FILE* in, std::FILE* out, const char* in_path)
{
    std::int64_t position = -1;  // offset of the byte just taken
    for (;;) {
        const int lead = getNextChar(in);
        ++position;
        if (lead == end_of_input)
            return true;
        if (lead < 0x80) {
            if (std::putc(lead, out) == EOF)
                return false;
            continue;
        }
        const int pos = lookup_lead(static_cast<unsigned char>(lead));
        if (pos == no_lead) {
            std::fprintf(stderr, "ERROR: %d is not defined in CP949.\n", lead);
            continue;
        }
        // A lead byte always takes the next byte as its trail; the end of the
        // input shows as trail ff, which no code has.
        const int next = getNextChar(in);
        ++position;
        const unsigned char trail = next == end_of_input ? 0xFF : static_cast<unsigned char>(next);
        const map_entry* m = lookup_trail(pos, trail);
        if (m == nullptr) {
            std::fprintf(stderr, "error: character %02x %02x at %8lld(%08llx) in %s is not defined in cp949.\n",
                         lead, trail, static_cast<long long>(position),
                         static_cast<unsigned long long>(position), in_path);
            continue;
        }
        for (const std::uint8_t b : m->utf8) {
            if (b == 0)
                break;
            if (std::putc(b, out) == EOF)
                return false;
        }
    }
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
    // A pipe whose reader went away then fails a write like a full disk does,
    // instead of ending the process silently.
    std::signal(SIGPIPE, SIG_IGN);

    bool written = convert(in, out, in_path);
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
