// SPDX-License-Identifier: MIT
// Which bytes the tree migrator converts: a table of known words, then real
// text, the message catalogues installed on this machine (msgunfmt gives
// their text): Korean ones in UTF-8 must be kept, the same text in CP949
// (iconv) converted, word by word and whole; accented words of European
// catalogues, in UTF-8, kept.
#include "driver/convert.h"
#include "driver/text_kind.h"
#include "iconv_oracle.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <iconv.h>
#include <map>
#include <memory>
#include <sstream>
#include <random>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace cp949;

namespace {

converter& conv()
{
    static auto c = std::make_unique<converter>();
    return *c;
}

text_kind kind_of(const std::string& s)
{
    return classify(conv(), reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

// `utf8` in CP949 by the pairs of CP949_ICONV_PAIRS (iconv_oracle.h),
// each character by a pair that decodes to it; empty when one has none.
std::string to_cp949_by_pairs(const std::array<std::string, 65536>& pairs, const std::string& utf8)
{
    static const std::map<std::string, std::string> pair_of = [&pairs] {
        std::map<std::string, std::string> m;
        for (int pair = 0x8000; pair < 0x10000; ++pair)
            if (!pairs[pair].empty())
                m.emplace(pairs[pair], std::string{static_cast<char>(pair >> 8), static_cast<char>(pair & 0xFF)});
        return m;
    }();
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        const size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        if (n == 1) {
            out += utf8[i++];
            continue;
        }
        const auto found = pair_of.find(utf8.substr(i, n));
        if (found == pair_of.end())
            return {};
        out += found->second;
        i += n;
    }
    return out;
}

// `utf8` in CP949, by iconv; empty when iconv cannot encode all of it.
std::string to_cp949(const std::string& utf8)
{
    if (const auto* pairs = iconv_pairs_file())
        return to_cp949_by_pairs(*pairs, utf8);
    iconv_t cd = iconv_open("CP949", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return {};
    std::string out(utf8.size() * 2 + 16, '\0');
    char* in = const_cast<char*>(utf8.data());
    std::size_t in_left = utf8.size(), out_left = out.size();
    char* to = out.data();
    const std::size_t r = iconv(cd, &in, &in_left, &to, &out_left);
    iconv_close(cd);
    if (r == static_cast<std::size_t>(-1))
        return {};
    out.resize(out.size() - out_left);
    return out;
}

// The msgstr text of a catalogue, by msgunfmt, in UTF-8.
std::string catalogue_text(const std::filesystem::path& mo)
{
    const std::string command = "msgunfmt --no-wrap '" + mo.string() + "' 2>/dev/null";
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr)
        return {};
    std::string text, line;
    char buf[4096];
    std::string all;
    while (std::size_t n = fread(buf, 1, sizeof buf, p))
        all.append(buf, n);
    pclose(p);
    std::istringstream lines(all);
    while (std::getline(lines, line))
        if (line.rfind("msgstr", 0) == 0 && line.find('"') != std::string::npos)
            text += line.substr(line.find('"') + 1) + "\n";
    return text;
}

std::vector<std::filesystem::path> catalogues(const std::string& language)
{
    std::vector<std::filesystem::path> found;
    std::error_code error;
    for (const auto& e : std::filesystem::directory_iterator("/usr/share/locale/" + language + "/LC_MESSAGES", error))
        if (e.path().extension() == ".mo")
            found.push_back(e.path());
    return found;
}

bool valid_utf8(const std::string& s)
{
    text_scan scan;
    scan.feed(reinterpret_cast<const unsigned char*>(s.data()), s.size());
    scan.finish();
    return scan.utf8_valid();
}

bool has_foreign(const std::string& s)
{
    for (const char c : s)
        if (static_cast<unsigned char>(c) >= 0x80)
            return true;
    return false;
}

// The words of `text` with a byte above ASCII, valid UTF-8 (a few
// catalogues hold strings in another code).
std::vector<std::string> foreign_words(const std::string& text)
{
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;)
        if (has_foreign(w) && valid_utf8(w))
            words.push_back(w);
    return words;
}

// Its lines, the same way.
std::vector<std::string> foreign_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (has_foreign(l) && valid_utf8(l))
            lines.push_back(l);
    return lines;
}

bool have_msgunfmt()
{
    return std::system("msgunfmt --version >/dev/null 2>&1") == 0;
}

struct known_case {
    const char* what;
    std::string bytes;
    text_kind expected;
};

TEST(TextKind, KnownWords)
{
    const known_case cases[] = {
        {"치킨 in CP949, valid UTF-8 too", "\xc4\xa1\xc5\xb2", text_kind::cp949},
        {"치킨 in CP949 in a line", "\xc4\xa1\xc5\xb2 2\n", text_kind::cp949},
        {"한글 in CP949", "\xc7\xd1\xb1\xdb", text_kind::cp949},
        {"한글 in UTF-8", "\xed\x95\x9c\xea\xb8\x80", text_kind::utf8},
        {"café in UTF-8, valid CP949 too", "caf\xc3\xa9", text_kind::utf8},
        {"naïve in UTF-8", "na\xc3\xafve", text_kind::utf8},
        {"łódź in UTF-8, valid CP949 too", "\xc5\x82\xc3\xb3\x64\xc5\xba", text_kind::utf8},
        {"Ελληνικά in UTF-8", "\xce\x95\xce\xbb\xce\xbb\xce\xb7\xce\xbd\xce\xb9\xce\xba\xce\xac", text_kind::utf8},
        {"Привет in UTF-8", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82", text_kind::utf8},
        // A Latin-1 sign before a space and a digit or a letter; each is one
        // KS X 1001 syllable in CP949, which alone made it CP949.
        {"© 2024 in UTF-8, valid CP949 too", "\xc2\xa9 2024 Company\n", text_kind::utf8},
        {"½ cup in UTF-8, valid CP949 too", "\xc2\xbd cup\n", text_kind::utf8},
        {"§ 3 in UTF-8, valid CP949 too", "\xc2\xa7 3\n", text_kind::utf8},
        {"a sign two spaces before a digit: CP949", "\xc2\xa9  2024\n", text_kind::cp949},
        {"ASCII alone: converted to itself", "plain text\n", text_kind::cp949},
        {"a NUL byte", std::string("a\0b", 3), text_kind::binary},
        {"a NUL byte after CP949", std::string("\xb0\xa1\0", 3), text_kind::binary},
        {"a cut UTF-8 sequence", "\xea\xb0", text_kind::cp949},
        {"the empty input", "", text_kind::cp949},
        // Invalid UTF-8 but for a stray byte or two: UTF-8 still.
        {"Korean UTF-8 with a Latin-1 café",
         "\xed\x95\x9c\xea\xb8\x80 \xed\x95\x9c\xea\xb8\x80 \xed\x95\x9c\xea\xb8\x80 \xed\x95\x9c\xea\xb8\x80 "
         "caf\xe9\n",
         text_kind::utf8},
        {"a stray byte and no UTF-8 above ASCII: CP949", "caf\xe9\n", text_kind::cp949},
        {"CP949 with two bad bytes: CP949", "\xc7\xd1\xb1\xdb \x80 \xc7\xd1\xb1\xdb \xff\n", text_kind::cp949},
        {"high bytes that are no code", std::string(24, '\xff'), text_kind::neither},
    };
    for (const known_case& c : cases)
        EXPECT_EQ(kind_of(c.bytes), c.expected) << c.what;
}

// Bytes fed in pieces give what they give whole.
TEST(TextKind, PiecesAsWhole)
{
    const std::string text = "caf\xc3\xa9 \xc5\x82\xc3\xb3\x64\xc5\xba \xed\x95\x9c";
    text_scan whole;
    whole.feed(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    whole.finish();
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        text_scan pieces;
        pieces.feed(reinterpret_cast<const unsigned char*>(text.data()), cut);
        pieces.feed(reinterpret_cast<const unsigned char*>(text.data()) + cut, text.size() - cut);
        pieces.finish();
        EXPECT_EQ(pieces.non_ascii(), whole.non_ascii()) << cut;
        EXPECT_EQ(pieces.utf8_like(), whole.utf8_like()) << cut;
        EXPECT_EQ(pieces.utf8_valid(), whole.utf8_valid()) << cut;
    }
}

// glibc's iconv reading `s` as UTF-8: the offset of the first byte of the
// first sequence it refuses (invalid, or cut short by the end), and how many
// bytes it refuses when each refused byte is skipped and the rest read on.
struct iconv_utf8_reading {
    std::size_t first = 0, refused = 0;
};

iconv_utf8_reading iconv_utf8(const std::string& s)
{
    iconv_utf8_reading r;
    iconv_t cd = iconv_open("UTF-32LE", "UTF-8");
    std::string out(4 * s.size() + 4, '\0');
    bool any = false;
    for (std::size_t at = 0; at < s.size();) {
        char* in = const_cast<char*>(s.data()) + at;
        char* to = out.data();
        std::size_t in_left = s.size() - at, out_left = out.size();
        if (iconv(cd, &in, &in_left, &to, &out_left) != static_cast<std::size_t>(-1))
            break;
        at = static_cast<std::size_t>(in - s.data());
        if (!any)
            r.first = at;
        any = true;
        ++r.refused;
        ++at;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    return r;
}

// The bytes that are no UTF-8 and the first of them, as iconv finds them:
// known bytes, then UTF-8 text with random bytes put in, fed in pieces.
TEST(TextKind, InvalidBytesAsIconvFindsThem)
{
    if (const iconv_t cd = iconv_open("UTF-32LE", "UTF-8"); cd == reinterpret_cast<iconv_t>(-1))
        GTEST_SKIP() << "this C library's iconv has no UTF-32LE converter";
    else
        iconv_close(cd);
    const std::string hangul = "\xed\x95\x9c\xea\xb8\x80 ";
    std::vector<std::string> inputs = {
        "caf\xe9",                    // a Latin-1 byte
        hangul + "\x80\xbf",          // lone continuation bytes
        hangul + "\xe4\xb8x",         // a sequence cut short by ASCII
        hangul + "\xe4\xb8",          // and by the end
        hangul + "\xf0\x90\x80",      // four bytes cut short by the end
        "\xc0\xaf" + hangul,          // overlong
        "\xe0\x80\xaf" + hangul,      // overlong, three bytes
        "a\xed\xa0\x80" + hangul,     // a surrogate
        "\xf4\x90\x80\x80" + hangul,  // above U+10FFFF
        "\xf0\x90\x80"
        "A\xff" +
            hangul,  // cut short, then a byte never in UTF-8
        std::string(21, 'a') + "\xe4\xb8" + std::string(17, 'b') + hangul + std::string(9, 'c') +
            "\xff",  // among runs of ASCII
    };
    std::mt19937 pick(949);
    for (int round = 0; round < 300; ++round) {
        std::string text;
        for (std::size_t words = 1 + pick() % 400; words-- > 0;)
            text += pick() % 3 == 0 ? "caf\xc3\xa9 " : hangul;
        for (std::size_t strays = 1 + pick() % 4; strays-- > 0;)
            text.insert(pick() % (text.size() + 1), 1, static_cast<char>(0x80 + pick() % 0x80));
        inputs.push_back(text);
    }
    for (const std::string& text : inputs) {
        const iconv_utf8_reading expected = iconv_utf8(text);
        const auto* p = reinterpret_cast<const unsigned char*>(text.data());
        for (const std::size_t piece : {text.size() + 1, std::size_t{1} + pick() % 64, std::size_t{1}}) {
            utf8_errors errors;
            for (std::size_t at = 0; at < text.size(); at += piece)
                errors.feed(p + at, std::min(piece, text.size() - at));
            errors.finish();
            EXPECT_EQ(errors.first(), expected.first) << text.size() << " bytes in pieces of " << piece;
            EXPECT_EQ(errors.count(), expected.refused) << text.size() << " bytes in pieces of " << piece;
        }
    }
}

// Each whole catalogue both ways; each word: in UTF-8 kept, in CP949
// converted (a word valid both ways, CP949 that is valid UTF-8 too, is
// counted: one in a hundred may be misread).
// With the length known beforehand, the scan stops reading characters where
// the rest cannot make the bytes UTF-8 with a few stray bytes: the answers
// are the same as a scan that read them all, a NUL byte at the very end still
// seen, in one piece or in many.
TEST(TextKind, KnownLengthGivesTheSameAnswers)
{
    std::mt19937 random(949);
    const std::string hangul_cp949 = "\xc7\xd1\xb1\xdb \xb9\xae\xbc\xad ";  // 한글 문서
    const std::string hangul_utf8 = "\xed\x95\x9c\xea\xb8\x80 ";
    std::vector<std::string> inputs;
    for (const std::size_t words : {1u, 40u, 300u, 3000u}) {
        std::string cp949, utf8, mixed;
        for (std::size_t w = 0; w < words; ++w) {
            cp949 += hangul_cp949;
            utf8 += hangul_utf8;
            mixed += w % 9 == 0 ? hangul_cp949 : hangul_utf8;  // a stray byte or two among UTF-8
        }
        // A few stray bytes first, a long UTF-8 text after them: UTF-8 still.
        const std::string strays_first = hangul_cp949 + hangul_cp949 + hangul_cp949 + utf8;
        for (const std::string& text : {cp949, utf8, mixed, utf8 + cp949, cp949 + utf8, strays_first}) {
            inputs.push_back(text);
            inputs.push_back(text + std::string(1, '\0'));
        }
        std::string noise(words * 8, '\0');
        for (char& c : noise)
            c = static_cast<char>(1 + random() % 255);
        inputs.push_back(noise);
        inputs.push_back(noise + std::string(1, '\0'));
    }
    for (const std::string& text : inputs) {
        const auto* p = reinterpret_cast<const unsigned char*>(text.data());
        text_scan all;
        all.feed(p, text.size());
        all.finish();
        for (const std::size_t piece : {text.size() + 1, std::size_t{1000}, std::size_t{7}}) {
            text_scan known;
            known.expect(text.size());
            for (std::size_t at = 0; at < text.size(); at += piece)
                known.feed(p + at, std::min(piece, text.size() - at));
            known.finish();
            const std::string what = std::to_string(text.size()) + " bytes in pieces of " + std::to_string(piece);
            EXPECT_EQ(known.has_nul(), all.has_nul()) << what;
            EXPECT_EQ(known.utf8_valid(), all.utf8_valid()) << what;
            EXPECT_EQ(utf8_with_strays(known), utf8_with_strays(all)) << what;
            // Valid UTF-8 is read whole: every count the rule asks for is the same.
            if (all.utf8_valid()) {
                EXPECT_EQ(known.utf8_like(), all.utf8_like()) << what;
            }
        }
    }
}

TEST(TextKind, KoreanCatalogues)
{
    const auto found = catalogues("ko");
    if (found.empty() || !have_msgunfmt())
        GTEST_SKIP() << "no Korean catalogues or no msgunfmt (gettext)";
    std::size_t texts = 0, words = 0, cp949_valid_utf8 = 0, misread = 0;
    for (const auto& mo : found) {
        const std::string utf8 = catalogue_text(mo);
        const std::string cp949 = to_cp949(utf8);
        if (utf8.empty() || cp949.empty())
            continue;
        ++texts;
        EXPECT_EQ(kind_of(utf8), text_kind::utf8) << mo;
        EXPECT_EQ(kind_of(cp949), text_kind::cp949) << mo;
        for (const std::string& w : foreign_words(utf8)) {
            const std::string c = to_cp949(w);
            if (c.empty())
                continue;
            ++words;
            EXPECT_EQ(kind_of(w), text_kind::utf8) << mo << ": " << w;
            if (valid_utf8(c)) {
                // The hard case: CP949 that is valid UTF-8 too.
                ++cp949_valid_utf8;
                if (kind_of(c) != text_kind::cp949) {
                    ++misread;
                    std::printf("misread, kept as UTF-8: %s: %s\n", mo.c_str(), w.c_str());
                }
            } else {
                EXPECT_EQ(kind_of(c), text_kind::cp949) << mo << ": " << w << " in CP949";
            }
        }
    }
    EXPECT_GT(texts, 0U);
    std::printf("%zu catalogues, %zu words; in CP949, %zu of them valid UTF-8, %zu of those misread\n", texts, words,
                cp949_valid_utf8, misread);
    // A syllable alone among ASCII words reads as a Latin-1 letter
    // ("shmget(키=%lu,"): one in a hundred of the words that are valid both
    // ways may be misread (1 of 283 with Debian 12's catalogues).
    EXPECT_LE(misread * 100, cp949_valid_utf8);
}

TEST(TextKind, EuropeanCatalogues)
{
    if (!have_msgunfmt())
        GTEST_SKIP() << "no msgunfmt (gettext)";
    std::size_t lines = 0, misread = 0;
    for (const char* language : {"fr", "de", "pl", "cs", "es", "pt", "tr", "hu", "vi", "ru", "el"})
        for (const auto& mo : catalogues(language))
            for (const std::string& l : foreign_lines(catalogue_text(mo))) {
                ++lines;
                if (kind_of(l) != text_kind::utf8)
                    ++misread;
            }
    if (lines == 0)
        GTEST_SKIP() << "no European catalogues";
    std::printf("%zu lines above ASCII, %zu misread as CP949\n", lines, misread);
    // A line that is a lone « or © between quotes, or a short Turkish word
    // ("İç") that is two KS X 1001 syllables in CP949, is misread: fewer
    // than one in a thousand.
    EXPECT_LE(misread * 1000, lines);
}

// The CP949 reading of bytes in memory.
cp949_reading reading_of(const std::string& bytes)
{
    struct mem {
        const std::string* s;
        std::size_t at;
    } m{&bytes, 0};
    const auto read = [](void* self, unsigned char* buf, std::size_t n) noexcept {
        auto& in = *static_cast<mem*>(self);
        const std::size_t k = std::min(n, in.s->size() - in.at);
        std::memcpy(buf, in.s->data() + in.at, k);
        in.at += k;
        return static_cast<std::ptrdiff_t>(k);
    };
    return read_as_cp949(conv(), input_stream{read, &m});
}

// Random bytes without a NUL byte, 300 B to 30 KB: none is CP949 text (as
// CP949, between 38 and 61 of every hundred units are no code with this
// seed), none UTF-8.
TEST(TextKind, RandomBytesAreNeither)
{
    std::mt19937 pick(949);
    double least = 1;
    for (int round = 0; round < 2000; ++round) {
        std::string bytes(300 + pick() % 29700, '\0');
        for (char& b : bytes)
            b = static_cast<char>(1 + pick() % 255);
        ASSERT_EQ(kind_of(bytes), text_kind::neither) << round;
        const cp949_reading r = reading_of(bytes);
        least = std::min(least, static_cast<double>(r.bad_units) / static_cast<double>(r.non_ascii));
    }
    std::printf("random bytes: at least %.3f of the units above ASCII are no CP949 code\n", least);
    EXPECT_GT(least * bad_share, 10.0);  // far from the bound
}

// The Korean catalogues again: in UTF-8 with a Latin-1 word appended they
// stay UTF-8; in CP949 with a few bytes made bad they are converted still;
// in CP949 no unit is bad, and read as UTF-8 they give far fewer characters
// per stray byte than the bound.
TEST(TextKind, KoreanCataloguesDamaged)
{
    const auto found = catalogues("ko");
    if (found.empty() || !have_msgunfmt())
        GTEST_SKIP() << "no Korean catalogues or no msgunfmt (gettext)";
    double most = 0;
    for (const auto& mo : found) {
        const std::string utf8 = catalogue_text(mo);
        const std::string cp949 = to_cp949(utf8);
        text_scan as_utf8;
        as_utf8.feed(reinterpret_cast<const unsigned char*>(cp949.data()), cp949.size());
        as_utf8.finish();
        if (as_utf8.stray_bytes() == 0 || cp949.size() < 1000)
            continue;
        most =
            std::max(most, static_cast<double>(as_utf8.utf8_characters()) / static_cast<double>(as_utf8.stray_bytes()));
        EXPECT_EQ(kind_of(utf8 + "caf\xe9 na\xefve\n"), text_kind::utf8) << mo;
        std::string damaged = cp949;
        for (std::size_t at : {damaged.size() / 4, damaged.size() / 2, 3 * damaged.size() / 4})
            damaged.insert(at, 1, '\x80');
        EXPECT_EQ(kind_of(damaged), text_kind::cp949) << mo;
    }
    std::printf("CP949 catalogues read as UTF-8: at most %.3f characters per stray byte\n", most);
    EXPECT_LT(most * 4, static_cast<double>(stray_share));
}

}  // namespace
