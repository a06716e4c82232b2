# SPDX-License-Identifier: MIT
"""The cp949 package's encoding (str or UTF-8 to CP949) against Python's
own cp949 codec: str.encode('cp949', errors) and, for UTF-8 input,
bytes.decode('utf-8', errors) followed by it. Where the text holds
conjoining jamo, against the codec's encoding of the text's precomposed
(NFC) form.

    python -m unittest discover -s python/tests
"""
import codecs
import gc
import io
import os
import random
import subprocess
import sys
import tempfile
import unicodedata
import unittest

import cp949

BUILTIN_HANDLERS = [
    "strict",
    "ignore",
    "replace",
    "xmlcharrefreplace",
    "backslashreplace",
    "namereplace",
    "surrogateescape",
    "surrogatepass",
]

# Strs of each storage kind: Latin-1 (1 byte a character), UCS-2 and UCS-4
# (an emoji forces 4 bytes), each with characters CP949 has and lacks.
KINDS = [
    ("empty", ""),
    ("ASCII", "plain ASCII text, 0123456789 ~!@#"),
    ("Latin-1, all in CP949", "\u00b7\u00c6\u00bd\u00b0\u00a7 x"),
    ("Latin-1, some lacking", "caf\u00e9 \u00e0 la cr\u00e8me \u00b7 \u00ff\u0080"),
    ("UCS-2", "\ud55c\uad6d\uc5b4 \ud14d\uc2a4\ud2b8, \u6f22\u5b57 \u20ac \u00e9\u0101 \u3131"),
    ("UCS-2 with surrogates", "a\ud800b\udc00\udfff\ud83d\ude00 \uac00"),
    ("UCS-4", "\ud55c\U0001f600\u00e9\U00010000 \uac00\U0010ffff z"),
    ("UCS-4, lacking only", "\U0001f600\U0001f601\U00020000"),
    ("BOM first", "\ufeff\uac00 text"),
]


def outcome(call):
    """What a call came to: its bytes, or its exception's kind, place and
    object (not the codec's name, which differs)."""
    try:
        return ("bytes", call())
    except UnicodeError as e:
        return (type(e).__name__, e.start, e.end, e.object)
    except (TypeError, IndexError, LookupError) as e:
        return (type(e).__name__,)


def long_text(kind, n, seed):
    """n characters of mixed text of a storage kind, few of them lacking."""
    rng = random.Random(seed)
    pool = {
        1: "abc \n\u00b7\u00c6\u00e9",
        2: "abc \n\uac00\ud7a3\u6f22\u00b7\u00e9\u3131\u20ac",
        4: "abc \n\uac00\ud7a3\u6f22\u00b7\u00e9\U0001f600",
    }[kind]
    parts = []
    while len(parts) < n:
        if rng.random() < 0.7:
            parts.append("x" * rng.randrange(1, 40))  # runs of ASCII of every length
        else:
            parts.append(rng.choice(pool))
    return "".join(parts)


class EveryCharacter(unittest.TestCase):
    def test_every_bmp_character_as_pythons_codec(self):
        # One character at a time (a lone jamo is lacking in both), then all
        # of them at once: in code point order no L comes before a V.
        for errors in ("strict", "ignore", "replace"):
            for cp in range(0x10000):
                ch = chr(cp)
                got = outcome(lambda: cp949.encode(ch, errors))
                want = outcome(lambda: ch.encode("cp949", errors))
                if got != want:
                    self.fail(f"U+{cp:04X} errors={errors}: {got!r}, not {want!r}")
        scalars = "".join(chr(cp) for cp in range(0x10000) if not 0xD800 <= cp <= 0xDFFF)
        for errors in ("ignore", "replace", "xmlcharrefreplace", "backslashreplace"):
            self.assertEqual(cp949.encode(scalars, errors), scalars.encode("cp949", errors), errors)
        self.assertEqual(outcome(lambda: cp949.encode(scalars)), outcome(lambda: scalars.encode("cp949")))

    def test_every_code_round_trips(self):
        # Every character Python's codec has is encoded to its code, in
        # text of each storage kind.
        have = []
        for cp in range(0x80, 0x10000):
            try:
                have.append((chr(cp), chr(cp).encode("cp949")))
            except UnicodeEncodeError:
                pass
        self.assertGreater(len(have), 17000)
        for prefix in ("", "\u00e9", "\U0001f600"):
            text = prefix + "".join(c for c, _ in have)
            self.assertEqual(cp949.encode(text, "replace"), text.encode("cp949", "replace"), repr(prefix))


class Kinds(unittest.TestCase):
    def test_each_kind_with_each_builtin_handler(self):
        for name, text in KINDS:
            for errors in BUILTIN_HANDLERS:
                with self.subTest(text=name, errors=errors):
                    self.assertEqual(
                        outcome(lambda: cp949.encode(text, errors)), outcome(lambda: text.encode("cp949", errors))
                    )

    def test_long_text_of_each_kind(self):
        # Long enough that the interpreter lock is let go around the core.
        for kind in (1, 2, 4):
            for n in (10, 1000, 50000):
                text = long_text(kind, n, n + kind)
                for errors in ("strict", "replace", "xmlcharrefreplace"):
                    with self.subTest(kind=kind, n=n, errors=errors):
                        self.assertEqual(
                            outcome(lambda: cp949.encode(text, errors)),
                            outcome(lambda: text.encode("cp949", errors)),
                        )

    def test_ascii_runs_at_every_length_and_place(self):
        for kind_char in ("", "\u00b7", "\uac00", "\U0001f600"):
            for before in range(0, 20):
                for run in (0, 1, 7, 8, 9, 15, 16, 17, 33):
                    text = kind_char + "a" * before + "\uac00" + "b" * run + "\u00e9" + "c" * run
                    with self.subTest(kind_char=kind_char, before=before, run=run):
                        self.assertEqual(cp949.encode(text, "replace"), text.encode("cp949", "replace"))

    def test_errors_as_keyword_and_none(self):
        self.assertEqual(cp949.encode("\u00e9", errors="replace"), b"?")
        self.assertRaises(UnicodeEncodeError, cp949.encode, "\u00e9", None)
        self.assertRaises(TypeError, cp949.encode, b"bytes")
        self.assertRaises(TypeError, cp949.encode, "x", 1)

    def test_the_error_names_the_codec_and_the_character(self):
        with self.assertRaises(UnicodeEncodeError) as caught:
            cp949.encode("ab\u00e9\u00e9")
        e = caught.exception
        self.assertEqual((e.encoding, e.start, e.end, e.object), ("libcp949", 2, 3, "ab\u00e9\u00e9"))


class Handlers(unittest.TestCase):
    """Registered handlers called as Python's codec calls them: each
    character it lacks, the same start and end, the same answer honoured."""

    TEXTS = [
        "abc\u00e9def",
        "\u00e9\u00e9\u00e9",
        "\uac00\U0001f600\uac01\u00e9",
        "\ud800\udc00 x \udcff",
        "\u0b13\u0b23\u0b60 nd eggs",
    ]

    def run_both(self, name, make_handler):
        # Each run has a handler of its own, made afresh (some keep state).
        for text in self.TEXTS:
            calls = {"ours": [], "python": []}

            def recording(side):
                handler = make_handler()

                def h(e):
                    calls[side].append((type(e).__name__, e.start, e.end, e.object))
                    return handler(e)

                return h

            codecs.register_error(name + ".ours", recording("ours"))
            codecs.register_error(name + ".python", recording("python"))
            with self.subTest(handler=name, text=text):
                got = outcome(lambda: cp949.encode(text, name + ".ours"))
                want = outcome(lambda: text.encode("cp949", name + ".python"))
                self.assertEqual(got, want)
                self.assertEqual(calls["ours"], calls["python"])

    def test_custom_handlers(self):
        def backwards():
            # Back to the start once for each place, then on past it.
            seen = set()

            def h(e):
                if e.start in seen:
                    return (">", e.end)
                seen.add(e.start)
                return ("<", 0)

            return h

        def once(fn):
            return lambda: fn

        table = [
            ("returns a str", once(lambda e: ("[%d]" % e.start, e.end))),
            ("returns CP949 text", once(lambda e: ("\uac00\u00b7", e.end))),
            ("returns bytes", once(lambda e: (b"\xff\x00", e.end))),
            ("returns an unencodable str", once(lambda e: ("x\u00e9", e.end))),
            ("returns an empty str", once(lambda e: ("", e.end))),
            ("skips forward", once(lambda e: ("F", min(e.end + 1, len(e.object))))),
            ("jumps to the end", once(lambda e: ("E", len(e.object)))),
            # The end as a negative position (counted from the end), but at the end.
            ("counts from the end", once(lambda e: ("N", e.end - len(e.object) or e.end))),
            ("moves backwards", backwards),
            ("out of bounds", once(lambda e: ("x", len(e.object) + 1))),
            ("a huge position", once(lambda e: ("x", sys.maxsize + 1))),
            ("returns no tuple", once(lambda e: "x")),
            ("returns a list", once(lambda e: [b"x", e.end])),
            ("returns a position that is no int", once(lambda e: ("x", None))),
            ("returns a wrong object", once(lambda e: ([1, 2], e.end))),
            ("raises", once(lambda e: (_ for _ in ()).throw(LookupError("from the handler")))),
        ]
        for name, make_handler in table:
            self.run_both("test.encode." + name.replace(" ", "_"), make_handler)

    def test_an_unknown_handler_name(self):
        self.assertEqual(outcome(lambda: cp949.encode("a\u00e9", "no.such.handler")), ("LookupError",))
        # Text CP949 has never looks the handler up.
        self.assertEqual(cp949.encode("a\uac00", "no.such.handler"), "a\uac00".encode("cp949"))


class Jamo(unittest.TestCase):
    # Conjoining jamo compose where Python's codec, which lacks them, fails:
    # the bytes are those of the text's precomposed form.
    TABLE = [
        ("L V", "\u1100\u1161"),
        ("L V T", "\u1100\u1161\u11a8"),
        ("last syllable", "\u1112\u1175\u11c2"),
        ("L V T T", "\u1100\u1161\u11a8\u11a8"),
        ("L L V", "\u1100\u1100\u1161"),
        ("lone L", "x\u1100y"),
        ("lone L at the end", "x\u1100"),
        ("lone V", "\u1161"),
        ("lone T", "\u11a8x"),
        ("L before a syllable", "\u1100\uac00"),
        ("a compatibility jamo", "\u3131\u314f"),
        ("archaic L, not composed", "\u1113\u1161"),
        ("NFD prose", unicodedata.normalize("NFD", "\ud55c\uad6d\uc5b4 \ud14d\uc2a4\ud2b8, \uac01\ud7a3 \uc564")),
        ("NFD in UCS-4 text", unicodedata.normalize("NFD", "\U0001f600 \ud55c\uae00")),
    ]

    def test_composed_as_the_precomposed_form(self):
        for name, text in self.TABLE:
            nfc = unicodedata.normalize("NFC", text)
            for errors in ("strict", "replace", "ignore", "xmlcharrefreplace"):
                with self.subTest(text=name, errors=errors):
                    got = outcome(lambda: cp949.encode(text, errors))
                    want = outcome(lambda: nfc.encode("cp949", errors))
                    if want[0] == "bytes":
                        self.assertEqual(got, want)
                    else:
                        # A lacking jamo is met in the text as written, where NFC
                        # left it alone: the same character, in the text's place.
                        self.assertEqual(got[0], "UnicodeEncodeError")
                        self.assertEqual(text[got[1] : got[2]], nfc[want[1] : want[2]])

    def test_a_lone_jamo_is_reported_at_its_own_place(self):
        with self.assertRaises(UnicodeEncodeError) as caught:
            cp949.encode("\u1100\u1161\u1100x")
        self.assertEqual((caught.exception.start, caught.exception.end), (2, 3))


class Incremental(unittest.TestCase):
    TEXTS = [
        "\ud55c\uad6d\uc5b4 \ud14d\uc2a4\ud2b8 \u00b7 abc\n",
        "a\u00e9\U0001f600\ud800\uac00",
        "\u1100\u1161\u11a8 \u1100\u1161 x",
    ]

    def jamo_inside(self, text, at):
        """Whether `at` splits a run of conjoining jamo."""
        return 0 < at < len(text) and 0x1100 <= ord(text[at - 1]) <= 0x11FF and 0x1100 <= ord(text[at]) <= 0x11FF

    def test_split_at_every_position(self):
        for text in self.TEXTS:
            whole = cp949.encode(text, "replace")
            for at in range(len(text) + 1):
                if self.jamo_inside(text, at):
                    continue
                enc = codecs.getincrementalencoder("libcp949")("replace")
                got = enc.encode(text[:at]) + enc.encode(text[at:], final=True)
                self.assertEqual(got, whole, (text, at))

    def test_a_piece_is_encoded_whole(self):
        # Nothing waits: L V ending a piece is its syllable, the T after it
        # in the next piece a character lacking.
        enc = codecs.getincrementalencoder("libcp949")("replace")
        self.assertEqual(enc.encode("\u1100\u1161") + enc.encode("\u11a8", True), "\uac00?".encode("cp949"))
        self.assertEqual(enc.getstate(), 0)

    def test_iterencode(self):
        text = self.TEXTS[0] * 50
        pieces = [text[k : k + 7] for k in range(0, len(text), 7)]
        self.assertEqual(b"".join(codecs.iterencode(pieces, "libcp949")), text.encode("cp949"))

    def test_errors_attribute(self):
        enc = codecs.getincrementalencoder("libcp949")()
        self.assertRaises(UnicodeEncodeError, enc.encode, "\u00e9")
        enc.errors = "xmlcharrefreplace"
        self.assertEqual(enc.encode("\u00e9"), b"&#233;")
        with self.assertRaises(AttributeError):
            del enc.errors
        with self.assertRaises(TypeError):
            enc.errors = None


class Files(unittest.TestCase):
    def test_open_writes_as_pythons_codec(self):
        text = "\ud55c\uad6d\uc5b4 \ud14d\uc2a4\ud2b8, \u6f22\u5b57 \u00b7\n" * 2000 + "\ub05d"
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "out.txt")
            with open(path, "w", encoding="libcp949", newline="") as f:
                for line in text.splitlines(keepends=True):
                    f.write(line)
            with open(path, "rb") as f:
                self.assertEqual(f.read(), text.encode("cp949"))
            # A file that ends in decomposed text keeps its last syllable.
            with open(path, "w", encoding="libcp949") as f:
                f.write("x" + unicodedata.normalize("NFD", "\ud55c\uae00"))
            with open(path, "rb") as f:
                self.assertEqual(f.read(), "x\ud55c\uae00".encode("cp949"))
            with open(path, "w", encoding="libcp949", errors="xmlcharrefreplace") as f:
                f.write("\u00e9\U0001f600")
            with open(path, "rb") as f:
                self.assertEqual(f.read(), b"&#233;&#128512;")

    def test_stream_writer(self):
        out = io.BytesIO()
        w = codecs.getwriter("libcp949")(out, "replace")
        w.write("\ud55c\u00e9")
        w.writelines(["a", "\U0001f600", "\uac00"])
        self.assertEqual(out.getvalue(), "\ud55c\u00e9a\U0001f600\uac00".encode("cp949", "replace"))

    def test_stream_reader_reads_all_for_none(self):
        data = ("\ud55c\uad6d\uc5b4\n" * 100).encode("cp949")
        r = codecs.getreader("libcp949")(io.BytesIO(data))
        self.assertEqual(r.read(None), data.decode("cp949"))


def utf8_noise(n, seed):
    """UTF-8 text with invalid sequences of every kind mixed in."""
    rng = random.Random(seed)
    valid = ["a", "\n", "\uac00", "\u00b7", "\u00e9", "\U0001f600", "\u6f22", "\ufeff"]
    invalid = [b"\x80", b"\xff", b"\xc0\xaf", b"\xe0\x80", b"\xed\xa0\x80", b"\xf0\x90\x80", b"\xf4\x90", b"\xe2\x82"]
    parts = [b"x"]  # no byte order mark at the start, which from_utf8 drops
    while sum(map(len, parts)) < n:
        parts.append(rng.choice(invalid) if rng.random() < 0.2 else rng.choice(valid).encode("utf-8"))
    return b"".join(parts)


class FromUtf8(unittest.TestCase):
    CASES = [
        ("valid", "\ud55c\uad6d\uc5b4 abc \u00b7".encode("utf-8")),
        ("lacking", "a\u00e9\U0001f600b".encode("utf-8")),
        ("a lone continuation byte", b"ab\x80cd"),
        ("0xFF", b"\xff"),
        ("overlong", b"x\xc0\xafy"),
        ("a surrogate's form", b"x\xed\xa0\x80y"),
        ("above U+10FFFF", b"x\xf4\x90\x80\x80"),
        ("cut at the end", b"\xea\xb0"),
        ("cut before ASCII", b"\xf0\x9f\x98x"),
        ("a BOM after the start", "x\ufeff".encode("utf-8")),
    ] + [(f"noise {seed}", utf8_noise(300, seed)) for seed in range(6)]

    HANDLERS = ["strict", "ignore", "replace", "backslashreplace", "surrogateescape", "xmlcharrefreplace"]

    def test_as_decode_then_encode(self):
        for name, data in self.CASES:
            for errors in self.HANDLERS:
                with self.subTest(data=name, errors=errors):
                    got = outcome(lambda: cp949.from_utf8(data, errors))
                    want = outcome(lambda: data.decode("utf-8", errors).encode("cp949", errors))
                    self.assertEqual(got, want)

    def test_a_custom_handler(self):
        codecs.register_error("test.from_utf8.mark", lambda e: ("<%d>" % e.start, e.end))
        for name, data in self.CASES:
            with self.subTest(data=name):
                self.assertEqual(
                    cp949.from_utf8(data, "test.from_utf8.mark"),
                    data.decode("utf-8", "test.from_utf8.mark").encode("cp949", "test.from_utf8.mark"),
                )

    def test_bytes_like_and_long_inputs(self):
        data = utf8_noise(100000, 99)
        want = data.decode("utf-8", "replace").encode("cp949", "replace")
        for obj in (data, bytearray(data), memoryview(data)):
            self.assertEqual(cp949.from_utf8(obj, "replace"), want)
        clean = ("\ud55c\uad6d\uc5b4 abc \u00b7\n" * 5000).encode("utf-8")
        self.assertEqual(cp949.from_utf8(clean), clean.decode("utf-8").encode("cp949"))

    def test_a_bom_at_the_start_is_dropped(self):
        self.assertEqual(cp949.from_utf8(b"\xef\xbb\xbf\xea\xb0\x80"), "\uac00".encode("cp949"))
        with self.assertRaises(UnicodeEncodeError) as caught:
            cp949.from_utf8(b"\xef\xbb\xbfa\xc3\xa9")
        self.assertEqual((caught.exception.start, caught.exception.end, caught.exception.object), (1, 2, "a\u00e9"))

    def test_jamo_compose(self):
        nfd = unicodedata.normalize("NFD", "\ud55c\uad6d\uc5b4 \uac01")
        self.assertEqual(cp949.from_utf8(nfd.encode("utf-8")), "\ud55c\uad6d\uc5b4 \uac01".encode("cp949"))
        self.assertEqual(cp949.from_utf8(b"\xe1\x84\x80x", "replace"), b"?x")  # a lone L


class Paths(unittest.TestCase):
    """encode on each path of the core (CP949_PATH, a process each): the
    blocks of 16 characters that a kernel takes, a character lacking or a
    jamo at every place of a block, of each kind of str."""

    CHECK = r"""
import unicodedata
import cp949
from cp949 import _cp949
pieces = ["\uac00\ud7a3", "abc ", "\u00b7\u6f22", "\u00e9", "\U0001f600", "\ud800", "\u1100\u1161\u11a8",
          "\u1100\u1161", "\u1100", "\u11a8", "x" * 20, "\n"]


def lacking(c):
    try:
        c.encode("cp949")
        return False
    except UnicodeEncodeError:
        return True


for prefix in ("", "\u00b7", "\uac00", "\U0001f600"):
    for k in range(40):
        text = prefix + "\uac01" * k + "".join(pieces) * 3 + "\uac02" * 17
        # The jamo come after the first character lacking in the text.
        first = next(j for j, c in enumerate(text) if lacking(c))
        try:
            cp949.encode(text)
            raise AssertionError(("no error", prefix, k))
        except UnicodeEncodeError as e:
            assert (e.start, e.end) == (first, first + 1), (_cp949.path(), prefix, k, e.start)
        nfc = unicodedata.normalize("NFC", text)
        for errors in ("replace", "xmlcharrefreplace"):
            assert cp949.encode(text, errors) == nfc.encode("cp949", errors), (_cp949.path(), prefix, k, errors)
print("ok", _cp949.path())
"""

    def test_every_path(self):
        for name in cp949._cp949.paths():
            with self.subTest(path=name):
                r = subprocess.run([sys.executable, "-c", self.CHECK], env=dict(os.environ, CP949_PATH=name),
                                   capture_output=True, text=True)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout, f"ok {name}\n")


def resident_kib():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * (os.sysconf("SC_PAGE_SIZE") // 1024)


class Leaks(unittest.TestCase):
    @unittest.skipUnless(os.path.exists("/proc/self/statm"), "needs /proc")
    def test_ten_thousand_rounds_do_not_grow_the_process(self):
        text = "\ud55c\uad6d\uc5b4 abc \u00b7" * 10
        bad = "a\u00e9\U0001f600\ud800\u1100x"
        big = text * 400  # over 32 Ki characters: encoded without the interpreter lock
        utf8 = (bad + text).encode("utf-8", "surrogatepass") + b"\xff"
        codecs.register_error("test.leaks.mark", lambda e: ("<\u00b7>", e.end))
        codecs.register_error("test.leaks.bytes", lambda e: (b"<>", e.end))
        codecs.register_error("test.leaks.unencodable", lambda e: ("\u00e9", e.end))

        def raises(call, kind):
            try:
                call()
            except kind:
                pass

        calls = [
            lambda: cp949.encode(text),
            lambda: cp949.encode(big),
            lambda: cp949.encode(bad, "replace"),
            lambda: cp949.encode(bad, "xmlcharrefreplace"),
            lambda: cp949.encode(bad, "test.leaks.mark"),
            lambda: cp949.encode(bad, "test.leaks.bytes"),
            lambda: raises(lambda: cp949.encode(bad, "test.leaks.unencodable"), UnicodeEncodeError),
            lambda: raises(lambda: cp949.encode(bad), UnicodeEncodeError),
            lambda: cp949.from_utf8(utf8, "replace"),
            lambda: cp949.from_utf8(utf8, "test.leaks.mark"),
            lambda: raises(lambda: cp949.from_utf8(utf8), UnicodeDecodeError),
            lambda: codecs.encode(text, "libcp949"),
        ]

        def run(n):
            for _ in range(n):
                for call in calls:
                    call()

        refs = [sys.getrefcount(x) for x in (text, bad, big, utf8)]
        run(200)
        gc.collect()
        before = resident_kib()
        run(10000)
        gc.collect()
        grown = resident_kib() - before
        self.assertEqual([sys.getrefcount(x) for x in (text, bad, big, utf8)], refs)
        self.assertLess(grown, 2048, f"the process grew by {grown} KiB over 10,000 rounds of calls")


class Pandas(unittest.TestCase):
    def test_to_csv_through_the_codec(self):
        try:
            import pandas
        except ImportError:
            self.skipTest("pandas is not installed")
        df = pandas.DataFrame({"\uc774\ub984": ["\ud64d\uae38\ub3d9", "\uae40\ucca0\uc218"], "\uc810\uc218": [90, 85]})
        with tempfile.TemporaryDirectory() as d:
            ours, theirs = os.path.join(d, "ours.csv"), os.path.join(d, "theirs.csv")
            df.to_csv(ours, encoding="libcp949", index=False)
            df.to_csv(theirs, encoding="cp949", index=False)
            with open(ours, "rb") as a, open(theirs, "rb") as b:
                self.assertEqual(a.read(), b.read())
            self.assertTrue(pandas.read_csv(ours, encoding="libcp949").equals(df))


if __name__ == "__main__":
    unittest.main()
