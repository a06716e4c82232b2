# SPDX-License-Identifier: MIT
"""The decoder's rules written out plainly in Python, each pair read by
Python's own cp949 codec: the reference the tests hold the extension to.

A unit is an ASCII byte, a pair that is a code, or a bad unit: 0x80 and
0xFF alone; 0xC9 and 0xFE alone unless a byte 0xA1-0xFE follows (then the
two are a pair with no code); a lead byte 0x81-0xFD and the byte after it
that are no code, two bytes where the second is 0x80 or above, else the
lead byte alone (the ASCII byte is read again); a lead byte that ends the
input."""
import codecs


def units(data):
    """(start, end, text or None, kind) for every unit of data."""
    out = []
    i, n = 0, len(data)
    while i < n:
        b = data[i]
        if b < 0x80:
            out.append((i, i + 1, chr(b), None))
            i += 1
        elif b in (0x80, 0xFF):
            out.append((i, i + 1, None, "lone_byte"))
            i += 1
        elif b in (0xC9, 0xFE):
            if i + 1 < n and 0xA1 <= data[i + 1] <= 0xFE:
                out.append((i, i + 2, None, "pair"))
                i += 2
            else:
                out.append((i, i + 1, None, "lone_byte"))
                i += 1
        elif i + 1 == n:
            out.append((i, i + 1, None, "pair"))
            i += 1
        else:
            pair = bytes(data[i : i + 2])
            try:
                text = pair.decode("cp949")
            except UnicodeDecodeError:
                text = None
            if text is not None and len(text) == 1:
                out.append((i, i + 2, text, None))
                i += 2
            elif data[i + 1] >= 0x80:
                out.append((i, i + 2, None, "pair"))
                i += 2
            else:
                out.append((i, i + 1, None, "pair"))
                i += 1
    return out


def bad_units(data):
    """(offset, bytes, kind) as cp949.bad_units gives them: a pair's two
    bytes even where the second, an ASCII byte, is kept."""
    result = []
    for start, end, text, kind in units(data):
        if text is None:
            named = bytes(data[start : start + 2]) if kind == "pair" else bytes(data[start : start + 1])
            result.append((start, named, kind))
    return result


def decode(data, errors="strict"):
    """The str, bad units handled as errors says, through codecs' handlers."""
    data = bytes(data)
    out = []
    pos = 0
    while True:
        for start, end, text, kind in units(data[pos:]):
            start += pos
            end += pos
            if text is not None:
                out.append(text)
                continue
            reason = "illegal multibyte sequence"
            exc = UnicodeDecodeError("libcp949", data, start, end, reason)
            if errors == "strict":
                raise exc
            replacement, newpos = codecs.lookup_error(errors)(exc)
            out.append(replacement)
            if newpos < 0:
                newpos += len(data)
            if not 0 <= newpos <= len(data):
                raise IndexError(f"position {newpos} from error handler out of bounds")
            if newpos != end:
                pos = newpos
                break
        else:
            return "".join(out)


def to_utf8(data, errors="strict"):
    text = decode(data, errors)
    return text.encode("utf-8", "surrogateescape")
