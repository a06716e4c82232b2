// SPDX-License-Identifier: MIT
#include "cli/files.h"

namespace cp949::cli {

int start(int& argc, char**& argv, output_stream& err, const program_texts& texts)
{
    // A closed descriptor that cannot be filled (no descriptor is left) could
    // be taken by a file; nothing is opened then, and with standard error
    // perhaps closed, no text is given: the status of lost diagnostics.
    if (!platform::prepare())
        return diagnostics_lost;
    platform::utf8_arguments(argc, argv);
    err = platform::writing(platform::standard_error());
    const std::string_view first = argc > 1 ? argv[1] : "";
    if (argc == 2 && (first == "--help" || first == "-h"))
        return print(texts.help, err);
    if (argc == 2 && first == "--version")
        return print(texts.version, err);
    // A path named in CP949_PATH that the core cannot take: stop rather than
    // convert by another.
    if (const char* problem = decode_path_problem()) {
        message(err) << texts.name << ": CP949_PATH: " << problem << "\n";
        return wrong_command_line;
    }
    return -1;
}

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

int listed(const char* name, const convert_outcome& o, const output_stream& err)
{
    int result = converted;
    if (o.read_error != 0) {
        message(err) << "input file '" << shown{name} << "' is not able to read." << because{o.read_error};
        result = worse(result, input_not_read);
    }
    if (!o.reported)
        result = worse(result, diagnostics_lost);
    if (o.bad != 0)
        result = worse(result, found_bad_units);
    return result;
}

}  // namespace cp949::cli
