// SPDX-License-Identifier: MIT
#include "cli/tasks.h"

#include <string>
#include <string_view>
#include <utility>

namespace cp949::cli {

// Only the two task options are checked against each other here; --follow, --force and --keep-date
// are taken in any order, and check_names later refuses them without --in-place.
taken take_task_option(const char* arg, task_request& r, const output_stream& err, const usage& u)
{
    const std::string_view a = arg;
    if (a == "--check" || a == "--in-place") {
        // Comparing with r.task_option tells a repeat from a second task: "--check --check" is
        // "given twice", "--check --in-place" is "cannot go with --check". The comma writes the
        // lines, then returns refused.
        if (r.task_option != nullptr && a == r.task_option)
            return refuse_command_line(err, u, "", arg, " is given twice"), taken::refused;
        if (r.task_option != nullptr)
            return refuse_command_line(err, u, "", arg,
                                       std::string(" cannot go with ") + r.task_option + ": one task a run"),
                   taken::refused;
        // The pointer into argv is kept for later messages.
        r.task_option = arg;
        r.what = a == "--check" ? task_request::task::check : task_request::task::in_place;
    } else if (a == "--follow") {
        r.follow = true;
    } else if (a == "--force") {
        r.force = true;
    } else if (a == "--keep-date") {
        r.keep_date = true;
    } else {
        return taken::no;
    }
    return taken::yes;
}

bool check_names(int argc, char* argv[], int first, bool after_dashes, const task_request& r, const output_stream& err,
                 const usage& u)
{
    // For example argc 5 and first 3 gives two names.
    const int names = argc - first;
    const bool one_file_each = r.what != task_request::task::convert;
    char count[32];
    // The name count is checked before the options against the task, so a bad count is the line
    // shown when both are wrong.
    if (!one_file_each && names != 2)
        return refuse_command_line(err, u, "", "two names are needed, INPUT and OUTPUT: ", given(names, count).data());
    if (one_file_each && names == 0)
        return refuse_command_line(err, u, "", r.task_option, " needs one name or more: none was given");
    for (const auto& [on, option] :
         {std::pair{r.follow, "--follow"}, {r.force, "--force"}, {r.keep_date, "--keep-date"}})
        if (on && r.what != task_request::task::in_place)
            return refuse_command_line(err, u, "", option, " goes with --in-place only");
    // Without "--", any later argument starting with '-' and one more byte is refused; a lone "-"
    // passes as a name.
    for (int k = first; !after_dashes && k < argc; ++k)
        if (argv[k][0] == '-' && argv[k][1] != '\0')
            return refuse_command_line(err, u, "'", argv[k],
                                       "' stands after a name: options come before the names ('--' before a name "
                                       "lets it start with '-')");
    return true;
}

}  // namespace cp949::cli
