// SPDX-License-Identifier: MIT
// An independent oracle for what CP949 byte pairs mean: glibc's iconv, or on
// Windows the system's own code page 949 (MultiByteToWideChar), which
// agrees with it on every pair but those of the user-defined area (leads
// 0xC9 and 0xFE), which Windows maps to private-use characters and the
// converter reports; those are left out here. A cross build run under qemu
// has the target's C library, whose iconv has no CP949 converter: there
// CP949_ICONV_PAIRS names the file of every pair as the building machine's
// glibc iconv decodes it (tests/iconv_pairs.py), and that is the oracle.
#pragma once

#include <array>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

// The pairs of CP949_ICONV_PAIRS, by lead * 256 + trail (empty: rejected),
// or nullptr where it is not set.
inline const std::array<std::string, 65536>* iconv_pairs_file()
{
    static const std::unique_ptr<std::array<std::string, 65536>> pairs = [] {
        const char* name = std::getenv("CP949_ICONV_PAIRS");
        if (name == nullptr || *name == '\0')
            return std::unique_ptr<std::array<std::string, 65536>>();
        std::ifstream f(name);
        auto t = std::make_unique<std::array<std::string, 65536>>();
        std::string line;
        for (std::string& pair : *t) {
            if (!std::getline(f, line))
                throw std::runtime_error(std::string("CP949_ICONV_PAIRS: ") + name + " is not a file of 65536 lines");
            for (size_t i = 0; i + 1 < line.size(); i += 2)
                pair += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
        }
        return t;
    }();
    return pairs.get();
}

// The UTF-8 form of the one character that the oracle decodes the pair
// (lead, trail) to, or nothing when it rejects the pair or reads it otherwise.
inline std::optional<std::string> iconv_pair(unsigned char lead, unsigned char trail)
{
    if (const auto* pairs = iconv_pairs_file()) {
        const std::string& utf8 = (*pairs)[lead * 256 + trail];
        return utf8.empty() ? std::nullopt : std::optional<std::string>(utf8);
    }
    char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
    std::array<char, 16> out{};
#ifdef _WIN32
    if (lead == 0xC9 || lead == 0xFE)
        return std::nullopt;
    wchar_t wide[4];
    const int n = MultiByteToWideChar(949, MB_ERR_INVALID_CHARS, in, 2, wide, 4);
    if (n != 1)
        return std::nullopt;
    const int len =
        WideCharToMultiByte(CP_UTF8, 0, wide, 1, out.data(), static_cast<int>(out.size()), nullptr, nullptr);
    std::string utf8(out.data(), static_cast<size_t>(len > 0 ? len : 0));
#else
    static iconv_t cd = [] {
        iconv_t c = iconv_open("UTF-8", "CP949");
        if (c == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error("iconv has no CP949 converter");
        return c;
    }();
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    char* inp = in;
    char* outp = out.data();
    size_t in_left = sizeof in, out_left = out.size();
    if (iconv(cd, &inp, &in_left, &outp, &out_left) == static_cast<size_t>(-1) || in_left != 0)
        return std::nullopt;
    std::string utf8(out.data(), outp);
#endif
    if (utf8.empty())
        return std::nullopt;
    // Exactly one character: one lead byte, the rest continuation bytes.
    for (size_t i = 1; i < utf8.size(); ++i)
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80)
            return std::nullopt;
    return utf8;
}

// Whether the oracle takes `lead` as the lead byte of at least one pair.
inline bool iconv_has_lead(unsigned char lead)
{
    for (int trail = 0; trail < 256; ++trail)
        if (iconv_pair(lead, static_cast<unsigned char>(trail)))
            return true;
    return false;
}

#ifndef _WIN32
// The whole input as glibc's iconv converts it, or nothing if it rejects it.
inline std::optional<std::string> iconv_whole_by_glibc(const std::string& input)
{
    static iconv_t cd = iconv_open("UTF-8", "CP949");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    std::string copy = input, out(input.size() * 3 + 16, '\0');
    char* inp = copy.data();
    char* outp = out.data();
    size_t in_left = copy.size(), out_left = out.size();
    const size_t rc = iconv(cd, &inp, &in_left, &outp, &out_left);
    if (rc == static_cast<size_t>(-1) || in_left != 0)
        return std::nullopt;
    out.resize(out.size() - out_left);
    return out;
}
#endif

// The whole input as the oracle converts it, or nothing if it rejects it:
// ASCII bytes as they are, every other byte the lead byte of a pair.
inline std::optional<std::string> iconv_whole(const std::string& input)
{
#ifndef _WIN32
    if (iconv_pairs_file() == nullptr)
        return iconv_whole_by_glibc(input);
#endif
    std::string out;
    for (size_t i = 0; i < input.size();) {
        const auto b = static_cast<unsigned char>(input[i]);
        if (b < 0x80) {
            out += input[i++];
            continue;
        }
        if (i + 1 == input.size())
            return std::nullopt;
        const auto pair = iconv_pair(b, static_cast<unsigned char>(input[i + 1]));
        if (!pair)
            return std::nullopt;
        out += *pair;
        i += 2;
    }
    return out;
}
