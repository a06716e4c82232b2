// SPDX-License-Identifier: MIT
#include "tree/escape.h"

#include "driver/names.h"

namespace cp949::tree {

void append_shown(std::string& out, std::string_view name)
{
    show_name(name, [&out](std::string_view text) { out += text; });
}

void append_field(std::string& out, std::string_view name)
{
    show_name(name, [&out](std::string_view text) { out += text == "\\" ? "\\\\" : text; });
}

namespace {

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

bool read_field(std::string_view field, std::string& out)
{
    out.clear();
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\') {
            out.push_back(field[i]);
            continue;
        }
        if (++i == field.size())
            return false;
        switch (field[i]) {
        case '\\':
            out.push_back('\\');
            break;
        case 'n':
            out.push_back('\n');
            break;
        case 't':
            out.push_back('\t');
            break;
        case 'r':
            out.push_back('\r');
            break;
        case 'x': {
            if (i + 2 >= field.size())
                return false;
            const int h = hex_digit(field[i + 1]), l = hex_digit(field[i + 2]);
            if (h < 0 || l < 0)
                return false;
            out.push_back(static_cast<char>(h * 16 + l));
            i += 2;
            break;
        }
        default:
            return false;
        }
    }
    return true;
}

std::string to_hex(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string s;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        s.push_back(digits[b >> 4]);
        s.push_back(digits[b & 15]);
    }
    return s;
}

bool from_hex(std::string_view hex, std::string& out)
{
    out.clear();
    if (hex.size() % 2 != 0)
        return false;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int h = hex_digit(hex[i]), l = hex_digit(hex[i + 1]);
        if (h < 0 || l < 0)
            return false;
        out.push_back(static_cast<char>(h * 16 + l));
    }
    return true;
}

}  // namespace cp949::tree
