#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# cp949-to-utf8-tree keeps hard links: the names of one file of OLD (in
# different folders, CP949 text and binary) are one file in NEW, as cp -a
# makes them, converted once; a name whose other links are outside OLD is a
# file of its own; --dry-run shows the links; many groups on many threads; a
# group half made, resumed; a group changed in OLD, resumed, here and through
# --hosts.
#
#   tree_links_test.sh TREE_PROGRAM
set -euo pipefail
export LC_ALL=C

tree=$(realpath -- "$1")
passed=0
failed=0
tmp=$(mktemp -d)
trap 'rm -rf -- "$tmp"' EXIT

# shellcheck source=tests/checks.sh
source "$(dirname -- "${BASH_SOURCE[0]}")/checks.sh"

# The regular files of a tree, grouped by inode: a line a group, its paths
# sorted, with the link count of each (`stat -c %h`).
link_groups() {
  (cd "$1" && find . -type f -print0 | xargs -0 stat -c '%i %h %n') |
    python3 -c '
import collections, sys
groups = collections.defaultdict(list)
for line in sys.stdin:
    ino, links, path = line.rstrip("\n").split(" ", 2)
    groups[ino].append(f"{path}({links})")
for g in sorted(sorted(g) for g in groups.values()):
    print(" ".join(g))
'
}

hex() { od -An -tx1 "$1" | tr -d ' \n'; }

# ---- Groups of 2 and 3 names in different folders, CP949 and binary; a
# name whose other link is outside OLD; a file of one name.
t=$tmp/small
mkdir -p "$t/old/a" "$t/old/b/c" "$t/old/d" "$t/outside"
printf '\xb0\xa1 \xc7\xd1\xb1\xdb \x80\n' >"$t/old/a/k.txt"
ln "$t/old/a/k.txt" "$t/old/b/c/k2.txt"
ln "$t/old/a/k.txt" "$t/old/d/k3.txt"
printf 'bin\0\xb0\xa1' >"$t/old/a/bin"
ln "$t/old/a/bin" "$t/old/d/bin2"
printf '\xb0\xa1\n' >"$t/old/b/half.txt"
ln "$t/old/b/half.txt" "$t/outside/half.txt"
printf 'solo\n' >"$t/old/solo"
touch -d '2005-06-07 08:09:10' "$t/old/a/k.txt" "$t/old/b/c" "$t/old/d"
cp -a "$t/old" "$t/cp"
# --dry-run shows the names to be linked, and the summary the run then has.
"$tree" --dry-run -- "$t/old" "$t/new" >"$tmp/dry.lines" 2>"$tmp/dry.summary"
same "small: --dry-run: the names linked" "$(grep '^hard link ' "$tmp/dry.lines")" \
  "$(printf '%s\n' 'hard link b/c/k2.txt -> a/k.txt' 'hard link d/bin2 -> a/bin' 'hard link d/k3.txt -> a/k.txt')"
check "small: --dry-run: nothing written" test ! -e "$t/new"
same "small: status" "$(run_tree "$t/old" "$t/new")" 0
same "small: --dry-run: the run's summary" "$(head -n -1 "$tmp/dry.summary" | sed 's/(their lines would be in /(their lines are in /')" \
  "$(cat "$tmp/summary")"
same "small: the link groups of cp -a" "$(link_groups "$t/new")" "$(link_groups "$t/cp")"
same "small: three names, one file" "$(stat -c %h "$t/new/a/k.txt" "$t/new/b/c/k2.txt" "$t/new/d/k3.txt" | sort -u)" 3
same "small: converted once, as iconv" "$(hex "$t/new/d/k3.txt")" \
  "$(iconv -f CP949 -t UTF-8 <(printf '\xb0\xa1 \xc7\xd1\xb1\xdb \n') | od -An -tx1 | tr -d ' \n')"
check "small: binary copied" cmp "$t/old/a/bin" "$t/new/d/bin2"
same "small: a link outside OLD: a file of its own" "$(stat -c %h "$t/new/b/half.txt")" 1
same "small: the times of the file" "$(stat -c %Y "$t/new/b/c/k2.txt")" "$(stat -c %Y "$t/old/a/k.txt")"
same "small: the times of a folder holding a link" "$(stat -c %Y "$t/new/b/c")" "$(stat -c %Y "$t/old/b/c")"
same "small: the report names the first name" "$(cut -f1 "$t/new.report")" "a/k.txt"
check "small: the summary counts the links" grep -q ' 3 hard links$' "$tmp/summary"

# ---- Many groups on four threads: names met while their first is still
# being written wait for it. 200 groups of 3 names in 3 folders, each name
# of a group in another folder; the files large enough to be in flight.
t=$tmp/many
mkdir -p "$t/old"
python3 - "$t/old" <<'PY'
import os, sys
root = sys.argv[1]
text = ("가나다라 마바사 " * 3000).encode("cp949")
for d in "xyz":
    os.makedirs(f"{root}/{d}", exist_ok=True)
for g in range(200):
    first = f"{root}/x/g{g:03}.txt"
    with open(first, "wb") as out:
        out.write(text[: 16 * (1250 + 6 * g)] + (b"\x80" if g % 50 == 0 else b""))
    os.link(first, f"{root}/y/g{g:03}.txt")
    os.link(first, f"{root}/z/h{g:03}.txt")
PY
cp -a "$t/old" "$t/cp"
same "many: status" "$(run_tree "$t/old" "$t/new" --jobs=4)" 0
same "many: the link groups of cp -a" "$(link_groups "$t/new")" "$(link_groups "$t/cp")"
same "many: every name converted" "$(cat "$t/new"/*/* | md5sum)" \
  "$(for f in "$t/old"/*/*; do iconv -c -f CP949 -t UTF-8 "$f" 2>/dev/null || true; done | md5sum)"
same "many: the report names the first names" "$(cut -f1 "$t/new.report" | uniq | tr '\n' ' ')" \
  "x/g000.txt x/g050.txt x/g100.txt x/g150.txt "

# ---- A group half made (a name missing, a name a copy of its own, as an
# interrupted run or an earlier version leaves them), resumed: the groups
# of cp -a, and the tree of a clean run.
t=$tmp/small
listing() {
  (cd "$1" && find . -printf '%y %m %T@ %p\n' | sort && find . -type f -exec md5sum {} + | sort)
}
same "half made: a clean run" "$(run_tree "$t/old" "$t/clean")" 0
rm "$t/new/d/k3.txt"
rm "$t/new/b/c/k2.txt"
cp -p "$t/new/a/k.txt" "$t/new/b/c/k2.txt"
same "half made: resumed" "$(run_tree "$t/old" "$t/new" --resume)" 0
same "half made: the link groups of cp -a" "$(link_groups "$t/new")" "$(link_groups "$t/cp")"
same "half made: the tree of a clean run" "$(listing "$t/new")" "$(listing "$t/clean")"
same "half made: the report of a clean run" "$(cut -f1 "$t/new.report")" "a/k.txt"

# ---- A group changed in OLD between a run and --resume: a name split off
# as a file of its own (same bytes, same times), or left alone when its
# other names went (they come before it in the walk, or after it). Each
# such name was linked, with no report lines of its own: resumed, it has
# the tree, the link groups and the report of a clean run.
group_of_four() {  # OLD: a.txt, b.txt, d/c.txt and m/z.txt, one file
  mkdir -p "$1/d" "$1/m"
  printf 'one \x80\n' >"$1/a.txt"
  ln "$1/a.txt" "$1/b.txt"
  ln "$1/a.txt" "$1/d/c.txt"
  ln "$1/a.txt" "$1/m/z.txt"
  touch -d '2001-02-03 04:05:06' "$1/a.txt"
}
change_group() {  # OLD CHANGE: the group of four changed in OLD
  case $2 in
    unchanged) ;;
    split)
      rm "$1/b.txt"
      cp -p "$1/a.txt" "$1/b.txt"
      ;;
    alone-after) rm "$1/a.txt" "$1/b.txt" "$1/m/z.txt" ;;
    alone-before) rm "$1/a.txt" "$1/b.txt" "$1/d/c.txt" ;;
  esac
}
for change in split alone-after alone-before; do
  t=$tmp/changed-$change
  group_of_four "$t/old"
  same "$change: the first run" "$(run_tree "$t/old" "$t/new")" 0
  change_group "$t/old" "$change"
  same "$change: resumed" "$(run_tree "$t/old" "$t/new" --resume)" 0
  same "$change: a clean run" "$(run_tree "$t/old" "$t/clean")" 0
  same "$change: the link groups of a clean run" "$(link_groups "$t/new")" "$(link_groups "$t/clean")"
  same "$change: the tree of a clean run" "$(listing "$t/new")" "$(listing "$t/clean")"
  check "$change: the report of a clean run" cmp "$t/new.report" "$t/clean.report"
done

# ---- The same, and a group left as it was, where the run or --resume (or
# both) goes through --hosts, with a stand-in GNU parallel that runs the
# worker here. With --hosts each name is a file of its own: a NEW made here
# has names that are links, whose report lines are the first name's, and
# whose link-mates a worker replaces (or the walk removes) one by one; the
# last of them, alone by then, is made again all the same. The resumed run
# gives the tree and the report of a clean run made its way. The worker
# resumes on one thread, the names one after the other.
stand_in_parallel
stub=$tmp/stub
run_way() {  # here|hosts OLD NEW [options]: run_tree, through --hosts or not
  local way=$1
  shift
  if [[ $way == hosts ]]; then
    PATH=$stub:$PATH run_tree "$1" "$2" --hosts "$tmp/hosts" "${@:3}"
  else
    run_tree "$@"
  fi
}
ways_list=("here hosts" "hosts hosts" "hosts here")
if [[ -n ${CP949_TREE_EMULATED:-} ]]; then
  echo "tree_links_test: skipped under an emulator, which --hosts would start its workers as: the cases through --hosts"
  ways_list=()
fi
for ways in "${ways_list[@]}"; do
  first=${ways% *} again=${ways#* }
  for change in unchanged split alone-after alone-before; do
    w="$first then $again: $change"
    t=$tmp/ways-$first-$again-$change
    group_of_four "$t/old"
    same "$w: the first run" "$(run_way "$first" "$t/old" "$t/new")" 0
    change_group "$t/old" "$change"
    same "$w: resumed" "$(run_way "$again" "$t/old" "$t/new" --resume --jobs=1)" 0
    same "$w: a clean run" "$(run_way "$again" "$t/old" "$t/clean")" 0
    same "$w: the link groups of a clean run" "$(link_groups "$t/new")" "$(link_groups "$t/clean")"
    same "$w: the tree of a clean run" "$(listing "$t/new")" "$(listing "$t/clean")"
    check "$w: the bytes of a clean run" diff -r --no-dereference "$t/new" "$t/clean"
    check "$w: the report of a clean run" cmp "$t/new.report" "$t/clean.report"
  done
done

# ---- --dry-run with --on-error=stop, a file of two names with a bad unit
# beside one without: the run refuses the first name, then copies the other
# on its own and refuses it too; --dry-run says so, with that run's summary.
t=$tmp/dry-stop
mkdir -p "$t/old/x"
printf 'bad \x80\n' >"$t/old/a.txt"
ln "$t/old/a.txt" "$t/old/x/b.txt"
printf 'good \xb0\xa1\n' >"$t/old/c.txt"
ln "$t/old/c.txt" "$t/old/x/d.txt"
dry_status=0
"$tree" --dry-run --on-error=stop -- "$t/old" "$t/new" >"$tmp/dry.lines" 2>"$tmp/dry.summary" || dry_status=$?
same "dry stop: the run's status" "$(run_tree "$t/old" "$t/new" --on-error=stop)" "$dry_status"
same "dry stop: the lines" "$(cat "$tmp/dry.lines")" "$(printf '%s\n' \
  'refuse a.txt: --on-error=stop at its first bad unit: ERROR: 128 is not defined in CP949.' \
  'convert c.txt' \
  'folder x/' \
  'refuse x/b.txt: --on-error=stop at its first bad unit: ERROR: 128 is not defined in CP949.' \
  'hard link x/d.txt -> c.txt')"
same "dry stop: the run's summary" "$(head -n -1 "$tmp/dry.summary" | sed 's/(their lines would be in /(their lines are in /')" \
  "$(cat "$tmp/summary")"

echo "tree_links_test: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
