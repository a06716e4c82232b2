// SPDX-License-Identifier: MIT
#include "cli/files.h"

namespace cp949::cli {

int open_input(const char* name, platform::file& in, const output_stream& err)
{
    platform::refusal refused;
    if (const int error = platform::open_input(name, in, refused)) {
        message(err) << "input file '" << shown{name} << "' is not able to open." << because{error};
        return input_not_opened;
    }
    if (refused != platform::refusal::none) {
        message(err) << "input file '" << shown{name} << "' is the file standard error writes to.\n";
        return input_not_opened;
    }
    return 0;
}

}  // namespace cp949::cli
