#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows programs' lines on a console and redirected, under wine: run
# through cmd.exe on a pseudo-terminal (script(1)), where wine's console
# stands between them and the terminal, after `chcp 949` and `chcp 65001`.
# A line naming a Hangul file reads right under both code pages (the
# programs write it to the console as UTF-16); redirected to a file, it is
# the UTF-8 bytes unchanged; the exit status is the program's.
#
#   windows_console_test.sh WINE_RUN CONVERTER.exe ENCODER.exe
set -euo pipefail
export LC_ALL=C.UTF-8

wine_run=$(realpath -- "$1")
passed=0
failed=0
tmp=$(mktemp -d)
trap 'rm -rf -- "$tmp"' EXIT

# shellcheck source=tests/checks.sh
source "$(dirname -- "${BASH_SOURCE[0]}")/checks.sh"

if ! command -v script >/dev/null; then
  echo "no script(1) here: the console is not tried"
  exit 77
fi

# A path of this machine as wine's Z: drive shows it.
windows_path() {
  local full
  full=$(realpath -- "$1")
  printf 'Z:%s' "${full//\//\\}"
}
converter=$(windows_path "$2")
encoder=$(windows_path "$3")

hangul=$'\xed\x95\x9c\xea\xb8\x80.txt'  # 한글.txt
cd "$tmp"

# Runs cmd.exe /c "chcp PAGE >nul & COMMAND" on a pseudo-terminal: its exit
# status, what the terminal showed in "$tmp/shown".
on_console() {  # code page, command line for cmd
  local status=0
  script -qec "stty cols 300 rows 50; $wine_run cmd /c \"chcp $1 >nul & $2\"" "$tmp/typescript" </dev/null >/dev/null 2>&1 || status=$?
  # The lines as the terminal showed them, without the console's escapes
  # and carriage returns.
  sed -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' -e 's/\r//g' "$tmp/typescript" >"$tmp/shown"
  echo "$status"
}

shown_has() {  # the line that must be on the terminal
  grep -qxF -- "$1" "$tmp/shown"
}

bad_line="error: character 81 0a at        1(00000001) in $hangul is not defined in cp949."
refusal="file '$hangul' reads as CP949, not UTF-8 (--force converts it anyway): left as it is."
for page in 949 65001; do
  printf '\x81\n' >"$hangul"
  status=$(on_console "$page" "$converter $hangul out.txt")
  same "code page $page: the converter's status" "$status" 0
  check "code page $page: the bad byte's line, naming $hangul, reads right" shown_has "$bad_line"

  printf '\xb0\xa1\n' >"$hangul"
  status=$(on_console "$page" "$encoder --in-place $hangul")
  same "code page $page: --in-place refused, status 1" "$status" 1
  check "code page $page: the refusal, naming $hangul, reads right" shown_has "$refusal"
  same "code page $page: the file left as it was" "$(od -An -tx1 "$hangul")" " b0 a1 0a"

  # Redirected: the bytes of the line as they are, UTF-8.
  printf '\x81\n' >"$hangul"
  status=$(on_console "$page" "$converter $hangul out.txt 2>err.txt")
  same "code page $page: redirected, the status" "$status" 0
  same "code page $page: redirected, the UTF-8 bytes unchanged" "$(cat err.txt)" "$bad_line"

  printf '\xb0\xa1\n' >"$hangul"
  status=$(on_console "$page" "$converter --in-place $hangul")
  same "code page $page: --in-place converted, status 0" "$status" 0
  same "code page $page: the file converted" "$(od -An -tx1 "$hangul")" " ea b0 80 0a"
done

# Standard error appended by a Unix shell to a file given to convert, which
# wine's share modes do not see: refused with its line as on other systems,
# the file holding what it had and the line, the file after it converted;
# also where the file has a unit that --on-error=skip would drop.
stderr_line="input file 'f.txt' is the file standard error writes to."
# program, options, the file's bytes (printf), the second file's bytes and what it becomes (od)
rows=(
  "converter|--in-place|\\xb0\\xa1\\n|\\xb0\\xa1\\n| ea b0 80 0a"
  "converter|--in-place --on-error=skip|A\\x80B\\xb0\\xa1\\n|\\xb0\\xa1\\n| ea b0 80 0a"
  "encoder|--in-place|\\xea\\xb0\\x80\\n|\\xea\\xb0\\x80\\n| b0 a1 0a"
  "encoder|--in-place --on-error=skip|\\xf0\\x9f\\x98\\x80\\xea\\xb0\\x80\\n|\\xea\\xb0\\x80\\n| b0 a1 0a"
)
for row in "${rows[@]}"; do
  IFS='|' read -r program options text second converted <<<"$row"
  what="$program $options, standard error appended to the file"
  # shellcheck disable=SC2059 # the row's bytes are printf's escapes
  printf "$text" >f.txt
  # shellcheck disable=SC2059
  printf "$second" >g.txt
  before=$(od -An -tx1 f.txt)
  size=$(wc -c <f.txt)
  status=0
  # shellcheck disable=SC2086,SC2094 # the row's options are words; the file is the one written to
  "$wine_run" "${!program}" $options f.txt g.txt 2>>f.txt || status=$?
  same "$what: the status" "$status" 254
  same "$what: the file's bytes and the line after them" "$(head -c "$size" f.txt | od -An -tx1)" "$before"
  same "$what: the line" "$(tail -n 1 f.txt)" "$stderr_line"
  same "$what: the file after it converted" "$(od -An -tx1 g.txt)" "$converted"
  same "$what: nothing beside them" "$(find . -name '.f.txt*' -o -name '.g.txt*')" ""
done

# While the new file is written, from outside: Ctrl+C (wine's SIGINT) ends
# the run with a status that is not 0, the file old or new and whole; a
# name that differs from the file's only in case comes beside it (which
# wine would take for the file's once the file is moved aside), and the file
# is left as it was, status 251. Nothing is left beside it. The file is
# large (235 MB) so that the run is still writing when the act comes; where
# it is over first, the row says so and is not tried.
# program, one unit of the file, the same converted (printf), the act
rows=(
  "converter|\\xb0\\xa1 text\\n|\\xea\\xb0\\x80 text\\n|ctrl-c"
  "encoder|\\xea\\xb0\\x80 text\\n|\\xb0\\xa1 text\\n|ctrl-c"
  "converter|\\xb0\\xa1 text\\n|\\xea\\xb0\\x80 text\\n|twin"
  "encoder|\\xea\\xb0\\x80 text\\n|\\xb0\\xa1 text\\n|twin"
)
for row in "${rows[@]}"; do
  IFS='|' read -r program unit converted act <<<"$row"
  what="$program --in-place, $act while it writes"
  mkdir big
  # 2^25 units, and what they become.
  # shellcheck disable=SC2059 # the row's bytes are printf's escapes
  printf "$unit" >big/f.txt
  # shellcheck disable=SC2059
  printf "$converted" >new.txt
  for _ in $(seq 25); do
    cat big/f.txt big/f.txt >twice && mv twice big/f.txt
    cat new.txt new.txt >twice && mv twice new.txt
  done
  cp big/f.txt old.txt
  (cd big && exec "$wine_run" "${!program}" --in-place f.txt 2>../err.txt) &
  run=$!
  # Until the new file has bytes: a bound, not a time asserted.
  for _ in $(seq 3000); do
    [ -n "$(find big -name '.f.txt*' -size +1k)" ] && break
    kill -0 "$run" 2>/dev/null || break
    sleep 0.01
  done
  done_in_time=0
  if [ -n "$(find big -name '.f.txt*' -size +1k)" ]; then
    if [ "$act" = ctrl-c ]; then
      kill -INT "$run" 2>/dev/null && done_in_time=1
    else
      printf 'twin\n' >big/F.TXT
      kill -0 "$run" 2>/dev/null && done_in_time=1
    fi
  fi
  status=0
  wait "$run" || status=$?
  if [ "$done_in_time" -eq 0 ]; then
    echo "$what: the run was over first: not tried"
  elif [ "$act" = ctrl-c ]; then
    check "$what: a status that is not 0" [ "$status" -ne 0 ]
    check "$what: the file old or new, whole" eval 'cmp -s big/f.txt old.txt || cmp -s big/f.txt new.txt'
    same "$what: nothing beside it" "$(ls -A big)" "f.txt"
  else
    same "$what: the status" "$status" 251
    line="file 'f.txt' is not able to be replaced by its new file. ("
    same "$what: the line" "$(head -c ${#line} err.txt)" "$line"
    check "$what: the file as it was" cmp -s big/f.txt old.txt
    same "$what: the twin as it came" "$(cat big/F.TXT)" "twin"
    same "$what: nothing else beside it" "$(LC_ALL=C ls -A big)" $'F.TXT\nf.txt'
  fi
  rm -rf big old.txt new.txt err.txt
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
