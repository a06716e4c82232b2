// SPDX-License-Identifier: MIT
// utf8-to-cp949 INPUT OUTPUT: converts a UTF-8 file to CP949, naming every
// character that CP949 lacks and every piece of invalid UTF-8 on standard
// error; --check FILE... reads files without writing, --in-place FILE...
// converts files where they stand. The way back of cp949-to-utf8, on the
// same driver, files and messages.
#include "cli/files.h"
#include "cli/in_place.h"
#include "cli/messages.h"
#include "cli/tasks.h"
#include "driver/convert.h"
#include "driver/file_kind.h"
#include "platform/platform.h"

#include <cstring>
#include <string>
#include <string_view>
#include <utility>

using namespace cp949;
using namespace cp949::cli;

namespace {

// usage_line and try_help always travel together as {usage_line, try_help}, so every refusal,
// whether from this file or from take_task_option and check_names, ends with the same usage line
// and hint.
constexpr std::string_view usage_line = "usage: utf8-to-cp949 INPUT OUTPUT\n";
constexpr std::string_view try_help = "Try 'utf8-to-cp949 --help' for more information.\n";

// clang-format off: the text as it shows, a line of it a line here
constexpr std::string_view help_text =
    "utf8-to-cp949 converts UTF-8 text to Korean code page 949 (CP949: EUC-KR\n"
    "and the Unified Hangul Code), and names every character that CP949 lacks\n"
    "and every piece of invalid UTF-8 on standard error, one line each.\n"
    "\n"
    "usage: utf8-to-cp949 INPUT OUTPUT\n"
    "       utf8-to-cp949 [OPTION]... INPUT OUTPUT\n"
    "       utf8-to-cp949 --check [OPTION]... FILE...\n"
    "       utf8-to-cp949 --in-place [--follow] [--force] [--keep-date] [OPTION]...\n"
    "                     FILE...\n"
    "       utf8-to-cp949 --help | -h | --version\n"
    "\n"
    "INPUT is read and OUTPUT created or replaced; OUTPUT may not be INPUT.\n"
    "'-' is standard input as INPUT and standard output as OUTPUT; so are\n"
    "/dev/stdin and /dev/stdout, used as they are. A file named '-' is './-';\n"
    "'--' before the two names lets a name start with '-'. A byte order mark\n"
    "at the start is dropped; decomposed Hangul (conjoining jamo) is composed.\n"
    "\n"
    "  utf8-to-cp949 export.csv export.cp949.csv\n"
    "  utf8-to-cp949 - - < notes.txt > notes.cp949.txt\n"
    "\n"
    "Options:\n"
    "  --on-error=skip     a character CP949 lacks, or invalid UTF-8, is left\n"
    "                      out of the output (the default)\n"
    "  --on-error=replace  it becomes '?', or --replacement=TEXT (UTF-8 of at\n"
    "                      most 16 bytes that CP949 has), at its place\n"
    "  --on-error=ncr      it becomes a numeric character reference: '&#233;',\n"
    "                      and '&#65533;' for invalid UTF-8\n"
    "  --on-error=stop     the output ends before it; exit 249\n"
    "  --no-compose        conjoining jamo are not composed into syllables\n"
    "  --check FILE...     read each file, write nothing; exit 1 if any has a\n"
    "                      unit CP949 cannot take, each line after the file's\n"
    "                      name:\n"
    "      utf8-to-cp949 --check *.csv\n"
    "  --in-place FILE...  convert each file where it stands, by a new file\n"
    "                      renamed over it. Left as they are (exit 1): files\n"
    "                      that read as CP949, binary, or that read as neither\n"
    "                      UTF-8 nor CP949, symbolic links and files with other\n"
    "                      hard links (--follow converts a link's file, --force\n"
    "                      the rest), and files with units CP949 cannot take\n"
    "                      unless --on-error says what becomes of them:\n"
    "      utf8-to-cp949 --in-place --on-error=ncr notes/*.txt\n"
    "  --keep-date         with --in-place: the new file keeps the old one's\n"
    "                      modification time\n"
    "  --diagnostics=json  one JSON object a line for each such unit\n"
    "\n"
    "Exit status: 0 when the input was converted to its end (units left out\n"
    "or replaced do not change it); 1 from --check or --in-place as above; 249\n"
    "when --on-error=stop stopped; 250 to 255 when something failed: EXIT\n"
    "STATUS in the manual (man utf8-to-cp949) says which.\n";
// clang-format on

constexpr std::string_view version_text = "utf8-to-cp949 " CP949_VERSION "\n";

// What the command line asks for.
struct request : cli::task_request {
    // check and to_cp949::convert copy these settings before setting the file name, so the
    // request's own copy stays the same from one file to the next.
    encode_settings settings;
    bool policy_given = false;  // --on-error or --replacement: what becomes of a unit CP949 cannot take is chosen
    // Set to the index where option reading stopped; main reads the input and output names at
    // first_name and first_name + 1.
    int first_name = 0;         // argv[first_name, argc) are the names
};

// Wraps the shared refusal with this program's usage and hint; read_options returns its result as
// its own.
bool refuse_command_line(const output_stream& err, std::string_view what, const char* shown_part = nullptr,
                         std::string_view after = {})
{
    return cli::refuse_command_line(err, {usage_line, try_help}, what, shown_part, after);
}

// Reads the options before the names: false, with a message written that
// says what was wrong, for a command line that asks for nothing the program
// does.
bool read_options(int argc, char* argv[], request& r, const output_stream& err)
{
    // replacement keeps the argv entry of the last --replacement; only whether it is null is used
    // after the loop.
    bool mode_given = false, after_dashes = false;
    const char* replacement = nullptr;
    // Declared outside the loop so that, once the loop ends, i is the index of the first name.
    int i = 1;
    for (; i < argc; ++i) {
        const std::string_view a = argv[i];
        // "--" ends the options: i steps past it so the next argument is a name even if it starts
        // with '-', and after_dashes tells check_names so.
        if (a == "--") {
            ++i;
            after_dashes = true;
            break;
        }
        // An argument that does not start with '-', or is "-" alone (standard input or output),
        // ends the options without being consumed.
        if (a.size() < 2 || a[0] != '-')
            break;  // a name, or "-"
        // o refers into r.settings, so the branches below change the request directly.
        encode_options& o = r.settings.options;
        // take_task_option is asked first; on taken::refused reading stops with false, and any
        // other answer but taken::no means the argument was consumed.
        if (const cli::taken t = cli::take_task_option(argv[i], r, err, {usage_line, try_help}); t != cli::taken::no) {
            if (t == cli::taken::refused)
                return false;
        } else if (a == "--no-compose") {
            o.compose = false;
        } else if (a == "--on-error=skip" || a == "--on-error=replace" || a == "--on-error=ncr" ||
                   a == "--on-error=stop") {
            // Exact strings only, so "--on-error=ncr" gives encode_policy::ncr, and
            // "--on-error=NCR" falls through to the branch below.
            o.policy = a == "--on-error=skip" ? encode_policy::skip
                : a == "--on-error=replace"   ? encode_policy::replace
                : a == "--on-error=ncr"       ? encode_policy::ncr
                                              : encode_policy::stop;
            mode_given = true;
        } else if (a.starts_with("--on-error")) {
            // argv[i] + 11 skips the 11 characters of "--on-error=", so "--on-error=fail" is
            // refused showing just "fail".
            if (a.starts_with("--on-error="))
                return refuse_command_line(err, "--on-error takes skip, replace, ncr or stop, not '", argv[i] + 11,
                                           "'");
            // Reached by a bare "--on-error" or any longer word such as "--on-errors".
            return refuse_command_line(err, "--on-error takes a value: skip, replace, ncr or stop (--on-error=ncr)");
        } else if (a.starts_with("--replacement=")) {
            // substr(14) drops the 14 characters of "--replacement="; encode_replacement writes
            // the text into o, and a later --replacement writes it again.
            if (!encode_replacement(a.substr(14), o))
                return refuse_command_line(err, "the replacement '", argv[i] + 14,
                                           "' is not valid UTF-8 of at most 16 bytes that CP949 has");
            replacement = argv[i];
        } else if (a == "--diagnostics=json" || a == "--diagnostics=text") {
            // Text and JSON are the only forms; the request's default stands unless one is given.
            r.settings.form = a == "--diagnostics=json" ? line_form::json : line_form::text;
        } else if (a.starts_with("--diagnostics")) {
            // argv[i] + 14 skips the 14 characters of "--diagnostics=" so only the unknown value
            // is shown.
            if (a.starts_with("--diagnostics="))
                return refuse_command_line(err, "--diagnostics takes text or json, not '", argv[i] + 14, "'");
            return refuse_command_line(err, "--diagnostics takes a value: text or json (--diagnostics=json)");
        } else if (a == "--help" || a == "-h" || a == "--version") {
            // Refused here with a message saying they must stand alone.
            return refuse_command_line(err, "", argv[i], " stands alone, with no name or other option");
        } else {
            // A second character other than '-' marks a short option such as "-x", which gets the
            // hint about '--' since it may be a file name.
            return refuse_command_line(err, "unknown option '", argv[i],
                                       a[1] == '-' ? "'" : "' (a name that starts with '-' goes after '--')");
        }
    }
    // A replacement asks for replacing, unless another mode is asked for.
    if (replacement != nullptr) {
        // Order does not matter: "--on-error=replace" before or after "--replacement=X" is
        // accepted, "--on-error=ncr" with a replacement is refused, and a replacement alone turns
        // replace on.
        if (mode_given && r.settings.options.policy != encode_policy::replace)
            return refuse_command_line(err, "--replacement goes with --on-error=replace only");
        r.settings.options.policy = encode_policy::replace;
    }
    // Passed to in_place as its fourth flag.
    r.policy_given = mode_given || replacement != nullptr;
    r.first_name = i;
    // check_names gets the index where names start and whether "--" came before them; on false,
    // reading fails with it.
    if (!cli::check_names(argc, argv, i, after_dashes, r, err, {usage_line, try_help}))
        return false;
    // named is false only for the plain two-name conversion.
    r.settings.named = r.what != request::task::convert;
    return true;
}

// One buffer and one converter serve check, to_cp949 and main's conversion alike; printable_name
// writes each file's shown name into name_buf.
char name_buf[printable_name_room];
converter conversion;

// Writes nothing, for --check.
const output_stream nowhere{[](void*, const unsigned char*, std::size_t) noexcept { return true; }, nullptr};

// --check: each file read to its end (or its first unit CP949 cannot take,
// with stop), a line for each such unit.
int check(int argc, char* argv[], const request& r, const output_stream& err)
{
    // Each file's status is merged by worse, so one unopened or bad file does not stop the loop
    // and the exit status reflects the worst of them.
    int result = converted;
    for (int k = r.first_name; k < argc; ++k) {
        const char* name = argv[k];
        platform::file in;
        // A nonzero status from open_input is merged into the result and the file is skipped.
        if (const int status = open_input(name, in, err)) {
            result = worse(result, status);
            continue;
        }
        // A per-file copy, so settings.file names this file without touching r.
        encode_settings settings = r.settings;
        settings.file = name;
        // Output goes to nowhere, so only the lines written to err show what the file holds.
        const convert_outcome o = conversion.run(platform::reading(in), nowhere, err, printable_name(name, name_buf),
                                                 platform::stderr_is_terminal(), nullptr, settings);
        // The file is closed before listed turns the outcome into a status.
        platform::close(in);
        result = worse(result, listed(name, o, err));
    }
    return result;
}

// --in-place's UTF-8 to CP949: the units CP949 cannot take counted by an
// encoding of their own, which writes nothing.
class to_cp949 final : public in_place_direction {
public:
    // The base gets the kind this direction reads from, UTF-8, and the messages for files it
    // leaves as they are.
    to_cp949(const request& r, const output_stream& err)
        : in_place_direction(
              text_kind::utf8,
              {"reads as CP949, not UTF-8 (--force converts it anyway)",
               "reads as neither UTF-8 nor CP949 (--force converts it anyway)", "reads as neither UTF-8 nor CP949 (",
               " unit CP949 cannot take (a character it lacks, or invalid UTF-8)",
               " units CP949 cannot take (characters it lacks, or invalid UTF-8)",
               ": --on-error=skip, --on-error=replace or --on-error=ncr converts it", "has a unit CP949 cannot take"}),
          r_(r), err_(err)
    {
    }
    // Counted by the conversion, which reads the file once more anyway.
    bool count_bad(const rereadable&, file_judgement& j) override
    {
        // Returns true without reading the file, and marks j as not counted so the count comes
        // from the conversion instead.
        j.counted = false;
        return true;
    }
    convert_outcome convert(const input_stream& in, const output_stream& out, const char* name, bool quiet) override
    {
        // Copied per call so the file name is set for this file only.
        encode_settings settings = r_.settings;
        settings.file = name;
        // Quiet: diagnostics go to nowhere with an empty name, no terminal flag, and named off.
        if (quiet) {
            settings.named = false;
            return conversion.run(in, out, nowhere, "", false, nullptr, settings);
        }
        // Otherwise diagnostics go to err_, under the file's printable name, with whether standard
        // error is a terminal.
        return conversion.run(in, out, err_, printable_name(name, name_buf), platform::stderr_is_terminal(), nullptr,
                              settings);
    }

private:
    // References to main's request and error stream; direction is a local of main's block, so both
    // outlive it.
    const request& r_;
    const output_stream& err_;
};

}  // namespace

int main(int argc, char* argv[])
{
    output_stream err{};
    // A nonnegative status from start is the exit status, returned as is; a negative one means the
    // command line still needs reading.
    if (const int status = start(argc, argv, err, {"utf8-to-cp949", help_text, version_text}); status >= 0)
        return status;
    request r;
    // Read_options has already written what was wrong; only the status remains.
    if (!read_options(argc, argv, r, err))
        return wrong_command_line;
    if (r.what == request::task::check)
        return check(argc, argv, r, err);
    if (r.what == request::task::in_place) {
        to_cp949 direction(r, err);
        // Only the names after the options are passed, with their count.
        return in_place(argv + r.first_name, argc - r.first_name, {r.follow, r.force, r.keep_date, r.policy_given},
                        conversion, direction, err);
    }
    // The plain conversion reads the two names at first_name and the one after it.
    const char* in_name = argv[r.first_name];
    return convert_file(in_name, argv[r.first_name + 1], err,
                        [&](const input_stream& in, const output_stream& out, bool prompt, const thread_maker* behind) {
                            // Unlike check, the prompt flag and thread maker come from
                            // convert_file and are passed through to run.
                            return conversion.run(in, out, err, printable_name(in_name, name_buf), prompt, behind,
                                                  r.settings);
                        });
}
