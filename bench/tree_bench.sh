#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# cp949-to-utf8-tree against cp -a on the same tree, run in turn: 20,000
# CP949 text files of 1-8 KiB in 200 folders; the wall time of each (the
# median of the runs and the median of the pair-by-pair ratios), and the
# tree migrator's peak memory (/usr/bin/time -v). Then one 64 MiB file:
# the tree migrator against the converter alone.
#
#   bench/tree_bench.sh BUILD_DIR [RUNS]
set -euo pipefail
export LC_ALL=C

build=$(realpath -- "$1")
runs=${2:-5}
tree=$build/cp949-to-utf8-tree
converter=$build/cp949-to-utf8
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT

python3 - "$work/old" <<'PY'
import os, random, sys
root = sys.argv[1]
random.seed(949)
words = "가나다 한국어 문서 파일 변환 안녕하세요 감사합니다 서울 부산 학교 컴퓨터 프로그램".split()
for d in range(200):
    os.makedirs(f"{root}/d{d:03}")
    for f in range(100):
        size = random.randint(1024, 8192)
        text, length = [], 0
        while length * 2 < size:
            text.append(random.choice(words) + (" " if random.random() < 0.9 else "\n"))
            length += len(text[-1])
        with open(f"{root}/d{d:03}/f{f:03}.txt", "wb") as out:
            out.write("".join(text).encode("cp949")[:size])
PY
python3 - "$work/big/old.txt" <<'PY'
import sys, os
os.makedirs(os.path.dirname(sys.argv[1]))
line = ("가나다라마바사 아자차카타파하 한국어 문서의 변환 시험 " * 4 + "ASCII text 123\n").encode("cp949")
with open(sys.argv[1], "wb") as out:
    out.write(line * (64 * 2**20 // len(line)))
PY
sync

seconds() {  # command...: its wall time in seconds
  local start end
  # What the command before wrote reaches the disk first, so that no
  # command pays for the one before it.
  sync
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

tree_times=() cp_times=() ratios=()
for i in $(seq "$runs"); do
  c=$(seconds cp -a "$work/old" "$work/cp$i")
  t=$(seconds "$tree" "$work/old" "$work/tree$i")
  rm -rf -- "$work/cp$i" "$work/tree$i" "$work/tree$i.report" "$work/tree$i.run"
  cp_times+=("$c") tree_times+=("$t") ratios+=("$(echo "$t / $c" | bc -l)")
done
peak=$(/usr/bin/time -v "$tree" "$work/old" "$work/peak" 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p')
rm -rf -- "$work/peak" "$work/peak.report" "$work/peak.run"

big_tree=() big_conv=() big_ratios=()
for i in $(seq "$runs"); do
  c=$(seconds "$converter" "$work/big/old.txt" "$work/conv.txt")
  t=$(seconds "$tree" "$work/big" "$work/bigtree$i")
  rm -rf -- "$work/conv.txt" "$work/bigtree$i" "$work/bigtree$i.report" "$work/bigtree$i.run"
  big_conv+=("$c") big_tree+=("$t") big_ratios+=("$(echo "$t / $c" | bc -l)")
done

printf '%-44s %10s %10s %8s\n' "" "tree (s)" "other (s)" "ratio"
printf '%-44s %10.3f %10.3f %8.2f\n' "20,000 files of 1-8 KiB, against cp -a" \
  "$(printf '%s\n' "${tree_times[@]}" | median)" "$(printf '%s\n' "${cp_times[@]}" | median)" \
  "$(printf '%s\n' "${ratios[@]}" | median)"
printf '%-44s %10.3f %10.3f %8.2f\n' "one 64 MiB file, against cp949-to-utf8" \
  "$(printf '%s\n' "${big_tree[@]}" | median)" "$(printf '%s\n' "${big_conv[@]}" | median)" \
  "$(printf '%s\n' "${big_ratios[@]}" | median)"
printf 'peak memory of the tree migrator, 20,000 files: %d KiB\n' "$peak"
