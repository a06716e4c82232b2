// SPDX-License-Identifier: MIT
// glibc's iconv as an independent oracle for what CP949 byte pairs mean.
#pragma once

#include <iconv.h>

#include <array>
#include <optional>
#include <stdexcept>
#include <string>

// The UTF-8 form of the one character that iconv decodes the pair (lead,
// trail) to, or nothing when iconv rejects the pair or reads it otherwise.
inline std::optional<std::string> iconv_pair(unsigned char lead, unsigned char trail)
{
    static iconv_t cd = [] {
        iconv_t c = iconv_open("UTF-8", "CP949");
        if (c == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error("iconv has no CP949 converter");
        return c;
    }();
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state

    char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
    std::array<char, 16> out{};
    char* inp = in;
    char* outp = out.data();
    size_t in_left = sizeof in, out_left = out.size();
    if (iconv(cd, &inp, &in_left, &outp, &out_left) == static_cast<size_t>(-1) || in_left != 0)
        return std::nullopt;
    std::string utf8(out.data(), outp);
    if (utf8.empty())
        return std::nullopt;
    // Exactly one character: one lead byte, the rest continuation bytes.
    for (size_t i = 1; i < utf8.size(); ++i)
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80)
            return std::nullopt;
    return utf8;
}

// Whether iconv takes `lead` as the lead byte of at least one pair.
inline bool iconv_has_lead(unsigned char lead)
{
    for (int trail = 0; trail < 256; ++trail)
        if (iconv_pair(lead, static_cast<unsigned char>(trail)))
            return true;
    return false;
}
