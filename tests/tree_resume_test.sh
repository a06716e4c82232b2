#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# cp949-to-utf8-tree --resume after OLD changed: a NEW left by a finished or
# an interrupted run, then OLD changed (a file changed, one removed, a
# folder removed, a folder that became a file, a file added), resumed, is
# the tree and the report of one clean run of OLD as it is now; what went
# is named. A NEW made from another OLD, or with no record of the run that
# made it, is refused and left as it was.
#
#   tree_resume_test.sh TREE_PROGRAM
set -euo pipefail
export LC_ALL=C

tree=$(realpath -- "$1")
passed=0
failed=0
tmp=$(mktemp -d)
cleanup() {
  chmod -R u+rwx "$tmp" 2>/dev/null || true
  rm -rf -- "$tmp"
}
trap cleanup EXIT

# shellcheck source=tests/checks.sh
source "$(dirname -- "${BASH_SOURCE[0]}")/checks.sh"

# OLD: the entries that will change first in the walk's order (done before
# an interruption), each with bad bytes so that it has report lines, then
# 1,200 CP949 files in 30 folders and one large file, to be interrupted in.
make_old() {
  local old=$1
  mkdir -p "$old/0gone/deeper" "$old/0kind"
  printf 'changed A\x80\n' >"$old/0changed.txt"
  printf 'removed \x80\n' >"$old/0removed.txt"
  printf 'gone \x80\n' >"$old/0gone/g.txt"
  printf 'deeper \x80\xff\n' >"$old/0gone/deeper/d.txt"
  printf 'kind \x80\n' >"$old/0kind/k.txt"
  printf 'same \x80\n' >"$old/0same.txt"
  touch -d '2003-04-05 06:07:08' "$old/0changed.txt" "$old/0gone" "$old/0kind"
  python3 - "$old" <<'PY'
import os, sys
root = sys.argv[1]
text = ("가나다라 마바사 아자차카 타파하 " * 200).encode("cp949")
for d in range(30):
    os.makedirs(f"{root}/z{d}", exist_ok=True)
    for f in range(40):
        with open(f"{root}/z{d}/f{f}.txt", "wb") as out:
            out.write(text[: 500 + 37 * f] + (b"\x80" if f % 13 == 0 else b""))
with open(f"{root}/zz-large.txt", "wb") as out:
    out.write(text * 4000)
PY
}

# OLD changed: a file changed (other bad bytes, another time), one removed,
# a folder removed, a folder that became a file, a file added.
change_old() {
  local old=$1
  printf 'changed B\xff\nC\x80\n' >"$old/0changed.txt"
  touch -d '2004-05-06 07:08:09' "$old/0changed.txt"
  rm -- "$old/0removed.txt"
  rm -r -- "$old/0gone" "$old/0kind"
  printf 'now a file \x80\n' >"$old/0kind"
  printf 'added \x80\n' >"$old/0added.txt"
}

# NEW left by a run stopped by SIGTERM once the entries named 0* are done:
# the run is paused (SIGSTOP) as soon as the last of them is seen, so that
# the signal comes before the rest is done; a run that ended before it was
# caught (a busy machine) is tried again.
interrupted_run() {
  local old=$1 new=$2 pid status
  for _ in 1 2 3; do
    rm -rf -- "$new" "$new.report" "$new.run"
    status=0
    setsid "$tree" --jobs=1 -- "$old" "$new" 2>"$tmp/summary" &
    pid=$!
    for _ in $(seq 2000); do
      [[ ! -e $new/0same.txt ]] || break
      sleep 0.005
    done
    kill -STOP -- "-$pid" 2>/dev/null || true
    kill -TERM -- "-$pid" 2>/dev/null || true
    kill -CONT -- "-$pid" 2>/dev/null || true
    wait "$pid" || status=$?
    [[ $status -eq 0 ]] || break
  done
  echo "$status"
}

for first in finished interrupted; do
  t=$tmp/$first
  mkdir -p "$t/old"
  make_old "$t/old"
  if [[ $first == finished ]]; then
    same "$first: the first run" "$(run_tree "$t/old" "$t/new")" 0
  else
    same "$first: the first run" "$(interrupted_run "$t/old" "$t/new")" 143
  fi
  check "$first: the changed file's lines in the first report" grep -q '^0changed.txt	' "$t/new.report"
  check "$first: the removed folder's lines in the first report" grep -q '^0gone/deeper/d.txt	' "$t/new.report"
  change_old "$t/old"
  same "$first: a clean run of OLD as it is now" "$(run_tree "$t/old" "$t/clean")" 0
  same "$first: resumed" "$(run_tree "$t/old" "$t/new" --resume)" 0
  cp "$tmp/summary" "$t/summary"
  same "$first: the tree of a clean run" "$(listing "$t/new")" "$(listing "$t/clean")"
  check "$first: diff -r finds no difference" diff -r --no-dereference "$t/new" "$t/clean"
  check "$first: the report of a clean run" cmp "$t/new.report" "$t/clean.report"
  same "$first: the entries removed, named" \
    "$(sed -n '/^removed from NEW, as OLD no longer has them:$/,/^[^ ]/p' "$t/summary")" \
    $'removed from NEW, as OLD no longer has them:\n  0gone/\n  0kind/\n  0removed.txt'
  same "$first: the changed file's lines, new" "$(grep -c '^0changed.txt	' "$t/new.report")" 2
  same "$first: resumed again: nothing to do" "$(run_tree "$t/old" "$t/new" --resume)" 0
  same "$first: resumed again: nothing removed" "$(grep -c '^removed from NEW' "$tmp/summary" || true)" 0
  check "$first: resumed again: the report of a clean run" cmp "$t/new.report" "$t/clean.report"
done

# ---- A NEW made from another OLD (a copy of it, equal in every byte) is
# refused: status 2, NEW, its report and its record as they were.
t=$tmp/finished
cp -a "$t/old" "$t/other"
before=$(listing "$t/new")
cp "$t/new.report" "$t/report.before"
cp "$t/new.run" "$t/record.before"
as_it_was() {  # what: NEW, its report and its record as they were before
  same "$1: NEW as it was" "$(listing "$t/new")" "$before"
  check "$1: the report as it was" cmp "$t/new.report" "$t/report.before"
  check "$1: the record as it was" cmp "$t/new.run" "$t/record.before"
}
same "another OLD: refused" "$(run_tree "$t/other" "$t/new" --resume)" 2
same "another OLD: the message" "$(cat "$tmp/summary")" \
  "cp949-to-utf8-tree: '$t/new' is a copy of '$t/old', not of '$t/other': nothing was written"
as_it_was "another OLD"

# ---- A NEW without a record (an earlier version's, or its record removed)
# is refused where it holds anything; an empty one is a fresh start.
mv "$t/new.run" "$t/record.kept"
same "no record: refused" "$(run_tree "$t/old" "$t/new" --resume)" 2
check "no record: the message says why" grep -q "^cp949-to-utf8-tree: '$t/new' cannot be resumed: '$t/new.run', the record of the run that made it, is missing" "$tmp/summary"
same "no record: NEW as it was" "$(listing "$t/new")" "$before"
check "no record: none made" test ! -e "$t/new.run"
mkdir "$t/empty"
same "no record, NEW empty: resumed as a fresh run" "$(run_tree "$t/old" "$t/empty" --resume)" 0
same "no record, NEW empty: the tree of a clean run" "$(listing "$t/empty")" "$(listing "$t/clean")"
check "no record, NEW empty: a record made" test -f "$t/empty.run"

# ---- The record as a link is refused, nothing written through it; a
# record that is not one is refused.
printf 'victim\n' >"$t/victim"
ln -s "$t/victim" "$t/new.run"
same "the record a link: refused" "$(run_tree "$t/old" "$t/new" --resume)" 2
same "the record a link: the message" "$(cat "$tmp/summary")" \
  "cp949-to-utf8-tree: '$t/new.run' is a symbolic link: nothing was written"
same "the record a link: its target untouched" "$(cat "$t/victim")" victim
rm "$t/new.run"
printf 'something else\n' >"$t/new.run"
same "not a record: refused" "$(run_tree "$t/old" "$t/new" --resume)" 2
same "not a record: the message" "$(cat "$tmp/summary")" \
  "cp949-to-utf8-tree: '$t/new.run' is not the record of a run: nothing was written"
mv "$t/record.kept" "$t/new.run"
same "the record back: resumed" "$(run_tree "$t/old" "$t/new" --resume)" 0

# ---- Resumed with other options that shape NEW: refused, as the files
# still to do would be written another way than those done; NEW, its
# report and its record as they were. A record of 1.10.0 says no options
# and is taken with any.
before=$(listing "$t/new")
cp "$t/new.report" "$t/report.before"
cp "$t/new.run" "$t/record.before"
while IFS='|' read -r name options made; do
  # shellcheck disable=SC2086 # the options are words
  same "other options, $name: refused" "$(run_tree "$t/old" "$t/new" --resume $options)" 2
  same "other options, $name: the message" "$(cat "$tmp/summary")" \
    "cp949-to-utf8-tree: '$t/new' was made with --on-error=skip, not $made: resume it with the same options; nothing was written"
  as_it_was "other options, $name"
done <<'CASES'
replace|--on-error=replace|--on-error=replace
a replacement|--replacement=?|--on-error=replace --replacement=?
stop|--on-error=stop|--on-error=stop
all|--all|--all --on-error=skip
keep names|--keep-names --on-error=skip|--keep-names --on-error=skip
bom|--bom|--bom --on-error=skip
CASES
# A record edited by hand, its options line emptied or doubled: not the
# record of a run (an empty one would pass for a record of 1.10.0).
while IFS='|' read -r name edit; do
  sed "$edit" "$t/record.before" >"$t/new.run"
  same "options $name: refused" "$(run_tree "$t/old" "$t/new" --resume --on-error=stop)" 2
  same "options $name: the message" "$(cat "$tmp/summary")" \
    "cp949-to-utf8-tree: '$t/new.run' is not the record of a run: nothing was written"
  same "options $name: NEW as it was" "$(listing "$t/new")" "$before"
  check "options $name: the report as it was" cmp "$t/new.report" "$t/report.before"
done <<'CASES'
emptied|s/^options .*/options /
doubled|s/^options .*/options --on-error=stop\n&/
CASES
cp "$t/record.before" "$t/new.run"
same "the same options, spelt out: resumed" "$(run_tree "$t/old" "$t/new" --resume --on-error=skip --diagnostics=text)" 0
grep -v '^options ' "$t/new.run" >"$t/record.old"
mv "$t/record.old" "$t/new.run"
same "a record without options: resumed with others" "$(run_tree "$t/old" "$t/new" --resume --on-error=stop)" 0
check "a record without options: now it has them" grep -qx 'options --on-error=stop' "$t/new.run"
same "and now they hold" "$(run_tree "$t/old" "$t/new" --resume)" 2

# ---- A fresh run over a link where its record goes replaces the link,
# never writes through it.
mkdir -p "$tmp/fresh/old"
printf 'x\x80\n' >"$tmp/fresh/old/a.txt"
printf 'victim\n' >"$tmp/fresh/victim"
ln -s "$tmp/fresh/victim" "$tmp/fresh/new.run"
same "a fresh run, a link at its record" "$(run_tree "$tmp/fresh/old" "$tmp/fresh/new")" 0
same "a fresh run: the link's target untouched" "$(cat "$tmp/fresh/victim")" victim
check "a fresh run: the record a file" test -f "$tmp/fresh/new.run" -a ! -L "$tmp/fresh/new.run"

# ---- The report's lines kept by --resume cannot be written (a full disk;
# here a limit on the size of a file): refused, the report, NEW and the
# record as they were, never a shorter report with status 0.
mkdir -p "$tmp/full/old"
python3 - "$tmp/full/old" <<'PY'
import sys
text = ("가나 다라 " * 2).encode("cp949") + b"\x80"
for i in range(200):
    with open(f"{sys.argv[1]}/f{i:03}.txt", "wb") as out:
        out.write(text * 8)
PY
same "a full disk: the first run" "$(run_tree "$tmp/full/old" "$tmp/full/new")" 0
cp "$tmp/full/new.report" "$tmp/full/report.before"
cp "$tmp/full/new.run" "$tmp/full/record.before"
before=$(listing "$tmp/full/new")
status=0
(
  trap '' XFSZ
  ulimit -f 16
  "$tree" --resume -- "$tmp/full/old" "$tmp/full/new"
) 2>"$tmp/summary" || status=$?
same "a full disk: resuming refused" "$status" 2
check "a full disk: the message says why" grep -q "^cp949-to-utf8-tree: '$tmp/full/new.report.resumed' cannot be written (File too large)" "$tmp/summary"
check "a full disk: the report as it was" cmp "$tmp/full/new.report" "$tmp/full/report.before"
check "a full disk: the record as it was" cmp "$tmp/full/new.run" "$tmp/full/record.before"
check "a full disk: no copy of the report left" test ! -e "$tmp/full/new.report.resumed"
same "a full disk: NEW as it was" "$(listing "$tmp/full/new")" "$before"

echo "tree_resume_test: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
