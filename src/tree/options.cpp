// SPDX-License-Identifier: MIT
#include "tree/options.h"

#include "driver/convert.h"
#include "platform/tree_platform.h"
#include "tree/escape.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace cp949::tree {

// The name used in the help, the usage lines, the refusals and the version line.
const std::string_view program_name = "cp949-to-utf8-tree";
const std::string_view program_version = CP949_VERSION;

namespace {

// clang-format off: the text as it shows, a line of it a line here
constexpr std::string_view help_text = "cp949-to-utf8-tree copies the folder OLD to NEW and converts every text file\n"
                                       "in code page 949 (CP949, EUC-KR) to UTF-8, and every file or folder name that\n"
                                       "is CP949 too. Binary files (with a NUL byte) and UTF-8 text are copied\n"
                                       "unchanged. Folders, symbolic links, permissions and times are kept (and\n"
                                       "owners, run as root). The diagnostics of every file go to one report beside\n"
                                       "NEW (NEW.report), never into NEW.\n"
                                       "\n"
                                       "usage: cp949-to-utf8-tree [options] OLD NEW\n"
                                       "\n"
                                       "  --all           convert binary and UTF-8 files too\n"
                                       "  --keep-names    keep every name as it is\n"
                                       "  --bom           begin each converted file with the UTF-8 signature (EF BB\n"
                                       "                  BF), as Excel wants of a CSV; not for scripts\n"
                                       "  --resume        finish a NEW that an interrupted run left\n"
                                       "  --dry-run       say what a run would do with each entry, and its summary;\n"
                                       "                  write nothing, not even NEW\n"
                                       "  --hosts FILE    spread the files over the hosts of FILE (GNU parallel's\n"
                                       "                  --sshloginfile); each needs this program at the same path\n"
                                       "                  and OLD and NEW at the same paths\n"
                                       "  --jobs N        convert N files at a time (on each host; default: one per\n"
                                       "                  processor)\n"
                                       "  --on-error=skip     a bad byte is left out of the file (the default)\n"
                                       "  --on-error=replace  a bad byte becomes U+FFFD, or --replacement=TEXT\n"
                                       "  --on-error=stop     a file with a bad byte is not written (listed, its\n"
                                       "                      first bad byte in the report); the others are; exit 1\n"
                                       "  --diagnostics=json  the report a JSON object a line:\n"
                                       "                      {\"file\":\"a.txt\",\"offset\":4,...}\n"
                                       "  -h, --help      show this text\n"
                                       "  --version       show the version\n"
                                       "\n"
                                       "NEW must be absent or empty (but with --resume). Exit status: 0 when every\n"
                                       "file was handled (bad bytes do not change it), 1 when an entry failed or two\n"
                                       "names collided, 2 when nothing was done (a wrong command line, NEW not\n"
                                       "empty), 130 or 143 when interrupted. See man cp949-to-utf8-tree.\n";
// clang-format on

[[noreturn]] void wrong_usage(const std::string& why)
{
    // Exit 2 is the help's status for a wrong command line: nothing was done.
    const std::string me(program_name);
    std::string line =
        me + ": " + why + "\nusage: " + me + " [options] OLD NEW\nTry '" + me + " --help' for more information.\n";
    platform::fs::write_error(line.data(), line.size());
    std::exit(2);
}

// --hosts FILE, --jobs N, or either joined with '='; `i` steps past a value.
void value_option(std::string_view a, int argc, char** argv, int& i, options& opt)
{
    // The value follows '=' in the same argument or is the next one: "--jobs=8" and "--jobs 8"
    // both give "8".
    const bool joined = a.find('=') != std::string_view::npos;
    // A value option as the last argument has nothing to take.
    if (!joined && i + 1 == argc)
        wrong_usage(std::string(a) + (a == "--hosts" ? " needs a file" : " needs a number"));
    const std::string value = joined ? std::string(a.substr(a.find('=') + 1)) : std::string(argv[++i]);
    // starts_with covers both "--hosts" and "--hosts=FILE"; the file itself is not checked here.
    if (a.starts_with("--hosts")) {
        opt.hosts = value;
        return;
    }
    char* end = nullptr;
    const unsigned long n = std::strtoul(value.c_str(), &end, 10);
    // strtoul would take leading spaces, a sign or a leading zero, so the first byte must be 1 to
    // 9: "0", "+4", " 4" and "08" are refused, "4x" by *end; a value too big comes back as
    // ULONG_MAX, above 4096.
    if (value.empty() || *end != '\0' || value[0] < '1' || value[0] > '9' || n > 4096)
        wrong_usage("--jobs takes a number from 1 to 4096: '" + shown(value) + "'");
    opt.jobs = static_cast<unsigned>(n);
}

// --on-error=MODE, --replacement=TEXT, --diagnostics=FORM; false for
// anything else. A replacement is checked as the converter checks it.
bool policy_option(std::string_view a, options& opt, bool& mode_given, bool& replacement_given)
{
    // Only these three exact forms set the mode; mode_given records that one was asked for, for
    // the check after the loop.
    if (a == "--on-error=skip" || a == "--on-error=replace" || a == "--on-error=stop") {
        opt.policy.mode = a == "--on-error=skip" ? on_error::skip
            : a == "--on-error=replace"          ? on_error::replace
                                                 : on_error::stop;
        mode_given = true;
    } else if (a.starts_with("--on-error")) {
        wrong_usage("--on-error takes skip, replace or stop: '" + shown(a) + "'");
    } else if (a.starts_with("--replacement=")) {
        // 14 is the length of "--replacement=".
        const std::string_view text = a.substr(14);
        if (text.size() > longest_replacement ||
            !is_utf8(reinterpret_cast<const unsigned char*>(text.data()), text.size()))
            wrong_usage("the replacement '" + shown(text) + "' is not valid UTF-8 of at most 16 bytes.");
        opt.policy.replacement = text;
        // The mode is set from this only after the loop, so --replacement may come before or after
        // --on-error.
        replacement_given = true;
    } else if (a == "--diagnostics=json" || a == "--diagnostics=text") {
        opt.policy.form = a == "--diagnostics=json" ? line_form::json : line_form::text;
    } else if (a.starts_with("--replacement") || a.starts_with("--diagnostics")) {
        wrong_usage(a.starts_with("--diagnostics") ? "--diagnostics takes text or json: '" + shown(a) + "'"
                                                   : "--replacement takes its text after '=': '" + shown(a) + "'");
    } else {
        return false;
    }
    return true;
}

}  // namespace

command_line parse_command_line(int argc, char** argv)
{
    command_line c;
    // Kept to judge, once every option is read, whether a replacement clashes with a mode asked
    // for.
    bool mode_given = false, replacement_given = false;
    int i = 1;
    // Options come before the two folders: the first argument not starting with '-' ends them, and
    // "-" alone counts as a folder.
    for (; i < argc; ++i) {
        const std::string_view a = argv[i];
        // "--" ends the options, so a folder whose name starts with '-' can still be given.
        if (a == "--") {
            ++i;
            break;
        }
        if (a == "--all")
            c.opt.all = true;
        else if (a == "--keep-names")
            c.opt.keep_names = true;
        else if (a == "--bom")
            c.opt.bom = true;
        else if (a == "--resume")
            c.opt.resume = true;
        else if (a == "--dry-run")
            c.opt.dry_run = true;
        else if (a == "--hosts" || a == "--jobs" || a.starts_with("--hosts=") || a.starts_with("--jobs="))
            value_option(a, argc, argv, i, c.opt);
        else if (policy_option(a, c.opt, mode_given, replacement_given))
            continue;
        else if (a == "-h" || a == "--help") {
            // --help and --version return at once, whatever follows them, even an unknown option.
            c.what = command_line::ask::help;
            return c;
        } else if (a == "--version") {
            c.what = command_line::ask::version;
            return c;
        } else if (a.size() > 1 && a[0] == '-')
            wrong_usage("unknown option '" + shown(a) + "'");
        else
            break;
    }
    // A replacement asks for replacing, unless another mode is asked for.
    if (replacement_given && mode_given && c.opt.policy.mode != on_error::replace)
        wrong_usage("--replacement goes with --on-error=replace only.");
    if (replacement_given)
        c.opt.policy.mode = on_error::replace;
    // --dry-run writes nothing while --resume finishes an existing NEW, so the two are refused
    // together.
    if (c.opt.dry_run && c.opt.resume)
        wrong_usage("--dry-run and --resume do not go together");
    // Exactly two arguments must remain: "OLD NEW --all" leaves three, since the option after OLD
    // is no longer read as one.
    if (argc - i != 2)
        wrong_usage("two folders are needed, OLD and NEW");
    c.old_arg = argv[i];
    c.new_arg = argv[i + 1];
    return c;
}

// Exit 0 when the text was written whole, 1 when writing to standard output failed.
int show(command_line::ask what)
{
    if (what == command_line::ask::help)
        return platform::fs::write_whole(platform::fs::standard_output(), help_text.data(), help_text.size()) ? 0 : 1;
    const std::string line = std::string(program_name) + " " + std::string(program_version) + "\n";
    return platform::fs::write_whole(platform::fs::standard_output(), line.data(), line.size()) ? 0 : 1;
}

// Like wrong_usage, exit 2, but with no usage lines after the reason.
void refuse(const std::string& why)
{
    std::string line = std::string(program_name) + ": " + why + "\n";
    platform::fs::write_error(line.data(), line.size());
    std::exit(2);
}

// The options that shape NEW's content, as one string for the run record: --all with the default
// policy gives "--all --on-error=skip"; --jobs, --hosts, --resume and --dry-run are left out.
std::string shaping_options(const options& opt)
{
    std::string s;
    if (opt.all)
        s += "--all ";
    if (opt.keep_names)
        s += "--keep-names ";
    if (opt.bom)
        s += "--bom ";
    s += "--on-error=";
    // The mode is always written, the default skip too, so the string always names one.
    s += opt.policy.mode == on_error::skip ? "skip" : opt.policy.mode == on_error::replace ? "replace" : "stop";
    // The replacement is written only when it differs from the default, and as a field, so its
    // bytes stay one piece of the string.
    if (opt.policy.mode == on_error::replace && opt.policy.replacement != error_policy{}.replacement) {
        s += " --replacement=";
        append_field(s, opt.policy.replacement);
    }
    return s;
}

unsigned thread_count(unsigned jobs)
{
    // 0 asks for the default; hardware_concurrency may return 0 when it cannot tell, hence at
    // least one thread.
    return jobs != 0 ? jobs : std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace cp949::tree
