// SPDX-License-Identifier: MIT
// cp949-to-utf8 INPUT OUTPUT: converts a CP949 file to UTF-8, naming every
// byte that is not CP949 on standard error; --check FILE... reads files
// without writing, --in-place FILE... converts files where they stand.
#include "cli/files.h"
#include "cli/in_place.h"
#include "cli/messages.h"
#include "cli/tasks.h"
#include "driver/convert.h"
#include "driver/file_kind.h"
#include "platform/platform.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

using namespace cp949;
using namespace cp949::cli;

namespace {

constexpr std::string_view usage_line = "usage: cp949-to-utf8 INPUT OUTPUT\n";

// clang-format off: the text as it shows, a line of it a line here
constexpr std::string_view help_text =
    "cp949-to-utf8 converts Korean text in code page 949 (CP949: EUC-KR and the\n"
    "Unified Hangul Code) to UTF-8, and names every byte that is not CP949 on\n"
    "standard error, one line each.\n"
    "\n"
    "usage: cp949-to-utf8 INPUT OUTPUT\n"
    "       cp949-to-utf8 [OPTION]... INPUT OUTPUT\n"
    "       cp949-to-utf8 --check [OPTION]... FILE...\n"
    "       cp949-to-utf8 --in-place [--follow] [--force] [--keep-date] [OPTION]...\n"
    "                     FILE...\n"
    "       cp949-to-utf8 --help | -h | --version\n"
    "\n"
    "INPUT is read and OUTPUT created or replaced; OUTPUT may not be INPUT.\n"
    "'-' is standard input as INPUT and standard output as OUTPUT; so are\n"
    "/dev/stdin and /dev/stdout, used as they are: a pipe stays a pipe and an\n"
    "append (>>) an append. A file named '-' is './-'; '--' before the two\n"
    "names lets a name start with '-'.\n"
    "\n"
    "  cp949-to-utf8 old.txt new.txt 2> old.errors\n"
    "  gzip -dc notes.txt.gz | cp949-to-utf8 - - | less\n"
    "\n"
    "Options:\n"
    "  --on-error=skip     a bad byte is left out of the output (the default)\n"
    "  --on-error=replace  a bad byte becomes U+FFFD, or --replacement=TEXT\n"
    "                      (valid UTF-8, at most 16 bytes), at its place:\n"
    "      cp949-to-utf8 --on-error=replace --replacement='?' old.txt new.txt\n"
    "  --on-error=stop     the output ends before the first bad byte; exit 249:\n"
    "      cp949-to-utf8 --on-error=stop export.csv export.utf8.csv\n"
    "  --check FILE...     read each file, write nothing; exit 1 if any has a\n"
    "                      bad byte, each line after the file's name, or\n"
    "                      reads as UTF-8 or as neither, one line saying so:\n"
    "      cp949-to-utf8 --check *.txt\n"
    "  --in-place FILE...  convert each file where it stands, by a new file\n"
    "                      renamed over it. Left as they are (exit 1): files\n"
    "                      already UTF-8, binary, or that read as neither CP949\n"
    "                      nor UTF-8, symbolic links and files with other hard\n"
    "                      links (--follow converts a link's file, --force the\n"
    "                      rest), and files with bytes that are not CP949\n"
    "                      unless --on-error says what becomes of them:\n"
    "      cp949-to-utf8 --in-place --on-error=replace notes/*.txt\n"
    "  --keep-date         with --in-place: the new file keeps the old one's\n"
    "                      modification time\n"
    "  --bom               the UTF-8 signature (EF BB BF) before the text, which\n"
    "                      Excel needs to open a CSV as UTF-8; not for scripts\n"
    "                      or files other programs read byte for byte\n"
    "  --diagnostics=json  one JSON object a line for each bad byte:\n"
    "      cp949-to-utf8 --diagnostics=json old.txt new.txt 2> bad.jsonl\n"
    "\n"
    "Exit status: 0 when the input was converted to its end (bad bytes do not\n"
    "change it); 1 from --check or --in-place as above; 249 when\n"
    "--on-error=stop stopped; 250 to 255 when something failed: EXIT STATUS in\n"
    "the manual (man cp949-to-utf8) says which.\n";
// clang-format on

constexpr std::string_view version_text = "cp949-to-utf8 " CP949_VERSION "\n";

}  // namespace

namespace {

// What the command line asks for.
struct request : cli::task_request {
    error_policy policy;
    bool policy_given = false;  // --on-error or --replacement: what becomes of a bad unit is chosen
    bool bom = false;           // the UTF-8 signature before the text
    int first_name = 0;         // argv[first_name, argc) are the names
};

constexpr std::string_view try_help = "Try 'cp949-to-utf8 --help' for more information.\n";

// A command line refused: the first line, what was wrong, the usage, the hint.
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
    bool replacement_given = false, mode_given = false, after_dashes = false;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--") {
            ++i;
            after_dashes = true;
            break;
        }
        if (a.size() < 2 || a[0] != '-')
            break;  // a name, or "-"
        if (const cli::taken t = cli::take_task_option(argv[i], r, err, {usage_line, try_help}); t != cli::taken::no) {
            if (t == cli::taken::refused)
                return false;
        } else if (a == "--bom") {
            r.bom = true;
        } else if (a == "--on-error=skip" || a == "--on-error=replace" || a == "--on-error=stop") {
            r.policy.mode = a == "--on-error=skip" ? on_error::skip
                : a == "--on-error=replace"        ? on_error::replace
                                                   : on_error::stop;
            mode_given = true;
        } else if (a.starts_with("--on-error")) {
            if (a.starts_with("--on-error="))
                return refuse_command_line(err, "--on-error takes skip, replace or stop, not '", argv[i] + 11, "'");
            return refuse_command_line(err, "--on-error takes a value: skip, replace or stop (--on-error=replace)");
        } else if (a.starts_with("--replacement=")) {
            const std::string_view text = a.substr(14);
            if (text.size() > longest_replacement ||
                !is_utf8(reinterpret_cast<const unsigned char*>(text.data()), text.size()))
                return refuse_command_line(err, "the replacement '", argv[i] + 14,
                                           "' is not valid UTF-8 of at most 16 bytes");
            r.policy.replacement = text;
            replacement_given = true;
        } else if (a == "--diagnostics=json" || a == "--diagnostics=text") {
            r.policy.form = a == "--diagnostics=json" ? line_form::json : line_form::text;
        } else if (a.starts_with("--diagnostics")) {
            if (a.starts_with("--diagnostics="))
                return refuse_command_line(err, "--diagnostics takes text or json, not '", argv[i] + 14, "'");
            return refuse_command_line(err, "--diagnostics takes a value: text or json (--diagnostics=json)");
        } else if (a == "--help" || a == "-h" || a == "--version") {
            return refuse_command_line(err, "", argv[i], " stands alone, with no name or other option");
        } else if (a == "--dry-run") {
            return refuse_command_line(err, "unknown option '--dry-run' (--check reads files and writes nothing)");
        } else {
            return refuse_command_line(err, "unknown option '", argv[i],
                                       a[1] == '-' ? "'" : "' (a name that starts with '-' goes after '--')");
        }
    }
    // A replacement asks for replacing, unless another mode is asked for.
    if (replacement_given) {
        if (mode_given && r.policy.mode != on_error::replace)
            return refuse_command_line(err, "--replacement goes with --on-error=replace only");
        r.policy.mode = on_error::replace;
    }
    r.policy_given = mode_given || replacement_given;
    r.first_name = i;
    if (!cli::check_names(argc, argv, i, after_dashes, r, err, {usage_line, try_help}))
        return false;
    // --bom is for a run that writes.
    if (r.bom && r.what == request::task::check)
        return refuse_command_line(err, "--bom cannot go with --check, which writes nothing");
    r.policy.named = r.what != request::task::convert;
    return true;
}

// Writes nothing, for --check.
const output_stream nowhere{[](void*, const unsigned char*, std::size_t) noexcept { return true; }, nullptr};

char name_buf[printable_name_room];
char json_buf[json_name_room];
converter conversion;

// The UTF-8 signature, which --bom writes before the text.
constexpr unsigned char bom[] = {0xEF, 0xBB, 0xBF};

// A file of the program's, read again from where its reading stood.
struct reread {
    platform::file* f;
    std::uint64_t at;
};

int rewind_file(void* self) noexcept
{
    const reread& r = *static_cast<reread*>(self);
    return platform::seek(*r.f, r.at);
}

// "1 unit is", "250 units are".
std::string_view units(std::uint64_t n, char (&buf)[48])
{
    const int len =
        std::snprintf(buf, sizeof buf, "%llu %s", static_cast<unsigned long long>(n), n == 1 ? "unit is" : "units are");
    return {buf, static_cast<std::size_t>(len)};
}

// --check's one line for a file that is not CP949 text: what it reads as,
// and how many units of its CP949 reading are no code.
void tell_kind(const output_stream& err, const request& r, const char* name, const file_judgement& j)
{
    const bool utf8 = j.kind == text_kind::utf8;
    if (r.policy.form == line_form::json) {
        char count[24];
        std::snprintf(count, sizeof count, "%llu", static_cast<unsigned long long>(j.bad_units));
        message(err) << "{\"file\":" << json_string(name, json_buf) << ",\"kind\":\"" << (utf8 ? "utf8" : "neither")
                     << "\",\"units\":" << count << "}\n";
        return;
    }
    char count[48];
    message(err) << "file '" << shown{name}
                 << (utf8 ? "' reads as UTF-8, not CP949 (" : "' reads as neither CP949 nor UTF-8 (")
                 << units(j.bad_units, count) << " not CP949).\n";
}

// The lines of a file being judged, held up to a bound.
struct held_lines {
    static constexpr std::size_t bound = std::size_t{1} << 20;
    std::string text;
    bool dropped = false;  // past the bound: none is kept
};

bool hold_line(void* self, const unsigned char* p, std::size_t n) noexcept
{
    held_lines& h = *static_cast<held_lines*>(self);
    if (h.dropped || h.text.size() + n > held_lines::bound) {
        h.dropped = true;
        h.text.clear();
        return true;
    }
    h.text.append(reinterpret_cast<const char*>(p), n);
    return true;
}

// --check: each file read to its end (or its first bad unit, with stop).
// A file that can be read again is judged first: one that reads as UTF-8
// or as neither has one line that says so, not a line for each unit its
// CP949 reading misreads; standard input or a pipe, read once, is not.
int check(int argc, char* argv[], const request& r, const output_stream& err)
{
    int result = converted;
    for (int k = r.first_name; k < argc; ++k) {
        const char* name = argv[k];
        platform::file in;
        platform::refusal refused;
        if (const int error = platform::open_input(name, in, refused)) {
            message(err) << "input file '" << shown{name} << "' is not able to open." << because{error};
            result = worse(result, input_not_opened);
            continue;
        }
        if (refused != platform::refusal::none) {
            message(err) << "input file '" << shown{name} << "' is the file standard error writes to.\n";
            result = worse(result, input_not_opened);
            continue;
        }
        error_policy policy = r.policy;
        policy.file = name;
        reread again{&in, 0};
        if (platform::position(in, again.at) == 0) {
            const std::uint64_t size = platform::regular_file_size(in);
            const rereadable file{platform::reading(in), rewind_file, &again, size > again.at ? size - again.at : 0};
            // The lines of the conversion that judges it are held until the
            // file is judged, up to a bound: past it they are dropped, and
            // a CP949 file is read again to write them. Binary or CP949,
            // its units are listed alike.
            held_lines held;
            const output_stream holder{hold_line, &held};
            file_judgement j = judge_file(conversion, file, {&holder, policy, printable_name(name, name_buf), false});
            const bool other = j.kind == text_kind::utf8 || j.kind == text_kind::neither;
            if (j.read_error == 0 && other)
                count_units(conversion, file, j);
            if (j.read_error == 0 && !other && j.counted && j.bad_units == 0) {
                platform::close(in);
                continue;  // clean: nothing to list
            }
            if (j.read_error == 0 && other) {
                message_lost = false;
                tell_kind(err, r, name, j);
                result = worse(result, message_lost ? diagnostics_lost : found_bad_units);
                platform::close(in);
                continue;
            }
            if (j.read_error == 0 && j.lines_given && !held.dropped) {
                // With stop, the first unit's line alone.
                std::size_t n = held.text.size();
                if (r.policy.mode == on_error::stop)
                    n = held.text.find('\n') + 1;
                platform::close(in);
                const bool told = err.write(err.self, reinterpret_cast<const unsigned char*>(held.text.data()), n);
                result = worse(result, told ? found_bad_units : diagnostics_lost);
                continue;
            }
            if (j.read_error == 0)
                j.read_error = platform::seek(in, again.at);
            if (j.read_error != 0) {
                message(err) << "input file '" << shown{name} << "' is not able to read." << because{j.read_error};
                result = worse(result, input_not_read);
                platform::close(in);
                continue;
            }
        }
        const convert_outcome o = conversion.run(platform::reading(in), nowhere, err, printable_name(name, name_buf),
                                                 platform::stderr_is_terminal(), nullptr, policy);
        platform::close(in);
        result = worse(result, listed(name, o, err));
    }
    return result;
}

// --in-place's CP949 to UTF-8: the units that are no CP949 counted by the
// judging conversion, the signature before the text with --bom.
class to_utf8 final : public in_place_direction {
public:
    to_utf8(const request& r, const output_stream& err)
        : in_place_direction(text_kind::cp949,
                             {"is already UTF-8 (--force converts it anyway)",
                              "reads as neither CP949 nor UTF-8 (--force converts it anyway)",
                              "reads as neither CP949 nor UTF-8 (", " unit is not CP949", " units are not CP949",
                              ": --on-error=skip or --on-error=replace converts it", "has a bad byte"}),
          r_(r), err_(err)
    {
    }
    bool count_bad(const rereadable& f, file_judgement& j) override { return count_units(conversion, f, j); }
    convert_outcome convert(const input_stream& in, const output_stream& out, const char* name, bool quiet) override
    {
        error_policy policy = r_.policy;
        policy.file = name;
        convert_outcome o;
        if (r_.bom && !out.write(out.self, bom, sizeof bom))
            o.write_error = errno != 0 ? errno : EIO;
        else if (quiet)
            o = conversion.run(in, out, nowhere, "", false, nullptr, policy);
        else
            o = conversion.run(in, out, err_, printable_name(name, name_buf), platform::stderr_is_terminal(), nullptr,
                               policy);
        return o;
    }

private:
    const request& r_;
    const output_stream& err_;
};

}  // namespace

int main(int argc, char* argv[])
{
    output_stream err{};
    if (const int status = start(argc, argv, err, {"cp949-to-utf8", help_text, version_text}); status >= 0)
        return status;
    request r;
    if (!read_options(argc, argv, r, err))
        return wrong_command_line;
    if (r.what == request::task::check)
        return check(argc, argv, r, err);
    if (r.what == request::task::in_place) {
        to_utf8 direction(r, err);
        return in_place(argv + r.first_name, argc - r.first_name, {r.follow, r.force, r.keep_date, r.policy_given},
                        conversion, direction, err);
    }
    const char* in_name = argv[r.first_name];
    return convert_file(in_name, argv[r.first_name + 1], err,
                        [&](const input_stream& in, const output_stream& out, bool prompt, const thread_maker* behind) {
                            convert_outcome o;
                            if (r.bom && !out.write(out.self, bom, sizeof bom))
                                o.write_error = errno != 0 ? errno : EIO;
                            else
                                o = conversion.run(in, out, err, printable_name(in_name, name_buf), prompt, behind,
                                                   r.policy);
                            return o;
                        });
}
