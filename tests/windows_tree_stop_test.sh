#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows tree migrator stopped under wine: wine gives a SIGINT to the
# program as Ctrl-C (a console event, which a test under wine cannot send
# itself). The run ends with status 130, every file of NEW whole (converted
# as Python's codec converts it) and the private folder gone; --resume then
# finishes NEW, every file as Python converts it.
#   tests/windows_tree_stop_test.sh PROGRAM.exe WINE-RUN
set -euo pipefail
# Wine reads the system's names in the locale's encoding: UTF-8 here.
export LC_ALL=C.UTF-8

tree=$1 wine_run=$2
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT

python3 - "$work/old" <<'PY'
import os, sys
root = sys.argv[1]
text = ("가나다 한국어 문서 파일 변환 " * 60 + "\n").encode("cp949")
for d in range(40):
    os.makedirs(f"{root}/폴더{d:02}")
    for f in range(100):
        with open(f"{root}/폴더{d:02}/{f:03}.txt", "wb") as out:
            out.write(text)
PY

# Python's conversion of each file of OLD against its copy, where there is
# one (all of them with "all"): the number of copies that differ, and of
# files without a copy.
check() {
  python3 - "$work/old" "$work/new" "$1" <<'PY'
import os, sys
old, new, need_all = sys.argv[1], sys.argv[2], sys.argv[3] == "all"
differ = missing = 0
for folder, _, files in os.walk(old):
    for name in files:
        path = os.path.join(folder, name)
        copy = os.path.join(new, os.path.relpath(path, old))
        if not os.path.exists(copy):
            missing += 1
            continue
        with open(path, "rb") as a, open(copy, "rb") as b:
            differ += a.read().decode("cp949").encode("utf-8") != b.read()
print(differ, missing if need_all else 0)
PY
}

"$wine_run" "$tree" --jobs 1 "$work/old" "$work/new" >"$work/out" 2>"$work/err" &
pid=$!
# Stopped once some files are done, long before all 4000.
for _ in $(seq 600); do
  [ "$(find "$work/new" -type f 2>/dev/null | head -50 | wc -l)" -lt 50 ] || break
  sleep 0.1
done
kill -INT "$pid"
status=0
wait "$pid" || status=$?
if [ "$status" -ne 130 ]; then
  echo "stopped: status $status, not 130"
  cat "$work/err"
  exit 1
fi
grep -q "interrupted: .* files done; run again with --resume to finish" "$work/err"
done_files=$(find "$work/new" -type f | wc -l)
if [ "$done_files" -ge 4000 ]; then
  echo "the run was not stopped before its end"
  exit 1
fi
[ "$(check some)" = "0 0" ] || { echo "a file of NEW is not whole: $(check some)"; exit 1; }
if find "$work/new" -maxdepth 1 -name '.cp949-to-utf8-tree.run.*' | grep -q .; then
  echo "the private folder was left"
  exit 1
fi

"$wine_run" "$tree" --resume "$work/old" "$work/new" >"$work/out" 2>"$work/err"
grep -q "4000 files: .* $done_files done before" "$work/err" || { cat "$work/err"; exit 1; }
[ "$(check all)" = "0 0" ] || { echo "NEW not whole after --resume: $(check all)"; exit 1; }
echo "stopped with $done_files of 4000 files done, each whole; resumed to the end"
