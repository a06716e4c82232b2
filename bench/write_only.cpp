// SPDX-License-Identifier: MIT
// The benchmark's floor: writes PATH N [PATH N ...], N zero bytes to each
// file, 64 KiB at a time, as the converter writes its output and its
// diagnostics; it reads and converts nothing.
#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[])
{
    static char block[1 << 16];
    for (int i = 1; i + 1 < argc; i += 2) {
        std::FILE* f = std::fopen(argv[i], "wb");
        if (f == nullptr)
            return 1;
        std::setvbuf(f, nullptr, _IONBF, 0);
        for (long long left = std::atoll(argv[i + 1]); left > 0; left -= sizeof block) {
            const auto n = static_cast<std::size_t>(left < static_cast<long long>(sizeof block) ? left : sizeof block);
            if (std::fwrite(block, 1, n, f) != n)
                return 1;
        }
        if (std::fclose(f) != 0)
            return 1;
    }
    return 0;
}
