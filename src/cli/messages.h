// SPDX-License-Identifier: MIT
// What the converting programs (cp949-to-utf8, utf8-to-cp949) share of
// their conversation with the user: the exit statuses, a message line on
// standard error put together and written whole, names shown with their
// control bytes escaped, and the refusal of a command line.
#pragma once

#include "driver/names.h"
#include "driver/streams.h"
#include "platform/platform.h"

#include <cstddef>
#include <string_view>

namespace cp949::cli {

// The exit statuses: -1 to -7 as a byte, which is what a POSIX shell sees
// of them. Windows keeps all 32 bits, and there -1 would pass cmd's
// `if errorlevel 1` as success.
enum status : int {
    converted = 0,
    found_bad_units = 1,        // --check: a file has a bad unit; --in-place: a file refused
    stopped_at_bad_unit = 249,  // --on-error=stop
    wrong_command_line = 255,
    input_not_opened = 254,
    output_not_opened = 253,  // or refused
    input_not_read = 252,
    output_not_written = 251,
    diagnostics_lost = 250,
};

// The worst of two statuses of a run over many files: a failure (the first
// met) over a stop, over a finding, over success.
int worse(int so_far, int now);

// A name as the user gave it, shown with each control byte escaped.
struct shown {
    const char* name;
};

// The system's reason for a failure, shown in brackets at the end of the line.
struct because {
    int error;
};

// Whether a message could not be written to standard error.
inline bool message_lost = false;

// One message line on standard error, put together in pieces and written
// when it is complete.
class message {
public:
    explicit message(const output_stream& err) noexcept : err_(err) {}

    message& operator<<(std::string_view text) noexcept
    {
        for (const char c : text)
            put(c);
        return *this;
    }
    message& operator<<(shown s) noexcept
    {
        show_name(s.name, [this](std::string_view text) { *this << text; });
        return *this;
    }
    message& operator<<(because b) noexcept { return *this << " (" << platform::describe(b.error) << ")\n"; }

    message(const message&) = delete;
    message& operator=(const message&) = delete;
    ~message() { flush(); }

private:
    void put(char c) noexcept
    {
        if (used_ == sizeof buf_)
            flush();
        buf_[used_++] = static_cast<unsigned char>(c);
    }
    void flush() noexcept;

    const output_stream& err_;
    unsigned char buf_[1024];
    std::size_t used_ = 0;
};

// Writes the help or version text to standard output: converted, or
// output_not_written with a line (but for a reader that left the pipe).
int print(std::string_view text, const output_stream& err);

// A program's usage line ("usage: NAME INPUT OUTPUT\n") and its hint
// ("Try 'NAME --help' for more information.\n").
struct usage {
    std::string_view line;
    std::string_view try_help;
};

// A command line refused: "incorrect input params", what was wrong (`what`,
// then `shown_part` shown and `after`), the usage, the hint. Returns false.
bool refuse_command_line(const output_stream& err, const usage& u, std::string_view what,
                         const char* shown_part = nullptr, std::string_view after = {});

// "none was given", "1 was given", "3 were given".
std::string_view given(int n, char (&buf)[32]);

}  // namespace cp949::cli
