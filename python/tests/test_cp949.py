# SPDX-License-Identifier: MIT
"""The cp949 package against Python's own cp949 codec on valid text and
against tests/reference.py (the decoder's rules in plain Python, pairs read
by Python's codec) on bad units.

    python -m unittest discover -s python/tests
"""
import codecs
import errno
import gc
import io
import os
import random
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import unittest

import cp949
from cp949 import _cp949

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reference  # noqa: E402

HANGUL = "한국어 텍스트, 漢字와 기호 ·Æ½ 그리고 ASCII.\n".encode("cp949")
ERRORS = ["strict", "replace", "ignore", "backslashreplace", "surrogateescape"]


def valid_pairs():
    """Every two-byte code Python's cp949 codec reads as one character."""
    pairs = []
    for lead in range(0x81, 0xFF):
        for trail in range(0x41, 0xFF):
            pair = bytes((lead, trail))
            try:
                text = pair.decode("cp949")
            except UnicodeDecodeError:
                continue
            if len(text) == 1:
                pairs.append((pair, text))
    return pairs


# Each kind of bad unit: its bytes, how many of them it replaces, kind.
BAD_UNITS = [
    ("a pair that is no code", b"\xa2\xe8", 2, "pair"),
    ("a lead byte before an ASCII byte that is no trail", b'\xb0"', 1, "pair"),
    ("a lead byte before 0xFF", b"\xb0\xff", 2, "pair"),
    ("a user-defined pair", b"\xc9\xa1", 2, "pair"),
    ("0xFE in the user-defined area", b"\xfe\xfe", 2, "pair"),
    ("0x80", b"\x80", 1, "lone_byte"),
    ("0xFF", b"\xff", 1, "lone_byte"),
    ("0xC9 before ASCII", b"\xc9A", 1, "lone_byte"),
    ("0xFE before an ASCII byte", b"\xfeA", 1, "lone_byte"),
]
# Bad units that only the input's end makes.
END_UNITS = [
    ("a lead byte that ends the input", b"\xb0", "pair"),
    ("0xC9 that ends the input", b"\xc9", "lone_byte"),
    ("0xFE that ends the input", b"\xfe", "lone_byte"),
]


def placed(unit):
    """The unit at the start, in the middle and at the end of valid text."""
    text = "가나 abc 다".encode("cp949")
    yield "start", unit + text, 0
    yield "middle", text + unit + text, len(text)
    yield "end", text + unit, len(text)


def noise(n, seed):
    rng = random.Random(seed)
    # Mostly CP949 text, with bytes of every kind mixed in.
    parts = []
    while sum(map(len, parts)) < n:
        r = rng.random()
        if r < 0.5:
            parts.append(rng.choice(["가", "힣", "漢", "·", "a b", "\n", "똠"]).encode("cp949"))
        elif r < 0.6:
            parts.append(b"\x81\x41")  # an added syllable with an ASCII trail byte
        else:
            parts.append(bytes([rng.randrange(256)]))
    return b"".join(parts)[:n]


class ValidText(unittest.TestCase):
    def test_every_two_byte_code_as_pythons_codec(self):
        pairs = valid_pairs()
        self.assertGreater(len(pairs), 17000)
        for pair, text in pairs:
            if cp949.decode(pair) != text or cp949.to_utf8(pair) != text.encode("utf-8"):
                self.fail(f"{pair.hex()}: {cp949.decode(pair)!r}, not {text!r}")
        whole = b"".join(p for p, _ in pairs)
        want = "".join(t for _, t in pairs)
        self.assertEqual(cp949.decode(whole), want)
        self.assertEqual(cp949.to_utf8(whole), want.encode("utf-8"))
        self.assertEqual(cp949.bad_units(whole), [])
        # Each code between ASCII, and after a run that ends a 64-byte chunk.
        spaced = b"".join(b"x" + p for p, _ in pairs)
        self.assertEqual(cp949.decode(spaced), spaced.decode("cp949"))
        for pair, text in pairs[::7]:
            for before in (61, 62, 63, 64, 65):
                data = b"a" * before + pair + b"z" * 80
                self.assertEqual(cp949.decode(data), "a" * before + text + "z" * 80, pair.hex())

    def test_kinds_of_str(self):
        # ASCII, Latin-1 and wider characters make the str of the kind
        # CPython itself would: equal, hashed alike, and compared alike.
        for text in ["", "abc", "·Æ½", "abc·", "가", "a가·", "·" * 5000, "x" * 100000 + "가"]:
            data = text.encode("cp949")
            got = cp949.decode(data)
            self.assertEqual(got, text)
            self.assertEqual(hash(got), hash(text))
            self.assertEqual(got.encode("utf-8"), text.encode("utf-8"))

    def test_bytes_like_inputs(self):
        for data in [HANGUL, bytearray(HANGUL), memoryview(HANGUL), memoryview(b"xx" + HANGUL)[2:]]:
            self.assertEqual(cp949.decode(data), HANGUL.decode("cp949"))
            self.assertEqual(cp949.to_utf8(data), HANGUL.decode("cp949").encode("utf-8"))
        with self.assertRaises(TypeError):
            cp949.decode("text")
        with self.assertRaises((TypeError, BufferError, ValueError)):
            cp949.decode(memoryview(HANGUL)[::2])

    def test_cpython_test_data(self):
        folder = os.environ.get("CP949_CJK_TEST_DATA", "/usr/lib/python3.11/test/cjkencodings")
        src = os.path.join(folder, "cp949.txt")
        if not os.path.exists(src):
            self.skipTest(f"{src} not found (Debian's libpython3.11-testsuite)")
        with open(src, "rb") as f:
            data = f.read()
        with open(os.path.join(folder, "cp949-utf8.txt"), "rb") as f:
            utf8 = f.read()
        self.assertEqual(cp949.decode(data), utf8.decode("utf-8"))
        self.assertEqual(cp949.to_utf8(data), utf8)
        self.assertEqual(cp949.bad_units(data), [])
        with open(src, encoding="libcp949", newline="") as f:
            self.assertEqual(f.read(), utf8.decode("utf-8"))


class BadUnits(unittest.TestCase):
    def check(self, data, errors):
        try:
            want = reference.decode(data, errors)
        except UnicodeDecodeError as e:
            with self.assertRaises(UnicodeDecodeError) as got:
                cp949.decode(data, errors)
            self.assertEqual((got.exception.start, got.exception.end), (e.start, e.end))
            self.assertEqual(got.exception.object, bytes(data))
            self.assertEqual(got.exception.encoding, "libcp949")
            with self.assertRaises(UnicodeDecodeError) as got8:
                cp949.to_utf8(data, errors)
            self.assertEqual((got8.exception.start, got8.exception.end), (e.start, e.end))
            return
        self.assertEqual(cp949.decode(data, errors), want)
        self.assertEqual(cp949.to_utf8(data, errors), reference.to_utf8(data, errors))

    def test_each_kind_at_start_middle_and_end_with_each_errors_value(self):
        for what, unit, length, kind in BAD_UNITS:
            for where, data, at in placed(unit):
                with self.subTest(what=what, where=where):
                    self.assertEqual(cp949.bad_units(data)[0], (at, unit[:2] if kind == "pair" else unit[:1], kind))
                    for errors in ERRORS:
                        self.check(data, errors)
                    with self.assertRaises(UnicodeDecodeError) as e:
                        cp949.decode(data)
                    self.assertEqual((e.exception.start, e.exception.end), (at, at + length))
                    replaced = cp949.decode(data, "replace")
                    self.assertEqual(replaced.count("\ufffd"), 1)
        for what, unit, kind in END_UNITS:
            data = "가나".encode("cp949") + unit
            with self.subTest(what=what):
                self.assertEqual(cp949.bad_units(data), [(4, unit, kind)])
                with self.assertRaises(UnicodeDecodeError) as e:
                    cp949.decode(data)
                self.assertEqual((e.exception.start, e.exception.end), (4, 5))
                self.assertEqual(cp949.decode(data, "replace"), "가나\ufffd")
                self.assertEqual(cp949.decode(data, "ignore"), "가나")
                self.assertEqual(cp949.to_utf8(data, "surrogateescape"), "가나".encode() + unit)
                for errors in ERRORS:
                    self.check(data, errors)

    def test_the_text_after_a_bad_pair_stays_in_step(self):
        # Python's codec drops only the lead byte of A2 E8 and reads E8 as
        # the start of the next character; the pair is one unit here.
        data = b"\xa2\xe8" + "한글".encode("cp949")
        self.assertEqual(cp949.decode(data, "replace"), "\ufffd한글")
        self.assertNotEqual(data.decode("cp949", "replace"), "\ufffd한글")

    def test_noise_with_every_errors_value(self):
        for seed in range(6):
            data = noise(3000, seed)
            self.assertEqual(cp949.bad_units(data), reference.bad_units(data))
            for errors in ERRORS:
                self.check(data, errors)

    def test_spans_and_chunk_edges_of_a_long_input(self):
        # Bad units where the extension's 64 KiB spans and the core's
        # 64-byte chunks meet, in an input decoded without the interpreter lock.
        base = bytearray("가".encode("cp949") * 50000)
        for at, unit in [(65535, b"\xb0"), (65534, b"\xa2\xe8"), (65536 * 2 - 1, b"\x80"), (70000, b'\xb0"')]:
            base[at : at + len(unit)] = unit
        data = bytes(base) + b"\xb0"
        self.assertEqual(cp949.bad_units(data), reference.bad_units(data))
        for errors in ["strict", "replace", "ignore", "backslashreplace"]:
            self.check(data, errors)

    def test_handlers_that_move_the_position(self):
        data = b"ab\xa2\xe8cd\x80ef\xb0"

        def skip_two(e):
            return "<%d-%d>" % (e.start, e.end), min(e.end + 2, len(e.object))

        def back_once(e):
            # Resumes on the unit's last byte, read afresh, once.
            seen.append(e.start)
            return "#", (e.end - 1 if len(seen) == 1 else e.end)

        def from_end(e):
            # The unit's end, counted back from the input's end.
            return "!", (e.end - len(e.object)) or len(e.object)

        codecs.register_error("cp949test.skip_two", skip_two)
        codecs.register_error("cp949test.back_once", back_once)
        codecs.register_error("cp949test.from_end", from_end)
        for name in ["cp949test.skip_two", "cp949test.back_once", "cp949test.from_end"]:
            seen = []
            want = reference.decode(data, name)
            seen = []
            self.assertEqual(cp949.decode(data, name), want, name)
            seen = []
            self.assertEqual(cp949.to_utf8(data, name), want.encode("utf-8", "surrogateescape"), name)

    def test_handlers_that_misbehave(self):
        codecs.register_error("cp949test.not_tuple", lambda e: "x")
        codecs.register_error("cp949test.far", lambda e: ("x", 10**6))
        codecs.register_error("cp949test.raises", lambda e: 1 / 0)
        with self.assertRaises(TypeError):
            cp949.decode(b"a\x80", "cp949test.not_tuple")
        with self.assertRaises(IndexError):
            cp949.decode(b"a\x80", "cp949test.far")
        with self.assertRaises(ZeroDivisionError):
            cp949.to_utf8(b"a\x80", "cp949test.raises")
        with self.assertRaises(LookupError):
            cp949.decode(b"a\x80", "no such handler")
        # Without a bad unit the handler is never looked up.
        self.assertEqual(cp949.decode(b"abc", "no such handler"), "abc")

    def test_errors_that_is_no_str_raises_as_bytes_decode_does(self):
        calls = [
            ("decode", lambda e: cp949.decode(b"a", e)),
            ("to_utf8", lambda e: cp949.to_utf8(b"a", e)),
            ("decode_partial", lambda e: _cp949.decode_partial(b"a", e, True)),
            ("to_utf8_partial", lambda e: _cp949.to_utf8_partial(b"a", e, True)),
        ]
        for errors in (None, 1, b"strict"):
            with self.assertRaises(TypeError):
                b"a".decode("cp949", errors)
            for name, call in calls:
                with self.subTest(name, errors=errors), self.assertRaises(TypeError):
                    call(errors)


class Incremental(unittest.TestCase):
    def test_split_at_every_position(self):
        text = HANGUL + b"\xa2\xe8x\x80" + "뷁".encode("cp949") + b"\x81\x41\xc9\xa1\xb0"
        for errors in ["replace", "ignore", "backslashreplace", "surrogateescape"]:
            want = reference.decode(text, errors)
            for i in range(len(text) + 1):
                for j in range(i, len(text) + 1, 3):
                    d = codecs.getincrementaldecoder("libcp949")(errors)
                    got = d.decode(text[:i]) + d.decode(text[i:j]) + d.decode(text[j:], final=True)
                    self.assertEqual(got, want, (errors, i, j))
        valid = HANGUL * 3
        for i in range(len(valid) + 1):
            d = cp949.IncrementalDecoder()
            self.assertEqual(d.decode(valid[:i]) + d.decode(valid[i:], final=True), valid.decode("cp949"))

    def test_a_lead_byte_waits_for_its_trail(self):
        d = codecs.getincrementaldecoder("libcp949")()
        self.assertEqual(d.decode(b"a\xb0"), "a")
        self.assertEqual(d.getstate(), (b"\xb0", 0))
        self.assertEqual(d.decode(b"\xa1"), "가")
        self.assertEqual(d.decode(b"\xb0"), "")
        with self.assertRaises(UnicodeDecodeError):
            d.decode(b"", final=True)
        d.reset()
        self.assertEqual(d.decode(b"", final=True), "")

    def test_iterdecode_a_byte_at_a_time(self):
        data = HANGUL * 4
        self.assertEqual("".join(codecs.iterdecode((data[i : i + 1] for i in range(len(data))), "libcp949")),
                         data.decode("cp949"))


class Codec(unittest.TestCase):
    def test_lookup_and_encoding(self):
        info = codecs.lookup("libcp949")
        self.assertEqual(info.name, "libcp949")
        self.assertIs(codecs.lookup("LIBCP949").incrementaldecoder, cp949.IncrementalDecoder)
        self.assertEqual("한글".encode("libcp949"), "한글".encode("cp949"))
        self.assertEqual(HANGUL.decode("libcp949"), HANGUL.decode("cp949"))
        with self.assertRaises(UnicodeEncodeError):
            "\U0001F600".encode("libcp949")

    def test_the_decode_function_counts_bytes(self):
        # The codec's decode function says how many bytes it used, as
        # Python's own codec does, whatever the buffer's items and shape.
        import array

        data = "한국어 텍스트 漢字와".encode("cp949")  # 20 bytes
        inputs = [
            ("bytes", data),
            ("array of 2-byte items", array.array("H", data)),
            ("array of 4-byte items", array.array("I", data)),
            ("two-dimensional view", memoryview(data).cast("B", (4, 5))),
        ]
        for name, obj in inputs:
            self.assertEqual(
                codecs.lookup("libcp949").decode(obj), codecs.lookup("cp949").decode(obj), name
            )

    def test_open_and_text_wrapper(self):
        data = (HANGUL * 3000) + b"\xb0"  # about 100 KB, a lead byte at the end
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "in.txt")
            with open(path, "wb") as f:
                f.write(data)
            with open(path, encoding="libcp949", errors="replace", newline="") as f:
                self.assertEqual(f.read(), data[:-1].decode("cp949") + "\ufffd")
            with open(path, encoding="libcp949", newline="") as f:
                with self.assertRaises(UnicodeDecodeError):
                    f.read()
            with open(path, encoding="libcp949", errors="replace") as f:
                self.assertEqual(f.readline(), HANGUL.decode("cp949"))
        for size in [1, 2, 3, 7, 64, 8192]:
            w = io.TextIOWrapper(io.BufferedReader(io.BytesIO(HANGUL * 50), size), encoding="libcp949", newline="")
            self.assertEqual(w.read(), (HANGUL * 50).decode("cp949"), size)

    def test_stream_reader(self):
        data = HANGUL * 100 + b"\xa2\xe8" + HANGUL
        for size in [1, 2, 5, 100]:
            r = codecs.getreader("libcp949")(io.BytesIO(data), "replace")
            parts = []
            while True:
                part = r.read(size)
                if not part:
                    break
                parts.append(part)
            self.assertEqual("".join(parts), reference.decode(data, "replace"), size)
        r = codecs.getreader("libcp949")(io.BytesIO(HANGUL * 3))
        self.assertEqual(r.readline(), HANGUL.decode("cp949"))
        # A lead byte at the stream's end is a bad unit, not dropped.
        r = codecs.getreader("libcp949")(io.BytesIO(b"ab\xb0"), "replace")
        self.assertEqual(r.read(), "ab\ufffd")
        r = codecs.getreader("libcp949")(io.BytesIO(b"ab\xb0"))
        with self.assertRaises(UnicodeDecodeError):
            r.read()


class FailingRaw(io.RawIOBase):
    """Gives `good` bytes of `data`, then fails as a disk would."""

    def __init__(self, data, good):
        self.data, self.good, self.pos = data, good, 0

    def readable(self):
        return True

    def readinto(self, b):
        if self.pos >= self.good:
            raise OSError(5, "Input/output error (planted)")
        n = min(len(b), self.good - self.pos, 4096)
        b[:n] = self.data[self.pos : self.pos + n]
        self.pos += n
        return n


class Files(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def test_convert_file(self):
        # Over 3 MiB, blocks of 1 MiB: a lead byte at a block's end.
        data = bytearray(HANGUL * 90000)
        data[(1 << 20) - 1] = 0xB0
        data[(1 << 20)] = 0xA1
        data[(2 << 20) + 7] = 0x80
        data = bytes(data) + b"\xa2\xe8tail\xb0"
        src = self.path("in.txt")
        with open(src, "wb") as f:
            f.write(data)
        want_units = reference.bad_units(data)
        want = {errors: reference.to_utf8(data, errors) for errors in ["replace", "ignore", "surrogateescape"]}
        for errors in want:
            dst = self.path(f"out-{errors}.txt")
            units = cp949.convert_file(src, dst, errors=errors)
            self.assertEqual([tuple(u) for u in units], want_units, errors)
            with open(dst, "rb") as f:
                self.assertEqual(f.read(), want[errors], errors)
        with open(src, "rb") as f, open(self.path("obj.txt"), "wb") as out:
            cp949.convert_file(f, out, errors="replace")
        with open(self.path("obj.txt"), "rb") as f:
            self.assertEqual(f.read(), want["replace"])

        class OnlyRead:
            """A source with read() alone, a few bytes at a time."""

            def __init__(self, data):
                self.stream = io.BytesIO(data)

            def read(self, n):
                return self.stream.read(min(n, 777))

        units = cp949.convert_file(OnlyRead(data), self.path("read.txt"), errors="replace")
        self.assertEqual([tuple(u) for u in units], want_units)
        with open(self.path("read.txt"), "rb") as f:
            self.assertEqual(f.read(), want["replace"])

    def test_strict_failure_leaves_no_output(self):
        data = HANGUL * 50000 + b"\x80" + HANGUL
        src = self.path("in.txt")
        with open(src, "wb") as f:
            f.write(data)
        dst = self.path("out.txt")
        with self.assertRaises(UnicodeDecodeError) as e:
            cp949.convert_file(src, dst)
        self.assertIn(f"at byte {len(HANGUL) * 50000} of the input", e.exception.reason)
        self.assertEqual(os.listdir(self.dir.name), ["in.txt"])
        # An existing file of that name stays as it was.
        with open(dst, "wb") as f:
            f.write(b"old")
        with self.assertRaises(UnicodeDecodeError):
            cp949.convert_file(src, dst)
        with open(dst, "rb") as f:
            self.assertEqual(f.read(), b"old")
        self.assertEqual(sorted(os.listdir(self.dir.name)), ["in.txt", "out.txt"])

    def test_a_source_that_fails_mid_read(self):
        data = HANGUL * 20000
        dst = self.path("out.txt")
        with self.assertRaises(OSError) as e:
            cp949.convert_file(io.BufferedReader(FailingRaw(data, 300000)), dst)
        self.assertIn("planted", str(e.exception))
        self.assertEqual(os.listdir(self.dir.name), [])
        w = io.TextIOWrapper(io.BufferedReader(FailingRaw(data, 300000)), encoding="libcp949")
        with self.assertRaises(OSError):
            w.read()
        r = codecs.getreader("libcp949")(FailingRaw(data, 5000))
        with self.assertRaises(OSError):
            r.read()

    def test_a_source_that_reports_impossible_lengths(self):
        # A source whose readinto() says it read fewer than none or more
        # than the room it was given, or whose read() gives more than was
        # asked, is broken: it is an OSError, never bytes made up or lost.
        data = HANGUL * 10

        class Claims(io.RawIOBase):
            def __init__(self, claim):
                self.claim, self.calls = claim, 0

            def readable(self):
                return True

            def readinto(self, b):
                self.calls += 1
                if self.calls > 1:
                    return 0
                b[: len(data)] = data
                return self.claim(len(b))

        class Gives:
            def __init__(self, extra):
                self.extra, self.calls = extra, 0

            def read(self, n):
                self.calls += 1
                return data + b"a" * (n + self.extra - len(data)) if self.calls == 1 else b""

        sources = [
            ("readinto -1", lambda: Claims(lambda room: -1)),
            ("readinto past its room", lambda: Claims(lambda room: room + 1)),
            ("read more than asked", lambda: Gives(2)),
        ]
        for name, source in sources:
            out = io.BytesIO()
            with self.assertRaises(OSError, msg=name):
                cp949.convert_file(source(), out, errors="replace")
            self.assertEqual(out.getvalue(), b"", name)
            with self.assertRaises(OSError, msg=name):
                cp949.convert_file(source(), self.path("out.txt"))
            self.assertEqual(os.listdir(self.dir.name), [], name)

    def test_a_destination_that_takes_part_of_each_write(self):
        # A raw file (buffering=0, a pipe) may take only part of what is
        # written, or none where it would block: the rest is written again,
        # or it is an OSError, never bytes lost.
        data = HANGUL * 3000
        want = data.decode("cp949").encode("utf-8")

        class Short(io.RawIOBase):
            def __init__(self):
                self.got = bytearray()

            def writable(self):
                return True

            def write(self, b):
                taken = bytes(b[:1000])
                self.got += taken
                return len(taken)

        out = Short()
        cp949.convert_file(io.BytesIO(data), out)
        self.assertEqual(bytes(out.got), want)
        if hasattr(os, "set_blocking"):
            r, w = os.pipe()
            self.addCleanup(os.close, r)
            os.set_blocking(w, False)
            with open(w, "wb", buffering=0) as pipe:
                with self.assertRaises(OSError):
                    cp949.convert_file(io.BytesIO(data * 10), pipe)

    def test_an_interrupt_leaves_no_output(self):
        # SIGINT (Ctrl-C) while a path is converted: KeyboardInterrupt, the
        # file under that name as it was, and no temporary file beside it.
        if not hasattr(signal, "raise_signal"):
            self.skipTest("no signal.raise_signal")

        class Interrupted:
            def __init__(self):
                self.calls = 0

            def read(self, n):
                self.calls += 1
                if self.calls == 3:
                    signal.raise_signal(signal.SIGINT)
                # A source that ends, should the signal not stop the call.
                return HANGUL * (n // len(HANGUL)) if self.calls < 10 else b""

        # Python's own handler, also where SIGINT came ignored (a job run in
        # the background): raise_signal then raises KeyboardInterrupt.
        self.addCleanup(signal.signal, signal.SIGINT, signal.signal(signal.SIGINT, signal.default_int_handler))
        dst = self.path("out.txt")
        with open(dst, "wb") as f:
            f.write(b"old")
        with self.assertRaises(KeyboardInterrupt):
            cp949.convert_file(Interrupted(), dst)
        with open(dst, "rb") as f:
            self.assertEqual(f.read(), b"old")
        self.assertEqual(os.listdir(self.dir.name), ["out.txt"])

    def test_a_full_disk(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full")
        with open(self.path("in.txt"), "wb") as f:
            f.write(HANGUL * 1000)
        with open("/dev/full", "wb") as out:
            with self.assertRaises(OSError):
                cp949.convert_file(self.path("in.txt"), out)
                out.flush()

    def test_a_destination_that_exists(self):
        src = self.path("in.txt")
        with open(src, "wb") as f:
            f.write(HANGUL)
        want = HANGUL.decode("cp949").encode("utf-8")
        # A file keeps its permissions: a private one does not become
        # readable by all.
        private = self.path("private.txt")
        with open(private, "wb") as f:
            f.write(b"old")
        os.chmod(private, 0o600)
        cp949.convert_file(src, private)
        self.assertEqual(stat.S_IMODE(os.stat(private).st_mode), 0o600)
        with open(private, "rb") as f:
            self.assertEqual(f.read(), want)
        # A symbolic link stays a link; the file it names is converted to.
        if hasattr(os, "symlink"):
            os.symlink("private.txt", self.path("link.txt"))
            os.chmod(private, 0o640)
            cp949.convert_file(src, self.path("link.txt"), errors="replace")
            self.assertTrue(os.path.islink(self.path("link.txt")))
            self.assertEqual(stat.S_IMODE(os.stat(private).st_mode), 0o640)
            with open(private, "rb") as f:
                self.assertEqual(f.read(), want)
        # A pipe is written to, not replaced by a file.
        if hasattr(os, "mkfifo"):
            fifo = self.path("fifo")
            os.mkfifo(fifo)
            reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
            self.addCleanup(os.close, reader)
            cp949.convert_file(src, fifo)
            self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))
            self.assertEqual(os.read(reader, 1 << 16), want)
        # A full device (a node of /dev/full's numbers, made where this
        # runs as root) fails with ENOSPC, and stays a device.
        if hasattr(os, "geteuid") and os.geteuid() == 0 and os.path.exists("/dev/full"):
            full = self.path("full")
            os.mknod(full, 0o666 | stat.S_IFCHR, os.stat("/dev/full").st_rdev)
            with self.assertRaises(OSError) as e:
                cp949.convert_file(src, full)
            self.assertEqual(e.exception.errno, errno.ENOSPC)
            self.assertTrue(stat.S_ISCHR(os.lstat(full).st_mode))
        self.assertEqual(sorted(n for n in os.listdir(self.dir.name) if n.endswith(".part")), [])

    def test_a_missing_source_or_folder(self):
        with self.assertRaises(FileNotFoundError):
            cp949.convert_file(self.path("none"), self.path("out"))
        with open(self.path("in.txt"), "wb") as f:
            f.write(HANGUL)
        with self.assertRaises(FileNotFoundError):
            cp949.convert_file(self.path("in.txt"), self.path("no/out"))
        self.assertEqual(os.listdir(self.dir.name), ["in.txt"])


class Paths(unittest.TestCase):
    """Each decoding path of the core, chosen by CP949_PATH in a process of
    its own, gives the same bytes and units as Python's codec and the
    reference."""

    CHECK = r"""
import os, sys
sys.path.insert(0, sys.argv[1])
import cp949, reference
from cp949 import _cp949
assert _cp949.path() == os.environ["CP949_PATH"], _cp949.path()
pairs = []
for lead in range(0x81, 0xFF):
    for trail in range(0x41, 0xFF):
        p = bytes((lead, trail))
        try:
            t = p.decode("cp949")
        except UnicodeDecodeError:
            continue
        pairs.append(p)
valid = b"".join(p + (b" " if i % 5 == 0 else b"") for i, p in enumerate(pairs)) * 2
assert cp949.to_utf8(valid) == valid.decode("cp949").encode("utf-8")
assert cp949.decode(valid) == valid.decode("cp949")
import random
rng = random.Random(5)
noisy = bytes(rng.randrange(256) for _ in range(200000))
assert cp949.bad_units(noisy) == reference.bad_units(noisy)
assert cp949.to_utf8(noisy, "replace") == reference.to_utf8(noisy, "replace")
assert cp949.to_utf8(noisy, "ignore") == reference.to_utf8(noisy, "ignore")
assert cp949.decode(noisy, "replace") == reference.decode(noisy, "replace")
assert cp949.decode(noisy, "ignore") == reference.decode(noisy, "ignore")
print("ok", _cp949.path(), _cp949.ucs2_path(), file=sys.stderr)
print("ok", _cp949.path())
"""

    def test_every_path(self):
        names = _cp949.paths()
        self.assertIn("portable", names)
        run = []
        for name in names:
            with self.subTest(path=name):
                r = subprocess.run([sys.executable, "-c", self.CHECK, os.path.dirname(os.path.abspath(__file__))],
                                   env=dict(os.environ, CP949_PATH=name), capture_output=True, text=True)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout, f"ok {name}\n")
                run.append(r.stderr.split()[-1])
        print(f"\n  paths run: {', '.join(names)}; decode by {', '.join(sorted(set(run)))}", file=sys.stderr)

    def test_an_unknown_path_fails_the_import(self):
        r = subprocess.run([sys.executable, "-c", "import cp949"], env=dict(os.environ, CP949_PATH="sse9"),
                           capture_output=True, text=True)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("CP949_PATH=sse9", r.stderr)


def resident_kib():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * (os.sysconf("SC_PAGE_SIZE") // 1024)


class Leaks(unittest.TestCase):
    @unittest.skipUnless(os.path.exists("/proc/self/statm"), "needs /proc")
    def test_ten_thousand_calls_do_not_grow_the_process(self):
        valid = HANGUL * 3
        bad = b"\xa2\xe8" + HANGUL + b"\x80x\xb0"
        big = HANGUL * 1200  # over 32 KiB: decoded without the interpreter lock
        codecs.register_error("cp949test.mark", lambda e: ("<>", e.end))
        calls = [
            lambda: cp949.decode(valid),
            lambda: cp949.decode(big),
            lambda: cp949.to_utf8(big),
            lambda: cp949.to_utf8(valid),
            lambda: cp949.decode(bad, "replace"),
            lambda: cp949.decode(bad, "cp949test.mark"),
            lambda: cp949.to_utf8(bad, "backslashreplace"),
            lambda: cp949.bad_units(bad),
            lambda: _cp949.decode_partial(valid + b"\xb0", "strict", False),
            lambda: codecs.decode(valid, "libcp949"),
        ]

        def strict():
            try:
                cp949.decode(bad)
            except UnicodeDecodeError:
                pass

        calls.append(strict)

        def run(n):
            for _ in range(n):
                for call in calls:
                    call()

        refs = [sys.getrefcount(x) for x in (valid, bad, big)]
        run(200)
        gc.collect()
        before = resident_kib()
        run(10000)
        gc.collect()
        grown = resident_kib() - before
        self.assertEqual([sys.getrefcount(x) for x in (valid, bad, big)], refs)
        self.assertLess(grown, 2048, f"the process grew by {grown} KiB over 10,000 rounds of calls")


class Threads(unittest.TestCase):
    def test_threads_decode_at_once(self):
        # Each thread's result is its own input's, decoded while the others run.
        inputs = [HANGUL * (4000 + 100 * k) + bytes([0x80]) * k for k in range(4)]
        results = [None] * 4

        def work(k):
            for _ in range(5):
                results[k] = (cp949.decode(inputs[k], "replace"), cp949.to_utf8(inputs[k], "ignore"))

        threads = [threading.Thread(target=work, args=(k,)) for k in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for k in range(4):
            self.assertEqual(results[k][0], reference.decode(inputs[k], "replace"))
            self.assertEqual(results[k][1], reference.to_utf8(inputs[k], "ignore"))


class Pandas(unittest.TestCase):
    def test_read_csv_through_the_codec(self):
        try:
            import pandas
        except ImportError:
            self.skipTest("pandas is not installed")
        rows = "이름,도시,금액\n홍길동,서울,1000\n김철수,부산,2500\n" + "".join(f"행{i},대구,{i}\n" for i in range(20000))
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "t.csv")
            with open(path, "wb") as f:
                f.write(rows.encode("cp949"))
            ours = pandas.read_csv(path, encoding="libcp949")
            theirs = pandas.read_csv(path, encoding="cp949")
        self.assertTrue(ours.equals(theirs))
        self.assertEqual(list(ours.columns), ["이름", "도시", "금액"])
        self.assertEqual(ours.iloc[0, 0], "홍길동")


if __name__ == "__main__":
    unittest.main()
