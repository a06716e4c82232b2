#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes what Python's own codecs make of the encoder's inputs, for
tests/encode_test.cpp (CP949_ENCODE_ORACLE=FILE), one case a line:

    char CP BYTES        every scalar value of the Basic Multilingual Plane and
                         a sample of the others: its CP949 bytes, or - where
                         Python's cp949 encoder refuses it
    jamo JAMO BYTES      every L V and L V T sequence of conjoining jamo (UTF-8)
                         and its NFC form (Python's unicodedata) in CP949
    input IN OUT COUNT   pseudo-random bytes: their CP949 as Python writes it with
                         decode('utf-8-sig', 'replace') then encode('cp949',
                         'xmlcharrefreplace'), and the count of U+FFFD the
                         decoding made (its maximal subparts of invalid UTF-8)

Bytes in hex, - for none.
    encode_oracle.py FILE
"""
import random
import sys
import unicodedata


def cp949(text):
    try:
        return text.encode("cp949").hex()
    except UnicodeEncodeError:
        return "-"


def random_input(rng):
    """Bytes that mix ASCII, lines, Hangul, jamo, characters CP949 lacks and
    invalid UTF-8 of every kind, cut anywhere."""
    pieces = [
        b"a", b" ", b"\n", b"\r\n", "가".encode(), "한글".encode(), "漢".encode(), "é".encode(),
        "€".encode(), "\u1100\u1161".encode(), "\u11a8".encode(), "😀".encode(), "\ufeff".encode(),
        "\u0301".encode(), "ÿ".encode(), b"\x80", b"\xbf", b"\xc0\xaf", b"\xc2", b"\xe0\x80\x80",
        b"\xe0\xa0", b"\xed\xa0\x80", b"\xef\xbf", b"\xf0\x80", b"\xf0\x9f\x98", b"\xf4\x90\x80\x80",
        b"\xf5", b"\xff", b"\xfe", b"&#",
    ]
    out = b"".join(rng.choice(pieces) for _ in range(rng.randrange(1, 40)))
    if rng.random() < 0.3:
        out = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 24)))
    return out


def main():
    lines = []
    for cp in list(range(0xD800)) + list(range(0xE000, 0x10000)) + list(range(0x10000, 0x110000, 97)):
        lines.append(f"char {cp:X} {cp949(chr(cp))}")
    for l in range(0x1100, 0x1113):
        for v in range(0x1161, 0x1176):
            for t in [None] + list(range(0x11A8, 0x11C3)):
                jamo = chr(l) + chr(v) + (chr(t) if t else "")
                lines.append(f"jamo {jamo.encode().hex()} {cp949(unicodedata.normalize('NFC', jamo))}")
    rng = random.Random(949)
    for _ in range(3000):
        data = random_input(rng)
        if "\ufffd" in data.decode("utf-8", "ignore"):
            continue  # a U+FFFD of its own would count as invalid UTF-8
        text = data.decode("utf-8-sig", "replace")
        out = text.encode("cp949", "xmlcharrefreplace").hex() or "-"
        lines.append(f"input {data.hex()} {out} {text.count(chr(0xFFFD))}")
    with open(sys.argv[1], "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
