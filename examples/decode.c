/*
 * Reads standard input in 64 KiB pieces and feeds each to one decoder, writing its UTF-8 to
 * standard output and each record to standard error.
 */
#include <cp949/cp949.h>
#include <inttypes.h>
#include <stdio.h>

int main(void)
{
    static uint8_t in[65536], out[65536];
    cp949_bad_unit bad[256];
    cp949_decoder *d = cp949_decoder_new();
    size_t got;
    int last;
    if (d == NULL)
        return 1;
    do {
        got = fread(in, 1, sizeof in, stdin);
        /* A short read marks the end; an input of whole pieces ends with a read of 0 bytes, and
           last with an empty src ends it too. */
        last = got < sizeof in;
        cp949_status s;
        size_t at = 0;
        /* On CP949_OUTPUT_FULL, call again from the first unread byte, `at`. */
        do {
            size_t n = got - at, o = sizeof out, b = 256;
            s = cp949_decode(d, in + at, &n, out, &o, bad, &b, last);
            at += n;
            fwrite(out, 1, o, stdout);
            for (size_t k = 0; k < b; ++k)
                if (bad[k].is_pair)
                    fprintf(stderr, "pair %02x %02x at %" PRIu64 "\n",
                            bad[k].first, bad[k].second, bad[k].offset);
                else
                    fprintf(stderr, "byte %d\n", bad[k].first);
        } while (s == CP949_OUTPUT_FULL);
    } while (!last);
    cp949_decoder_free(d);
    /* Returns 1 if reading or writing failed. */
    return ferror(stdin) || fflush(stdout) != 0 || ferror(stdout);
}
