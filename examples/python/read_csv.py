#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Reads a CP949 CSV with pandas through the 'libcp949' codec.

    read_csv.py [FILE.csv]

Without a file it writes a small one of its own (a public-data export's
shape: Korean headers and place names) to a temporary folder. It prints the
first rows and checks the frame against pandas' reading with Python's own
'cp949' codec, exiting 1 where they differ, so that it runs as a test."""
import os
import sys
import tempfile

import pandas

import cp949  # noqa: F401  (registers the codec 'libcp949')


def sample(path):
    rows = ["시도,시군구,인구,면적(km²)"]
    places = [("서울특별시", "종로구", 141060, 23.91), ("부산광역시", "해운대구", 386955, 51.47),
              ("제주특별자치도", "서귀포시", 183108, 870.8)]
    for k in range(3000):
        city, district, people, area = places[k % len(places)]
        rows.append(f"{city},{district}{k},{people + k},{area}")
    with open(path, "wb") as f:
        f.write(("\n".join(rows) + "\n").encode("cp949"))


def main():
    with tempfile.TemporaryDirectory() as folder:
        path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(folder, "인구.csv")
        if len(sys.argv) <= 1:
            sample(path)
        frame = pandas.read_csv(path, encoding="libcp949")
        print(frame.head())
        print(f"{len(frame)} rows, columns: {', '.join(frame.columns)}")
        if not frame.equals(pandas.read_csv(path, encoding="cp949")):
            print("read_csv.py: the frame differs from pandas' own cp949 reading", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
