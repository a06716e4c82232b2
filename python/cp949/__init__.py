# SPDX-License-Identifier: MIT
"""CP949 (code page 949, Korean) decoding and encoding by the core of
cp949-to-utf8.

decode() gives a str, to_utf8() UTF-8 bytes, bad_units() the units of the
input that are no CP949 code; convert_file() converts a file to UTF-8.
encode() gives the CP949 bytes of a str, from_utf8() those of UTF-8 bytes.
Importing the package registers the codec 'libcp949', so that
open(path, encoding='libcp949'), io.TextIOWrapper, codecs.iterdecode,
pandas.read_csv(path, encoding='libcp949') and DataFrame.to_csv(path,
encoding='libcp949') decode and encode with it.

A unit that is no code is a lone byte (one that starts no character: 0x80,
0xFF, and 0xC9 or 0xFE before a byte that is no trail byte of theirs) or a
pair (a lead byte and the byte after it, which together are no code). A
pair is dropped whole, so that the text after it stays in step (Python's
own 'cp949' codec drops only the lead byte); but where the second byte is
an ASCII byte, that byte is kept as text and the unit is the lead byte
alone, as it is where the input ends after a lead byte. UnicodeDecodeError
and error handlers see each unit's start and end so; the errors argument
is that of bytes.decode ('strict', 'replace', 'ignore', or any name
registered with codecs.register_error, whose returned position is
honoured). Errors name the codec 'libcp949'.

Encoding gives the bytes Python's own 'cp949' codec gives, with the same
errors handlers called at the same characters, one character at a time;
but conjoining jamo L V or L V T (U+1100-U+1112, U+1161-U+1175,
U+11A8-U+11C2), which CP949 lacks, are composed into their precomposed
syllable first, as decomposed (NFD) Korean text needs.
"""
import codecs
import errno
import io
import os
import stat
from typing import BinaryIO, List, Union

from . import _cp949

__all__ = ["BadUnit", "bad_units", "convert_file", "decode", "encode", "from_utf8", "to_utf8", "CODEC_NAME"]

CODEC_NAME = "libcp949"


# A unit of the input that is no CP949 code, a tuple with names: offset (of
# its first byte), bytes (a lone byte, or a pair's two bytes; the lead byte
# alone where the input ended), kind ('lone_byte' or 'pair').
BadUnit = _cp949.BadUnit


def decode(data, errors: str = "strict") -> str:
    """CP949 bytes (any bytes-like object) to str."""
    return _cp949.decode(data, errors)


def to_utf8(data, errors: str = "strict") -> bytes:
    """CP949 bytes to UTF-8 bytes. A handler's replacement text is encoded
    with 'surrogateescape', so that errors='surrogateescape' gives back the
    bad bytes themselves."""
    return _cp949.to_utf8(data, errors)


def encode(text: str, errors: str = "strict") -> bytes:
    """str to CP949 bytes, read from the str's own storage. errors is that
    of str.encode: 'strict' (UnicodeEncodeError), 'replace' ('?'),
    'ignore', 'xmlcharrefreplace', 'backslashreplace', or any name
    registered with codecs.register_error; a handler may return str (itself
    encoded strictly) or bytes, and a position to resume from."""
    return _cp949.encode(text, errors)


def from_utf8(data, errors: str = "strict") -> bytes:
    """UTF-8 bytes (any bytes-like object) to CP949 bytes, as
    data.decode('utf-8', errors).encode('libcp949', errors) would give
    them, without the str between: invalid UTF-8 goes to the handler as a
    UnicodeDecodeError ('strict' raises it), a character CP949 lacks as a
    UnicodeEncodeError. A byte order mark at the start is dropped."""
    return _cp949.from_utf8(data, errors)


def bad_units(data) -> List[BadUnit]:
    """Every unit of the input that is no code, in input order."""
    return _cp949.bad_units(data)


# ---- The codec.


def _decode(input, errors="strict"):
    # The bytes used: len() of an array or a shaped view counts its items.
    return _cp949.decode(input, errors), len(input) if isinstance(input, bytes) else memoryview(input).nbytes


def _encode(input, errors="strict"):
    return _cp949.encode(input, errors), len(input)


class IncrementalDecoder(codecs.BufferedIncrementalDecoder):
    """A lead byte at the end of a piece waits for the next one."""

    def _buffer_decode(self, input, errors, final):
        return _cp949.decode_partial(input, errors, final)


class IncrementalEncoder(codecs.IncrementalEncoder):
    """Each piece is encoded whole: conjoining jamo compose within a piece,
    nothing waits for the next one. io.TextIOWrapper (open()) never calls
    encode(final=True), so jamo held back at the end of a piece would be
    lost at the end of a file; an L V split between two pieces is therefore
    its syllable and a lone T, not L V T."""

    def __init__(self, errors="strict"):
        self._errors = errors
        super().__init__(errors)

    # errors may be set to another name, never deleted, as with Python's
    # own multibyte codecs.
    @property
    def errors(self):
        return self._errors

    @errors.setter
    def errors(self, value):
        if not isinstance(value, str):
            raise TypeError("errors must be a string")
        self._errors = value

    def encode(self, input, final=False):
        return _cp949.encode(input, self._errors)


class StreamReader(codecs.StreamReader):
    def read(self, size=-1, chars=-1, firstline=False):
        # None is "all", as for the other readers of io.
        return super().read(-1 if size is None else size, -1 if chars is None else chars, firstline)

    def decode(self, input, errors="strict"):
        # codecs.StreamReader.read hands over what waited and what it read;
        # input no longer than what waited means the stream has ended, and
        # a lead byte that waits is then a bad unit, not left unread.
        final = len(input) <= len(self.bytebuffer)
        return _cp949.decode_partial(input, errors, final)


class StreamWriter(codecs.StreamWriter):
    def encode(self, input, errors="strict"):
        return _encode(input, errors)


def _search(name):
    if name.replace("-", "_").lower() != CODEC_NAME:
        return None
    return codecs.CodecInfo(
        name=CODEC_NAME,
        encode=_encode,
        decode=_decode,
        incrementalencoder=IncrementalEncoder,
        incrementaldecoder=IncrementalDecoder,
        streamreader=StreamReader,
        streamwriter=StreamWriter,
    )


codecs.register(_search)


# ---- Files.

_BLOCK = 1 << 20


def _write_all(out: BinaryIO, data: bytes) -> None:
    """Writes all of data: a raw file (buffering=0, a pipe) may take only
    part of it, or none (None) where it would block."""
    if not data:
        return
    n = out.write(data)
    if n is None and not isinstance(out, io.RawIOBase):
        return  # a file-like object that returns nothing took it all
    view = memoryview(data)
    while True:
        if not n or n < 0:
            raise BlockingIOError(errno.EAGAIN, "the destination took none of the bytes written to it")
        view = view[n:]
        if not view:
            return
        n = out.write(view)


def _convert(src: BinaryIO, out: BinaryIO, errors: str) -> List[BadUnit]:
    """Reads src into one buffer, a block at a time after the byte that
    waited from the block before (a lead byte whose trail byte is still to
    come), and writes each block's UTF-8."""
    units: List[BadUnit] = []
    buf = bytearray(_BLOCK + 1)
    view = memoryview(buf)
    readinto = getattr(src, "readinto", None)
    waiting = 0  # bytes at the buffer's start that waited: 0 or 1
    offset = 0  # of the buffer's first byte in the input
    while True:
        if readinto is not None:
            n = readinto(view[waiting:])
        else:
            block = src.read(_BLOCK)
            n = None if block is None else len(block)
            if n and n <= len(view) - waiting:
                view[waiting : waiting + n] = block
        if n is None:
            raise OSError("the source is non-blocking and has no data ready")
        # A count outside the room given would decode bytes never read.
        if not 0 <= n <= len(view) - waiting:
            raise OSError(f"the source read {n} bytes where 0 to {len(view) - waiting} fit")
        final = n == 0
        data = view[: waiting + n]
        try:
            text, used, any_bad = _cp949.to_utf8_partial(data, errors, final)
        except UnicodeDecodeError as e:
            raise UnicodeDecodeError(
                e.encoding, e.object, e.start, e.end, f"{e.reason} (at byte {offset + e.start} of the input)"
            ) from None
        if any_bad:
            units.extend(_cp949.bad_units(data[:used], True, offset))
        _write_all(out, text)
        if final:
            return units
        waiting = waiting + n - used
        if waiting:
            buf[0] = buf[used]
        offset += used


def convert_file(
    src: Union[str, "os.PathLike[str]", BinaryIO],
    dst: Union[str, "os.PathLike[str]", BinaryIO],
    *,
    errors: str = "strict",
) -> List[BadUnit]:
    """Converts a CP949 file (a path, or a binary file object read to its
    end) to a UTF-8 file (a path, or a binary file object), a block at a
    time, the interpreter lock released while each block decodes. Returns
    the bad units, their offsets from the start of what was read. A failure
    raises OSError or UnicodeDecodeError (errors='strict', its reason
    saying the unit's offset in the input); where dst is a path, the output
    is written to a new file beside it that takes its name (and an existing
    file's permissions) only once whole, so a failure leaves nothing under
    that name; a symbolic link stays, the file it names is replaced; a
    device or a pipe is written to."""
    if isinstance(src, (str, bytes, os.PathLike)):
        with open(src, "rb") as f:
            return convert_file(f, dst, errors=errors)
    if not isinstance(dst, (str, bytes, os.PathLike)):
        return _convert(src, dst, errors)
    dst = os.fspath(dst)
    if isinstance(dst, bytes):
        dst = os.fsdecode(dst)
    try:
        old = os.stat(dst)
    except OSError:
        old = None
    if old is not None and not stat.S_ISREG(old.st_mode) and not stat.S_ISDIR(old.st_mode):
        # A device or a pipe is written to: there is no file to replace.
        with open(dst, "wb") as out:
            return _convert(src, out, errors)
    # A symbolic link stays: the file it names is replaced.
    folder, name = os.path.split(os.path.realpath(dst))
    for attempt in range(100):
        tmp = os.path.join(folder, f".{name}.{os.getpid()}.{attempt}.part")
        try:
            fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_BINARY", 0), 0o666)
            break
        except FileExistsError:
            continue
    else:
        raise FileExistsError(f"no free temporary name beside {dst}")
    try:
        with os.fdopen(fd, "wb") as out:
            if old is not None and stat.S_ISREG(old.st_mode):
                os.chmod(tmp, stat.S_IMODE(old.st_mode))  # the file's permissions stay
            units = _convert(src, out, errors)
            # On disk before it takes the name: after a crash the name holds
            # the old file or the new one, never an empty one.
            out.flush()
            os.fsync(out.fileno())
        os.replace(tmp, os.path.join(folder, name))
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise
    return units
