#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The Python package against Python's own cp949 codec, side by side in
one run, the tools taking turns:

  cp949.decode(data) and cp949.to_utf8(data) against data.decode('cp949')
  (and, for to_utf8, against data.decode('cp949').encode('utf-8')) on the
  corpora of corpora.py (prose, source, hanja); the medians of each call's
  processor time, in ns per input byte;
  the way back: cp949.encode(text) against text.encode('cp949') on the
  same text as str (prose, source, and the source's ASCII alone), in ns per
  character, and cp949.from_utf8(utf8) against
  utf8.decode('utf-8').encode('cp949'), in ns per UTF-8 byte;
  pandas.read_csv of a CSV of CP949 text with encoding='libcp949' against
  encoding='cp949', and of the file converted whole by cp949.to_utf8 first
  (where pandas is installed);
  two threads decoding an input each against one thread decoding both, in
  wall time (the interpreter lock is released while decoding), and how many
  processors were busy while the two ran (2.0: both threads at once); and
  how far a Python thread counts while one call decodes (it counts only
  while the call has let go of the interpreter lock).

    python_bench.py [--mib N] [--csv-mib N] [--runs N] [--dir DIR] [--no-targets]

Run it with the interpreter the package is installed in (a venv, say). It
checks every result against Python's codec, and exits 1 where one differs
or, without --no-targets, where decode is not 5 times and to_utf8 not 10
times as fast as bytes.decode('cp949') on every corpus, or encode not 10
times as fast as str.encode('cp949').
"""
import argparse
import io
import os
import statistics
import subprocess
import sys
import threading
import time

import cp949
from cp949 import _cp949

HERE = os.path.dirname(os.path.abspath(__file__))


def cpu_time(f, runs):
    times = []
    for _ in range(runs):
        start = time.process_time()
        f()
        times.append(time.process_time() - start)
    return times


def taking_turns(tools, runs):
    """Each tool once a round, `runs` rounds; the median of each."""
    times = {name: [] for name in tools}
    for _ in range(runs):
        for name, f in tools.items():
            times[name] += cpu_time(f, 1)
    return {name: statistics.median(t) for name, t in times.items()}


def csv_file(path, mib):
    """Rows of a public-data export: Korean names and places, numbers."""
    import random

    rng = random.Random(7)
    family = "김이박최정강조윤장임한오서신권황안송류홍"
    given = "민서준지우현도하윤수아예건시은채유진성호영"
    places = ["서울특별시 종로구", "부산광역시 해운대구", "대구광역시 수성구", "인천광역시 남동구", "광주광역시 북구",
              "제주특별자치도 서귀포시", "경기도 수원시 팔달구", "강원도 춘천시"]
    lines = ["번호,성명,주소,금액,비고"]
    size = 0
    k = 0
    while size < mib << 20:
        name = rng.choice(family) + rng.choice(given) + rng.choice(given)
        note = rng.choice(["", "확인 완료", "재검토 필요", "해당 없음"])
        line = f"{k},{name},{rng.choice(places)} {rng.randint(1, 999)}번길,{rng.randint(1000, 9999999)},{note}"
        lines.append(line)
        size += len(line) * 2
        k += 1
    with open(path, "wb") as f:
        f.write(("\n".join(lines) + "\n").encode("cp949"))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--mib", type=int, default=64, help="size of each corpus (default 64)")
    ap.add_argument("--csv-mib", type=int, default=64, help="size of the CSV (default 64)")
    ap.add_argument("--runs", type=int, default=7, help="runs of each tool (default 7)")
    ap.add_argument("--dir", default="/dev/shm/cp949-python-bench", help="where the corpora go")
    ap.add_argument("--no-targets", action="store_true", help="check the results, not the speed targets")
    args = ap.parse_args()

    os.makedirs(args.dir, exist_ok=True)
    subprocess.run([sys.executable, os.path.join(HERE, "corpora.py"), args.dir, "--mib", str(args.mib)], check=True)
    print(f"cp949 {cp949.__file__}, path {_cp949.path()} of {', '.join(_cp949.paths())}; Python {sys.version.split()[0]}")
    print(f"{args.mib} MiB corpora, median of {args.runs} runs, processor time in ns per input byte\n")
    print("| corpus | bytes.decode('cp949') | cp949.decode | | .decode('cp949').encode('utf-8') | cp949.to_utf8 | vs decode | vs decode+encode |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|")
    failed = []
    for corpus in ["prose", "source", "hanja"]:
        with open(os.path.join(args.dir, f"{corpus}.txt"), "rb") as f:
            data = f.read()
        want = data.decode("cp949")
        if cp949.decode(data) != want or cp949.to_utf8(data) != want.encode("utf-8"):
            print(f"{corpus}: the package's result differs from Python's codec", file=sys.stderr)
            return 1
        del want
        t = taking_turns({
            "py": lambda: data.decode("cp949"),
            "decode": lambda: cp949.decode(data),
            "py8": lambda: data.decode("cp949").encode("utf-8"),
            "to_utf8": lambda: cp949.to_utf8(data),
        }, args.runs)
        n = len(data) / 1e9
        print(f"| {corpus} | {t['py'] / n:.2f} | {t['decode'] / n:.2f} | {t['py'] / t['decode']:.1f}x "
              f"| {t['py8'] / n:.2f} | {t['to_utf8'] / n:.2f} | {t['py'] / t['to_utf8']:.1f}x "
              f"| {t['py8'] / t['to_utf8']:.1f}x |")
        if t["py"] / t["decode"] < 5:
            failed.append(f"decode on {corpus}: {t['py'] / t['decode']:.1f}x, not 5x")
        if t["py"] / t["to_utf8"] < 10:
            failed.append(f"to_utf8 on {corpus}: {t['py'] / t['to_utf8']:.1f}x, not 10x")

    # The way back: str and UTF-8 to CP949.
    print("\n| text | str.encode('cp949'), ns/char | cp949.encode | | .decode('utf-8').encode('cp949'), ns/byte "
          "| cp949.from_utf8 | |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    texts = []
    for corpus in ["prose", "source"]:
        with open(os.path.join(args.dir, f"{corpus}.txt"), "rb") as f:
            texts.append((corpus, f.read().decode("cp949")))
    texts.append(("ASCII of the source", texts[1][1].encode("ascii", "ignore").decode("ascii")))
    for name, text in texts:
        utf8 = text.encode("utf-8")
        want = text.encode("cp949")
        if cp949.encode(text) != want or cp949.from_utf8(utf8) != want:
            print(f"{name}: the package's encoding differs from Python's codec", file=sys.stderr)
            return 1
        del want
        t = taking_turns({
            "py": lambda: text.encode("cp949"),
            "encode": lambda: cp949.encode(text),
            "py8": lambda: utf8.decode("utf-8").encode("cp949"),
            "from_utf8": lambda: cp949.from_utf8(utf8),
        }, args.runs)
        chars, size = len(text) / 1e9, len(utf8) / 1e9
        print(f"| {name} | {t['py'] / chars:.2f} | {t['encode'] / chars:.2f} | {t['py'] / t['encode']:.1f}x "
              f"| {t['py8'] / size:.2f} | {t['from_utf8'] / size:.2f} | {t['py8'] / t['from_utf8']:.1f}x |")
        if t["py"] / t["encode"] < 10:
            failed.append(f"encode on {name}: {t['py'] / t['encode']:.1f}x, not 10x")
    del texts, text, utf8

    # Two threads, an input each, against one thread doing both.
    with open(os.path.join(args.dir, "prose.txt"), "rb") as f:
        data = f.read()
    middle = data.index(b"\n", len(data) // 2) + 1  # not inside a character
    halves = [data[:middle], data[middle:]]
    for name, f in [("decode", cp949.decode), ("to_utf8", cp949.to_utf8)]:
        one, two, busy = [], [], []
        for _ in range(args.runs):
            start = time.perf_counter()
            for h in halves:
                f(h)
            one.append(time.perf_counter() - start)
            threads = [threading.Thread(target=f, args=(h,)) for h in halves]
            start, cpu = time.perf_counter(), time.process_time()
            for th in threads:
                th.start()
            for th in threads:
                th.join()
            two.append(time.perf_counter() - start)
            busy.append((time.process_time() - cpu) / two[-1])
        print(f"\n{name}, two halves of prose ({len(halves[0]) >> 20} MiB each), wall time: one thread "
              f"{statistics.median(one) * 1e3:.1f} ms, two threads {statistics.median(two) * 1e3:.1f} ms "
              f"({statistics.median(two) / statistics.median(one):.2f} of one); processors busy while the two "
              f"ran: {statistics.median(busy):.2f} of the {os.cpu_count()}; load average before: "
              f"{os.getloadavg()[0]:.1f}")

    # A Python thread counting while one call decodes the prose: it counts
    # only while the call has let go of the interpreter lock.
    def counted(f):
        count = [0]
        done = threading.Event()

        def counter():
            while not done.is_set():
                count[0] += 1

        th = threading.Thread(target=counter)
        th.start()
        time.sleep(0.05)
        start, began = count[0], time.perf_counter()
        f(data)
        counted_during, took = count[0] - start, time.perf_counter() - began
        done.set()
        th.join()
        return counted_during, took

    print("\na thread counting while one call decodes the prose (all of it); the counts, and the call's wall time "
          "(the median of each):")
    for name, f in [("bytes.decode('cp949')", lambda d: d.decode("cp949")), ("cp949.decode", cp949.decode),
                    ("cp949.to_utf8", cp949.to_utf8)]:
        runs = [counted(f) for _ in range(args.runs)]
        print(f"  {name}: {statistics.median(c for c, _ in runs):,.0f} in "
              f"{statistics.median(t for _, t in runs) * 1e3:.0f} ms")

    try:
        import pandas
    except ImportError:
        print("\npandas is not installed: read_csv left out")
    else:
        path = os.path.join(args.dir, f"table-{args.csv_mib}.csv")
        if not os.path.exists(path):
            csv_file(path, args.csv_mib)
        frames = {}

        def read(encoding):
            frames[encoding] = pandas.read_csv(path, encoding=encoding)

        def read_converted():
            # The whole file to UTF-8 first, then pandas' own UTF-8 reading.
            with open(path, "rb") as f:
                frames["to_utf8"] = pandas.read_csv(io.BytesIO(cp949.to_utf8(f.read())))

        t = taking_turns({"cp949": lambda: read("cp949"), "libcp949": lambda: read("libcp949"),
                          "to_utf8": read_converted}, max(3, args.runs // 2))
        if not (frames["cp949"].equals(frames["libcp949"]) and frames["cp949"].equals(frames["to_utf8"])):
            print("read_csv: the frames differ", file=sys.stderr)
            return 1
        size = os.path.getsize(path)
        print(f"\npandas {pandas.__version__} read_csv of {size / (1 << 20):.0f} MiB ({len(frames['cp949'])} rows), "
              f"processor time: encoding='cp949' {t['cp949']:.2f} s, encoding='libcp949' {t['libcp949']:.2f} s "
              f"({t['cp949'] / t['libcp949']:.2f}x), read_csv(io.BytesIO(cp949.to_utf8(...))) {t['to_utf8']:.2f} s "
              f"({t['cp949'] / t['to_utf8']:.2f}x)")
    if failed and not args.no_targets:
        print("\ntargets not met: " + "; ".join(failed), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
