// SPDX-License-Identifier: MIT
#include "tree/names.h"

#include "driver/text_kind.h"
#include "tree/file_input.h"

#include <algorithm>

namespace cp949::tree {

namespace {

// Collects the converter's output in `out`; `bad` records that the converter reported an error.
struct name_sink {
    std::string* out;
    bool bad = false;
};

bool put(void* self, const unsigned char* buf, std::size_t n) noexcept
{
    static_cast<name_sink*>(self)->out->append(reinterpret_cast<const char*>(buf), n);
    return true;
}

// Any non-empty error output marks the name bad; returning true lets the run go on to its end.
bool err(void* self, const unsigned char*, std::size_t n) noexcept
{
    if (n != 0)
        static_cast<name_sink*>(self)->bad = true;
    return true;
}

}  // namespace

std::string name_converter::convert(std::string_view name, bool& foreign)
{
    foreign = false;
    if (keep_)
        return std::string(name);
    const auto* p = reinterpret_cast<const unsigned char*>(name.data());
    // A name not classed as CP949 stays as it is; only one that is neither kind is marked foreign.
    if (const text_kind kind = classify(*conv_, p, name.size()); kind != text_kind::cp949) {
        foreign = kind == text_kind::neither;
        return std::string(name);
    }
    std::string out;
    name_sink s{&out};
    fd_input in{-1, p, name.size()};
    conv_->run(input_stream{read_input, &in}, output_stream{put, &s}, output_stream{err, &s}, "", false);
    // A conversion that erred, or that yields a '/' or a NUL, which cannot stand in one name,
    // keeps the old bytes and marks the name foreign.
    if (s.bad || out.find('/') != std::string::npos || out.find('\0') != std::string::npos) {
        foreign = true;
        return std::string(name);
    }
    return out;
}

std::string name_converter::convert_target(std::string_view target, bool& foreign)
{
    std::string out;
    foreign = false;
    std::size_t at = 0;
    // Parts are cut at every slash, empty ones included, and joined with the slashes put back, so
    // "/a//b/" keeps each slash where it was.
    while (at <= target.size()) {
        const std::size_t slash = std::min(target.find('/', at), target.size());
        bool f = false;
        out += convert(target.substr(at, slash - at), f);
        foreign = foreign || f;
        if (slash == target.size())
            break;
        out.push_back('/');
        at = slash + 1;
    }
    return out;
}

}  // namespace cp949::tree
