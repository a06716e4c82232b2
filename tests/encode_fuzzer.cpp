// SPDX-License-Identifier: MIT
// libFuzzer target: the encoding core on in-memory input, by every path this
// processor has, in one call and cut into spans with squeezed rooms, against
// the reference of encode_check.h (the input's first byte chooses the
// policy, the composing of jamo and the replacement); a broken property
// aborts the run.
#include "encode_check.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    if (const std::string failure = encode_check::check(input); !failure.empty()) {
        std::fprintf(stderr, "property of the encoder broken: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
