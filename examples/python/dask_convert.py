#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Converts a list of CP949 files to UTF-8 on Dask's distributed scheduler,
each file by cp949.convert_file in a worker process.

    dask_convert.py [OUT_DIR FILE...]

Without arguments it writes a few files of its own (one with bad bytes) to
a temporary folder and converts them there. It prints each file's bad units
and checks every output against what Python's own codec makes of the text
(and of the one file with bad bytes, U+FFFD for each of them), exiting 1
where one differs, so that it runs as a test."""
import os
import sys
import tempfile

from dask.distributed import Client, LocalCluster

import cp949


def convert(src, out_dir):
    """Runs in a worker: one file, its bad units replaced by U+FFFD."""
    dst = os.path.join(out_dir, os.path.basename(src))
    units = cp949.convert_file(src, dst, errors="replace")
    return src, dst, [(u.offset, u.bytes.hex(), u.kind) for u in units]


def samples(folder):
    """Files and the UTF-8 each should become."""
    text = "안녕하세요. 이것은 예시 파일입니다.\n"
    files = {}
    for k in range(6):
        path = os.path.join(folder, f"문서{k}.txt")
        data, want = text.encode("cp949") * (2000 * (k + 1)), text * (2000 * (k + 1))
        if k == 3:
            # A pair that is no code and a byte that starts none.
            data, want = data + b"\xa2\xe8 \x80 end", want + "\ufffd \ufffd end"
        with open(path, "wb") as f:
            f.write(data)
        files[path] = want.encode("utf-8")
    return files


def main():
    with tempfile.TemporaryDirectory() as folder:
        if len(sys.argv) > 2:
            out_dir, files = sys.argv[1], dict.fromkeys(sys.argv[2:])
        else:
            files = samples(folder)
            out_dir = os.path.join(folder, "utf8")
        # Each output is named after its input: two inputs of one name
        # would write one output, the second over the first.
        names = [os.path.basename(f) for f in files]
        clashes = sorted({n for n in names if names.count(n) > 1})
        if clashes:
            print(f"dask_convert.py: inputs share an output name in {out_dir}: {', '.join(clashes)}; nothing was written",
                  file=sys.stderr)
            return 2
        os.makedirs(out_dir, exist_ok=True)
        with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster:
            with Client(cluster) as client:
                results = client.gather(client.map(convert, list(files), out_dir=out_dir))
        status = 0
        for src, dst, units in results:
            print(f"{src} -> {dst}: {len(units)} bad units {units}")
            if files[src] is not None:
                with open(dst, "rb") as f:
                    if f.read() != files[src]:
                        print(f"dask_convert.py: {dst} is not what {src} should become", file=sys.stderr)
                        status = 1
        return status


if __name__ == "__main__":
    sys.exit(main())
