#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes every byte pair as this machine's glibc iconv decodes it from CP949
to UTF-8, one line per pair (lead * 256 + trail): the UTF-8 bytes in hex, or
nothing where iconv rejects the pair or reads it as more than one character.
The tests of a cross build read it (CP949_ICONV_PAIRS=FILE) where they run
under qemu with a C library of the target's that has no CP949 converter.
    iconv_pairs.py FILE
"""
import ctypes
import sys


def main():
    libc = ctypes.CDLL("libc.so.6", use_errno=True)
    libc.iconv_open.restype = ctypes.c_void_p
    libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    libc.iconv.restype = ctypes.c_size_t
    libc.iconv.argtypes = [ctypes.c_void_p] + [ctypes.c_void_p] * 4
    cd = libc.iconv_open(b"UTF-8", b"CP949")
    if cd == ctypes.c_void_p(-1).value:
        sys.exit("iconv_pairs.py: glibc's iconv has no CP949 converter")
    lines = []
    for pair in range(65536):
        src = ctypes.create_string_buffer(bytes((pair >> 8, pair & 0xFF)), 2)
        dst = ctypes.create_string_buffer(16)
        in_p, out_p = ctypes.c_char_p(ctypes.addressof(src)), ctypes.c_char_p(ctypes.addressof(dst))
        in_left, out_left = ctypes.c_size_t(2), ctypes.c_size_t(16)
        libc.iconv(cd, None, None, None, None)
        rc = libc.iconv(cd, ctypes.byref(in_p), ctypes.byref(in_left), ctypes.byref(out_p), ctypes.byref(out_left))
        utf8 = dst.raw[: 16 - out_left.value]
        one = rc != ctypes.c_size_t(-1).value and in_left.value == 0 and utf8 and all(b & 0xC0 == 0x80 for b in utf8[1:])
        lines.append(utf8.hex() if one else "")
    with open(sys.argv[1], "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
