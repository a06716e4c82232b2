// SPDX-License-Identifier: MIT
#include "driver/text_kind.h"

#include "driver/convert.h"

#include <algorithm>
#include <cstring>

namespace cp949 {

namespace {

bool ascii_letter(std::uint32_t c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// An accented Latin letter (Latin-1 letters but × and ÷, Latin Extended-A
// and -B).
bool latin_letter(std::uint32_t c) noexcept
{
    return c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7;
}

// Latin-1 punctuation and signs: no-break space, « », °, ©...
bool latin_sign(std::uint32_t c) noexcept
{
    return (c >= 0xA0 && c <= 0xBF) || c == 0xD7 || c == 0xF7;
}

// What a Latin-1 sign stands against in Latin text: "«%s»", "25°".
bool ascii_sign(std::uint32_t c) noexcept
{
    return (c >= '0' && c <= '9') || c == '%';
}

}  // namespace

void text_scan::character(std::uint32_t c) noexcept
{
    const bool letter = ascii_letter(c), sign = ascii_sign(c);
    // A Latin-1 sign counts where an ASCII letter, digit or sign follows it,
    // also after one space ("© 2024", "½ cup", "§ 3").
    const bool spaced = sign_spaced_;
    sign_spaced_ = false;
    if (pending_sign_ && (letter || sign)) {
        ++like_;
        pending_sign_ = false;
    } else if (pending_sign_ && c == ' ' && !spaced) {
        sign_spaced_ = true;
    } else {
        pending_sign_ = false;
    }
    if (letter && !prev_letter_)
        word_run_ = 0;
    if (letter && ++word_run_ == 2)
        ++ascii_words_;
    if (letter) {
        // An ASCII letter in a word credits its accented letters.
        word_ascii_ = true;
        like_ += word_latin_;
        word_latin_ = 0;
    } else if (c >= 0x80 && c < 0x800 && latin_letter(c)) {
        ++non_ascii_;
        if (word_ascii_)
            ++like_;
        else
            ++word_latin_;
    } else {
        // The end of a word.
        word_ascii_ = false;
        word_latin_ = 0;
        if (c >= 0x80) {
            ++non_ascii_;
            if (c >= 0x800)
                ++like_;
            else if (latin_sign(c)) {
                if (prev_letter_ || prev_sign_)
                    ++like_;
                else
                    pending_sign_ = true;
            }
        }
    }
    prev_letter_ = letter;
    prev_sign_ = sign;
}

void text_scan::feed(const unsigned char* p, std::size_t n) noexcept
{
    if (nul_only_) {
        nul_ = nul_ || std::memchr(p, 0, n) != nullptr;
        return;
    }
    if (left_ != UINT64_MAX)
        left_ -= std::min<std::uint64_t>(left_, n);
    for (std::size_t i = 0; i < n; ++i) {
        // Each 256 bytes, where the length is known: the rest, at most a
        // character for each two of its bytes, cannot bring the stray bytes
        // back under one in stray_share characters.
        if ((i & 255) == 255 && !valid_ && left_ != UINT64_MAX &&
            stray_ * stray_share > multibyte_ + (left_ + (n - i)) / 2) {
            nul_only_ = true;
            nul_ = nul_ || std::memchr(p + i, 0, n - i) != nullptr;
            return;
        }
        const unsigned char b = p[i];
        if (need_ != 0) {
            if (b >= lo_ && b <= hi_) {
                cp_ = (cp_ << 6) | (b & 0x3F);
                lo_ = 0x80;
                hi_ = 0xBF;
                if (--need_ == 0) {
                    ++multibyte_;
                    if (valid_)
                        character(cp_);
                }
                continue;
            }
            // A sequence cut short: its bytes are stray, `b` starts anew.
            need_ = 0;
            ++stray_;
            valid_ = false;
        }
        if (b < 0x80) {
            if (b == 0)
                nul_ = true;
            if (valid_)
                character(b);
            continue;
        }
        lo_ = 0x80;
        hi_ = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            need_ = 1;
            cp_ = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need_ = 2;
            cp_ = b & 0x0F;
            if (b == 0xE0)
                lo_ = 0xA0;
            else if (b == 0xED)
                hi_ = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need_ = 3;
            cp_ = b & 0x07;
            if (b == 0xF0)
                lo_ = 0x90;
            else if (b == 0xF4)
                hi_ = 0x8F;
        } else {
            ++stray_;
            valid_ = false;
        }
    }
}

void text_scan::finish() noexcept
{
    if (need_ != 0) {
        need_ = 0;
        ++stray_;
        valid_ = false;
    }
    character(0);  // the end: no letter follows
}

void utf8_errors::feed(const unsigned char* p, std::size_t n) noexcept
{
    for (std::size_t i = 0; i < n; ++i, ++at_) {
        // ASCII eight bytes at a time between characters.
        if (need_ == 0) {
            std::uint64_t w;
            while (n - i >= 8 && (std::memcpy(&w, p + i, 8), (w & 0x8080808080808080u) == 0)) {
                i += 8;
                at_ += 8;
            }
            if (i == n)
                break;
        }
        const unsigned char b = p[i];
        if (need_ != 0) {
            if (b >= lo_ && b <= hi_) {
                lo_ = 0x80;
                hi_ = 0xBF;
                ++len_;
                --need_;
                continue;
            }
            // Cut short: its bytes are no part of a character; `b` starts anew.
            bad(start_, len_);
            need_ = 0;
            lo_ = 0x80;
            hi_ = 0xBF;
        }
        if (b < 0x80)
            continue;
        if (b >= 0xC2 && b <= 0xDF)
            need_ = 1;
        else if (b >= 0xE0 && b <= 0xEF)
            need_ = 2;
        else if (b >= 0xF0 && b <= 0xF4)
            need_ = 3;
        else {
            bad(at_, 1);
            continue;
        }
        lo_ = b == 0xE0 ? 0xA0 : b == 0xF0 ? 0x90 : 0x80;
        hi_ = b == 0xED ? 0x9F : b == 0xF4 ? 0x8F : 0xBF;
        start_ = at_;
        len_ = 1;
    }
}

void utf8_errors::finish() noexcept
{
    if (need_ != 0)
        bad(start_, len_);
    need_ = 0;
}

namespace {

struct counting {
    const input_stream* in;
    cp949_reading* r;
    int lead = -1;  // a lead byte whose trail is in the next read
    bool prev_hangul = false;
    bool alone = false;  // the last character is a syllable that no syllable came before
};

// Counts the pairs above ASCII, and those that are Hangul syllables of KS X
// 1001 (lead B0-C8, trail A1-FE: the 2350 syllables of everyday text, not
// the rarer ones the Unified Hangul Code adds), in words of two or more
// syllables or alone.
void hangul_or_not(counting& c, bool hangul) noexcept
{
    cp949_reading& r = *c.r;
    if (hangul && c.prev_hangul) {
        r.hangul_in_words += c.alone ? 2 : 1;
        c.alone = false;
    } else if (hangul) {
        c.alone = true;
    } else if (c.alone) {
        ++r.hangul_alone;
        c.alone = false;
    }
    c.prev_hangul = hangul;
}

std::ptrdiff_t count_input(void* self, unsigned char* buf, std::size_t n) noexcept
{
    counting& c = *static_cast<counting*>(self);
    const std::ptrdiff_t k = c.in->read(c.in->self, buf, n);
    for (std::ptrdiff_t i = 0; i < k; ++i) {
        const unsigned char b = buf[i];
        if (c.lead >= 0) {
            ++c.r->non_ascii;
            hangul_or_not(c, c.lead >= 0xB0 && c.lead <= 0xC8 && b >= 0xA1 && b <= 0xFE);
            c.lead = -1;
        } else if (b >= 0x80) {
            c.lead = b;
        } else {
            hangul_or_not(c, false);
        }
    }
    return k;
}

bool discard(void*, const unsigned char*, std::size_t) noexcept
{
    return true;
}

// The diagnostic lines, one a unit that is not CP949.
bool count_errors(void* self, const unsigned char* p, std::size_t n) noexcept
{
    cp949_reading& r = *static_cast<counting*>(self)->r;
    if (n != 0)
        r.bad = true;
    for (std::size_t i = 0; i < n; ++i)
        r.bad_units += p[i] == '\n';
    return true;
}

struct memory_in {
    const unsigned char* p;
    std::size_t n;
};

std::ptrdiff_t read_memory(void* self, unsigned char* buf, std::size_t n) noexcept
{
    memory_in& m = *static_cast<memory_in*>(self);
    const std::size_t k = n < m.n ? n : m.n;
    std::memcpy(buf, m.p, k);
    m.p += k;
    m.n -= k;
    return static_cast<std::ptrdiff_t>(k);
}

}  // namespace

cp949_reading read_as_cp949(converter& c, const input_stream& in)
{
    cp949_reading r;
    counting count{&in, &r};
    r.read_error = c.run(input_stream{count_input, &count}, output_stream{discard, nullptr},
                         output_stream{count_errors, &count}, "", false)
                       .read_error;
    hangul_or_not(count, false);
    return r;
}

text_kind classify(converter& c, const unsigned char* p, std::size_t n)
{
    text_scan s;
    s.feed(p, n);
    s.finish();
    return decide(s, [&] {
        memory_in m{p, n};
        return read_as_cp949(c, input_stream{read_memory, &m});
    });
}

}  // namespace cp949
