/* SPDX-License-Identifier: MIT */
/* The header as C99 (built with -std=c99 -pedantic and warnings as errors),
 * and the library from C: "Hangul" in CP949 with a byte that starts no code
 * and a pair that is no code, against the UTF-8 and the records known for
 * them. Exits 0 when all is as expected. */
#include <cp949/cp949.h>

#include <stdio.h>
#include <string.h>

static int failures = 0;

static void expect(int ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "failed: %s\n", what);
        ++failures;
    }
}

int main(void)
{
    /* U+D55C U+AE00, a space, 0x80 alone, the pair A2 E8, then "z". */
    static const uint8_t src[] = {0xC7, 0xD1, 0xB1, 0xDB, 0x20, 0x80, 0xA2, 0xE8, 0x7A};
    static const uint8_t want[] = {0xED, 0x95, 0x9C, 0xEA, 0xB8, 0x80, 0x20, 0x7A};
    uint8_t dst[16];
    cp949_bad_unit bad[4];
    size_t src_len = sizeof src, dst_len = sizeof dst, bad_len = 4;
    cp949_decoder* decoder = cp949_decoder_new();
    cp949_status status;
    if (decoder == NULL) {
        fputs("cp949_decoder_new failed\n", stderr);
        return 1;
    }
    /* 16 bytes are less than cp949_max_utf8_length asks: the decoder's own
     * buffer hands them out. */
    status = cp949_decode(decoder, src, &src_len, dst, &dst_len, bad, &bad_len, 1);
    expect(status == CP949_INPUT_EMPTY, "all read");
    expect(src_len == sizeof src, "src_len is the input's length");
    expect(dst_len == sizeof want && memcmp(dst, want, sizeof want) == 0, "the UTF-8");
    expect(bad_len == 2, "two records");
    expect(bad[0].is_pair == 0 && bad[0].first == 0x80 && bad[0].offset == 5, "0x80 alone at 5");
    expect(bad[1].is_pair == 1 && bad[1].first == 0xA2 && bad[1].second == 0xE8 && bad[1].offset == 7,
           "the pair A2 E8, its second byte at 7");
    expect(cp949_max_utf8_length(2) >= 3, "room for a character");
    expect(strchr(cp949_version(), '.') != NULL, "a version");
    cp949_decoder_free(decoder);
    return failures != 0;
}
