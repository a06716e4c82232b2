#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The benchmark on a machine that lacks one tool at a time: an optional peer
is left out of the table with a note, and the table is still printed; a tool
the comparison cannot do without stops it with a one-line message naming the
package, never a traceback.

    bench_peers_test.py BENCH_RUN_PY CONVERTER

Each case runs bench/run.py on tiny corpora with a PATH of links to every
program on the real PATH but the one hidden, and a registry folder with no
encoding_rs in it.
"""
import os
import subprocess
import sys
import tempfile

CASES = [  # hidden program, what stdout or stderr must say, exit status
    ("uconv", "uconv left out: install Debian's icu-devtools", 0),
    ("valgrind", "instructions per byte left out: install Debian's valgrind", 0),
    ("time", "peak memory left out: needs GNU time (Debian's time)", 0),
    ("c++", "the write-only floor left out: needs a C++ compiler (Debian's g++)", 0),
    ("cargo", "encoding_rs left out: needs cargo and Debian's librust-encoding-rs-dev", 0),
    ("iconv", "iconv not found: install Debian's libc-bin", 1),
]


def path_without(hidden, folder):
    """A folder of links to every program on PATH but `hidden`."""
    os.mkdir(folder)
    for d in os.environ["PATH"].split(os.pathsep):
        if not os.path.isdir(d):
            continue
        for name in os.listdir(d):
            link = os.path.join(folder, name)
            if name != hidden and not os.path.lexists(link):
                os.symlink(os.path.join(d, name), link)
    return folder


def main():
    bench, converter = sys.argv[1], sys.argv[2]
    failed = passed = 0
    with tempfile.TemporaryDirectory(prefix="cp949-bench-peers-") as tmp:
        registry = os.path.join(tmp, "registry")
        os.mkdir(registry)
        for hidden, says, status in CASES:
            folder = path_without(hidden, os.path.join(tmp, "path-" + hidden.replace("+", "p")))
            env = dict(os.environ, PATH=folder)
            run = subprocess.run([sys.executable, bench, "--converter", converter, "--mib", "1", "--runs", "1",
                                  "--no-targets", "--registry", registry],
                                 env=env, capture_output=True, text=True)
            problems = []
            if run.returncode != status:
                problems.append(f"exit status {run.returncode}, expected {status}")
            if says not in run.stdout + run.stderr:
                problems.append(f"no note {says!r}")
            if "Traceback" in run.stderr:
                problems.append("a traceback")
            if status == 0 and "| corpus |" not in run.stdout:
                problems.append("no table")
            if status == 0 and hidden == "uconv" and "uconv MB/s" in run.stdout:
                problems.append("a uconv column")
            if status != 0 and len(run.stderr.strip().splitlines()) != 1:
                problems.append("not a one-line message")
            if problems:
                failed += 1
                print(f"without {hidden}: " + "; ".join(problems))
                print(run.stdout + run.stderr)
            else:
                passed += 1
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
