#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Benchmarks the whole UTF-8 to CP949 program against glibc's iconv and
against cp of the same file, on the UTF-8 corpora of corpora.py (ASCII, and
the UTF-8 forms of prose, source and hanja), and prints one Markdown table.

    bench/encode_run.py [--converter build/utf8-to-cp949] [--runs 7] [--mib 64] [--dir DIR]

Each tool converts (or copies) each corpus --runs times, the tools taking
turns (each round starting with the next tool); the table gives medians of
wall time, and our peak resident memory (by GNU time, in a run of its own). Our output must equal
`iconv -f UTF-8 -t CP949`'s; exits 1 where it does not. The goals (at most
1/20 of iconv's time, 1.5 times cp's, 4 MiB of memory) are reported as met
or missed, and fail nothing.
"""
import argparse
import filecmp
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
MIB = 1 << 20

CORPORA = [  # file, description
    ("ascii.txt", "ASCII"),
    ("prose.utf8.txt", "Korean prose"),
    ("source.utf8.txt", "source code"),
    ("hanja.utf8.txt", "Hanja and symbols"),
]

GOALS = {"iconv": 1 / 20, "cp": 1.5, "peak KiB": 4096}


def run(argv, stdout=None):
    """Runs argv; returns its wall time in seconds."""
    start = time.perf_counter()
    code = subprocess.run(argv, stdout=stdout, stderr=subprocess.DEVNULL, check=False).returncode
    seconds = time.perf_counter() - start
    if code != 0:
        sys.exit(f"encode_run.py: {argv[0]} failed ({code})")
    return seconds


def peak_kib(argv, tmp):
    """The peak resident memory of argv in KiB, by GNU time, which reads it
    from the child it forks itself (a child of this Python process would
    report Python's own size), or None without it."""
    gnu_time = shutil.which("time")
    if gnu_time is None:
        return None
    report = os.path.join(tmp, "rss")
    run([gnu_time, "-f", "%M", "-o", report, *argv])
    with open(report) as f:
        return int(f.read().split()[-1])


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--converter", default="build/utf8-to-cp949")
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--mib", type=int, default=64, help="size of each corpus that corpora.py makes")
    ap.add_argument("--dir", help="the corpora, made by corpora.py (default: made in a temporary folder)")
    args = ap.parse_args()
    if shutil.which("iconv") is None:
        sys.exit("encode_run.py: iconv is needed")
    tmp = tempfile.mkdtemp(prefix="cp949-encode-bench-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    try:
        src = args.dir
        if src is None:
            src = os.path.join(tmp, "corpora")
            subprocess.run([sys.executable, os.path.join(HERE, "corpora.py"), src, "--mib", str(args.mib)], check=True)
        ours_out, peer_out = os.path.join(tmp, "ours"), os.path.join(tmp, "peer")
        print("| corpus | MiB | ours MB/s | iconv MB/s | cp MB/s | ours/iconv | ours/cp | ours peak RSS |")
        print("|---|---|---|---|---|---|---|---|")
        ok, misses = True, []
        for name, what in CORPORA:
            path = os.path.join(src, name)
            size = os.path.getsize(path)
            run([args.converter, path, ours_out])
            with open(peer_out, "wb") as out:
                run(["iconv", "-f", "UTF-8", "-t", "CP949", path], stdout=out)
            if not filecmp.cmp(ours_out, peer_out, shallow=False):
                print(f"encode_run.py: our output of {name} differs from iconv's", file=sys.stderr)
                ok = False
            tools = {
                "ours": lambda: run([args.converter, path, ours_out]),
                "iconv": lambda: run(["iconv", "-f", "UTF-8", "-t", "CP949", "-o", peer_out, path]),
                "cp": lambda: run(["cp", path, peer_out]),
            }
            names = list(tools)
            times = {t: [] for t in names}
            for r in range(args.runs):
                for k in range(len(names)):
                    t = names[(k + r) % len(names)]
                    times[t].append(tools[t]())
            peak = peak_kib([args.converter, path, ours_out], tmp)
            m = {t: statistics.median(v) for t, v in times.items()}
            mbs = {t: size / m[t] / 1e6 for t in names}
            to_iconv, to_cp = m["ours"] / m["iconv"], m["ours"] / m["cp"]
            print(f"| {what} | {size / MIB:.0f} | {mbs['ours']:.0f} | {mbs['iconv']:.0f} | {mbs['cp']:.0f} | "
                  f"{to_iconv:.3f} | {to_cp:.2f} | {'-' if peak is None else f'{peak / 1024:.1f} MiB'} |", flush=True)
            if to_iconv > GOALS["iconv"]:
                misses.append(f"{what}: {to_iconv:.3f} of iconv's time (goal {GOALS['iconv']:.2f})")
            if to_cp > GOALS["cp"]:
                misses.append(f"{what}: {to_cp:.2f} of cp's time (goal {GOALS['cp']})")
            if peak is not None and peak > GOALS["peak KiB"]:
                misses.append(f"{what}: peak RSS {peak} KiB (goal {GOALS['peak KiB']})")
        print()
        print(f"medians of {args.runs} runs of wall time; our output "
              f"{'equals' if ok else 'DIFFERS FROM'} iconv's")
        for miss in misses:
            print(f"goal missed: {miss}")
        return 0 if ok else 1
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
