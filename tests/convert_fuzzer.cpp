// SPDX-License-Identifier: MIT
// libFuzzer target: the decoding core on in-memory input, by every path
// this processor has, with every property of conversion_check.h checked
// (each path against the portable one among them), and the C interface of
// libcp949 with the input cut and the room squeezed as its first bytes say
// (c_api_check.h), and the core's code-point form against its UTF-8 form
// (ucs2_check.h); a broken one aborts the run.
#include "c_api_check.h"
#include "conversion_check.h"
#include "ucs2_check.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    for (const cp949::decode_path path : cp949::supported_paths()) {
        const std::string failure = conversion_check::check(input, path);
        if (!failure.empty()) {
            std::fprintf(stderr, "property broken by the %s path: %s\n", cp949::name_of(path), failure.c_str());
            std::abort();
        }
    }
    if (const std::string failure = c_api_check::check(input); !failure.empty()) {
        std::fprintf(stderr, "property broken by the C interface: %s\n", failure.c_str());
        std::abort();
    }
    if (const std::string failure = ucs2_check::check(input); !failure.empty()) {
        std::fprintf(stderr, "property broken by the code-point form: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
