/* SPDX-License-Identifier: MIT */
/* The header as C99 (built with -std=c99 -pedantic and warnings as errors),
 * and the library from C: "Hangul" in CP949 with a byte that starts no code
 * and a pair that is no code, against the UTF-8 and the records known for
 * them. Exits 0 when all is as expected. */
#include <cp949/cp949.h>

#include <stdio.h>
#include <string.h>

/* Counts the checks that failed; main's exit status is nonzero whenever this is. */
static int failures = 0;

/* Records a failed check and goes on, so one run reports every check that fails, not just the
   first. */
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
    /* The skipping result: the two syllables' three bytes each, the space and "z", with 0x80 and
       the pair A2 E8 dropped. */
    static const uint8_t want[] = {0xED, 0x95, 0x9C, 0xEA, 0xB8, 0x80, 0x20, 0x7A};
    uint8_t dst[16];
    cp949_bad_unit bad[4];
    /* The lengths go in as room and come back as what was read, written and recorded; bad_len 4
       matches bad's size. */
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
    /* The lone byte's offset is its own index, 5; the pair A2 E8 sits at 6 and 7, and its record
       carries the offset of the second byte. */
    expect(bad[0].is_pair == 0 && bad[0].first == 0x80 && bad[0].offset == 5, "0x80 alone at 5");
    expect(bad[1].is_pair == 1 && bad[1].first == 0xA2 && bad[1].second == 0xE8 && bad[1].offset == 7,
           "the pair A2 E8, its second byte at 7");
    /* The same input again, each unit replaced by "?", then stopped at. */
    {
        /* One "?" for the lone byte and one for the pair, so 10 bytes against the 8 of skipping. */
        static const uint8_t replaced[] = {0xED, 0x95, 0x9C, 0xEA, 0xB8, 0x80, 0x20, '?', '?', 0x7A};
        cp949_decoder_reset(decoder);
        expect(cp949_decoder_set_on_error(decoder, CP949_ON_ERROR_REPLACE, (const uint8_t*)"?", 1) == 0,
               "a replacement taken");
        /* A lone 0xFF is not UTF-8, so the call returns -1. */
        expect(cp949_decoder_set_on_error(decoder, CP949_ON_ERROR_REPLACE, (const uint8_t*)"\xFF", 1) == -1,
               "a replacement that is not UTF-8 refused");
        src_len = sizeof src, dst_len = sizeof dst, bad_len = 4;
        status = cp949_decode(decoder, src, &src_len, dst, &dst_len, bad, &bad_len, 1);
        expect(status == CP949_INPUT_EMPTY && dst_len == sizeof replaced && memcmp(dst, replaced, dst_len) == 0,
               "replaced");
        cp949_decoder_reset(decoder);
        expect(cp949_decoder_set_on_error(decoder, CP949_ON_ERROR_STOP, NULL, 0) == 0, "stop taken");
        src_len = sizeof src, dst_len = sizeof dst, bad_len = 4;
        status = cp949_decode(decoder, src, &src_len, dst, &dst_len, bad, &bad_len, 1);
        /* It stops right after the 0x80: bytes 0 to 5 read, the 3 + 3 + 1 bytes before it written,
           and its record handed out. */
        expect(status == CP949_STOPPED && src_len == 6 && dst_len == 7 && bad_len == 1 && bad[0].first == 0x80,
               "stopped after 0x80, the text before it written");
        dst_len = 2, bad_len = 4;
        /* Resumes at the pair's first byte; the record's offset below is still 7, so offsets count
           from the stream's start, not from this call's pointer. */
        src_len = sizeof src - 6;
        status = cp949_decode(decoder, src + 6, &src_len, dst, &dst_len, bad, &bad_len, 1);
        expect(status == CP949_STOPPED && src_len == 2 && dst_len == 0 && bad_len == 1 && bad[0].offset == 7,
               "stopped after the pair");
        src_len = 1, dst_len = 2, bad_len = 0;
        /* With no record room, bad may be NULL; only "z" is left. */
        status = cp949_decode(decoder, src + 8, &src_len, dst, &dst_len, NULL, &bad_len, 1);
        expect(status == CP949_INPUT_EMPTY && dst_len == 1 && dst[0] == 0x7A, "then the rest");
        dst_len = 2, bad_len = 4;
        src_len = 2;
        /* C7 D1 needs three UTF-8 bytes but two are offered: both bytes are read and nothing is
           written. */
        status = cp949_decode(decoder, src, &src_len, dst, &dst_len, bad, &bad_len, 1);
        expect(status == CP949_OUTPUT_FULL && src_len == 2 && dst_len == 0, "a syllable read, not handed out");
        dst_len = 2, bad_len = 4;
        src_len = 0;
        /* With no input, the syllable read above still does not fit in 2 bytes, so nothing is read
           or written and the room is reported too small. */
        status = cp949_decode(decoder, NULL, &src_len, dst, &dst_len, bad, &bad_len, 1);
        expect(status == CP949_ROOM_TOO_SMALL && src_len == 0 && dst_len == 0, "no room for a syllable");
    }
    /* The way back: "a", U+AC00, 0x80 alone, U+00FF, a LF, then L V
     * composed; the units replaced by numeric references. */
    {
        /* "a", U+AC00, a lone 0x80, U+00FF, LF, then two jamo that with composing on come out as
           B0 A1, the bytes of U+AC00. */
        static const uint8_t utf8[] = {'a', 0xEA, 0xB0, 0x80, 0x80, 0xC3, 0xBF, '\n', 0xE1, 0x84, 0x80, 0xE1, 0x85, 0xA1};
        /* The invalid byte becomes the reference for 65533 and U+00FF, which CP949 lacks, becomes
           the reference for 255. */
        static const char cp949[] = "a\xB0\xA1&#65533;&#255;\n\xB0\xA1";
        uint8_t out[32];
        cp949_bad_char units[4];
        cp949_encoder* encoder = cp949_encoder_new();
        expect(encoder != NULL, "an encoder");
        if (encoder != NULL) {
            expect(cp949_encoder_set_on_error(encoder, CP949_ON_ERROR_NCR, NULL, 0) == 0, "references taken");
            expect(cp949_encoder_set_on_error(encoder, CP949_ON_ERROR_REPLACE, (const uint8_t*)"\xEF\xBF\xBD", 3) ==
                       -1,
                   "a replacement CP949 lacks refused");
            cp949_encoder_set_compose(encoder, 1);
            src_len = sizeof utf8, dst_len = sizeof out, bad_len = 4;
            status = cp949_encode(encoder, utf8, &src_len, out, &dst_len, units, &bad_len, 1);
            expect(status == CP949_INPUT_EMPTY && src_len == sizeof utf8, "all encoded");
            expect(dst_len == sizeof cp949 - 1 && memcmp(out, cp949, dst_len) == 0, "the CP949");
            /* Offsets count bytes from 0 (0x80 sits after "a" and the three-byte syllable);
               columns count characters from 1, so "a" is 1, U+AC00 is 2 and 0x80 is 3. */
            expect(bad_len == 2 && units[0].is_invalid == 1 && units[0].byte_count == 1 && units[0].bytes[0] == 0x80 &&
                       units[0].offset == 4 && units[0].line == 1 && units[0].column == 3,
                   "0x80 at 4, line 1, column 3");
            expect(units[1].is_invalid == 0 && units[1].code_point == 0xFF && units[1].offset == 5 &&
                       units[1].column == 4,
                   "U+00FF at 5, column 4");
            expect(cp949_max_cp949_length(3) >= 2, "room for a pair");
            cp949_encoder_reset(encoder);
            cp949_encoder_free(encoder);
        }
    }
    expect(cp949_max_utf8_length(2) >= 3, "room for a character");
    expect(strchr(cp949_version(), '.') != NULL, "a version");
    cp949_decoder_free(decoder);
    /* Exits 0 only when every check passed, else 1. */
    return failures != 0;
}
