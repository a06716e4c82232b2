// SPDX-License-Identifier: MIT
// Which files and names are CP949 text (the tree migrator converts them): binary ones (a NUL
// byte) and UTF-8 text are kept; the rest is taken for CP949. Bytes that are
// valid both ways are decided by which reading is the more plausible text:
//
//   1. A NUL byte: binary.
//   2. Not valid UTF-8 but for a few stray bytes (stray_share UTF-8
//      characters above ASCII a stray byte at least): UTF-8. Else, not
//      valid UTF-8: read as CP949, neither when too many units are no
//      CP949 code (not_cp949_text), else CP949. ASCII alone: CP949 (ASCII
//      converts to itself).
//   3. At least half of the characters above ASCII, read as UTF-8, are
//      characters of three or four bytes (Hangul, Hanja, punctuation...),
//      accented letters (U+00C0-U+024F) in a word that has an ASCII letter
//      ("café", "dışı"), or Latin-1 signs (U+00A0-U+00BF: « » ° ©...) next
//      to an ASCII letter, a digit or %, or before one after a space
//      ("© 2024"): UTF-8. CP949 text read as UTF-8
//      gives two-byte letters in a row, with no ASCII letter in the word
//      ("치킨" reads as "ġŲ").
//   4. Otherwise read as CP949: with a byte that is not CP949, UTF-8.
//      Else CP949 when more than half of its characters above ASCII are
//      Hangul syllables of KS X 1001 (the 2350 of everyday text) in words
//      of two or more syllables, or also alone where the text has fewer
//      than two ASCII words (of two letters or more): a lone syllable in
//      Latin text is a Latin-1 letter or sign ("Essayez « %s »").
#pragma once

#include <cstddef>
#include <cstdint>

namespace cp949 {

class converter;
struct input_stream;

// neither: reads as neither CP949 nor UTF-8, copied unchanged.
enum class text_kind { binary, utf8, cp949, neither };

// Steps 1 to 3 over bytes fed in pieces of any size.
class text_scan {
public:
    // The input's whole length, where it is known before it is fed: once its
    // bytes so far are too far from UTF-8 for the rest to make it UTF-8 with
    // a few stray bytes, feed() only looks for a NUL byte. The answers of
    // decide() and utf8_with_strays() stay what they would be; the counts of
    // characters stop where it stopped reading them.
    void expect(std::uint64_t length) noexcept { left_ = length; }
    void feed(const unsigned char* p, std::size_t n) noexcept;
    // The end of the input: a UTF-8 sequence cut there is invalid.
    void finish() noexcept;

    bool has_nul() const noexcept { return nul_; }
    bool utf8_valid() const noexcept { return valid_; }
    // Whether feeding more can still change the answer of step 3.
    bool utf8_open() const noexcept { return valid_ && !nul_; }
    std::uint64_t non_ascii() const noexcept { return non_ascii_; }
    // Read as UTF-8 whatever is invalid: the characters of two to four bytes,
    // and the bytes that are no part of one.
    std::uint64_t utf8_characters() const noexcept { return multibyte_; }
    std::uint64_t stray_bytes() const noexcept { return stray_; }
    std::uint64_t utf8_like() const noexcept { return like_; }
    // Runs of two or more ASCII letters.
    std::uint64_t ascii_words() const noexcept { return ascii_words_; }

private:
    void character(std::uint32_t c) noexcept;

    bool nul_ = false;
    bool valid_ = true;
    unsigned need_ = 0;  // continuation bytes still expected
    std::uint32_t cp_ = 0;
    unsigned char lo_ = 0x80, hi_ = 0xBF;  // the range of the next continuation byte
    bool prev_letter_ = false;             // the last character is an ASCII letter
    bool prev_sign_ = false;               // the last character is ASCII punctuation or a digit
    bool word_ascii_ = false;              // the word so far has an ASCII letter
    std::uint64_t word_latin_ = 0;         // its accented letters, not yet counted
    unsigned word_run_ = 0;                // ASCII letters in a row
    std::uint64_t ascii_words_ = 0;
    bool pending_sign_ = false;  // the last character is a Latin-1 sign not yet counted
    bool sign_spaced_ = false;   // or the one before a space after it
    std::uint64_t non_ascii_ = 0;
    std::uint64_t like_ = 0;
    std::uint64_t multibyte_ = 0;
    std::uint64_t stray_ = 0;
    std::uint64_t left_ = UINT64_MAX;  // bytes still to come, where expect() said
    bool nul_only_ = false;            // no longer UTF-8 with a few stray bytes, whatever comes
};

// The bytes that are no part of a valid UTF-8 character (each byte of a
// sequence cut short counted, as a decoder that skips a byte at a time finds
// them) and the offset of the first, over bytes fed in pieces of any size:
// what to tell of a file kept as UTF-8 with a few stray bytes. Counted
// apart from text_scan, only for such files.
class utf8_errors {
public:
    void feed(const unsigned char* p, std::size_t n) noexcept;
    // The end of the input: a sequence cut there is counted.
    void finish() noexcept;
    std::uint64_t count() const noexcept { return count_; }
    std::uint64_t first() const noexcept { return first_; }  // of the first; 0 if none

private:
    void bad(std::uint64_t at, std::uint64_t bytes) noexcept
    {
        if (count_ == 0)
            first_ = at;
        count_ += bytes;
    }

    unsigned need_ = 0;                    // continuation bytes still expected
    unsigned char lo_ = 0x80, hi_ = 0xBF;  // the range of the next one
    std::uint64_t start_ = 0;              // where the sequence in progress began
    unsigned len_ = 0;                     // and its bytes so far
    std::uint64_t at_ = 0;                 // bytes fed
    std::uint64_t count_ = 0;
    std::uint64_t first_ = 0;
};

// What the same bytes give as CP949 (step 4).
struct cp949_reading {
    bool bad = false;                   // a byte that is not CP949
    std::uint64_t bad_units = 0;        // units that are not CP949
    std::uint64_t non_ascii = 0;        // characters above ASCII
    std::uint64_t hangul_in_words = 0;  // of them, Hangul syllables next to another
    std::uint64_t hangul_alone = 0;     // and Hangul syllables alone
    int read_error = 0;                 // the errno value of a read that failed, 0 if none
};

// Runs `c` over `in` into counters.
cp949_reading read_as_cp949(converter& c, const input_stream& in);

// UTF-8 with a few stray bytes: at least `stray_share` UTF-8 characters
// above ASCII for each byte that is no part of one.
inline constexpr std::uint64_t stray_share = 8;

// Whether UTF-8 that is not valid is UTF-8 still, with a few stray bytes
// (a Latin-1 "é" in Korean UTF-8 text).
inline bool utf8_with_strays(const text_scan& s) noexcept
{
    return !s.utf8_valid() && s.utf8_characters() != 0 && s.stray_bytes() * stray_share <= s.utf8_characters();
}

// CP949 reading with too many units that are not CP949 to be CP949 text
// (random bytes, another code): more than `few_bad_units` of them, and more
// than one in `bad_share` of its units above ASCII.
inline constexpr std::uint64_t few_bad_units = 8;
inline constexpr std::uint64_t bad_share = 100;

inline bool not_cp949_text(std::uint64_t bad_units, std::uint64_t non_ascii) noexcept
{
    return bad_units > few_bad_units && bad_units * bad_share > non_ascii;
}

// Steps 3 and 4 after a scan that saw the whole input; `read` gives the
// CP949 reading when it is needed.
template <typename Read>
text_kind decide(const text_scan& s, Read&& read)
{
    if (s.has_nul())
        return text_kind::binary;
    if (utf8_with_strays(s))
        return text_kind::utf8;
    if (!s.utf8_valid()) {
        const cp949_reading r = read();
        return not_cp949_text(r.bad_units, r.non_ascii) ? text_kind::neither : text_kind::cp949;
    }
    if (s.non_ascii() == 0)
        return text_kind::cp949;
    if (2 * s.utf8_like() >= s.non_ascii())
        return text_kind::utf8;
    const cp949_reading r = read();
    const std::uint64_t hangul = r.hangul_in_words + (s.ascii_words() >= 2 ? 0 : r.hangul_alone);
    if (r.bad || 2 * hangul <= r.non_ascii)
        return text_kind::utf8;
    return text_kind::cp949;
}

// The whole rule over bytes in memory.
text_kind classify(converter& c, const unsigned char* p, std::size_t n);

}  // namespace cp949
