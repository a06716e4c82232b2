// SPDX-License-Identifier: MIT
// libFuzzer target: the decoding core on in-memory input, with every
// property of conversion_check.h checked, and the C interface of libcp949
// with the input cut and the room squeezed as its first bytes say
// (c_api_check.h); a broken one aborts the run.
#include "c_api_check.h"
#include "conversion_check.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::string failure = conversion_check::check(input);
    if (failure.empty())
        failure = c_api_check::check(input);
    if (!failure.empty()) {
        std::fprintf(stderr, "property broken: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
