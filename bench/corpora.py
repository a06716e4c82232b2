#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the benchmark corpora, the same bytes on every run (fixed seeds).

    corpora.py OUTDIR [--mib N]

prose.txt    Korean prose: Hangul words, spaces, punctuation, short lines.
source.txt   source code, mostly ASCII, with Korean comments and strings.
hanja.txt    Hanja and symbols (leads A1-AC and CA-FD), densely packed.
errors.bin   random bytes (a quarter of N): millions of bad bytes.
ascii.txt    English-like ASCII words and short lines, for the encoder.
NAME.utf8.txt  the UTF-8 form of each of prose, source and hanja, for the
             encoder (Python's cp949 codec decodes them).

The valid corpora are cut at a line break, so none ends inside a code.
"""
import argparse
import itertools
import os
import random

MIB = 1 << 20


def codes(leads, trails=range(0x41, 0xFF)):
    """Every double-byte code of CP949 with one of these lead and trail bytes."""
    out = []
    for lead in leads:
        for trail in trails:
            pair = bytes((lead, trail))
            try:
                pair.decode("cp949")
            except UnicodeDecodeError:
                continue
            out.append(pair)
    return out


def zipf_cum_weights(n, s=1.0):
    """Cumulative weights of ranks 1..n under Zipf's law, for random.choices."""
    return list(itertools.accumulate(1.0 / (rank + 1) ** s for rank in range(n)))


def vocabulary(rng, size):
    """Korean words as CP949 bytes, most frequent first. Mostly the 2350
    syllables of KS X 1001, with one syllable in fifty from the extension."""
    common = [bytes((lead, trail)) for lead in range(0xB0, 0xC9) for trail in range(0xA1, 0xFF)]
    common = [c for c in common if c != b"\xc8\xff"]
    extension = codes(range(0x81, 0xC7), range(0x41, 0xA1))
    rng.shuffle(common)
    common_w = zipf_cum_weights(len(common), 0.7)
    words = []
    for _ in range(size):
        n = rng.choice((1, 2, 2, 2, 3, 3, 3, 4, 5))
        syl = rng.choices(common, cum_weights=common_w, k=n)
        if rng.random() < 0.02:
            syl[rng.randrange(n)] = rng.choice(extension)
        words.append(b"".join(syl))
    return words


def fill(path, size, chunk):
    """Writes chunk() until the file reaches `size`, cut at its last line break."""
    data = bytearray()
    while len(data) < size:
        data += chunk()
    cut = data.rfind(b"\n", 0, size) + 1
    with open(path, "wb") as f:
        f.write(data[:cut])


def prose(rng, words):
    """Sentences of Zipf-distributed words, a line or two per sentence."""
    weights = zipf_cum_weights(len(words))
    marks = [b".", b".", b".", b"?", b"!", b","]
    quotes = (b"\xa1\xb0", b"\xa1\xb1")  # typographic double quotes

    def chunk():
        out = []
        for _ in range(2000):
            sentence = b" ".join(rng.choices(words, cum_weights=weights, k=rng.randint(3, 12)))
            if rng.random() < 0.1:
                sentence = quotes[0] + sentence + quotes[1]
            if rng.random() < 0.05:
                sentence += b" " + str(rng.randint(1, 2026)).encode()
            out.append(sentence + rng.choice(marks) + (b"\n" if rng.random() < 0.6 else b" "))
        return b"".join(out)
    return chunk


def source(rng, words):
    """Lines of C-like code; one in four has a Korean comment or string."""
    weights = zipf_cum_weights(len(words))
    names = ["count", "total", "buffer", "index", "value", "result", "item", "node", "size", "name"]

    def phrase():
        return b" ".join(rng.choices(words, cum_weights=weights, k=rng.randint(2, 6)))

    def line():
        a, b = rng.choice(names), rng.choice(names)
        n = rng.randint(0, 999)
        kind = rng.random()
        if kind < 0.12:
            return b"    // " + phrase() + b"\n"
        if kind < 0.20:
            return b'    log_message("' + phrase() + b': %d\\n", ' + a.encode() + b");\n"
        if kind < 0.25:
            return f"    {a}_{n} = {b} + {n}; /* ".encode() + phrase() + b" */\n"
        if kind < 0.30:
            return f"\nstatic int update_{a}_{n}(struct {b} *p, size_t len)\n{{\n".encode()
        if kind < 0.35:
            return b"}\n"
        templates = [
            f"    if ({a} > {n} && {b} != NULL) {{\n",
            f"    for (size_t i = 0; i < {a}; ++i)\n",
            f"        {a}[i] = {b}[i] * {n};\n",
            f"    return {a} - {b};\n",
            f"    int {a}_{n} = get_{b}(p, {n});\n",
            "    }\n",
        ]
        return rng.choice(templates).encode()

    def chunk():
        return b"".join(line() for _ in range(4000))
    return chunk


def hanja(rng):
    """Hanja and symbols with a space now and then and a line break every ~40."""
    pool = codes(list(range(0xA1, 0xAD)) + list(range(0xCA, 0xFE)), range(0xA1, 0xFF))

    def chunk():
        out = []
        for _ in range(2000):
            out.append(b"".join(rng.choices(pool, k=rng.randint(1, 8))))
            out.append(b"\n" if rng.random() < 0.15 else b" ")
        return b"".join(out)
    return chunk


def ascii_words(rng):
    """English-like words, a line break every ~70 characters."""
    words = [b"the", b"code", b"page", b"of", b"Korean", b"text", b"converts", b"into", b"bytes", b"and", b"back"]

    def chunk():
        out = []
        for _ in range(200):
            line = b" ".join(rng.choices(words, k=rng.randint(8, 14)))
            out.append(line + b"\n")
        return b"".join(out)
    return chunk


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("outdir")
    ap.add_argument("--mib", type=int, default=64, help="size of each valid corpus (default 64)")
    args = ap.parse_args()
    size = args.mib * MIB
    os.makedirs(args.outdir, exist_ok=True)

    words = vocabulary(random.Random(949), 20000)
    fill(os.path.join(args.outdir, "prose.txt"), size, prose(random.Random(1), words))
    fill(os.path.join(args.outdir, "source.txt"), size, source(random.Random(2), words))
    fill(os.path.join(args.outdir, "hanja.txt"), size, hanja(random.Random(3)))
    with open(os.path.join(args.outdir, "errors.bin"), "wb") as f:
        f.write(random.Random(4).randbytes(size // 4))
    fill(os.path.join(args.outdir, "ascii.txt"), size, ascii_words(random.Random(5)))
    for name in ("prose", "source", "hanja"):
        with open(os.path.join(args.outdir, name + ".txt"), "rb") as f:
            text = f.read().decode("cp949")
        with open(os.path.join(args.outdir, name + ".utf8.txt"), "wb") as f:
            f.write(text.encode("utf-8"))


if __name__ == "__main__":
    main()
