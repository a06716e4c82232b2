// SPDX-License-Identifier: MIT
// libFuzzer target: the decoding core on in-memory input, with every
// property of conversion_check.h checked; a broken one aborts the run.
#include "conversion_check.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string failure = conversion_check::check(input);
    if (!failure.empty()) {
        std::fprintf(stderr, "property broken: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
