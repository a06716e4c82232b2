#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# cp949-to-utf8-tree's choices for bad bytes and the form of its report, end
# to end: --on-error=skip|replace|stop and --replacement (the bytes of each
# file, the report's lines, the summary, the status), --diagnostics=json
# (every line read by Python's json, in the order of the text report, the
# same for a resumed run), the command lines refused, and each of them again
# through --hosts with a stand-in GNU parallel that runs the workers here
# (the same tree, report and status as the local run).
#
#   tree_policy_test.sh TREE_PROGRAM
set -euo pipefail
export LC_ALL=C

tree=$(realpath -- "$1")
passed=0
failed=0
tmp=$(mktemp -d)
trap 'chmod -R u+rwx "$tmp" 2>/dev/null || true; rm -rf -- "$tmp"' EXIT

# shellcheck source=tests/checks.sh
source "$(dirname -- "${BASH_SOURCE[0]}")/checks.sh"

# The bytes of a file as hexadecimal digits, or "absent".
hex_of() {
  if [[ -e $1 ]]; then od -An -tx1 -v "$1" | tr -d ' \n'; else echo absent; fi
}

# Every entry of a tree with its bytes, to compare two trees.
listing() {
  (cd "$1" && find . -printf '%y %m %P\n' | sort && find . -type f -print0 | sort -z | xargs -0r sha256sum)
}

# Temporary files and private folders a run left in NEW.
leftovers() {
  find "$1" -name '.cp949-to-utf8-tree*' | wc -l
}

ga_cp949=$'\xb0\xa1'  # 가
ga_utf8=$'\xea\xb0\x80'
fffd=$'\xef\xbf\xbd'

# OLD: clean CP949, bad units in the middle (a pair, a lone byte), at the
# very start, a lead byte cut by the end, a CP949 name, UTF-8 and binary
# files, a file that reads as neither CP949 nor UTF-8, and a large file
# (past the first block read) whose one bad pair is near its end.
old=$tmp/old
mkdir -p "$old/d" "$old/$ga_cp949"
printf '%s\n' "$ga_cp949" >"$old/good.txt"
printf 'ab%scd\xb0\xffef\x80gh\n' "$ga_cp949" >"$old/d/bad.txt"
printf 'x\xb0' >"$old/d/cut.txt"
printf '\x80abc\n' >"$old/start.txt"
printf 'A\xa2\xe8\n' >"$old/$ga_cp949/name.txt"
printf '%s\n' "$ga_utf8" >"$old/utf8.txt"
printf 'bin\0\x80\xff' >"$old/bin"
printf '\x80%.0s' $(seq 50) >"$old/neither"
python3 - "$old/large.txt" <<'EOF'
import sys
text = ("가나다라 마바사 " * 20000).encode("cp949")
open(sys.argv[1], "wb").write(text + b"\xb0\xff\xb3\xa1\n")  # 끝 after the pair
EOF
large_size=$(stat -c %s "$old/large.txt")
large_pair=$((large_size - 5))  # the offset of b0 in ...b0 ff b3 a1 0a
large_clean=$(head -c "$large_pair" "$old/large.txt" | iconv -f CP949 -t UTF-8 | od -An -tx1 -v | tr -d ' \n')
end_utf8=$(printf '\xb3\xa1\n' | iconv -f CP949 -t UTF-8 | od -An -tx1 -v | tr -d ' \n')

utf8_hex() { printf '%s' "$1" | od -An -tx1 -v | tr -d ' \n'; }
ab_ga_cd=$(utf8_hex "ab${ga_utf8}cd")

# The converter's text lines of OLD's files, as the report holds them (a
# byte of a name that is not UTF-8 as \xHH).
pair_line() {  # NEW-PATH, the trail byte's offset, lead, trail, OLD-PATH
  printf '%s\terror: character %s %s at %8d(%08x) in %s is not defined in cp949.\n' "$1" "$3" "$4" "$2" "$2" "$5"
}
byte_line() {  # NEW-PATH, the byte in decimal
  printf '%s\tERROR: %d is not defined in CP949.\n' "$1" "$2"
}
text_report=$(
  pair_line d/bad.txt 7 b0 ff "$old/d/bad.txt"
  byte_line d/bad.txt 128
  pair_line d/cut.txt 2 b0 ff "$old/d/cut.txt"
  pair_line large.txt $((large_pair + 1)) b0 ff "$old/large.txt"
  byte_line start.txt 128
  pair_line "$ga_utf8/name.txt" 2 a2 e8 "$old/\\xb0\\xa1/name.txt"
)

# ---- skip, the default, and replace: every file written, each bad unit's
# line in the report, status 0.
for mode in skip default replace marker empty; do
  case $mode in
    skip) opts=(--on-error=skip) ;;
    default) opts=() ;;
    replace) opts=(--on-error=replace) ;;
    marker) opts=(--replacement='<?>') ;;
    empty) opts=(--on-error=replace --replacement=) ;;
  esac
  case $mode in
    skip | default | empty) r= ;;
    replace) r=$fffd ;;
    marker) r='<?>' ;;
  esac
  rh=$(utf8_hex "$r")
  new=$tmp/$mode
  same "$mode: status" "$(run_tree "$old" "$new" "${opts[@]}")" 0
  same "$mode: a pair and a lone byte" "$(hex_of "$new/d/bad.txt")" "${ab_ga_cd}${rh}6566${rh}67680a"
  same "$mode: a lead byte cut by the end" "$(hex_of "$new/d/cut.txt")" "78${rh}"
  same "$mode: a bad byte at the start" "$(hex_of "$new/start.txt")" "${rh}6162630a"
  same "$mode: a pair whose trail byte is kept" "$(hex_of "$new/$ga_utf8/name.txt")" "41${rh}0a"
  same "$mode: a large file" "$(hex_of "$new/large.txt" | sha256sum)" "$(printf '%s' "${large_clean}${rh}${end_utf8}" | sha256sum)"
  same "$mode: clean CP949" "$(hex_of "$new/good.txt")" "$(utf8_hex "$ga_utf8")0a"
  same "$mode: UTF-8, binary and neither copied" \
    "$(hex_of "$new/utf8.txt") $(hex_of "$new/bin") $(hex_of "$new/neither")" \
    "$(hex_of "$old/utf8.txt") $(hex_of "$old/bin") $(hex_of "$old/neither")"
  same "$mode: the report" "$(cat "$new.report")" "$text_report"
  check "$mode: neither listed" grep -q '^  neither: not converted: reads as neither CP949 nor UTF-8' "$tmp/summary"
done
same "skip is the default: the same tree" "$(listing "$tmp/skip")" "$(listing "$tmp/default")"

# ---- The text report is UTF-8, as Python reads it, whatever the names:
# the converter's lines name OLD's files and, with --keep-names, the paths
# name NEW's by their CP949 bytes, each byte that is not UTF-8 as \xHH.
while IFS='|' read -r name opts field; do
  read -ra argv <<<"$opts"
  new=$tmp/utf8-report
  run_tree "$old" "$new" "${argv[@]}" >/dev/null
  check "$name: the report reads as UTF-8" python3 -c 'import sys; open(sys.argv[1], encoding="utf-8").read()' "$new.report"
  same "$name: the line of the file under a CP949 name" "$(grep -F name.txt "$new.report")" \
    "$(pair_line "$field" 2 a2 e8 "$old/\\xb0\\xa1/name.txt")"
  rm -rf -- "$new" "$new.report" "$new.run"
done <<EOF
names converted||$ga_utf8/name.txt
names kept|--keep-names|\\xb0\\xa1/name.txt
names kept, stop|--keep-names --on-error=stop|\\xb0\\xa1/name.txt
EOF

# ---- stop: a file with a bad unit is not written at all (no half file
# under its name, no temporary file), listed with its first unit's line,
# which alone is in the report; every other file is done; status 1.
stop=$tmp/stop
same "stop: status" "$(run_tree "$old" "$stop" --on-error=stop)" 1
cp "$tmp/summary" "$tmp/stop.summary"
for f in d/bad.txt d/cut.txt start.txt "$ga_utf8/name.txt" large.txt; do
  check "stop: $f not written" test ! -e "$stop/$f"
done
same "stop: no temporary file left" "$(leftovers "$stop")" 0
same "stop: the clean files written" "$(hex_of "$stop/good.txt")" "$(hex_of "$tmp/skip/good.txt")"
same "stop: UTF-8, binary and neither copied" \
  "$(hex_of "$stop/utf8.txt") $(hex_of "$stop/bin") $(hex_of "$stop/neither")" \
  "$(hex_of "$old/utf8.txt") $(hex_of "$old/bin") $(hex_of "$old/neither")"
stop_report=$(
  pair_line d/bad.txt 7 b0 ff "$old/d/bad.txt"
  pair_line d/cut.txt 2 b0 ff "$old/d/cut.txt"
  pair_line large.txt $((large_pair + 1)) b0 ff "$old/large.txt"
  byte_line start.txt 128
  pair_line "$ga_utf8/name.txt" 2 a2 e8 "$old/\\xb0\\xa1/name.txt"
)
same "stop: the first unit of each, in the report" "$(cat "$stop.report")" "$stop_report"
# Names in the summary show bytes that are not UTF-8 as \xHH.
stopped_lines=$(printf '%s\n' "$stop_report" | sed 's/^\([^\t]*\)\t\(.*\)$/  \1: not written, --on-error=stop at its first bad unit: \2/' |
  sed 's/\xb0\xa1/\\xb0\\xa1/')
same "stop: each listed with its first unit" "$(grep ': not written, --on-error=stop' "$tmp/stop.summary")" \
  "$(printf '%s\n' "$stopped_lines" | sort)"
check "stop: the count" grep -q ' 5 failed;' "$tmp/stop.summary"
# Resumed as it is: the same files left out, the same report, no line twice.
same "stop, resumed: status" "$(run_tree "$old" "$stop" --on-error=stop --resume)" 1
same "stop, resumed: the same report" "$(cat "$stop.report")" "$stop_report"
# The bad bytes mended in OLD (here by the tool's own replace), resumed: done.
fixed=$tmp/fixed
cp -a "$old" "$fixed"
for f in d/bad.txt d/cut.txt start.txt large.txt; do
  iconv -f UTF-8 -t CP949 "$tmp/marker/$f" >"$fixed/$f"
done
iconv -f UTF-8 -t CP949 "$tmp/marker/$ga_utf8/name.txt" >"$fixed/$ga_cp949/name.txt"
same "stop, clean: status" "$(run_tree "$fixed" "$tmp/fixed.new" --on-error=stop)" 0
check "stop, clean: no report" test ! -e "$tmp/fixed.new.report"
# The other way: a file converted by a run, then given a bad unit in OLD,
# resumed: refused, and its earlier copy gone from NEW, as a clean run has
# none (a name of a file with several too).
broken=$tmp/broken
mkdir -p "$broken/old/x"
printf 'fine \xb0\xa1\n' >"$broken/old/f.txt"
printf 'fine too \xb0\xa1\n' >"$broken/old/g.txt"
ln "$broken/old/g.txt" "$broken/old/x/h.txt"
same "stop, broken after: the first run" "$(run_tree "$broken/old" "$broken/new" --on-error=stop)" 0
printf 'bad now \x80\n' >"$broken/old/f.txt"
printf 'bad too \x80\n' >"$broken/old/x/h.txt"
same "stop, broken after: resumed" "$(run_tree "$broken/old" "$broken/new" --on-error=stop --resume)" 1
same "stop, broken after: a clean run" "$(run_tree "$broken/old" "$broken/clean" --on-error=stop)" 1
same "stop, broken after: the clean run's tree" "$(listing "$broken/new")" "$(listing "$broken/clean")"
check "stop, broken after: the clean run's report" cmp "$broken/new.report" "$broken/clean.report"

# ---- --diagnostics=json: an object a line, read by Python's json, in the
# order of the text report, with the file as the converter writes names.
json=$tmp/json
same "json: status" "$(run_tree "$old" "$json" --diagnostics=json)" 0
json_report=$(
  printf '{"file":"d/bad.txt","offset":6,"bytes":"b0ff","kind":"pair"}\n'
  printf '{"file":"d/bad.txt","offset":10,"bytes":"80","kind":"byte"}\n'
  printf '{"file":"d/cut.txt","offset":1,"bytes":"b0","kind":"pair"}\n'
  printf '{"file":"large.txt","offset":%d,"bytes":"b0ff","kind":"pair"}\n' "$large_pair"
  printf '{"file":"start.txt","offset":0,"bytes":"80","kind":"byte"}\n'
  printf '{"file":"%s/name.txt","offset":1,"bytes":"a2e8","kind":"pair"}\n' "$ga_utf8"
)
same "json: the report" "$(cat "$json.report")" "$json_report"
same "json: the same tree as text" "$(listing "$json")" "$(listing "$tmp/skip")"
# Hostile names: JSON's escapes and \xHH for bytes that are not UTF-8; the
# order is that of the text report's paths, bytewise.
hostile=$tmp/hostile
mkdir -p "$hostile"
for name in $'q"b' 'back\slash' $'tab\there' $'nl\nx' $'esc\x1b' $'z\xff' $'\x01ctl' '{"file":"x"' 'a\xb0'; do
  printf 'A\x80\n' >"$hostile/$name"
done
same "json, hostile names: status" "$(run_tree "$hostile" "$hostile.text")" 0
same "json, hostile names: status" "$(run_tree "$hostile" "$hostile.json" --diagnostics=json)" 0
compare_orders() {  # the text report's paths and the JSON report's files, as bytes
  python3 - "$1" "$2" <<'PY'
import json, re, sys
def field(f):
    out, i = bytearray(), 0
    while i < len(f):
        if f[i:i+1] == b"\\":
            c = f[i+1:i+2]
            if c == b"x":
                out.append(int(f[i+2:i+4], 16)); i += 4; continue
            out += {b"n": b"\n", b"t": b"\t", b"r": b"\r", b"\\": b"\\"}[c]; i += 2; continue
        out += f[i:i+1]; i += 1
    return bytes(out)
text = [field(l.split(b"\t", 1)[0]) for l in open(sys.argv[1], "rb").read().splitlines()]
files = []
for l in open(sys.argv[2], "rb").read().splitlines():
    o = json.loads(l)
    assert list(o) == ["file", "offset", "bytes", "kind"], o
    assert o["kind"] == "byte" and o["bytes"] == "80" and o["offset"] == 1, o
    # Bytes that are not UTF-8 are the text \xHH; the name "a\xb0" is text.
    b = o["file"].encode()
    files.append(b if b == b"a\\xb0" else re.sub(rb"\\x([89a-f][0-9a-f])", lambda m: bytes([int(m[1], 16)]), b))
print("same" if text == files else f"text {text}\njson {files}")
PY
}
same "json, hostile names: the files in the text report's order" \
  "$(compare_orders "$hostile.text.report" "$hostile.json.report")" same

# Resumed: the lines of the files done before kept, those redone added,
# in the same order; a report of the other form refused, untouched.
rm "$json/d/bad.txt" "$json/start.txt"
same "json, resumed: status" "$(run_tree "$old" "$json" --diagnostics=json --resume)" 0
same "json, resumed: the same report" "$(cat "$json.report")" "$json_report"
cp "$json.report" "$tmp/json.before"
same "json, resumed as text: refused" "$(run_tree "$old" "$json" --resume)" 2
same "json, resumed as text: why" "$(cat "$tmp/summary")" \
  "cp949-to-utf8-tree: '$json.report' holds the lines of a run with --diagnostics=json: resume with it; nothing was written"
check "json, resumed as text: the report untouched" cmp -s "$json.report" "$tmp/json.before"
same "text, resumed as json: refused" "$(run_tree "$old" "$tmp/skip" --resume --diagnostics=json)" 2
same "text, resumed as json: the report untouched" "$(cat "$tmp/skip.report")" "$text_report"
# A report a killed run left in the run's own form (not yet JSON) is read
# too: here made by hand from the finished one.
python3 - "$json.report" <<'PY'
import json, sys
lines = open(sys.argv[1]).read().splitlines()
with open(sys.argv[1], "w") as f:
    # The files in another order, each file's lines in their own.
    for l in sorted(lines, key=lambda l: json.loads(l)["file"], reverse=True):
        o = json.loads(l)
        file = o.pop("file")
        f.write(file + "\t" + json.dumps(o, separators=(",", ":")) + "\n")
PY
rm "$json/d/cut.txt"
same "json, resumed from a killed run's report: status" "$(run_tree "$old" "$json" --diagnostics=json --resume)" 0
same "json, resumed from a killed run's report" "$(cat "$json.report")" "$json_report"
same "json and stop: status" "$(run_tree "$old" "$tmp/json.stop" --diagnostics=json --on-error=stop)" 1
same "json and stop: the first unit of each" "$(cat "$tmp/json.stop.report")" \
  "$(printf '%s\n' "$json_report" | grep -v '"offset":10,')"

# ---- Command lines refused as the converter refuses them: status 2, the
# reason, the usage, nothing made.
usage=$'usage: cp949-to-utf8-tree [options] OLD NEW\nTry \'cp949-to-utf8-tree --help\' for more information.'
while IFS='|' read -r args why; do
  read -ra argv <<<"$args"
  status=0
  err=$("$tree" "${argv[@]}" "$old" "$tmp/refused" 2>&1) || status=$?
  same "refused $args: status" "$status" 2
  same "refused $args: why" "$err" "cp949-to-utf8-tree: $why"$'\n'"$usage"
  check "refused $args: nothing made" test ! -e "$tmp/refused" -a ! -e "$tmp/refused.report"
done <<'EOF'
--on-error=ignore|--on-error takes skip, replace or stop: '--on-error=ignore'
--on-error|--on-error takes skip, replace or stop: '--on-error'
--on-error=stop --replacement=x|--replacement goes with --on-error=replace only.
--replacement=x --on-error=skip|--replacement goes with --on-error=replace only.
--replacement=12345678901234567|the replacement '12345678901234567' is not valid UTF-8 of at most 16 bytes.
--replacement|--replacement takes its text after '=': '--replacement'
--diagnostics=xml|--diagnostics takes text or json: '--diagnostics=xml'
EOF
# Replacements that are not UTF-8 (a lone byte, an overlong form, a
# surrogate, a character cut short), named with \xHH for their bytes.
while IFS='|' read -r bytes named; do
  status=0
  err=$("$tree" --replacement="$(printf '%b' "$bytes")" "$old" "$tmp/refused" 2>&1) || status=$?
  same "a replacement that is not UTF-8 ($named): status" "$status" 2
  same "a replacement that is not UTF-8 ($named): why" "$(head -1 <<<"$err")" \
    "cp949-to-utf8-tree: the replacement '$named' is not valid UTF-8 of at most 16 bytes."
done <<'EOF'
\xff|\xff
\xc0\xaf|\xc0\xaf
\xed\xa0\x80|\xed\xa0\x80
a\xea\xb0|a\xea\xb0
EOF
same "16 bytes of UTF-8: taken" "$(run_tree "$old" "$tmp/sixteen" --replacement="$ga_utf8$ga_utf8$ga_utf8$ga_utf8${ga_utf8}a")" 0
same "16 bytes of UTF-8: put in" "$(hex_of "$tmp/sixteen/start.txt")" \
  "$(utf8_hex "$ga_utf8$ga_utf8$ga_utf8$ga_utf8${ga_utf8}a")6162630a"

# ---- The same through --hosts: a stand-in GNU parallel on PATH runs the
# workers here with the command line the coordinator gave it, the batch on
# their input. Each mode gives the local run's tree, report and status.
stand_in_parallel
stub=$tmp/stub
for mode in skip replace marker stop json json-stop; do
  case $mode in
    skip) opts=() local_new=$tmp/skip local_status=0 ;;
    replace) opts=(--on-error=replace) local_new=$tmp/replace local_status=0 ;;
    marker) opts=(--replacement='<?>') local_new=$tmp/marker local_status=0 ;;
    stop) opts=(--on-error=stop) local_new=$tmp/stop local_status=1 ;;
    json) opts=(--diagnostics=json) local_new=$tmp/json local_status=0 ;;
    json-stop) opts=(--diagnostics=json --on-error=stop) local_new=$tmp/json.stop local_status=1 ;;
  esac
  new=$tmp/hosts.$mode
  status=0
  PATH=$stub:$PATH "$tree" --hosts "$tmp/hosts" "${opts[@]}" -- "$old" "$new" 2>"$new.summary" || status=$?
  same "--hosts $mode: status" "$status" "$local_status"
  same "--hosts $mode: the local run's tree" "$(listing "$new")" "$(listing "$local_new")"
  same "--hosts $mode: the local run's report" "$(cat "$new.report")" "$(cat "$local_new.report")"
  same "--hosts $mode: no temporary file left" "$(leftovers "$new")" 0
done
same "--hosts stop: the same list" "$(grep ': not written, --on-error=stop' "$tmp/hosts.stop.summary")" \
  "$(grep ': not written, --on-error=stop' "$tmp/stop.summary")"
# A worker given flags it cannot read does nothing.
status=0
"$tree" --tree-worker "$("$tree" --version | cut -d' ' -f2)" 00 00 00 -RS 1 </dev/null >/dev/null || status=$?
same "a worker's flags that are malformed: refused" "$status" 2

# ---- --bom: each converted file is EF BB BF, then what iconv makes of it
# (a small one, one past the first block read); each file copied unchanged
# stays as it is, and an empty file empty; here and through --hosts. A NEW
# made with --bom is resumed with it, refused without it.
bom=$tmp/bom
mkdir -p "$bom/old"
printf '%s\n' "name,age" "$ga_utf8,30" | iconv -f UTF-8 -t CP949 >"$bom/old/table.csv"
cp "$old/good.txt" "$old/utf8.txt" "$old/bin" "$old/neither" "$bom/old/"
head -c 300000 "$old/large.txt" >"$bom/old/large.txt"
: >"$bom/old/empty.txt"
for way in here hosts; do
  new=$bom/$way
  status=0
  if [[ $way == hosts ]]; then
    PATH=$stub:$PATH "$tree" --bom --hosts "$tmp/hosts" -- "$bom/old" "$new" 2>/dev/null || status=$?
  else
    "$tree" --bom -- "$bom/old" "$new" 2>/dev/null || status=$?
  fi
  same "--bom $way: status" "$status" 0
  while IFS='|' read -r f what; do
    if [[ $what == converted ]]; then
      expected=efbbbf$(iconv -f CP949 -t UTF-8 "$bom/old/$f" | od -An -tx1 -v | tr -d ' \n')
    else
      expected=$(hex_of "$bom/old/$f")
    fi
    same "--bom $way: $f $what" "$(hex_of "$new/$f" | sha256sum)" "$(printf '%s' "$expected" | sha256sum)"
  done <<'EOF'
table.csv|converted
good.txt|converted
large.txt|converted
utf8.txt|copied unchanged
bin|copied unchanged
neither|copied unchanged
empty.txt|copied unchanged
EOF
done
same "--bom, resumed with it" "$(run_tree "$bom/old" "$bom/here" --bom --resume)" 0
same "--bom, resumed without it: refused" "$(run_tree "$bom/old" "$bom/here" --resume)" 2
same "--bom, resumed without it: why" "$(cat "$tmp/summary")" \
  "cp949-to-utf8-tree: '$bom/here' was made with --bom --on-error=skip, not --on-error=skip: resume it with the same options; nothing was written"

# ---- Interrupted by SIGINT and resumed, with a JSON report and with stop:
# the tree, report and status of one clean run. (Where the run ends before
# the signal, the resumed run has nothing left to do and the same holds.)
big=$tmp/big
python3 - "$big/old" <<'EOF'
import os, sys
root = sys.argv[1]
text = ("가나다라 마바사 아자차카 타파하 " * 400).encode("cp949")
for d in range(20):
    os.makedirs(f"{root}/d{d}")
    for f in range(50):
        with open(f"{root}/d{d}/f{f}.txt", "wb") as out:
            out.write(text[: 1000 + 97 * f] + (b"\x80" if f % 17 == 0 else b""))
for b in range(3):
    with open(f"{root}/large{b}.txt", "wb") as out:
        out.write(text * 1200 + b"\xb0\xff")
EOF
for opts in "--diagnostics=json" "--diagnostics=json --on-error=stop" "--on-error=replace"; do
  read -ra argv <<<"$opts"
  clean_status=$(run_tree "$big/old" "$big/clean" "${argv[@]}")
  status=0
  "$tree" "${argv[@]}" -- "$big/old" "$big/new" 2>"$big/new.summary" &
  pid=$!
  for _ in $(seq 400); do
    [[ $(find "$big/new" -name 'f*.txt' 2>/dev/null | wc -l) -lt 100 ]] || break
    sleep 0.02
  done
  kill -INT "$pid" 2>/dev/null || true
  wait "$pid" || status=$?
  echo "$opts, SIGINT: status $status"
  check "$opts, SIGINT: status 130, or the run was over first ($status)" test "$status" = 130 -o "$status" = "$clean_status"
  same "$opts, SIGINT: no temporary file left" "$(leftovers "$big/new")" 0
  same "$opts, resumed: status" "$(run_tree "$big/old" "$big/new" "${argv[@]}" --resume)" "$clean_status"
  same "$opts, resumed: the clean run's tree" "$(listing "$big/new")" "$(listing "$big/clean")"
  check "$opts, resumed: the clean run's report" cmp -s "$big/new.report" "$big/clean.report"
  rm -rf "$big/new" "$big/new.report" "$big/clean" "$big/clean.report"
done

# ---- --dry-run: a line for each entry, what a run would do with it, and
# the summary a run would end with; nothing written, not even NEW. The run
# that follows does what the lines said.
dry=$tmp/dry dryout=$tmp/dryout
mkdir -p "$dry" "$dryout"
cp -a "$old" "$dry/old"
mkfifo "$dry/old/fifo"
ln -s "$ga_cp949" "$dry/old/link"
printf 'A\n' >"$dry/old/$ga_cp949.txt"  # and 가.txt: one name after conversion
printf 'B\n' >"$dry/old/$ga_utf8.txt"
dry_lines=$(cat <<EOF
copy bin: binary
folder d/
convert d/bad.txt: 2 bad units
convert d/cut.txt: 1 bad unit
leave out fifo: not a file, folder or symbolic link
convert good.txt
convert large.txt: 1 bad unit
link link -> $ga_utf8
copy neither: reads as neither CP949 nor UTF-8 (50 units are not CP949)
convert start.txt: 1 bad unit
copy utf8.txt: already UTF-8
leave out \xb0\xa1.txt: it and $ga_utf8.txt would both be $ga_utf8.txt
rename \xb0\xa1 -> $ga_utf8
folder $ga_utf8/
convert $ga_utf8.txt
convert $ga_utf8/name.txt: 1 bad unit
EOF
)
# What a run did, against the lines of the dry run before it.
matches_run() {  # DRY-LINES OLD NEW
  python3 - "$@" <<'PY'
import os, re, sys
lines, old, new = open(sys.argv[1], "rb").read().splitlines(), os.fsencode(sys.argv[2]), os.fsencode(sys.argv[3])
unshow = lambda t: re.sub(rb"\\x([0-9a-f]{2})", lambda m: bytes([int(m[1], 16)]), t)
renamed = {}  # path in NEW -> in OLD
for l in lines:
    if l.startswith(b"rename "):
        a, b = l[7:].split(b" -> ")
        renamed[unshow(b)] = unshow(a)
def old_of(p):
    parts, out = p.split(b"/"), []
    for i in range(len(parts)):
        n = b"/".join(parts[: i + 1])
        out.append(renamed.get(n, b"/".join(out + [parts[i]])).split(b"/")[-1])
    return b"/".join(out)
named, bad = set(), []
for l in lines:
    what, _, rest = l.partition(b" ")
    if what == b"leave":
        p = unshow(rest[4:].split(b": ")[0])
        ok = not os.path.lexists(os.path.join(new, p))
    elif what == b"rename":
        continue
    else:
        p = unshow(rest.split(b": ")[0].split(b" -> ")[0]).rstrip(b"/")
        n = os.path.join(new, p)
        if what == b"folder":
            ok = os.path.isdir(n) and not os.path.islink(n)
        elif what == b"link":
            ok = os.path.islink(n) and os.readlink(n) == unshow(rest.split(b" -> ")[1])
        elif what == b"copy":
            ok = os.path.isfile(n) and open(n, "rb").read() == open(os.path.join(old, old_of(p)), "rb").read()
        elif what == b"convert":
            ok = os.path.isfile(n) and not os.path.islink(n)
        elif what == b"refuse":
            ok = not os.path.lexists(n)
        else:
            ok = False
        if what != b"refuse":
            named.add(p)
    if not ok:
        bad.append(l)
for top, dirs, files in os.walk(new):
    for name in dirs + files:
        p = os.path.relpath(os.path.join(top, name), new)
        if p not in named:
            bad.append(b"in NEW, no line: " + p)
print("\n".join(map(repr, bad)) if bad else "matches")
PY
}
for mode in default stop; do
  case $mode in
    default) opts=() expected=$dry_lines real_status=1 ;;  # the collision
    stop)
      opts=(--on-error=stop) real_status=1
      expected=$(printf '%s\n' "$dry_lines" | sed -E 's|^convert ([^:]*): [0-9]+ bad units?$|BAD \1|')
      ;;
  esac
  status=0
  "$tree" --dry-run "${opts[@]}" -- "$dry/old" "$dry/new" >"$dryout/$mode.lines" 2>"$dryout/$mode.summary" || status=$?
  same "--dry-run $mode: status" "$status" "$real_status"
  same "--dry-run $mode: nothing written" "$(ls -A "$dry")" old
  same "--dry-run $mode: the last line" "$(tail -1 "$dryout/$mode.summary")" "--dry-run: nothing was written"
  if [[ $mode == default ]]; then
    same "--dry-run: the lines" "$(cat "$dryout/$mode.lines")" "$expected"
  else
    # Each file with a bad unit refused, with its first unit's line.
    same "--dry-run stop: the files refused" "$(sed -n 's/^refuse \([^:]*\): --on-error=stop at its first bad unit: .*/\1/p' "$dryout/$mode.lines")" \
      "$(printf '%s\n' "$expected" | sed -n 's/^BAD //p')"
    same "--dry-run stop: the other lines" "$(grep -v '^refuse ' "$dryout/$mode.lines")" \
      "$(printf '%s\n' "$expected" | grep -v '^BAD ')"
    check "--dry-run stop: the first unit named" grep -qx "refuse d/bad.txt: --on-error=stop at its first bad unit: error: character b0 ff at        7(00000007) in $dry/old/d/bad.txt is not defined in cp949." "$dryout/$mode.lines"
  fi
  same "--dry-run $mode: then a run: status" "$(run_tree "$dry/old" "$dry/new" "${opts[@]}")" "$real_status"
  same "--dry-run $mode: the run's summary" "$(head -n -1 "$dryout/$mode.summary" | sed 's/(their lines would be in /(their lines are in /')" \
    "$(cat "$tmp/summary")"
  same "--dry-run $mode: the run did as the lines said" "$(matches_run "$dryout/$mode.lines" "$dry/old" "$dry/new")" matches
  rm -rf "$dry/new" "$dry/new.report" "$dry/new.run"
done
# Through --hosts, the dry run is done here, the same; refusals as a run's.
status=0
PATH=$stub:$PATH "$tree" --dry-run --hosts "$tmp/hosts" -- "$dry/old" "$dry/new" >"$dryout/hosts.lines" 2>/dev/null || status=$?
same "--dry-run --hosts: status" "$status" 1
check "--dry-run --hosts: the same lines" cmp -s "$dryout/hosts.lines" "$dryout/default.lines"
same "--dry-run --hosts: nothing written" "$(ls -A "$dry")" old
mkdir "$dry/full" && touch "$dry/full/x"
same "--dry-run, NEW not empty: refused" "$(run_tree "$dry/old" "$dry/full" --dry-run)" 2
same "--dry-run, NEW inside OLD: refused" "$(run_tree "$dry/old" "$dry/old/d/new" --dry-run)" 2
check "--dry-run, NEW inside OLD: nothing made" test ! -e "$dry/old/d/new"
same "--dry-run --resume: refused" "$(run_tree "$dry/old" "$dry/new" --dry-run --resume)" 2
same "--dry-run --resume: why" "$(head -1 "$tmp/summary")" "cp949-to-utf8-tree: --dry-run and --resume do not go together"
# Standard output that fails: said, and the status is not 0.
status=0
"$tree" --dry-run -- "$fixed" "$dry/new" >/dev/full 2>"$dryout/full.err" || status=$?
same "--dry-run to a full disk: status" "$status" 1
check "--dry-run to a full disk: said" grep -q "^cp949-to-utf8-tree: the lines not written (No space left on device)$" "$dryout/full.err"

echo "$passed passed, $failed failed"
((failed == 0))
