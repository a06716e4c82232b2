/* SPDX-License-Identifier: MIT */
/* libcp949: code page 949 (CP949) to UTF-8, the decoder of cp949-to-utf8 as
 * a library. It takes the input in pieces of any size and gives the UTF-8 and
 * a record of each unit of the input that is no CP949 code, the same bytes
 * and records as the program cp949-to-utf8. The way back, UTF-8 to CP949,
 * is the encoder (cp949_encode). Valid C99 and C++; `man cp949_decode` and
 * `man cp949_encode` say the rest. */
#ifndef CP949_CP949_H
#define CP949_CP949_H

#include <stddef.h>
#include <stdint.h>

#if defined(CP949_BUILDING)
#if defined(_WIN32)
#define CP949_API __declspec(dllexport)
#else
#define CP949_API __attribute__((visibility("default")))
#endif
#else
#define CP949_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A decoder: a lead byte that waits for its trail byte, the input offset, and
 * what was decoded but not yet handed out. */
typedef struct cp949_decoder cp949_decoder;

/* A unit of the input that is no code, as the program names it on standard
 * error: a pair (is_pair 1), "error: character FIRST SECOND at OFFSET ...",
 * or a lone byte (is_pair 0), "ERROR: FIRST is not defined in CP949.". */
typedef struct cp949_bad_unit {
    /* Input offset, counted from the first byte the decoder was given: of
     * the pair's second byte (the input's length where the input ended
     * after the lead byte), or of the lone byte itself (a 0xC9 or 0xFE that
     * ended the input: its own offset, the input's length minus 1). */
    uint64_t offset;
    uint8_t first;   /* the lone byte, or the lead byte */
    uint8_t second;  /* the pair's second byte; 0xFF where the input ended; 0 for a lone byte */
    uint8_t is_pair; /* 1: a lead byte and the byte after it with no code; 0: a byte that starts no code */
} cp949_bad_unit;

typedef enum cp949_status {
    CP949_INPUT_EMPTY = 0,   /* all of src was read (and, with last, the end handled) */
    CP949_OUTPUT_FULL = 1,   /* dst or bad had no room for what comes next: make room and call again */
    CP949_STOPPED = 2,       /* CP949_ON_ERROR_STOP: stopped after a unit that is no code, its record
                              * the last written; call again with the rest of src to go on */
    CP949_ROOM_TOO_SMALL = 3 /* nothing read or written: dst is below the next character's length
                              * (3 bytes, 4 with a replacement that has a 4-byte character) or bad
                              * has no room for a record; give more room */
} cp949_status;

/* What cp949_decode does with a unit that is no code; each has its record.
 * In C++ its type is int, so that any value a C caller passes is one the
 * call can check. */
typedef enum cp949_on_error
#ifdef __cplusplus
    : int
#endif
{
    CP949_ON_ERROR_SKIP = 0,    /* leaves it out of dst (the default) */
    CP949_ON_ERROR_REPLACE = 1, /* writes the replacement in dst at its place */
    CP949_ON_ERROR_STOP = 2,    /* stops before it: CP949_STOPPED */
    CP949_ON_ERROR_NCR = 3      /* the encoder only: writes an HTML numeric character reference,
                                 * "&#233;", "&#65533;" for invalid UTF-8 */
} cp949_on_error;

/* The longest replacement, in bytes. */
#define CP949_MAX_REPLACEMENT 16

/* A new decoder, at offset 0; NULL when out of memory. */
CP949_API cp949_decoder* cp949_decoder_new(void);

/* Frees a decoder; NULL is allowed. */
CP949_API void cp949_decoder_free(cp949_decoder* decoder);

/* Makes a decoder as new: no lead byte waits, nothing waits to be handed
 * out, offsets count from 0 again. What cp949_decoder_set_on_error chose
 * stays. */
CP949_API void cp949_decoder_reset(cp949_decoder* decoder);

/* Chooses what cp949_decode does with each unit that is no code from now
 * on: CP949_ON_ERROR_SKIP (the default: left out), CP949_ON_ERROR_REPLACE
 * (the replacement written in dst at the unit's place; replacement NULL is
 * U+FFFD, else replacement_len bytes of valid UTF-8, at most
 * CP949_MAX_REPLACEMENT (16), none meaning an empty replacement), or
 * CP949_ON_ERROR_STOP (cp949_decode returns CP949_STOPPED at the unit).
 * The record is written in every mode. Returns 0, or -1 (nothing changed)
 * for an unknown mode or a replacement that is not valid UTF-8 or too
 * long. */
CP949_API int cp949_decoder_set_on_error(cp949_decoder* decoder, cp949_on_error mode, const uint8_t* replacement,
                                         size_t replacement_len);

/* Room in dst with which one call of cp949_decode reads all of src_len bytes
 * and hands out all they decode to (with *bad_len >= src_len + 1, and
 * nothing left waiting by a call that returned CP949_OUTPUT_FULL), straight
 * through the decoder's core: src_len * 3 / 2 and a margin for its wide
 * stores. SIZE_MAX where that does not fit in a size_t. With
 * CP949_ON_ERROR_REPLACE the output can be longer (each byte may become a
 * replacement): calls then return CP949_OUTPUT_FULL sooner. */
CP949_API size_t cp949_max_utf8_length(size_t src_len);

/* Decodes src[0, *src_len), the bytes that follow those the decoder has
 * read, into UTF-8 in dst (room: *dst_len bytes) and a record for each unit
 * that is no code in bad (room: *bad_len records). On return *src_len,
 * *dst_len and *bad_len hold the bytes read, the bytes written and the
 * records written. A pointer may be NULL where its room is 0.
 *
 * Returns CP949_INPUT_EMPTY when all of src was read and all it decodes to
 * handed out; CP949_OUTPUT_FULL when dst had no room for the next character
 * or bad none for the next record: the caller makes room and calls again
 * with the rest of src (possibly none). Bytes read may have been decoded
 * into the decoder's own buffer and come out in the calls that follow.
 * Characters are never split across calls; 3 bytes of dst (4 where the
 * replacement has a 4-byte character) and 1 record of bad are always enough
 * to go on. Below that, a call that can do nothing returns
 * CP949_ROOM_TOO_SMALL, having read and written nothing.
 *
 * With CP949_ON_ERROR_STOP, a unit that is no code ends the call with
 * CP949_STOPPED once all the output before it is in dst and its record is
 * the last in bad; *src_len then counts the bytes up to and including the
 * unit (an ASCII byte after a lead byte is not part of it), and a further
 * call with the rest of src goes on after it.
 *
 * last non-zero says that the input ends after src: a lead byte still
 * waiting then becomes its record. last with an empty src ends the input
 * too. After the end, further calls decode further bytes as a new input
 * whose offsets go on from the old one's length; cp949_decoder_reset counts
 * from 0 again. */
CP949_API cp949_status cp949_decode(cp949_decoder* decoder, const uint8_t* src, size_t* src_len, uint8_t* dst,
                                    size_t* dst_len, cp949_bad_unit* bad, size_t* bad_len, int last);

/* The library's version, "MAJOR.MINOR.PATCH". */
CP949_API const char* cp949_version(void);

/* Room in dst, in 16-bit units, with which cp949_decode_utf16 takes
 * src_len bytes: one unit a byte at most. */
CP949_API size_t cp949_max_utf16_length(size_t src_len);

/* Decodes src[0, src_len), the bytes that follow those the decoder has
 * read, as cp949_decode does, but to UTF-16: one 16-bit unit for each
 * character, since every CP949 character is in the Basic Multilingual Plane
 * (never a surrogate), in native byte order. dst has room for *dst_len
 * units, bad for *bad_len records; the call reads all of src only where
 * *dst_len >= cp949_max_utf16_length(src_len) and *bad_len >= src_len + 1,
 * else it reads nothing and returns -1. On return *dst_len and *bad_len
 * hold the units and records written; the records are those cp949_decode
 * writes for the same input. A unit that is no code writes nothing.
 *
 * last non-zero says that the input ends after src: a lead byte still
 * waiting then becomes its record (dst needs no room for it). The decoder
 * may take turns between this function and cp949_decode on one input, but
 * only once cp949_decode has handed out all it decoded (it last returned
 * CP949_INPUT_EMPTY); otherwise this returns -1 and reads nothing. Returns 0
 * when all of src was read. */
CP949_API int cp949_decode_utf16(cp949_decoder* decoder, const uint8_t* src, size_t src_len, uint16_t* dst,
                                 size_t* dst_len, cp949_bad_unit* bad, size_t* bad_len, int last);

/* An encoder, UTF-8 to CP949: the bytes of a UTF-8 sequence or the
 * conjoining jamo that wait for the next piece, the input offset, line and
 * column, and what cp949_encoder_set_on_error and cp949_encoder_set_compose
 * chose. */
typedef struct cp949_encoder cp949_encoder;

/* A unit of the encoder's input that CP949 cannot take: a maximal subpart of
 * invalid UTF-8 (is_invalid 1: its 1-3 bytes), or a character CP949 lacks
 * (is_invalid 0: its code point). */
typedef struct cp949_bad_char {
    uint64_t offset;      /* input offset of the unit's first byte, counted from the first byte given */
    uint64_t line;        /* 1-based: the LF bytes before it, plus 1 */
    uint64_t column;      /* 1-based, in characters of the input since the line began (a unit of
                           * invalid UTF-8 is one, a dropped byte order mark none) */
    uint32_t code_point;  /* the character CP949 lacks; 0 for invalid UTF-8 */
    uint8_t bytes[3];     /* invalid UTF-8: its bytes (byte_count of them) */
    uint8_t byte_count;   /* invalid UTF-8: 1-3; a character: 0 */
    uint8_t is_invalid;   /* 1: invalid UTF-8; 0: a character CP949 lacks */
} cp949_bad_char;

/* A new encoder, at offset 0, skipping what CP949 cannot take, composing
 * jamo; NULL when out of memory. */
CP949_API cp949_encoder* cp949_encoder_new(void);

/* Frees an encoder; NULL is allowed. */
CP949_API void cp949_encoder_free(cp949_encoder* encoder);

/* Makes an encoder as new: nothing waits, offsets, lines and columns count
 * from the start again. What cp949_encoder_set_on_error and
 * cp949_encoder_set_compose chose stays. */
CP949_API void cp949_encoder_reset(cp949_encoder* encoder);

/* Chooses what cp949_encode does with each unit CP949 cannot take from now
 * on: CP949_ON_ERROR_SKIP (the default: left out), CP949_ON_ERROR_REPLACE
 * (the replacement written at its place: replacement NULL is "?", else
 * replacement_len bytes of UTF-8, at most CP949_MAX_REPLACEMENT (16), that
 * CP949 can encode, none meaning an empty replacement), CP949_ON_ERROR_NCR
 * ("&#NNN;", the code point in decimal, 65533 for invalid UTF-8) or
 * CP949_ON_ERROR_STOP (cp949_encode returns CP949_STOPPED after the unit's
 * record). The record is written in every mode. Returns 0, or -1 (nothing
 * changed) for an unknown mode or a replacement that is not valid UTF-8,
 * too long, or has a character CP949 lacks. */
CP949_API int cp949_encoder_set_on_error(cp949_encoder* encoder, cp949_on_error mode, const uint8_t* replacement,
                                         size_t replacement_len);

/* on non-zero (the default): a conjoining-jamo sequence L V or L V T
 * (U+1100-U+1112, U+1161-U+1175, U+11A8-U+11C2) becomes its precomposed
 * syllable before it is encoded; 0: each jamo is a character CP949 lacks.
 * Nothing else is normalised. Takes effect for the jamo that follow. */
CP949_API void cp949_encoder_set_compose(cp949_encoder* encoder, int on);

/* Room in dst with which one call of cp949_encode reads all of utf8_len
 * bytes and writes all they encode to (with *bad_len >= utf8_len + 1):
 * utf8_len + 4, as no character's CP949 form is longer than its UTF-8 form
 * and what waited from an earlier call adds at most 4 bytes. SIZE_MAX where
 * that does not fit in a size_t. With CP949_ON_ERROR_REPLACE or
 * CP949_ON_ERROR_NCR the output can be longer: calls then return
 * CP949_OUTPUT_FULL sooner. */
CP949_API size_t cp949_max_cp949_length(size_t utf8_len);

/* Encodes src[0, *src_len), the UTF-8 bytes that follow those the encoder
 * has read, into CP949 in dst (room: *dst_len bytes) and a record for each
 * unit CP949 cannot take in bad (room: *bad_len records). On return
 * *src_len, *dst_len and *bad_len hold the bytes read, the bytes written
 * and the records written. A pointer may be NULL where its room is 0.
 *
 * Returns CP949_INPUT_EMPTY when all of src was read (the first bytes of a
 * sequence cut by its end, and with compose an L or L V at its end, wait in
 * the encoder for the next call); CP949_OUTPUT_FULL when dst had no room for
 * the next unit's bytes or bad none for its record: the caller makes room
 * and calls again with the rest of src (possibly none) and the same last.
 * Nothing is held back: what is read and has output is in dst. A unit's
 * bytes are never split across calls; 2 bytes of dst (the replacement's
 * length where longer, 10 with CP949_ON_ERROR_NCR) and 1 record of bad are
 * always enough to go on. Below that, a call that can do nothing returns
 * CP949_ROOM_TOO_SMALL, having read and written nothing.
 *
 * With CP949_ON_ERROR_STOP, a unit CP949 cannot take ends the call with
 * CP949_STOPPED, its record the last in bad and all the output before it
 * in dst; *src_len counts the bytes up to and including the unit (none of
 * them where it waited from an earlier call), and a further call with the
 * rest of src goes on after it.
 *
 * A byte order mark (EF BB BF) at input offset 0 is dropped without a
 * record. last non-zero says that the input ends after src: what waits
 * is then handled (a cut sequence is invalid UTF-8, a lone L a character
 * CP949 lacks). After the end, further calls encode further bytes as a new
 * input whose offsets and lines go on from the old one's;
 * cp949_encoder_reset counts from the start again. */
CP949_API cp949_status cp949_encode(cp949_encoder* encoder, const uint8_t* src, size_t* src_len, uint8_t* dst,
                                    size_t* dst_len, cp949_bad_char* bad, size_t* bad_len, int last);

#ifdef __cplusplus
}
#endif

#endif /* CP949_CP949_H */
