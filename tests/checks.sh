# shellcheck shell=bash
# SPDX-License-Identifier: MIT
# What the end-to-end scripts of the tree migrator share: check and same
# count what passed and what failed (the script sets passed=0 and failed=0,
# and ends by them) and say each failure on standard error; run_tree runs
# "$tree" with its standard error in "$tmp/summary"; listing shows a tree;
# stand_in_parallel makes a GNU parallel that runs --hosts workers here.

check() {  # what, then a command that must succeed
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $what" >&2
  fi
}

same() {  # what, got, expected
  if [[ $2 == "$3" ]]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    printf 'FAILED: %s\n  got:      %q\n  expected: %q\n' "$1" "$2" "$3" >&2
  fi
}

run_tree() {  # OLD NEW [options]: status, with stderr in $tmp/summary
  local status=0
  # shellcheck disable=SC2154 # tree and tmp are the script's
  "$tree" "${@:3}" -- "$1" "$2" 2>"$tmp/summary" || status=$?
  echo "$status"
}

# A stand-in GNU parallel in "$tmp/stub" (put it first on PATH) that runs
# the workers here with the command line the coordinator gave it, the batch
# on their input; and "$tmp/hosts", the one login it is given.
stand_in_parallel() {
  mkdir -p "$tmp/stub"
  cat >"$tmp/stub/parallel" <<'EOF'
#!/usr/bin/env bash
set -euo pipefail
while [[ $1 != -q ]]; do shift; done
shift
exec "$@"
EOF
  chmod +x "$tmp/stub/parallel"
  printf 'localhost\n' >"$tmp/hosts"
}

# A tree as lines, sorted by path: type, mode, owner, modification time to
# the nanosecond, path, and a file's SHA-256 or a link's target.
listing() {
  python3 - "$1" <<'PY'
import hashlib, os, stat, sys
root = os.fsencode(sys.argv[1])
lines = []
for top, dirs, files in os.walk(root):
    for name in dirs + files:
        path = os.path.join(top, name)
        st = os.lstat(path)
        rel = os.path.relpath(path, root)
        what = f"{stat.filemode(st.st_mode)} {st.st_uid}:{st.st_gid} {st.st_mtime_ns} {rel!r}"
        if stat.S_ISREG(st.st_mode):
            what += " " + hashlib.sha256(open(path, "rb").read()).hexdigest()[:16]
        elif stat.S_ISLNK(st.st_mode):
            what += f" -> {os.readlink(path)!r}"
        lines.append((rel, what))
for _, what in sorted(lines):
    print(what)
PY
}
