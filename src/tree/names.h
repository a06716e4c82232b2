// SPDX-License-Identifier: MIT
// Names: each name (and each part of a link's target) classified by the same
// rule as a file, and converted by the core when it is CP949.
#pragma once

#include "driver/convert.h"

#include <memory>
#include <string>
#include <string_view>

namespace cp949::tree {

class name_converter {
public:
    // With `keep`, every name stays as it is.
    explicit name_converter(bool keep) : keep_(keep) {}

    // `name` as it lands in NEW; `foreign` set when it is neither UTF-8 nor CP949.
    std::string convert(std::string_view name, bool& foreign);

    // A link's target, part by part; "/" and "//" and a trailing "/" kept.
    std::string convert_target(std::string_view target, bool& foreign);

private:
    bool keep_;
    std::unique_ptr<converter> conv_ = std::make_unique_for_overwrite<converter>();  // its buffers not zeroed
};

}  // namespace cp949::tree
