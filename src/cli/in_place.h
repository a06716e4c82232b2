// SPDX-License-Identifier: MIT
// --in-place of both converting programs: each file named converted into a
// new file beside it, which takes its name, or refused with a line saying
// why. The loop, its refusals and its statuses are one; a direction gives
// the kind of text it converts, its conversion and its wording.
#pragma once

#include "driver/convert.h"
#include "driver/file_kind.h"
#include "driver/streams.h"
#include "driver/text_kind.h"

#include <cstdint>
#include <string_view>

namespace cp949::cli {

// What a direction says of a file it refuses, each after "file 'NAME' ",
// and before ": left as it is.".
struct in_place_texts {
    std::string_view other;    // reads as the code it converts to
    std::string_view binary;   // has a NUL byte
    std::string_view neither;  // reads as neither code: "... (" then "N units are not CP949)"
    // After "file 'NAME': N", the units the conversion cannot keep, one and
    // more; then the options that convert the file anyway.
    std::string_view unit, units, options;
    std::string_view stopped;  // --on-error=stop stopped
};

// One direction of conversion, in place.
class in_place_direction {
public:
    text_kind from;  // the kind of text it converts
    in_place_texts texts;

    // The units of the file's conversion that its output cannot keep,
    // counted from the start of `f` (judge_file's judgement `j` in hand),
    // with j.counted set; false, with j.read_error set, where a read failed.
    // A direction that would need a pass of its own leaves j.counted false:
    // the conversion counts them then.
    virtual bool count_bad(const rereadable& f, file_judgement& j) = 0;
    // Converts `in` (at the start of the file called `name`) to `out`, each
    // unit it cannot keep counted and, but `quiet`, told on a line.
    virtual convert_outcome convert(const input_stream& in, const output_stream& out, const char* name, bool quiet) = 0;

protected:
    in_place_direction(text_kind kind, const in_place_texts& t) : from(kind), texts(t) {}
    ~in_place_direction() = default;
};

// What the command line asks of --in-place.
struct in_place_request {
    bool follow = false;        // a symbolic link's file is converted
    bool force = false;         // and files of another kind, or with other hard links
    bool keep_date = false;     // the new file keeps the old one's modification time
    bool policy_given = false;  // --on-error or --replacement: units the conversion cannot keep may go
};

// Converts the files names[0, count) in place, judging each by `judging`
// (whose CP949 reading judge_file runs): the run's status, each refusal and
// failure told on a line.
int in_place(char* const* names, int count, const in_place_request& r, converter& judging,
             in_place_direction& direction, const output_stream& err);

}  // namespace cp949::cli
