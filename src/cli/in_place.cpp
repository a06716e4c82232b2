// SPDX-License-Identifier: MIT
#include "cli/in_place.h"

#include "cli/messages.h"
#include "platform/platform.h"

#include <cstdio>
#include <set>
#include <string>
#include <utility>

namespace cp949::cli {

namespace {

int rewind_in_place(void* self) noexcept
{
    return platform::rewind(*static_cast<platform::in_place_file*>(self));
}

// "1", "250": a count of units.
std::string count_of(std::uint64_t n)
{
    char buf[24];
    const int len = std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(n));
    return {buf, static_cast<std::size_t>(len)};
}

}  // namespace

int in_place(char* const* names, int count, const in_place_request& r, converter& judging,
             in_place_direction& direction, const output_stream& err)
{
    if (!platform::in_place_supported()) {
        message(err) << "--in-place is not available on this system: convert to a new file and replace the old "
                        "one with it.\n";
        return wrong_command_line;
    }
    const in_place_texts& t = direction.texts;
    // The kind of text the conversion gives: a file already of that kind is
    // not converted again but with --force.
    const text_kind other = direction.from == text_kind::cp949 ? text_kind::utf8 : text_kind::cp949;
    int result = converted;
    // The files this run has replaced (device, inode): one named again, by
    // another name or through a link, is converted now and is not converted
    // again, not even with --force.
    std::set<std::pair<std::uint64_t, std::uint64_t>> replaced;
    // And the files they were: another name of one (a hard link, with
    // --force) still holds the old file, which is not converted twice.
    std::set<std::pair<std::uint64_t, std::uint64_t>> converted_before;
    for (int k = 0; k < count; ++k) {
        const char* name = names[k];
        platform::in_place_file f;
        platform::in_place_refusal refused;
        if (const int error = platform::open_in_place(name, r.follow, f, refused)) {
            message(err) << "input file '" << shown{name} << "' is not able to open." << because{error};
            result = worse(result, input_not_opened);
            continue;
        }
        if (refused == platform::in_place_refusal::same_as_stderr ||
            refused == platform::in_place_refusal::same_as_stdout) {
            message(err) << "input file '" << shown{name} << "' is the file standard "
                         << (refused == platform::in_place_refusal::same_as_stderr ? "error" : "output")
                         << " writes to.\n";
            result = worse(result, input_not_opened);
            continue;
        }
        auto refuse = [&](std::string_view why, std::string_view separator = " ",
                          std::string_view tail = ": left as it is.\n") {
            message_lost = false;
            message(err) << "file '" << shown{name} << "'" << separator << why << tail;
            platform::abandon_in_place(f);
            // Refused without a line to say so: the line's loss is told.
            result = worse(result, message_lost ? diagnostics_lost : found_bad_units);
        };
        if (refused == platform::in_place_refusal::symlink) {
            refuse("is a symbolic link (--follow converts the file it leads to)");
            continue;
        }
        if (refused == platform::in_place_refusal::not_regular) {
            refuse("is not a regular file");
            continue;
        }
        if (refused == platform::in_place_refusal::open_for_writing) {
            refuse("is open for writing by another program, whose writes would be lost");
            continue;
        }
        if (refused == platform::in_place_refusal::read_only) {
            refuse("is read-only");
            continue;
        }
        if (refused == platform::in_place_refusal::open_for_deleting) {
            refuse("is open by another program that may delete or rename it");
            continue;
        }
        if (refused == platform::in_place_refusal::case_twin) {
            refuse("has a name in its folder that differs from its own only in case, which its new file could take");
            continue;
        }
        if (replaced.count({f.device, f.inode}) != 0) {
            platform::abandon_in_place(f);
            continue;
        }
        if (converted_before.count({f.device, f.inode}) != 0) {
            refuse("is already converted under another name, which the new file has; this name keeps the old file");
            continue;
        }
        if (f.links > 1 && !r.force) {
            refuse("has other hard links, which the new file would not replace (--force converts it anyway)");
            continue;
        }
        const rereadable file{platform::reading(f.in), rewind_in_place, &f, f.size};
        file_judgement j = judge_file(judging, file);
        auto not_read = [&] {
            message(err) << "input file '" << shown{name} << "' is not able to read." << because{j.read_error};
            platform::abandon_in_place(f);
            result = worse(result, input_not_read);
        };
        if (j.read_error != 0) {
            not_read();
            continue;
        }
        if (j.ascii_only) {  // ASCII is the same in both codes: nothing to do
            platform::abandon_in_place(f);
            continue;
        }
        if (j.kind == other && !r.force) {
            refuse(t.other);
            continue;
        }
        if (j.kind == text_kind::binary && !r.force) {
            refuse(t.binary);
            continue;
        }
        if (j.kind == text_kind::neither && !r.force) {
            refuse(std::string(t.neither) + count_of(j.bad_units) +
                   (j.bad_units == 1 ? " unit is not CP949)" : " units are not CP949)"));
            continue;
        }
        // Units the conversion cannot keep are dropped or replaced only by
        // the user's choice: without one the file keeps them, and is
        // converted, if at all, without a line for any.
        const bool quiet = !r.policy_given;
        auto refuse_units = [&](std::uint64_t units) {
            refuse(count_of(units) + std::string(units == 1 ? t.unit : t.units) + std::string(t.options), ": ",
                   "; left as it is.\n");
        };
        if (quiet && !direction.count_bad(file, j)) {
            not_read();
            continue;
        }
        if (quiet && j.counted && j.bad_units != 0) {
            refuse_units(j.bad_units);
            continue;
        }
        if (const int error = platform::rewind(f)) {
            j.read_error = error;
            not_read();
            continue;
        }
        if (const int error = platform::create_replacement(f)) {
            message(err) << "file '" << shown{name} << "' is not able to have its new file beside it."
                         << because{error};
            platform::abandon_in_place(f);
            result = worse(result, output_not_opened);
            continue;
        }
        convert_outcome o = direction.convert(platform::reading(f.in), platform::writing(f.temp), name, quiet);
        if (!o.reported)
            result = worse(result, diagnostics_lost);
        if (o.write_error == 0 && o.read_error == 0 && !o.stopped && r.keep_date)
            o.write_error = platform::keep_times(f);
        if (o.write_error != 0 || o.read_error != 0 || o.stopped) {
            platform::abandon_in_place(f);
            if (o.write_error != 0) {
                message(err) << "file '" << shown{name} << "' is not able to have its new file written."
                             << because{o.write_error};
                result = worse(result, output_not_written);
            } else if (o.read_error != 0) {
                message(err) << "input file '" << shown{name} << "' is not able to read." << because{o.read_error};
                result = worse(result, input_not_read);
            } else {
                // Stopped at a bad unit: this file stays as it was, and the
                // run ends here.
                message(err) << "file '" << shown{name} << "' " << t.stopped << ": left as it is.\n";
                return result == converted || result == found_bad_units ? stopped_at_bad_unit : result;
            }
            continue;
        }
        // Units found by the conversion itself, none of them told: the new
        // file goes.
        if (quiet && o.bad != 0) {
            refuse_units(o.bad);
            continue;
        }
        // Its bad units told to no one (standard error failed, so no line
        // says so either): replaced, the file would lose them with no record
        // of them anywhere. It keeps them.
        if (!o.reported) {
            platform::abandon_in_place(f);
            continue;
        }
        const std::pair<std::uint64_t, std::uint64_t> old_file{f.device, f.inode};
        const int error = platform::finish_in_place(f);
        // Replaced, if only the folder's flush failed: not to be converted
        // again if named again.
        if (f.renamed) {
            replaced.insert({f.device, f.new_inode});
            converted_before.insert(old_file);
        }
        if (error == 0)
            continue;
        if (error == platform::old_file_opened) {
            message m(err);
            m << "file '" << shown{name} << "' is replaced by its new file, but its old file was opened for writing "
              << "as it was replaced: ";
            if (f.kept)
                m << "the old file is kept beside it as '" << shown{f.temp_name} << "'.\n";
            else
                m << "what is written to it is lost.\n";
            result = worse(result, input_not_read);
        } else if (f.renamed) {
            message(err) << "file '" << shown{name}
                         << "' is replaced by its new file, but its folder could not be flushed to disk."
                         << because{error};
            result = worse(result, output_not_written);
        } else if (error == platform::file_changed) {
            message(err) << "file '" << shown{name} << "' changed while it was converted: left as it is.\n";
            result = worse(result, input_not_read);
        } else if (error == platform::file_changed_new_kept) {
            message(err) << "file '" << shown{name}
                         << "' changed while it was converted: left as it is; its new file, opened for writing "
                            "while it stood under the name, is kept beside it as '"
                         << shown{f.temp_name} << "'.\n";
            result = worse(result, input_not_read);
        } else {
            message m(err);
            m << "file '" << shown{name} << "' is not able to be replaced by its new file";
            // Moved aside, the old file could not take its name back.
            if (f.kept)
                m << "; its old file is kept beside it as '" << shown{f.temp_name} << "'";
            m << "." << because{error};
            result = worse(result, output_not_written);
        }
    }
    return result;
}

}  // namespace cp949::cli
