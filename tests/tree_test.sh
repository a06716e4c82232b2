#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# cp949-to-utf8-tree end to end: one fixture tree of every kind of entry
# (what NEW holds, byte for byte, with modes, times, owners, links and names;
# the report; the summary; the status), then a table of hostile trees, each a
# small fixture with the status and the check it must pass; an interrupted
# run resumed to the same tree as a clean run; SIGTERM leaving nothing.
#
#   tree_test.sh TREE_PROGRAM
#   tree_test.sh TREE_PROGRAM --hosts
#
# With --hosts: trees through a real sshd on 127.0.0.1, started with keys
# made in a temporary folder, its logins counted, stopped by its process id
# (exit 77, skipped, where sshd, GNU parallel or root is missing).
set -euo pipefail
export LC_ALL=C

tree=$(realpath -- "$1")
hosts_mode=false
if [[ ${2:-} == --hosts ]]; then
  hosts_mode=true
fi
passed=0
failed=0
tmp=$(mktemp -d)
sshd_pid=
mounted=()
cleanup() {
  if [[ -n $sshd_pid ]]; then
    kill "$sshd_pid" 2>/dev/null || true
    wait "$sshd_pid" 2>/dev/null || true
  fi
  local m
  for m in "${mounted[@]}"; do
    umount "$m" 2>/dev/null || true
  done
  chmod -R u+rwx "$tmp" 2>/dev/null || true
  rm -rf -- "$tmp"
}
trap cleanup EXIT

# shellcheck source=tests/checks.sh
source "$(dirname -- "${BASH_SOURCE[0]}")/checks.sh"

cp949_hangul=$'\xc7\xd1\xb1\xdb'         # 한글 in CP949
utf8_hangul=$'\xed\x95\x9c\xea\xb8\x80'  # 한글 in UTF-8
utf8_folder=$'\xeb\xac\xb8\xec\x84\x9c'  # 문서 in UTF-8
ga_cp949=$'\xb0\xa1'                     # 가
ga_utf8=$'\xea\xb0\x80'
chicken_cp949=$'\xc4\xa1\xc5\xb2'        # 치킨: valid UTF-8 too (U+0121 U+0172)
chicken_utf8=$(printf '%s' "$chicken_cp949" | iconv -f CP949 -t UTF-8)
cafe_utf8=$'caf\xc3\xa9'                 # café: valid CP949 too

# The fixture: text, bad bytes, UTF-8, binary, empty, an executable, an old
# file and an old folder, an empty folder, links (one to a CP949 name), a
# FIFO, names in CP949, in UTF-8, in neither, with quotes, $, a newline, a
# leading dash and an escape byte; CP949 that is valid UTF-8, and UTF-8 that
# is valid CP949.
make_fixture() {
  local old=$1
  mkdir -p "$old/sub/empty" "$old/$cp949_hangul" "$old/$utf8_folder"
  printf '%s\n' "$ga_cp949" >"$old/text.txt"
  printf 'A\x80\nB\xa2\xe8\n' >"$old/sub/bad.txt"
  printf '%s\n' "$ga_utf8" >"$old/utf8.txt"
  printf 'a\0b\xb0' >"$old/bin.dat"
  : >"$old/empty.txt"
  printf '#!/bin/sh\necho hi\n' >"$old/run.sh"
  chmod 755 "$old/run.sh"
  chmod 640 "$old/text.txt"
  touch -d '2001-02-03 04:05:06.123456789' "$old/text.txt"
  printf '%s' "$ga_cp949" >"$old/$cp949_hangul/$ga_cp949.txt"
  printf 'u' >"$old/$utf8_folder/u.txt"
  printf 'q' >"$old/quote's \$x"
  printf 'n' >"$old/new"$'\n'"line"
  printf 'd' >"$old/-dash"
  printf 'f' >"$old/"$'\xff\xfe'".txt"
  printf 'e\x80' >"$old/esc"$'\x1b'"[31m"
  printf '%s' "$chicken_cp949" >"$old/chicken.txt"
  printf '%s\n' "$cafe_utf8" >"$old/cafe.txt"
  printf 'k' >"$old/$chicken_cp949"
  ln -s text.txt "$old/link"
  ln -s "$cp949_hangul/$ga_cp949.txt" "$old/klink"
  mkfifo "$old/fifo"
  touch -d '2002-03-04 05:06:07' "$old/sub"
}

# What is left of a run in NEW that is not the copy: temporary files.
leftovers() {
  find "$1" -name '.cp949-to-utf8-tree.*' | wc -l
}

hex() { od -An -tx1 "$1" | tr -d ' \n'; }

# A tree large enough to interrupt: 2,000 CP949 files of 1-5 KiB in 40
# folders (some with a bad byte, one of each folder 0600) and four of 15 MiB.
make_big_tree() {
  python3 - "$1" <<'EOF'
import os, sys
root = sys.argv[1]
text = ("가나다라 마바사 아자차카 타파하 " * 400).encode("cp949")
for d in range(40):
    os.makedirs(f"{root}/d{d}/{'깊은'.encode('cp949').decode('latin-1')}".encode("latin-1"), exist_ok=True)
    for f in range(50):
        with open(f"{root}/d{d}/f{f}.txt", "wb") as out:
            out.write(text[: 1000 + 97 * f] + (b"\x80" if f % 17 == 0 else b""))
    os.chmod(f"{root}/d{d}/f0.txt", 0o600)
for b in range(4):
    with open(f"{root}/large{b}.txt", "wb") as out:
        out.write(text * 1200)
EOF
}

if ! $hosts_mode; then
  old=$tmp/old new=$tmp/new
  make_fixture "$old"
  chown 1234:5678 "$old/run.sh" 2>/dev/null || true

  same "status with bad bytes" "$(run_tree "$old" "$new")" 0
  summary=$(cat "$tmp/summary")
  # The access time OLD's file had before the run read it, taken before
  # anything reads the copy (a read moves an access time years old).
  same "access time" "$(stat -c %X "$new/text.txt")" "$(date -d '2001-02-03 04:05:06' +%s)"

  # Every class as it must land, checked against iconv.
  same "converted text" "$(hex "$new/text.txt")" "$(iconv -f CP949 -t UTF-8 "$old/text.txt" | od -An -tx1 | tr -d ' \n')"
  same "bad bytes: the rest converted" "$(cat "$new/sub/bad.txt")" $'A\nB'
  check "UTF-8 copied unchanged" cmp -s "$old/utf8.txt" "$new/utf8.txt"
  check "binary copied unchanged" cmp -s "$old/bin.dat" "$new/bin.dat"
  same "CP949 that is valid UTF-8 is converted" "$(cat "$new/chicken.txt")" "$chicken_utf8"
  check "UTF-8 that is valid CP949 is kept" cmp -s "$old/cafe.txt" "$new/cafe.txt"
  check "empty file" test -f "$new/empty.txt" -a ! -s "$new/empty.txt"
  check "empty folder" test -d "$new/sub/empty"
  same "executable mode" "$(stat -c %a "$new/run.sh")" 755
  if [[ $(id -u) == 0 ]]; then
    same "owner kept as root" "$(stat -c %u:%g "$new/run.sh")" 1234:5678
  fi
  same "mode 640" "$(stat -c %a "$new/text.txt")" 640
  same "file time to the nanosecond" "$(stat -c %.9Y "$new/text.txt")" "$(stat -c %.9Y "$old/text.txt")"
  same "folder time" "$(stat -c %.9Y "$new/sub")" "$(stat -c %.9Y "$old/sub")"
  same "link" "$(readlink "$new/link")" text.txt
  same "link to a CP949 name, converted" "$(readlink "$new/klink")" "$utf8_hangul/$ga_utf8.txt"
  check "link still resolves" cmp -s "$new/klink" "$new/$utf8_hangul/$ga_utf8.txt"
  same "link time" "$(stat -c %Y "$new/link")" "$(stat -c %Y "$old/link")"
  check "CP949 folder and file names converted" test -f "$new/$utf8_hangul/$ga_utf8.txt"
  check "a CP949 name that is valid UTF-8, converted" test -f "$new/$chicken_utf8"
  check "UTF-8 names kept" test -f "$new/$utf8_folder/u.txt"
  check "a name in neither kept" test -f "$new/"$'\xff\xfe'".txt"
  check "a newline" test -f "$new/new"$'\n'"line"
  check "no FIFO" test ! -e "$new/fifo"
  same "NEW holds the copy and nothing else" "$(cd "$new" && find . -print0 | sort -z | tr '\0' '|')" \
    "$(printf '%s\0' . ./-dash ./bin.dat ./empty.txt ./klink ./link ./new$'\n'line "./quote's \$x" ./run.sh \
      ./sub ./sub/bad.txt ./sub/empty ./text.txt ./utf8.txt ./$'\xff\xfe'.txt "./$utf8_hangul" \
      "./$utf8_hangul/$ga_utf8.txt" "./$utf8_folder" "./$utf8_folder/u.txt" ./esc$'\x1b'[31m \
      ./chicken.txt ./cafe.txt "./$chicken_utf8" | sort -z | tr '\0' '|')"
  same "the report: a line per diagnostic, naming the file" "$(cat "$new.report")" \
    "$(printf '%s\n' "esc\\x1b[31m	ERROR: 128 is not defined in CP949." \
      "sub/bad.txt	ERROR: 128 is not defined in CP949." \
      "sub/bad.txt	error: character a2 e8 at        5(00000005) in $old/sub/bad.txt is not defined in cp949." |
      sort)"
  same "the summary" "$summary" "$(printf '%s\n' \
    "cp949-to-utf8-tree: 16 files: 13 converted, 3 copied unchanged (1 binary, 2 already UTF-8), 2 with bad bytes, 0 failed; 4 folders, 2 symbolic links" \
    "with bad bytes (their lines are in $new.report):" \
    "  esc\\x1b[31m: 1 diagnostic" \
    "  sub/bad.txt: 2 diagnostics" \
    "left out, not a file, folder or symbolic link:" \
    "  fifo" \
    "names kept as they are, neither UTF-8 nor CP949:" \
    "  \\xff\\xfe.txt")"

  # A second run into the same NEW is refused, says what to do, changes nothing.
  before=$(listing "$new")
  same "second run refused" "$(run_tree "$old" "$new")" 2
  same "refusal says why" "$(cat "$tmp/summary")" \
    "cp949-to-utf8-tree: '$new' is not empty: nothing was written (--resume finishes an interrupted run)"
  same "second run changed nothing" "$(listing "$new")" "$before"
  # --resume over a finished NEW: nothing to do, the same tree and report.
  report_before=$(cat "$new.report")
  same "--resume over a finished run" "$(run_tree "$old" "$new" --resume)" 0
  same "--resume: the same tree" "$(listing "$new")" "$before"
  same "--resume: the same report" "$(cat "$new.report")" "$report_before"
  check "--resume: the files done before are counted" grep -q "16 done before, 2 with bad bytes" "$tmp/summary"

  # --all converts binary and UTF-8 files too; --keep-names keeps CP949 names.
  same "--all --keep-names" "$(run_tree "$old" "$tmp/all" --all --keep-names)" 0
  check "--all converted the binary file" grep -q '^bin.dat	' "$tmp/all.report"
  check "--keep-names kept the CP949 name" test -f "$tmp/all/$cp949_hangul/$ga_cp949.txt"

  # Two names that are one after conversion: a failure, never an overwrite;
  # the name that is UTF-8 already keeps it.
  mkdir -p "$tmp/clash"
  printf 'cp949' >"$tmp/clash/$ga_cp949"
  printf 'utf8' >"$tmp/clash/$ga_utf8"
  same "collision fails" "$(run_tree "$tmp/clash" "$tmp/clash.new")" 1
  check "collision is named, the CP949 bytes escaped" \
    grep -qxF "  \\xb0\\xa1 and $ga_utf8 would both be $ga_utf8" "$tmp/summary"
  same "the UTF-8 name kept its file" "$(cat "$tmp/clash.new/$ga_utf8")" utf8

  # The manual's first example, as it stands, in a folder with an old tree.
  mkdir -p "$tmp/example"
  make_fixture "$tmp/example/old"
  example=$(sed -n '/^\.SH EXAMPLES/,$p' "$(dirname "$0")/../doc/cp949-to-utf8-tree.1" |
    sed -n '/^\.EX$/,/^\.EE$/{/^\.E[XE]$/d;p}' |
    sed -n '1,/^cut/p' | sed 's/\\-/-/g')
  same "the manual's example" "$(cd "$tmp/example" && PATH=$(dirname "$tree"):$PATH bash -c "$example" 2>/dev/null)" \
    "$(printf '%s\n' 'esc\x1b[31m' sub/bad.txt)"

  # ---- Hostile trees: a row each. Each setup_NAME makes $t/old (and what
  # else it needs) and sets `args` (OLD NEW and options, relative to $t);
  # expect_NAME checks the result; the status is the table's.
  setup_absolute_links() {
    mkdir -p "$t/old/$cp949_hangul"
    ln -s "/$cp949_hangul/x" "$t/old/abs"
    ln -s "$cp949_hangul/" "$t/old/slash"
    ln -s "$cp949_hangul//$ga_cp949" "$t/old/double"
    ln -s "//" "$t/old/root"
  }
  expect_absolute_links() {
    same "absolute target" "$(readlink "$t/new/abs")" "/$utf8_hangul/x"
    same "trailing /" "$(readlink "$t/new/slash")" "$utf8_hangul/"
    same "//" "$(readlink "$t/new/double")" "$utf8_hangul//$ga_utf8"
    same "// alone" "$(readlink "$t/new/root")" "//"
  }
  setup_folder_not_made() {
    # 120 Hangul: 240 bytes in CP949, 360 in UTF-8, past 255.
    long=$(printf "$ga_cp949%.0s" {1..120})
    mkdir -p "$t/old/$long" "$t/old/after"
    printf 'x' >"$t/old/$long/inside"
    printf 'y' >"$t/old/after/file"
  }
  expect_folder_not_made() {
    check "the folder listed" grep -q "folder not made.*File name too long" "$t/summary"
    same "the rest done" "$(cat "$t/new/after/file")" y
    check "a summary" grep -q "^cp949-to-utf8-tree: 1 files: 1 converted" "$t/summary"
  }
  setup_file_name_too_long() {
    mkdir -p "$t/old"
    long=$(printf "$ga_cp949%.0s" {1..100})
    printf 'z' >"$t/old/$long"
    printf 'w' >"$t/old/ok"
    name255=$(printf 'n%.0s' {1..255})
    printf 'A\x80' >"$t/old/$name255"
  }
  expect_file_name_too_long() {
    check "the file listed" grep -q "not written (File name too long)" "$t/summary"
    same "the other done" "$(cat "$t/new/ok")" w
    check "a 255-byte name with bad bytes converted" test -f "$t/new/$name255"
    check "its report line" grep -q "^$name255	ERROR" "$t/new.report"
  }
  setup_errors_beside() {
    mkdir -p "$t/old/x.errors"
    printf 'A\x80' >"$t/old/x"
    printf 'B\x80' >"$t/old/x.errors/y"
  }
  expect_errors_beside() {
    same "x" "$(cat "$t/new/x")" A
    same "x.errors/y" "$(cat "$t/new/x.errors/y")" B
    same "report lines" "$(cut -f1 "$t/new.report" | sort | tr '\n' ' ')" "x x.errors/y "
  }
  # A link where --resume writes the report's new copy: refused, nothing
  # written through it.
  setup_report_link_resumed() {
    mkdir -p "$t/old"
    printf 'A\x80' >"$t/old/x"
    "$tree" -- "$t/old" "$t/new" 2>/dev/null || true
    printf 'victim\n' >"$t/victim"
    ln -s "$t/victim" "$t/new.report.resumed"
  }
  expect_report_link_resumed() {
    same "the linked file untouched" "$(cat "$t/victim")" victim
    same "the refusal" "$(cat "$t/summary")" \
      "cp949-to-utf8-tree: '$t/new.report.resumed' is a symbolic link: nothing was written"
  }
  # Extended attributes and an access control list of a file, converted
  # and copied unchanged: kept.
  setup_xattrs() {
    mkdir -p "$t/old"
    printf '%s\n' "$ga_cp949" >"$t/old/text.txt"
    printf 'a\0b' >"$t/old/bin.dat"
    python3 - "$t/old" <<'EOF' || return 77
import os, sys
for name in ("text.txt", "bin.dat"):
    os.setxattr(os.path.join(sys.argv[1], name), "user.origin", b"kept \xb0\xa1")
EOF
    if command -v setfacl >/dev/null; then setfacl -m u:nobody:r "$t/old/text.txt"; fi
  }
  expect_xattrs() {
    same "kept on both files" "$(python3 - "$t/new" <<'EOF'
import os, sys
print([os.getxattr(os.path.join(sys.argv[1], n), "user.origin") for n in ("text.txt", "bin.dat")])
EOF
)" "[b'kept \\xb0\\xa1', b'kept \\xb0\\xa1']"
    if command -v getfacl >/dev/null; then
      same "the access control list kept" "$(getfacl -cp "$t/new/text.txt")" "$(getfacl -cp "$t/old/text.txt")"
    fi
  }
  # A sparse file of 64 MiB holding 14 bytes: its holes stay holes.
  setup_sparse() {
    mkdir -p "$t/old"
    truncate -s 64M "$t/old/sparse.bin"
    printf 'data\0here' | dd of="$t/old/sparse.bin" bs=1 seek=$((32 << 20)) conv=notrunc status=none
    printf 'tail' | dd of="$t/old/sparse.bin" bs=1 seek=$(((64 << 20) - 4)) conv=notrunc status=none
  }
  expect_sparse() {
    check "the same bytes" cmp -s "$t/old/sparse.bin" "$t/new/sparse.bin"
    check "holes kept: at most 1 MiB allocated" test "$(du -k "$t/new/sparse.bin" | cut -f1)" -le 1024
  }
  # Bytes that are not text without a NUL byte, and UTF-8 with a stray
  # Latin-1 byte: copied unchanged, the first listed, nothing garbled.
  setup_not_cp949() {
    mkdir -p "$t/old"
    python3 - "$t/old" <<'EOF'
import random, sys
random.seed(949)
with open(sys.argv[1] + "/random.bin", "wb") as f:
    f.write(bytes(random.randrange(1, 256) for _ in range(5000)))
with open(sys.argv[1] + "/stray.txt", "wb") as f:
    f.write("한국어 문서의 한 줄입니다\n".encode() * 50 + b"caf\xe9\n")
EOF
  }
  expect_not_cp949() {
    check "random bytes copied unchanged" cmp -s "$t/old/random.bin" "$t/new/random.bin"
    check "UTF-8 with a stray byte copied unchanged" cmp -s "$t/old/stray.txt" "$t/new/stray.txt"
    check "counted" grep -qF "cp949-to-utf8-tree: 2 files: 0 converted, 2 copied unchanged (0 binary, 1 already UTF-8, 1 neither CP949 nor UTF-8), 0 with bad bytes" "$t/summary"
    check "listed" grep -Eq '^  random.bin: not converted: reads as neither CP949 nor UTF-8 \([0-9]+ units are not CP949\)$' "$t/summary"
    check "no report" test ! -e "$t/new.report"
  }
  # UTF-8 with stray bytes (one; several: a lone byte, a sequence cut
  # short, a continuation byte; one past the first block read): copied
  # unchanged, each named with its bytes that are not UTF-8 and the offset
  # of the first, as Python's decoder finds them; the same by --dry-run and
  # through --hosts (a stand-in GNU parallel); nothing in the report.
  setup_utf8_strays() {
    mkdir -p "$t/old"
    python3 - "$t/old" <<'EOF'
import sys
line = "한국어 문서의 한 줄입니다\n".encode()
files = {
    "one.txt": line * 50 + b"caf\xe9\n",
    "several.txt": b"\xff" + line * 80 + b"\xe4\xb8x" + line * 80 + b"\x80",
    "large.txt": line * 20000 + b"na\xefve\n" + line * 10,
    "valid.txt": line,
}
for name, data in files.items():
    open(f"{sys.argv[1]}/{name}", "wb").write(data)
EOF
  }
  expect_utf8_strays() {
    local expected f
    expected=$(python3 - "$t/old" <<'EOF'
import os, sys
for name in sorted(os.listdir(sys.argv[1])):
    data = open(os.path.join(sys.argv[1], name), "rb").read()
    try:
        data.decode("utf-8")
        continue
    except UnicodeDecodeError as e:
        first = e.start
    n = sum("\udc80" <= c <= "\udcff" for c in data.decode("utf-8", "surrogateescape"))
    print(f"  {name}: UTF-8 but for {n} " + ("byte that is" if n == 1 else "bytes that are") + f" not (offset {first})")
EOF
    )
    same "each named, with the offset of its first stray byte" "$(grep ': UTF-8 but for ' "$t/summary")" "$expected"
    check "counted as UTF-8" grep -q "(0 binary, 4 already UTF-8)" "$t/summary"
    for f in one.txt several.txt large.txt valid.txt; do
      check "$f copied unchanged" cmp -s "$t/old/$f" "$t/new/$f"
    done
    check "no report" test ! -e "$t/new.report"
    same "--dry-run: the same" "$("$tree" --dry-run -- "$t/old" "$t/dry" 2>/dev/null | sed -n 's/^copy \(.*: UTF-8 but for \)/  \1/p')" \
      "$expected"
    stand_in_parallel
    PATH=$tmp/stub:$PATH "$tree" --hosts "$tmp/hosts" -- "$t/old" "$t/hosts" 2>"$t/hosts.summary" || true
    same "--hosts: the same" "$(grep ': UTF-8 but for ' "$t/hosts.summary")" "$expected"
  }
  setup_old_trailing_newline() {
    mkdir -p "$t/d"$'\n' "$t/d"
    printf 'right' >"$t/d"$'\n'/f
    printf 'wrong' >"$t/d/f"
    args=("$t/d"$'\n' "$t/new")
  }
  expect_old_trailing_newline() { same "the folder named with a newline" "$(cat "$t/new/f")" right; }
  setup_old_dash() {
    mkdir -p "$t/-"
    printf 'dash' >"$t/-/f"
    args=(- new)
    in_folder=$t
  }
  expect_old_dash() { same "the folder named -" "$(cat "$t/new/f")" dash; }
  setup_cdpath() {
    mkdir -p "$t/here/old" "$t/elsewhere/old"
    printf 'here' >"$t/here/old/f"
    printf 'elsewhere' >"$t/elsewhere/old/f"
    args=(old new)
    in_folder=$t/here
    export CDPATH=$t/elsewhere
  }
  expect_cdpath() {
    unset CDPATH
    same "CDPATH has no say" "$(cat "$t/here/new/f")" here
  }
  setup_new_inside_old() {
    mkdir -p "$t/old/sub"
    printf 'x' >"$t/old/f"
    args=("$t/old" "$t/old/sub/new")
  }
  expect_new_inside_old() { check "nothing made inside OLD" test ! -e "$t/old/sub/new"; }
  # NEW inside OLD through a bind mount of OLD, or of a folder of OLD; OLD
  # inside NEW: refused by the identity of the folders, nothing made.
  bind_at_mnt() {  # the folder of OLD to bind at $t/mnt, NEW below $t/mnt
    mkdir -p "$t/old/sub" "$t/mnt"
    printf 'x' >"$t/old/f"
    mount --bind "$t/old$1" "$t/mnt" 2>/dev/null || return 77
    mounted+=("$t/mnt")
    args=("$t/old" "$t/mnt$2")
  }
  refused_inside_old() {
    check "nothing made inside OLD" test ! -e "$t/old/sub/new"
    check "says why" grep -qx "cp949-to-utf8-tree: '${args[1]}' is inside '$t/old'" "$t/summary"
  }
  setup_new_inside_bind_of_old() { bind_at_mnt "" /sub/new; }
  expect_new_inside_bind_of_old() { refused_inside_old; }
  setup_new_inside_bind_of_sub() { bind_at_mnt /sub /new; }
  expect_new_inside_bind_of_sub() { refused_inside_old; }
  setup_old_inside_new() {
    mkdir -p "$t/new/old"
    printf 'x' >"$t/new/old/f"
    args=("$t/new/old" "$t/new")
  }
  expect_old_inside_new() {
    check "nothing made" test ! -e "$t/new/f"
    check "says why" grep -qx "cp949-to-utf8-tree: '$t/new/old' is inside '$t/new'" "$t/summary"
  }
  setup_old_is_root() { args=(/ "$t/new"); }
  expect_old_is_root() {
    check "nothing made" test ! -e "$t/new"
    check "says why" grep -q "is inside '/'" "$t/summary"
  }
  setup_new_is_a_file() {
    mkdir -p "$t/old"
    printf 'x' >"$t/new"
  }
  expect_new_is_a_file() { same "the file untouched" "$(cat "$t/new")" x; }
  setup_report_in_the_way() {
    mkdir -p "$t/old" "$t/new.report"
    args=("$t/old" "$t/new")
  }
  expect_report_in_the_way() { check "NEW not made" test ! -e "$t/new"; }
  setup_unknown_decoding_path() {
    mkdir -p "$t/old"
    printf 'x' >"$t/old/f"
    outer_path=${CP949_PATH-} outer_path_set=${CP949_PATH+yes}
    export CP949_PATH=nonsense
  }
  expect_unknown_decoding_path() {
    if [[ $outer_path_set == yes ]]; then CP949_PATH=$outer_path; else unset CP949_PATH; fi
    same "the line" "$(cat "$t/summary")" \
      "cp949-to-utf8-tree: CP949_PATH: unknown path 'nonsense' (known: avx512vbmi2, avx2, avx512, sse2, neon, portable)"
    check "NEW not made" test ! -e "$t/new"
  }
  setup_special_files() {
    mkdir -p "$t/old"
    mkfifo "$t/old/fifo"
    python3 -c 'import socket,sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$t/old/sock"
    printf 'x' >"$t/old/f"
  }
  expect_special_files() {
    same "listed, left out" "$(sed -n '/^left out/,$p' "$t/summary")" \
      "$(printf '%s\n' 'left out, not a file, folder or symbolic link:' '  fifo' '  sock')"
    check "the file done" test -f "$t/new/f"
  }
  setup_unreadable_file() {
    mkdir -p "$t/old"
    printf 'x' >"$t/old/locked"
    printf 'y' >"$t/old/open"
    chmod 000 "$t/old/locked"
    # Root reads anything: the row then expects a copy, as cp -a makes.
  }
  expect_unreadable_file() {
    if [[ $(id -u) == 0 ]]; then
      same "root copies it" "$(cat "$t/new/locked")" x
    else
      check "listed" grep -q "locked: not opened (Permission denied)" "$t/summary"
    fi
    same "the other done" "$(cat "$t/new/open")" y
  }
  small_disk() {  # NEW on a tmpfs of 128 KiB, beside a small file of OLD
    mkdir -p "$t/old" "$t/disk"
    printf 'x' >"$t/old/small"
    mount -t tmpfs -o size=128k,nr_inodes=64 tmpfs "$t/disk" 2>/dev/null || return 77
    mounted+=("$t/disk")
    args=("$t/old" "$t/disk/new")
  }
  setup_full_disk() {
    small_disk || return 77
    head -c 300000 /dev/zero | tr '\0' 'a' >"$t/old/big"
  }
  expect_full_disk() {
    check "listed" grep -q "big: not written (No space left on device)" "$t/summary"
    same "the other done" "$(cat "$t/disk/new/small")" x
    same "no temporary file left" "$(leftovers "$t/disk/new")" 0
  }
  # The same with a file copied unchanged (binary): the reason is the
  # write's, not one left over from an earlier call.
  setup_full_disk_copy() {
    small_disk || return 77
    head -c 300000 /dev/zero >"$t/old/big.bin"
  }
  expect_full_disk_copy() {
    check "listed" grep -qx "  big.bin: not copied (No space left on device)" "$t/summary"
    same "the other done" "$(cat "$t/disk/new/small")" x
    same "no temporary file left" "$(leftovers "$t/disk/new")" 0
  }
  setup_no_inode() {
    mkdir -p "$t/old/a" "$t/disk"
    for i in $(seq 20); do printf 'x' >"$t/old/a/$i"; done
    mount -t tmpfs -o size=1m,nr_inodes=8 tmpfs "$t/disk" 2>/dev/null || return 77
    mounted+=("$t/disk")
    args=("$t/old" "$t/disk/new")
  }
  expect_no_inode() {
    check "listed" grep -q "No space left on device" "$t/summary"
    check "a summary" grep -q "^cp949-to-utf8-tree: .* files:" "$t/summary"
    same "no temporary file left" "$(leftovers "$t/disk/new")" 0
  }

  setup_late_nul() {
    # Past the first block read (256 KiB): CP949 with bad bytes, then a NUL.
    mkdir -p "$t/old"
    { head -c 400000 /dev/zero | tr '\0' '\260'; printf '\x80\0'; } >"$t/old/late"
  }
  expect_late_nul() {
    check "a late NUL: copied unchanged" cmp -s "$t/old/late" "$t/new/late"
    check "no report of it" test ! -e "$t/new.report"
    check "counted as binary" grep -q "(1 binary, 0 already UTF-8)" "$t/summary"
  }
  # At the edge of 'neither', one bad unit in 100 units above ASCII, the bad
  # units lone bytes (one byte above ASCII each, beside pairs of two): 9 in
  # 900 units is CP949, converted; 9 in 899 is neither, copied and listed;
  # as cp949-to-utf8 --check and --in-place judge them.
  setup_neither_edge() {
    mkdir -p "$t/old"
    python3 - "$t/old" <<'EOF'
import sys
for name, pairs in (("edge_cp949.txt", 891), ("edge_neither.txt", 890)):
    with open(sys.argv[1] + "/" + name, "wb") as f:
        f.write(b"\xb0\xa1" * pairs + b"\x80A" * 9)
EOF
  }
  expect_neither_edge() {
    same "9 in 900: converted" "$(cat "$t/new/edge_cp949.txt")" "$(python3 -c 'print("\uac00" * 891 + "A" * 9)')"
    check "9 in 899: copied unchanged" cmp -s "$t/old/edge_neither.txt" "$t/new/edge_neither.txt"
    check "9 in 899: listed" grep -qx '  edge_neither.txt: not converted: reads as neither CP949 nor UTF-8 (9 units are not CP949)' "$t/summary"
    check "9 in 900: not listed as neither" test "$(grep -c 'edge_cp949.txt: not converted' "$t/summary")" -eq 0
  }
  setup_many_diagnostics() {
    # More diagnostic lines than are held while a large file is watched.
    mkdir -p "$t/old"
    { head -c 300000 /dev/zero | tr '\0' '\200'; printf '\xb0\xa1'; } >"$t/old/bad"
  }
  # The same file is no CP949 text (every unit above ASCII is bad): without
  # --all it is copied unchanged and listed, with no report.
  setup_many_bad_units() { setup_many_diagnostics; }
  expect_many_bad_units() {
    check "copied unchanged" cmp -s "$t/old/bad" "$t/new/bad"
    check "listed" grep -qx '  bad: not converted: reads as neither CP949 nor UTF-8 (300000 units are not CP949)' "$t/summary"
    check "no report" test ! -e "$t/new.report"
  }
  expect_many_diagnostics() {
    same "a line a bad byte" "$(grep -c '^bad	ERROR: 128 is not defined in CP949\.$' "$t/new.report")" 300000
    same "the text converted" "$(cat "$t/new/bad")" "$ga_utf8"
  }

  # name | status | options
  table=(
    "absolute_links|0|"
    "folder_not_made|1|"
    "file_name_too_long|1|"
    "errors_beside|0|"
    "report_link_resumed|2|--resume"
    "old_trailing_newline|0|"
    "old_dash|0|"
    "cdpath|0|"
    "new_inside_old|2|"
    "new_inside_bind_of_old|2|"
    "new_inside_bind_of_sub|2|"
    "old_inside_new|2|--resume"
    "old_is_root|2|"
    "new_is_a_file|2|"
    "report_in_the_way|2|"
    "unknown_decoding_path|2|"
    "special_files|0|"
    "unreadable_file|0|"
    "full_disk|1|--jobs=1"
    "full_disk_copy|1|--jobs=1"
    "no_inode|1|--jobs=1"
    "late_nul|0|"
    "not_cp949|0|"
    "neither_edge|0|"
    "utf8_strays|0|"
    "sparse|0|"
    "xattrs|0|"
    "many_diagnostics|0|--all"
    "many_bad_units|0|"
  )
  for row in "${table[@]}"; do
    IFS='|' read -r name status options <<<"$row"
    t=$tmp/case-$name
    mkdir -p "$t"
    args=("$t/old" "$t/new")
    in_folder=$PWD
    if ! "setup_$name"; then
      echo "skipped: $name (its setup needs root: mount)"
      continue
    fi
    got=0
    # shellcheck disable=SC2086 # the options are words
    (cd "$in_folder" && exec "$tree" $options -- "${args[@]}") 2>"$t/summary" || got=$?
    same "$name: status" "$got" "$status"
    "expect_$name"
  done

  # ---- A read that fails while a large file is judged (CP949 that is
  # valid UTF-8 too, read again as CP949; strace fails that read): the file
  # is listed as not read, with status 1, not judged from what was read.
  if [ -x /usr/bin/strace ] && /usr/bin/strace -o /dev/null true 2>/dev/null; then
    t=$tmp/judged-read-fails
    mkdir -p "$t/old"
    python3 -c 'import sys; sys.stdout.buffer.write(b"\xc4\xa1\xc5\xb2 " * 100000)' >"$t/old/big.txt"
    got=0
    ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 /usr/bin/strace -o /dev/null -f -P "$t/old/big.txt" \
      -e trace=read -e inject=read:error=EIO:when=2 "$tree" "$t/old" "$t/new" 2>"$t/summary" || got=$?
    same "a read failing while judged: status" "$got" 1
    check "a read failing while judged: listed" grep -qxF "  big.txt: not read (Input/output error)" "$t/summary"
    check "a read failing while judged: not in NEW" test ! -e "$t/new/big.txt"
  else
    echo "skipped: a read failing while a file is judged (needs strace that can trace)"
  fi

  # ---- A file cut short while it is read (strace slows its reads; the
  # test truncates it once two were read): listed as changed, status 1, no
  # copy of it in NEW under its name, nothing left beside it.
  if [ -z "${CP949_TREE_EMULATED:-}" ] && [ -x /usr/bin/strace ] &&
    /usr/bin/strace -o /dev/null -e inject=read:delay_enter=1000 true 2>/dev/null; then
    t=$tmp/cut-while-read
    mkdir -p "$t/old"
    python3 -c 'import sys; sys.stdout.buffer.write("가 ".encode("cp949") * 350000)' >"$t/old/big.txt"
    got=0
    ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 /usr/bin/strace -o "$t/trace" -f -P "$t/old/big.txt" \
      -e trace=read -e inject=read:delay_enter=300000:when=3+ "$tree" "$t/old" "$t/new" 2>"$t/summary" &
    traced=$!
    for _ in $(seq 300); do
      [ "$(grep -c 'read(' "$t/trace" 2>/dev/null)" -ge 2 ] && break
      sleep 0.1
    done
    truncate -s 10 "$t/old/big.txt"
    wait "$traced" || got=$?
    same "a file cut while read: status" "$got" 1
    check "a file cut while read: listed" grep -qxF "  big.txt: changed while it was read: not written" "$t/summary"
    check "a file cut while read: not in NEW" test ! -e "$t/new/big.txt"
    same "a file cut while read: nothing beside it" "$(ls -A "$t/new")" ""
  else
    echo "skipped: a file cut while it is read (needs strace that can delay a read)"
  fi

  # ---- A tree 20,000 folders deep (a CP949 file every 1,000 levels),
  # under the default stack and with 256 descriptors: copied whole.
  deep=$tmp/deep
  python3 - "$deep/old" <<'EOF'
import os, sys
os.makedirs(sys.argv[1])
fd = os.open(sys.argv[1], os.O_RDONLY)
for i in range(20000):
    os.mkdir("d", 0o750, dir_fd=fd)
    below = os.open("d", os.O_RDONLY, dir_fd=fd)
    os.close(fd)
    fd = below
    if i % 1000 == 999:
        with open(os.open("f", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd), "wb") as f:
            f.write("가\n".encode("cp949"))
os.close(fd)
EOF
  status=0
  (ulimit -s 8192 -n 256 && exec "$tree" -- "$deep/old" "$deep/new") 2>"$deep/summary" || status=$?
  same "20,000 levels: status" "$status" 0
  same "20,000 levels: the summary" "$(cat "$deep/summary")" \
    "cp949-to-utf8-tree: 20 files: 20 converted, 0 copied unchanged (0 binary, 0 already UTF-8), 0 with bad bytes, 0 failed; 20000 folders, 0 symbolic links"
  same "20,000 levels: every level and file, converted, with its mode" "$(python3 - "$deep/new" <<'EOF'
import os, sys
fd, levels, files, modes = os.open(sys.argv[1], os.O_RDONLY), 0, 0, set()
while "d" in os.listdir(fd):
    if "f" in os.listdir(fd):
        f = os.open("f", os.O_RDONLY, dir_fd=fd)
        files += os.read(f, 100) == "가\n".encode()
        os.close(f)
    modes.add(oct(os.stat("d", dir_fd=fd, follow_symlinks=False).st_mode & 0o7777))
    below = os.open("d", os.O_RDONLY, dir_fd=fd)
    os.close(fd)
    fd, levels = below, levels + 1
files += "f" in os.listdir(fd)
print(levels, files, sorted(modes))
EOF
)" "20000 20 ['0o750']"

  # ---- --hosts with a GNU parallel that fails on cue (a stand-in on PATH
  # runs the worker here, without ssh): it refuses the hosts at once, does
  # half of the files and fails, or meets a host of another version. Every
  # file not done is named in the summary, and the status is 1.
  stub=$tmp/stub
  mkdir -p "$stub" "$tmp/stubbed/old"
  cat >"$stub/parallel" <<'EOF'
#!/usr/bin/env bash
set -euo pipefail
while [[ $1 != -q ]]; do shift; done
shift
case $STUB_PARALLEL in
  refuse) exit 255 ;;
  half)
    mapfile -t jobs
    printf '%s\n' "${jobs[@]:0:${#jobs[@]}/2}" | "$@"
    exit 1
    ;;
  other)
    printf 'V\t0.0.1\tstub-host\n'
    exit 1
    ;;
  swap)
    mapfile -t jobs
    mv -- "$STUB_SWAP" "$STUB_SWAP.moved"
    ln -s -- "$STUB_PRIVATE" "$STUB_SWAP"
    printf '%s\n' "${jobs[@]}" | "$@"
    ;;
esac
EOF
  chmod +x "$stub/parallel"
  for d in 1 2 3; do
    mkdir "$tmp/stubbed/old/d$d"
    for f in $(seq 100); do printf '%s\n' "$ga_cp949" >"$tmp/stubbed/old/d$d/f$f"; done
  done
  printf 'localhost\n' >"$tmp/stubbed/hosts"
  for cue in refuse half other; do
    new=$tmp/stubbed/$cue
    status=0
    STUB_PARALLEL=$cue PATH=$stub:$PATH "$tree" --hosts "$tmp/stubbed/hosts" -- "$tmp/stubbed/old" "$new" \
      2>"$new.summary" || status=$?
    same "parallel $cue: status" "$status" 1
    missing=$(cd "$tmp/stubbed/old" && find . -type f -printf '%P\n' | while IFS= read -r f; do
      [[ -e $new/$f ]] || printf '%s\n' "$f"
    done | sort)
    listed=$(sed -n 's/^  \(.*\): not done by the hosts$/\1/p' "$new.summary" | sort)
    check "parallel $cue: files not done" test -n "$missing"
    same "parallel $cue: every file not done named" "$listed" "$missing"
  done
  same "parallel half: the files done are there" "$(find "$tmp/stubbed/half" -type f | wc -l)" 150
  check "parallel half: its status named" grep -qx '  GNU parallel ended with status 1' "$tmp/stubbed/half.summary"
  check "parallel other: the host named" grep -q "^  host stub-host runs version 0.0.1" "$tmp/stubbed/other.summary"
  # A folder of OLD swapped for a link to a private folder after the walk,
  # before the worker opens it: the worker follows no link in the path.
  swap=$tmp/swap
  mkdir -p "$swap/old/a/b" "$swap/private/b"
  printf '%s\n' "$ga_cp949" >"$swap/old/a/b/file"
  printf 'secret\n' >"$swap/private/b/file"
  status=0
  STUB_PARALLEL=swap STUB_SWAP=$swap/old/a STUB_PRIVATE=$swap/private PATH=$stub:$PATH \
    "$tree" --hosts "$tmp/stubbed/hosts" -- "$swap/old" "$swap/new" 2>"$swap/summary" || status=$?
  same "a folder swapped for a link: status" "$status" 1
  check "a folder swapped for a link: nothing copied from outside OLD" test ! -e "$swap/new/a/b/file"
  check "a folder swapped for a link: the file named" \
    grep -q '^  a/b/file: its folder not opened on .* (Too many levels of symbolic links)$' "$swap/summary"

  # ---- An interrupted run, resumed, gives the tree of one clean run; a
  # SIGTERM leaves no process and no temporary file.
  big=$tmp/big
  mkdir -p "$big/old"
  make_big_tree "$big/old"
  same "clean run" "$(run_tree "$big/old" "$big/clean" --jobs=1)" 0
  cp "$tmp/summary" "$big/clean.summary"
  # The report in the order of its paths, whatever the threads did.
  in_path_order() { cut -f1 "$1" | LC_ALL=C sort -c; }
  check "the report in the order of its paths" in_path_order "$big/clean.report"
  same "four threads" "$(run_tree "$big/old" "$big/four" --jobs=4)" 0
  check "four threads: the same report, in the same order" cmp -s "$big/four.report" "$big/clean.report"
  for sig in INT TERM; do
    # A run that ends before the signal reaches it (a busy machine) is
    # tried again.
    interrupted=false
    for _ in 1 2 3; do
      rm -rf -- "${big:?}/$sig" "${big:?}/$sig".*
      status=0
      setsid "$tree" --jobs=1 -- "$big/old" "$big/$sig" 2>"$big/$sig.summary" &
      pid=$!
      for _ in $(seq 400); do
        [[ $(find "$big/$sig" -name 'f*.txt' 2>/dev/null | wc -l) -lt 150 ]] || break
        sleep 0.05
      done
      if kill "-$sig" -- "-$pid" 2>/dev/null; then
        interrupted=true
      fi
      wait "$pid" || status=$?
      if $interrupted; then
        break
      fi
    done
    check "SIG$sig: the run interrupted in the middle" $interrupted
    expected=$([[ $sig == INT ]] && echo 130 || echo 143)
    same "SIG$sig: status" "$status" "$expected"
    grep '^interrupted' "$big/$sig.summary" || true
    check "SIG$sig: the summary says what to do" \
      grep -Eq "^interrupted: [0-9]+ of 2004 files done; run again with --resume to finish$" "$big/$sig.summary"
    check "SIG$sig: no process of the run left" bash -c "! kill -0 -- -$pid 2>/dev/null"
    same "SIG$sig: no temporary file left" "$(leftovers "$big/$sig")" 0
    same "SIG$sig: no summary line of files not handled" "$(grep -c 'not handled' "$big/$sig.summary" || true)" 0
    # Every file present is whole: the same as the clean run's.
    incomplete=0
    while IFS= read -r -d '' f; do
      cmp -s "$big/$sig/$f" "$big/clean/$f" || incomplete=$((incomplete + 1))
    done < <(cd "$big/$sig" && find . -type f -print0)
    same "SIG$sig: every file present is whole" "$incomplete" 0
    same "SIG$sig: resumed" "$(run_tree "$big/old" "$big/$sig" --resume)" 0
    same "SIG$sig: the same tree as a clean run" "$(listing "$big/$sig")" "$(listing "$big/clean")"
    check "SIG$sig: the same report" cmp -s <(sort "$big/$sig.report") <(sort "$big/clean.report")
    check "SIG$sig: the same report, in the same order" cmp -s "$big/$sig.report" "$big/clean.report"
    same "SIG$sig: the same bad files listed" "$(sed -n '/^with bad/,/^[^ w]/p' "$tmp/summary")" \
      "$(sed -n '/^with bad/,/^[^ w]/p' "$big/clean.summary" | sed "s|$big/clean|$big/$sig|")"
  done

  # ---- SIGKILL in the middle of a large file leaves no temporary file, and
  # --resume gives the tree of a clean run.
  kill9=$tmp/kill9
  mkdir -p "$kill9/old"
  python3 -c 'import sys; sys.stdout.buffer.write(("가나다라 마바사\n" * 8000000).encode("cp949"))' >"$kill9/old/large.txt"
  printf '%s\n' "$ga_cp949" >"$kill9/old/small.txt"
  same "SIGKILL: clean run" "$(run_tree "$kill9/old" "$kill9/clean")" 0
  # Killed once it has written 20 MB; a run that ends before it is caught
  # (a busy machine) is tried again.
  killed=false
  for _ in 1 2 3; do
    rm -rf -- "$kill9/new"
    setsid "$tree" --jobs=1 -- "$kill9/old" "$kill9/new" 2>/dev/null &
    pid=$!
    for _ in $(seq 600); do
      written=$(sed -n 's/^wchar: //p' "/proc/$pid/io" 2>/dev/null || echo 0)
      [[ ${written:-0} -lt 20000000 ]] || break
      sleep 0.01
    done
    if kill -KILL -- "-$pid" 2>/dev/null; then
      killed=true
    fi
    wait "$pid" || true
    if $killed; then
      break
    fi
  done
  check "SIGKILL: the run killed in the middle" $killed
  same "SIGKILL: no temporary file left" "$(find "$kill9/new" -type f ! -name small.txt | wc -l)" 0
  same "SIGKILL: resumed" "$(run_tree "$kill9/old" "$kill9/new" --resume)" 0
  same "SIGKILL: the same tree as a clean run" "$(listing "$kill9/new")" "$(listing "$kill9/clean")"

  # ---- Files of OLD named as earlier versions named their temporary
  # files (with this run's process number), beside a large file being
  # written: each ends whole under its own name. --resume removes what
  # earlier runs left (their temporary files, a private folder), not a file
  # of OLD of such a name.
  clash=$tmp/tempnames
  mkdir -p "$clash/old/sub" "$clash/new"
  python3 -c 'import sys; sys.stdout.buffer.write(("가나다\n" * 4000000).encode("cp949"))' >"$clash/old/!big"
  status=0
  # shellcheck disable=SC2016 # $$ is the process number of the program exec'd
  bash -c 'for n in $(seq 0 19); do printf "small %s\n" "$n" >"$1/.cp949-to-utf8-tree.$$.$n"; done
    exec "$2" --resume --jobs 2 -- "$1" "$3"' _ "$clash/old" "$tree" "$clash/new" 2>"$clash/summary" || status=$?
  same "temporary names in OLD: status" "$status" 0
  check "temporary names in OLD: the large file whole" \
    cmp -s "$clash/new/!big" <(iconv -f CP949 -t UTF-8 "$clash/old/!big")
  check "temporary names in OLD: each small file under its own name" \
    diff -r -x '!big' "$clash/old" "$clash/new"
  printf 'old\n' >"$clash/new/sub/.cp949-to-utf8-tree.4242.7"
  mkdir "$clash/new/.cp949-to-utf8-tree.run.AbC123"
  printf 'old\n' >"$clash/new/.cp949-to-utf8-tree.run.AbC123/0"
  same "leftovers of earlier runs: resumed" "$(run_tree "$clash/old" "$clash/new" --resume)" 0
  check "leftovers of earlier runs: removed, the files of OLD kept" \
    diff -r -x '!big' "$clash/old" "$clash/new"
else
  # Many hosts: a real sshd on 127.0.0.1 with keys of its own.
  if [[ $(id -u) != 0 || ! -x /usr/sbin/sshd ]] || ! command -v parallel >/dev/null; then
    echo "skipped: needs root, sshd (Debian's openssh-server) and GNU parallel"
    exit 77
  fi
  ssh-keygen -q -t ed25519 -N '' -f "$tmp/host_key"
  ssh-keygen -q -t ed25519 -N '' -f "$tmp/user_key"
  cp "$tmp/user_key.pub" "$tmp/authorized_keys"
  port=$((20000 + RANDOM % 20000))
  cat >"$tmp/sshd_config" <<EOF
ListenAddress 127.0.0.1
Port $port
HostKey $tmp/host_key
AuthorizedKeysFile $tmp/authorized_keys
PidFile $tmp/sshd.pid
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
EOF
  cat >"$tmp/ssh_config" <<EOF
Host cp949-test-host
  HostName 127.0.0.1
  Port $port
  User root
  IdentityFile $tmp/user_key
  IdentitiesOnly yes
  StrictHostKeyChecking no
  UserKnownHostsFile /dev/null
  LogLevel ERROR
EOF
  mkdir -p /run/sshd
  /usr/sbin/sshd -D -e -f "$tmp/sshd_config" 2>"$tmp/sshd.log" &
  sshd_pid=$!
  for _ in $(seq 200); do
    ssh -F "$tmp/ssh_config" cp949-test-host true 2>/dev/null && break
    sleep 0.1
  done
  check "sshd answers" ssh -F "$tmp/ssh_config" cp949-test-host true
  printf '# two logins at a time to this machine through sshd\n2/ssh -F %s cp949-test-host\n' "$tmp/ssh_config" \
    >"$tmp/hosts"
  logins() { grep -c "Accepted publickey" "$tmp/sshd.log" || true; }

  make_fixture "$tmp/old"
  same "local run" "$(run_tree "$tmp/old" "$tmp/local")" 0
  cp "$tmp/summary" "$tmp/local.summary"
  before=$(logins)
  # PARALLEL in the caller's environment has no say.
  same "run over sshd" "$(PARALLEL=--tag run_tree "$tmp/old" "$tmp/remote" --hosts "$tmp/hosts")" 0
  same "the same tree" "$(listing "$tmp/remote")" "$(listing "$tmp/local")"
  same "the same report" "$(sort "$tmp/remote.report")" "$(sort "$tmp/local.report")"
  check "the same report, in the same order" cmp -s "$tmp/remote.report" "$tmp/local.report"
  same "the same summary" "$(sed "s|$tmp/remote|$tmp/local|" "$tmp/summary")" "$(cat "$tmp/local.summary")"
  check "the files went through sshd" test "$(($(logins) - before))" -ge 1

  # 2,000 files go in batches: at most 20 logins.
  mkdir -p "$tmp/many"
  for d in $(seq 20); do
    mkdir "$tmp/many/$d"
    for f in $(seq 100); do printf '%s %d\n' "$ga_cp949" "$f" >"$tmp/many/$d/$f"; done
  done
  before=$(logins)
  same "2,000 files over sshd" "$(run_tree "$tmp/many" "$tmp/many.new" --hosts "$tmp/hosts")" 0
  used=$(($(logins) - before))
  echo "2,000 files over sshd: $used logins"
  check "2,000 files in at most 20 logins ($used)" test "$used" -ge 1 -a "$used" -le 20
  same "every file converted" "$(find "$tmp/many.new" -type f | wc -l)" 2000
  same "converted, as iconv does" "$(cat "$tmp/many.new/7/42")" "$(iconv -f CP949 -t UTF-8 "$tmp/many/7/42")"

  # Interrupted: the workers stop at their next file, nothing of the run
  # goes on after it ends, and --resume finishes the same tree as a clean run.
  big=$tmp/big
  make_big_tree "$big/old"
  same "clean run" "$(run_tree "$big/old" "$big/clean")" 0
  status=0
  setsid "$tree" --hosts "$tmp/hosts" -- "$big/old" "$big/new" 2>"$big/new.summary" &
  pid=$!
  for _ in $(seq 600); do
    [[ $(find "$big/new" -name 'f*.txt' 2>/dev/null | wc -l) -lt 150 ]] || break
    sleep 0.05
  done
  kill -INT -- "-$pid"
  wait "$pid" || status=$?
  same "SIGINT over sshd: status" "$status" 130
  grep '^interrupted' "$big/new.summary" || true
  check "SIGINT over sshd: the summary says what to do" \
    grep -Eq "^interrupted: [0-9]+ of 2004 files done; run again with --resume to finish$" "$big/new.summary"
  worker_key=$(printf '%s' "$big/new" | od -An -tx1 | tr -d ' \n')
  same "SIGINT over sshd: no worker left" "$(pgrep -fc -- "$worker_key" || true)" 0
  same "SIGINT over sshd: no temporary file left" "$(leftovers "$big/new")" 0
  same "SIGINT over sshd: resumed" "$(run_tree "$big/old" "$big/new" --resume --hosts "$tmp/hosts")" 0
  same "SIGINT over sshd: the same tree as a clean run" "$(listing "$big/new")" "$(listing "$big/clean")"
  check "SIGINT over sshd: the same report" cmp -s <(sort "$big/new.report") <(sort "$big/clean.report")
  check "SIGINT over sshd: the same report, in the same order" cmp -s "$big/new.report" "$big/clean.report"

  # Bad bytes replaced, a JSON report, over sshd: the workers get the
  # options through GNU parallel and ssh, and do what a local run does;
  # with stop, the files with a bad byte are left out and listed alike.
  for opts in "--on-error=replace --replacement=<?> --diagnostics=json" "--on-error=stop"; do
    read -ra argv <<<"$opts"
    local_status=$(run_tree "$tmp/old" "$tmp/policy.local" "${argv[@]}")
    remote_status=$(run_tree "$tmp/old" "$tmp/policy.remote" "${argv[@]}" --hosts "$tmp/hosts")
    same "$opts over sshd: the status" "$remote_status" "$local_status"
    same "$opts over sshd: the same tree" "$(listing "$tmp/policy.remote")" "$(listing "$tmp/policy.local")"
    check "$opts over sshd: the same report" cmp -s "$tmp/policy.remote.report" "$tmp/policy.local.report"
    rm -rf "$tmp/policy.local" "$tmp/policy.local.report" "$tmp/policy.remote" "$tmp/policy.remote.report"
  done
  check "stop over sshd: a file left out" test "$local_status" = 1

  # A worker of another version says its own and does nothing: the
  # coordinator names the host from that line.
  status=0
  reply=$("$tree" --tree-worker 0.0.1 00 00 00 - 0 </dev/null) || status=$?
  same "another version: the worker refuses" "$status" 3
  same "another version: the worker's line" "$reply" "V	$("$tree" --version | cut -d' ' -f2)	$(hostname)"
fi

echo "$passed passed, $failed failed"
((failed == 0))
