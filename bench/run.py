#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Benchmarks the converter against the general-purpose converters on this
machine (glibc iconv, ICU uconv, Python's cp949 codec, and Rust's encoding_rs
where Debian's copy and cargo are installed) and against the floor (cp of the
corpus, and a program that only writes as many bytes as we write), on the
corpora of corpora.py, and prints one Markdown table.

    bench/run.py [--converter build/cp949-to-utf8] [--runs 7] [--mib 64] [--no-targets]

Each tool converts each corpus --runs times, the tools taking turns (each round
starting with the next tool); the table gives medians. Our output must equal
iconv's on the valid corpora, and on the error corpus all our diagnostics go to
a file. Exits 1 if a check or a target fails. The targets: on valid text
ours/iconv at most 0.25 and at most 0.7 ns of user time per input byte; at most
7 instructions per byte on prose; on errors ours/iconv at most 1.0; peak memory
at most 4 MiB.

With --baseline, an earlier build, it adds a row for many small files
converted two at a time, ours against the baseline. Only iconv and the
converter are needed; each other tool that is missing
(uconv, valgrind, GNU time, a C++ compiler for the write-only floor, cargo with
Debian's encoding_rs crate) is left out of the table with a note.
"""
import argparse
import datetime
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

TARGETS = {"iconv": 0.25, "iconv on errors": 1.0, "user ns/byte": 0.7, "prose instr/byte": 7.0, "peak KiB": 4096,
           "cp": 1.3, "small files against the baseline": 1.02}

# The many-small-files row: this many files of this many bytes, converted
# two at a time by xargs.
SMALL_FILES, SMALL_SIZE = 2000, 4096


# The tools that may be missing: what is left out without them, and where to get them.
OPTIONAL = {
    "uconv": "uconv left out: install Debian's icu-devtools",
    "valgrind": "instructions per byte left out: install Debian's valgrind",
    "time": "peak memory left out: needs GNU time (Debian's time)",
    "c++": "the write-only floor left out: needs a C++ compiler (Debian's g++)",
}


def build_encoding_rs(tmp, registry):
    """Builds bench/encoding_rs offline against Debian's copy of the crate:
    the program's path, or None and why not."""
    if shutil.which("cargo") is None or not os.path.isdir(registry) or not any(
            d.startswith("encoding_rs-") for d in os.listdir(registry)):
        return None, "encoding_rs left out: needs cargo and Debian's librust-encoding-rs-dev"
    target = os.path.join(tmp, "cargo-target")
    result = subprocess.run(
        ["cargo", "build", "--release", "--quiet", "--offline",
         "--manifest-path", os.path.join(HERE, "encoding_rs", "Cargo.toml"), "--target-dir", target,
         "--config", "source.crates-io.replace-with='debian'",
         "--config", f"source.debian.directory='{registry}'"],
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        return None, "encoding_rs left out: its build failed: " + result.stderr.strip().splitlines()[-1]
    return os.path.join(target, "release", "euckr-decode"), None


def build_write_only(tmp):
    path = os.path.join(tmp, "write_only")
    subprocess.run(["c++", "-O2", "-o", path, os.path.join(HERE, "write_only.cpp")], check=True)
    return path


def peers(src, dst, errors, encoding_rs, have):
    """The peers' commands: name -> (argv, file for standard output)."""
    tools = {"iconv": (["iconv", "-f", "CP949", "-t", "UTF-8", *(["-c"] if errors else []), src], dst)}
    if have["uconv"]:
        tools["uconv"] = (["uconv", "-f", "windows-949", "-t", "utf-8", *(["-i"] if errors else []), src], dst)
    tools["python"] = ([sys.executable, "-c", PYTHON_CODEC, src, dst, "ignore" if errors else "strict"], None)
    if encoding_rs:
        tools["encoding_rs"] = ([encoding_rs, src, dst], None)
    return tools


def run(argv, rss_path, stdout_path=None, stderr_path=None):
    """Runs argv once, under GNU time where there is one: (wall seconds, user
    seconds, peak resident KiB or None, exit status). GNU time reads the peak
    from the child it forks itself (a child of this Python process would
    report Python's own size as its peak); the user time comes from wait4, to
    the microsecond."""
    gnu_time = shutil.which("time")
    out = open(stdout_path, "wb") if stdout_path else subprocess.DEVNULL
    err = open(stderr_path, "wb") if stderr_path else subprocess.DEVNULL
    try:
        start = time.perf_counter()
        timed = [gnu_time, "-f", "%M", "-o", rss_path] if gnu_time else []
        proc = subprocess.Popen([*timed, *argv], stdout=out, stderr=err)
        _, wstatus, usage = os.wait4(proc.pid, 0)
        seconds = time.perf_counter() - start
        proc.returncode = os.waitstatus_to_exitcode(wstatus)
    finally:
        for f in (out, err):
            if f is not subprocess.DEVNULL:
                f.close()
    if not gnu_time:
        return seconds, usage.ru_utime, None, proc.returncode
    with open(rss_path) as f:
        rss = int(f.read().split()[-1])
    return seconds, usage.ru_utime, rss, proc.returncode


def callgrind_per_byte(converter, src, dst, tmp):
    """Instructions per input byte of one run of ours under callgrind."""
    log = os.path.join(tmp, "callgrind.log")
    subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                    f"--log-file={log}", converter, src, dst],
                   stderr=subprocess.DEVNULL, check=False)
    with open(log) as f:
        m = re.search(r"Collected : (\d+)", f.read())
    return int(m.group(1)) / os.path.getsize(src) if m else float("nan")


def small_files(converter, baseline, tmp, runs):
    """Median seconds of ours and of the baseline converting SMALL_FILES
    files of SMALL_SIZE bytes of prose, two at a time, taking turns."""
    folder = os.path.join(tmp, "small")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(tmp, "prose.txt"), "rb") as f:
        prose = f.read(SMALL_FILES * SMALL_SIZE)
    pairs = []
    for i in range(SMALL_FILES):
        name = os.path.join(folder, f"{i}.txt")
        with open(name, "wb") as f:
            f.write(prose[i * SMALL_SIZE:(i + 1) * SMALL_SIZE])
        pairs += [name, name + ".out"]
    arguments = ("\0".join(pairs) + "\0").encode()
    times = {converter: [], baseline: []}
    for round_ in range(2 * max(runs, 5)):
        tool = (converter, baseline)[round_ % 2]
        start = time.perf_counter()
        subprocess.run(["xargs", "-0", "-n", "2", "-P", "2", tool], input=arguments, check=True,
                       stderr=subprocess.DEVNULL)
        times[tool].append(time.perf_counter() - start)
    return statistics.median(times[converter]), statistics.median(times[baseline])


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
    ap.add_argument("--baseline", help="an earlier build of the converter, for the many-small-files row")
    ap.add_argument("--no-targets", action="store_true", help="check the output, not the speed targets")
    ap.add_argument("--registry", default="/usr/share/cargo/registry",
                    help="Debian's cargo registry, where encoding_rs is looked for")
    args = ap.parse_args()
    converter = os.path.abspath(args.converter)
    if shutil.which("iconv") is None:
        sys.exit("iconv not found: install Debian's libc-bin")
    if not os.access(converter, os.X_OK):
        sys.exit(f"no converter at {converter}: build it first, or name it with --converter")
    have = {tool: shutil.which(tool) is not None for tool in OPTIONAL}
    notes = [OPTIONAL[tool] for tool in OPTIONAL if not have[tool]]
    callgrind = have["valgrind"] and not args.no_callgrind

    # A RAM-backed folder where there is one, so the disk's moods stay out.
    base = "/dev/shm" if os.path.isdir("/dev/shm") else None
    failures = []
    rows = []
    with tempfile.TemporaryDirectory(prefix="cp949-bench-", dir=base) as tmp:
        encoding_rs, note = build_encoding_rs(tmp, args.registry)
        if note:
            notes.append(note)
        write_only = build_write_only(tmp) if have["c++"] else None
        subprocess.run([sys.executable, os.path.join(HERE, "corpora.py"), tmp, "--mib", str(args.mib)], check=True)
        ours_out, diag = os.path.join(tmp, "ours.out"), os.path.join(tmp, "ours.err")
        peer_out, reference = os.path.join(tmp, "peer.out"), os.path.join(tmp, "iconv.out")
        for name, what, errors in CORPORA:
            src = os.path.join(tmp, name)
            if not errors:  # what our output must be, every run
                with open(reference, "wb") as f:
                    subprocess.run(["iconv", "-f", "CP949", "-t", "UTF-8", src], stdout=f, check=True)
            # One run of ours tells how many bytes the floor must write.
            run([converter, src, ours_out], os.path.join(tmp, "rss"), None, diag)
            written = [ours_out, str(os.path.getsize(ours_out))]
            if errors:
                written += [diag, str(os.path.getsize(diag))]
            tools = {"ours": ([converter, src, ours_out], None)}
            tools.update(peers(src, peer_out, errors, encoding_rs, have))
            tools["cp"] = (["cp", src, peer_out], None)
            if write_only:
                tools["write-only"] = ([write_only, *written], None)
            times = {t: [] for t in tools}
            user = []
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
                    seconds, user_seconds, rss, status = run(argv, os.path.join(tmp, "rss"), stdout_path,
                                                             diag if tool == "ours" else None)
                    if status != 0 and not (errors and tool == "iconv"):
                        failures.append(f"{tool} on {name}: exit status {status}")
                    times[tool].append(seconds)
                    if tool == "ours":
                        user.append(user_seconds)
                        peak = None if rss is None else max(peak, rss)
                        if not errors:
                            # The output must be iconv's, with no diagnostic.
                            if not filecmp.cmp(ours_out, reference, shallow=False):
                                failures.append(f"ours on {name}: output differs from iconv's")
                            if os.path.getsize(diag) != 0:
                                failures.append(f"ours on {name}: diagnostics on valid text")
            size = os.path.getsize(src)
            med = {t: statistics.median(v) for t, v in times.items()}
            floor = max(med["cp"], med.get("write-only", 0))
            ns_per_byte = statistics.median(user) / size * 1e9
            per_byte = callgrind_per_byte(converter, src, ours_out, tmp) if callgrind else None

            ratio = med["ours"] / med["iconv"]
            limit = TARGETS["iconv on errors"] if errors else TARGETS["iconv"]
            missed = []
            if not errors and med["ours"] / med["cp"] > TARGETS["cp"]:
                missed.append(f"ours/cp on {name}: {med['ours'] / med['cp']:.2f} > {TARGETS['cp']}")
            if ratio > limit:
                missed.append(f"ours/iconv on {name}: {ratio:.2f} > {limit}")
            if not errors and ns_per_byte > TARGETS["user ns/byte"]:
                missed.append(f"user time on {name}: {ns_per_byte:.2f} ns/byte > {TARGETS['user ns/byte']}")
            if name == "prose.txt" and per_byte is not None and per_byte > TARGETS["prose instr/byte"]:
                missed.append(f"instructions on {name}: {per_byte:.1f}/byte > {TARGETS['prose instr/byte']}")
            if peak is not None and peak > TARGETS["peak KiB"]:
                missed.append(f"peak memory on {name}: {peak} KiB > {TARGETS['peak KiB']} KiB")
            if not args.no_targets:
                failures += missed
            peer_names = [t for t in tools if t not in ("ours", "cp", "write-only")]
            rows.append((f"{what} ({size / MIB:.0f} MiB)",
                         *(f"{size / 1e6 / med[t]:.0f}" for t in ["ours", *peer_names]),
                         *(f"{med['ours'] / med[t]:.2f}" for t in peer_names),
                         f"{size / 1e6 / med['cp']:.0f}", f"{med['ours'] / med['cp']:.2f}",
                         f"{size / 1e6 / med['write-only']:.0f}" if "write-only" in med else "-",
                         f"{med['ours'] / floor:.2f}",
                         f"{ns_per_byte:.2f}", "-" if peak is None else f"{peak / 1024:.1f} MiB",
                         "-" if per_byte is None else f"{per_byte:.1f}"))

        small = small_files(converter, args.baseline, tmp, args.runs) if args.baseline else None
        if small and small[0] / small[1] > TARGETS["small files against the baseline"] and not args.no_targets:
            failures.append(f"many small files: ours/baseline {small[0] / small[1]:.3f} > "
                            f"{TARGETS['small files against the baseline']}")

    header = ("corpus", "ours MB/s", *(f"{t} MB/s" for t in peer_names), *(f"ours/{t}" for t in peer_names),
              "cp MB/s", "ours/cp", "write-only MB/s", "ours/floor", "ours user ns/byte", "ours peak RSS",
              "ours instr/byte")
    print(f"{datetime.date.today()}. Machine: {machine()}; medians of {args.runs} runs; "
          "peers skip bad bytes (iconv -c, uconv -i, errors='ignore', encoding_rs without replacement), "
          "ours names each on stderr; floor: the slower of cp and write-only.\n")
    for note in notes:
        print(note + "\n")
    print("| " + " | ".join(header) + " |")
    print("|" + "|".join("---" for _ in header) + "|")
    for r in rows:
        print("| " + " | ".join(r) + " |")
    if small:
        print(f"\n{SMALL_FILES} files of {SMALL_SIZE // 1024} KiB, two at a time (xargs -P 2): ours {small[0] * 1e3:.0f} ms, "
              f"the baseline {small[1] * 1e3:.0f} ms, ours/baseline {small[0] / small[1]:.3f}")
    if not args.baseline:
        print("\nthe many-small-files row left out: name an earlier build with --baseline")
    for f in failures:
        print("FAIL:", f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
