// SPDX-License-Identifier: MIT
// cp949-to-utf8 INPUT OUTPUT: converts a CP949 file to UTF-8, naming every
// byte that is not CP949 on standard error.
#include "driver/convert.h"
#include "platform/platform.h"

#include <cerrno>
#include <cstring>
#include <string_view>

using namespace cp949;

namespace {

// The exit statuses: -1 to -6 as a byte, which is what a POSIX shell sees
// of them. Windows keeps all 32 bits, and there -1 would pass cmd's
// `if errorlevel 1` as success.
enum status : int {
    converted = 0,
    wrong_command_line = 255,
    input_not_opened = 254,
    output_not_opened = 253,  // or refused
    input_not_read = 252,
    output_not_written = 251,
    diagnostics_lost = 250,
};

constexpr std::string_view usage_line = "usage: cp949-to-utf8 INPUT OUTPUT\n";

// clang-format off: the text as it shows, a line of it a line here
constexpr std::string_view help_text = "cp949-to-utf8 converts Korean text in code page 949 (CP949: EUC-KR and the\n"
                                       "Unified Hangul Code) to UTF-8, and names every byte that is not CP949 on\n"
                                       "standard error, one line each.\n"
                                       "\n"
                                       "usage: cp949-to-utf8 INPUT OUTPUT\n"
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
                                       "Exit status: 0 when the input was converted to its end (bad bytes do not\n"
                                       "change it); 250 to 255 when something failed: EXIT STATUS in the manual\n"
                                       "(man cp949-to-utf8) says which.\n";
// clang-format on

constexpr std::string_view version_text = "cp949-to-utf8 " CP949_VERSION "\n";

// A name as the user gave it, shown with each control byte escaped.
struct shown {
    const char* name;
};

// The system's reason for a failure, shown in brackets at the end of the line.
struct because {
    int error;
};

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
    void flush() noexcept
    {
        if (used_ != 0)
            err_.write(err_.self, buf_, used_);
        used_ = 0;
    }

    const output_stream& err_;
    unsigned char buf_[1024];
    std::size_t used_ = 0;
};

// Writes the help or version text to standard output.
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

}  // namespace

int main(int argc, char* argv[])
{
    // A closed descriptor that cannot be filled (no descriptor is left) could
    // be taken by a file; nothing is opened then, and with standard error
    // perhaps closed, no text is given: the status of lost diagnostics.
    if (!platform::prepare())
        return diagnostics_lost;
    platform::utf8_arguments(argc, argv);
    const output_stream err = platform::writing(platform::standard_error());

    // Options stand alone; '--' lets the names that follow start with '-'.
    const std::string_view first = argc > 1 ? argv[1] : "";
    if (argc == 2 && (first == "--help" || first == "-h"))
        return print(help_text, err);
    if (argc == 2 && first == "--version")
        return print(version_text, err);
    // A path named in CP949_PATH that the core cannot take: stop rather than
    // convert by another.
    if (const char* problem = decode_path_problem()) {
        message(err) << "cp949-to-utf8: CP949_PATH: " << problem << "\n";
        return wrong_command_line;
    }
    const int names_at = argc > 1 && first == "--" ? 2 : 1;
    bool names_ok = argc - names_at == 2;
    for (int i = names_at; names_ok && i < argc; ++i)
        names_ok = names_at == 2 || argv[i][0] != '-' || argv[i][1] == '\0';
    if (!names_ok) {
        message(err) << "incorrect input params\n"
                     << usage_line << "Try 'cp949-to-utf8 --help' for more information.\n";
        return wrong_command_line;
    }
    const char* in_name = argv[names_at];
    const char* out_name = argv[names_at + 1];

    platform::file in, out;
    platform::refusal refused;
    if (const int error = platform::open_input(in_name, in, refused)) {
        message(err) << "input file '" << shown{in_name} << "' is not able to open." << because{error};
        return input_not_opened;
    }
    if (refused != platform::refusal::none) {
        message(err) << "input file '" << shown{in_name} << "' is the file standard error writes to.\n";
        return input_not_opened;
    }
    if (const int error = platform::open_output(out_name, in, out, refused)) {
        message(err) << "output file '" << shown{out_name} << "' is not able to open." << because{error};
        return output_not_opened;
    }
    if (refused != platform::refusal::none) {
        message(err) << "output file '" << shown{out_name}
                     << (refused == platform::refusal::same_as_input ? "' is the same as the input file.\n"
                                                                     : "' is the file standard error writes to.\n");
        return output_not_opened;
    }

    static char name_buf[printable_name_room];
    static converter conversion;
    // A large file is written behind by a thread while it is decoded, but
    // where standard error writes to the same place: there the lines must
    // stand whole between the blocks of text, in turn.
    const thread_maker threads = platform::threads();
    const bool overlap = platform::regular_file_size(in) >= converter::overlap_from && !platform::stderr_shares(out);
    convert_outcome r =
        conversion.run(platform::reading(in), platform::writing(out), err, printable_name(in_name, name_buf),
                       platform::stderr_is_terminal(), overlap ? &threads : nullptr);
    if (const int error = platform::close(out); r.write_error == 0)
        r.write_error = error;
    platform::close(in);

    // A reader that left the output pipe is the user's choice (| head): the
    // status says the output is incomplete, no line does.
    if (r.write_error != 0 && r.write_error != EPIPE)
        message(err) << "output file '" << shown{out_name} << "' is not able to write." << because{r.write_error};
    if (r.read_error != 0)
        message(err) << "input file '" << shown{in_name} << "' is not able to read." << because{r.read_error};
    // The worst failure decides: an incomplete output, then an incomplete
    // input, then diagnostics that did not reach standard error.
    if (r.write_error != 0)
        return output_not_written;
    if (r.read_error != 0)
        return input_not_read;
    return r.reported ? converted : diagnostics_lost;
}
