// SPDX-License-Identifier: MIT
#include "cli/messages.h"

#include <cerrno>
#include <cstdio>

namespace cp949::cli {

// Ranks converted as 0, found_bad_units as 1 and every other status as 2, and keeps `so_far` on a
// tie, so the first of two equal ranks stays: worse(251, 254) is 251, worse(1, 251) is 251.
int worse(int so_far, int now)
{
    auto rank = [](int s) { return s == converted ? 0 : s == found_bad_units ? 1 : 2; };
    return rank(now) > rank(so_far) ? now : so_far;
}

void message::flush() noexcept
{
    // A failed write is only noted in message_lost; the buffer is emptied either way, so later
    // pieces of a long line are still tried.
    if (used_ != 0 && !err_.write(err_.self, buf_, used_))
        message_lost = true;
    used_ = 0;
}

int print(std::string_view text, const output_stream& err)
{
    const output_stream out = platform::writing(platform::standard_output());
    if (out.write(out.self, reinterpret_cast<const unsigned char*>(text.data()), text.size()))
        return converted;
    // A reader that left (| head) is the user's choice: no line for it.
    if (const int error = errno; error != EPIPE)
        message(err) << "standard output is not able to write." << because{error};
    return output_not_written;
}

bool refuse_command_line(const output_stream& err, const usage& u, std::string_view what, const char* shown_part,
                         std::string_view after)
{
    message m(err);
    m << "incorrect input params\n" << what;
    if (shown_part != nullptr)
        m << shown{shown_part} << after;
    m << "\n" << u.line << u.try_help;
    return false;
}

std::string_view given(int n, char (&buf)[32])
{
    if (n == 0)
        return "none was given";
    // "%d %s given" stays within 32 bytes for any int, so `len` is the whole text.
    const int len = std::snprintf(buf, sizeof buf, "%d %s given", n, n == 1 ? "was" : "were");
    return {buf, static_cast<std::size_t>(len)};
}

}  // namespace cp949::cli
