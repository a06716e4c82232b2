#!/usr/bin/env python3
"""Benchmarks the converter against the general-purpose converters on this
machine (glibc iconv, ICU uconv, Python's cp949 codec) on the corpora of
corpora.py, and prints one Markdown table.

    bench/run.py [--converter build/cp949-to-utf8] [--runs 7] [--mib 64]

Each tool converts each corpus --runs times, the tools taking turns (each round
starting with the next tool); the table gives medians. Our output must equal iconv's on the valid corpora, and on the
error corpus all our diagnostics go to a file. Exits 1 if a check or the
target (ours/iconv at most 0.4 on valid text, 2.0 on errors; peak memory at
most 4 MiB) fails.
"""
import argparse
import filecmp
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
MIB = 1 << 20

# Python's codec as a command; on bad bytes it skips, as iconv -c does.
PYTHON_CODEC = ("import sys; d = open(sys.argv[1], 'rb').read(); "
                "open(sys.argv[2], 'wb').write(d.decode('cp949', sys.argv[3]).encode())")

CORPORA = [  # file, description, has errors
    ("prose.txt", "Korean prose", False),
    ("source.txt", "source code", False),
    ("hanja.txt", "Hanja and symbols", False),
    ("errors.bin", "random bytes", True),
]


def peers(src, dst, errors):
    """The peers' commands: name -> (argv, file for standard output)."""
    skip = ["-c"] if errors else []
    return {
        "iconv": (["iconv", "-f", "CP949", "-t", "UTF-8", *skip, src], dst),
        "uconv": (["uconv", "-f", "windows-949", "-t", "utf-8", *(["-i"] if errors else []), src], dst),
        "python": ([sys.executable, "-c", PYTHON_CODEC, src, dst, "ignore" if errors else "strict"], None),
    }


def run(argv, rss_path, stdout_path=None, stderr_path=None):
    """Runs argv once under GNU time: (seconds, peak resident KiB, exit status).
    GNU time reads the peak from the child it forks itself; a child of this
    Python process would report Python's own size as its peak."""
    out = open(stdout_path, "wb") if stdout_path else subprocess.DEVNULL
    err = open(stderr_path, "wb") if stderr_path else subprocess.DEVNULL
    try:
        start = time.perf_counter()
        status = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", rss_path, *argv],
                                stdout=out, stderr=err).returncode
        seconds = time.perf_counter() - start
    finally:
        for f in (out, err):
            if f is not subprocess.DEVNULL:
                f.close()
    with open(rss_path) as f:
        rss = int(f.read().split()[-1])
    return seconds, rss, status


def callgrind_per_byte(converter, src, dst, tmp):
    """Instructions per input byte of one run of ours under callgrind."""
    log = os.path.join(tmp, "callgrind.log")
    subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                    f"--log-file={log}", converter, src, dst],
                   stderr=subprocess.DEVNULL, check=False)
    with open(log) as f:
        m = re.search(r"Collected : (\d+)", f.read())
    return int(m.group(1)) / os.path.getsize(src) if m else float("nan")


def machine():
    cpu = platform.processor()
    try:
        with open("/proc/cpuinfo") as f:
            cpu = re.search(r"model name\s*:\s*(.*)", f.read()).group(1)
    except (OSError, AttributeError):
        pass
    return f"{cpu}, {os.cpu_count()} cores, Linux {platform.release()}"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--converter", default="build/cp949-to-utf8")
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--mib", type=int, default=64, help="size of each valid corpus")
    ap.add_argument("--no-callgrind", action="store_true")
    args = ap.parse_args()
    converter = os.path.abspath(args.converter)
    missing = [t for t in ("iconv", "uconv", "valgrind", "/usr/bin/time") if shutil.which(t) is None]
    if missing:
        sys.exit(f"not found: {', '.join(missing)} (Debian packages libc-bin, icu-devtools, valgrind, time)")
    if not os.access(converter, os.X_OK):
        sys.exit(f"no converter at {converter}: build it first, or name it with --converter")

    # A RAM-backed folder where there is one, so the disk's moods stay out.
    base = "/dev/shm" if os.path.isdir("/dev/shm") else None
    failures = []
    rows = []
    with tempfile.TemporaryDirectory(prefix="cp949-bench-", dir=base) as tmp:
        subprocess.run([sys.executable, os.path.join(HERE, "corpora.py"), tmp, "--mib", str(args.mib)], check=True)
        for name, what, errors in CORPORA:
            src = os.path.join(tmp, name)
            ours_out, diag = os.path.join(tmp, "ours.out"), os.path.join(tmp, "ours.err")
            peer_out, reference = os.path.join(tmp, "peer.out"), os.path.join(tmp, "iconv.out")
            if not errors:  # what our output must be, every run
                with open(reference, "wb") as f:
                    subprocess.run(["iconv", "-f", "CP949", "-t", "UTF-8", src], stdout=f, check=True)
            tools = {"ours": ([converter, src, ours_out], None)}
            tools.update(peers(src, peer_out, errors))
            times = {t: [] for t in tools}
            peak = 0
            names = list(tools)
            for round_ in range(args.runs):
                # Each round starts with the next tool, so that none always
                # follows the same one.
                for tool in names[round_ % len(names):] + names[:round_ % len(names)]:
                    argv, stdout_path = tools[tool]
                    for f in (ours_out, diag, peer_out):
                        if os.path.exists(f):
                            os.remove(f)
                    seconds, rss, status = run(argv, os.path.join(tmp, "rss"), stdout_path,
                                               diag if tool == "ours" else None)
                    if status != 0 and not (errors and tool == "iconv"):
                        failures.append(f"{tool} on {name}: exit status {status}")
                    times[tool].append(seconds)
                    if tool == "ours":
                        peak = max(peak, rss)
                        if not errors:
                            # The output must be iconv's, with no diagnostic.
                            if not filecmp.cmp(ours_out, reference, shallow=False):
                                failures.append(f"ours on {name}: output differs from iconv's")
                            if os.path.getsize(diag) != 0:
                                failures.append(f"ours on {name}: diagnostics on valid text")
            size = os.path.getsize(src)
            med = {t: statistics.median(v) for t, v in times.items()}
            per_byte = float("nan") if args.no_callgrind else callgrind_per_byte(
                converter, src, ours_out, tmp)
            limit = 2.0 if errors else 0.4
            if med["ours"] / med["iconv"] > limit:
                failures.append(f"ours/iconv on {name}: {med['ours'] / med['iconv']:.2f} > {limit}")
            if peak > 4096:
                failures.append(f"peak memory on {name}: {peak} KiB > 4096 KiB")
            rows.append((f"{what} ({size / MIB:.0f} MiB)",
                         *(f"{size / 1e6 / med[t]:.0f}" for t in tools),
                         *(f"{med['ours'] / med[t]:.2f}" for t in tools if t != "ours"),
                         f"{peak / 1024:.1f} MiB", "-" if args.no_callgrind else f"{per_byte:.1f}"))

    header = ("corpus", "ours MB/s", "iconv MB/s", "uconv MB/s", "python MB/s",
              "ours/iconv", "ours/uconv", "ours/python", "ours peak RSS", "ours instr/byte")
    print(f"Machine: {machine()}; medians of {args.runs} runs; "
          "peers skip bad bytes (iconv -c, uconv -i, errors='ignore'), ours names each on stderr.\n")
    print("| " + " | ".join(header) + " |")
    print("|" + "|".join("---" for _ in header) + "|")
    for r in rows:
        print("| " + " | ".join(r) + " |")
    for f in failures:
        print("FAIL:", f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
