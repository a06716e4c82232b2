#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# cp949-to-utf8-tree --hosts when its connections die or it is killed, made
# deterministic with the real GNU parallel and a stand-in ssh that runs the
# worker here and fails on cue:
#   - an ssh that loses the connection after N files' records (the worker
#     goes on, its records go nowhere), or whose worker is killed after N:
#     status 1, every file not done named, and the --resume that follows
#     gives the report and the tree of a clean run;
#   - the coordinator killed (SIGKILL, SIGTERM, SIGTERM twice) while a
#     worker waits to start: no process of the run is left (found by its
#     session), and nothing changes in NEW once the worker may go on;
#   - GNU parallel's folder (in TMPDIR) removed whole on every way out.
#
#   tree_hosts_test.sh TREE_PROGRAM
#
# Exit 77 (skipped) where GNU parallel is missing.
set -euo pipefail
export LC_ALL=C

tree=$(realpath -- "$1")
if ! command -v parallel >/dev/null; then
  echo "skipped: needs GNU parallel (Debian's parallel)"
  exit 77
fi
passed=0
failed=0
tmp=$(mktemp -d)
sessions=()
cleanup() {
  local sid pids
  for sid in "${sessions[@]}"; do
    pids=$(ps -o pid= -s "$sid" || true)
    if [[ -n $pids ]]; then
      # shellcheck disable=SC2086
      kill -KILL $pids 2>/dev/null || true
    fi
  done
  rm -rf -- "$tmp"
}
trap cleanup EXIT

# shellcheck source=tests/checks.sh
source "$(dirname -- "${BASH_SOURCE[0]}")/checks.sh"

# The stand-in ssh: GNU parallel calls it as `ssh HOST -- COMMAND`; it runs
# COMMAND here, as the cue in STUB_SSH says:
#   pass        as it is
#   drop:N      the records of N files pass (each F record, and the
#               records before it), then the connection is lost: nothing
#               more passes, the worker finishes its batch, status 255
#   kill:N      after N files' records the worker is killed (SIGKILL)
#   gate        waits for the file $STUB_GATE before it starts the worker
#               (saying so in $STUB_GATE.waiting)
# Every F record that passes is also written to $STUB_LOG.
stub=$tmp/bin
mkdir -p "$stub"
cat >"$stub/ssh" <<'EOF'
#!/usr/bin/env bash
set -euo pipefail
while [[ $1 == -* ]]; do shift; done
shift
[[ ${1:-} != -- ]] || shift
forward() {  # N: the records of N files, then nothing
  local n=$1 count=0 line
  while IFS= read -r line; do
    if ((count < n)); then
      printf '%s\n' "$line"
      if [[ $line == F$'\t'* ]]; then
        printf '%s\n' "${line##*$'\t'}" >>"$STUB_LOG"
        count=$((count + 1))
      fi
    fi
  done
}
case ${STUB_SSH:-pass} in
  pass)
    bash -c "$*" | forward 1000000000
    ;;
  drop:*)
    bash -c "$*" | forward "${STUB_SSH#drop:}"
    exit 255
    ;;
  kill:*)
    n=${STUB_SSH#kill:}
    set -m  # the worker in a process group of its own, to kill it whole
    fifo=$(mktemp -u)
    mkfifo "$fifo"
    bash -c "$*" >"$fifo" &
    worker=$!
    count=0
    while IFS= read -r line; do
      printf '%s\n' "$line"
      if [[ $line == F$'\t'* ]]; then
        printf '%s\n' "${line##*$'\t'}" >>"$STUB_LOG"
        count=$((count + 1))
        if ((count == n)); then
          kill -KILL -- "-$worker"
          break
        fi
      fi
    done <"$fifo"
    wait "$worker" || true
    rm -f "$fifo"
    exit 255
    ;;
  gate)
    : >"$STUB_GATE.waiting"
    while [[ ! -e $STUB_GATE ]]; do sleep 0.05; done
    bash -c "$*" | forward 1000000000
    ;;
esac
EOF
chmod +x "$stub/ssh"
printf '1/%s stand-in-host\n' "$stub/ssh" >"$tmp/hosts"
export STUB_LOG=$tmp/passed.log
export TMPDIR=$tmp/scratch
mkdir -p "$TMPDIR"

# OLD: 260 CP949 files with bad bytes (each has report lines: one, or
# two) in four folders, three batches of 100 and less; and a few binary
# and UTF-8 files, which have none.
old=$tmp/old
python3 - "$old" <<'PY'
import os, sys
root = sys.argv[1]
for d in range(4):
    os.makedirs(f"{root}/d{d}")
    for f in range(65):
        text = ("가나다 %d-%d\n" % (d, f)).encode("cp949") * (1 + f % 5)
        bad = b"\x80" if f % 2 else b"\x80\n\xa2\xe8"
        with open(f"{root}/d{d}/f{f:02d}.txt", "wb") as out:
            out.write(text + bad + b"\n")
    with open(f"{root}/d{d}/bin.dat", "wb") as out:
        out.write(b"\0\x01\x02" * 10)
    with open(f"{root}/d{d}/utf8.txt", "wb") as out:
        out.write("가나다\n".encode())
PY
all_files=$(cd "$old" && find . -type f -printf '%P\n' | sort)

run() {  # NEW, cue, then options: the status, with stderr in NEW.summary
  local new=$1 cue=$2 status=0
  STUB_SSH=$cue "$tree" --hosts "$tmp/hosts" "${@:3}" -- "$old" "$new" 2>"$new.summary" || status=$?
  echo "$status"
}

same "clean run" "$(run "$tmp/clean" pass)" 0
check "clean run: report lines for each CP949 file" test "$(cut -f1 "$tmp/clean.report" | sort -u | wc -l)" -eq 260
same "clean run: as a run without hosts" "$("$tree" -- "$old" "$tmp/local" 2>/dev/null && listing "$tmp/local")" \
  "$(listing "$tmp/clean")"
check "clean run: the report of a run without hosts" cmp -s "$tmp/clean.report" "$tmp/local.report"

# ---- The connection lost, or the worker killed, after N files.
for cue in drop:30 kill:30 drop:0 kill:1; do
  new=$tmp/${cue/:/-}
  : >"$STUB_LOG"
  same "$cue: status" "$(run "$new" "$cue")" 1
  # Every file whose record did not pass is named, and no other.
  expected=$(comm -23 <(printf '%s\n' "$all_files") <(sort "$STUB_LOG"))
  listed=$(sed -n 's/^  \(.*\): not done by the hosts$/\1/p' "$new.summary" | sort)
  check "$cue: files not done" test -n "$expected"
  same "$cue: every file not done named" "$listed" "$expected"
  if [[ $cue == drop:* ]]; then
    # The scenario: copies made whose records never came.
    made=$(cd "$new" && find . -type f -printf '%P\n' | sort | comm -12 - <(printf '%s\n' "$expected") | wc -l)
    check "$cue: copies made whose records were lost ($made)" test "$made" -gt 0
  fi
  same "$cue: resumed" "$(run "$new" pass --resume)" 0
  check "$cue: resumed, the report of a clean run" cmp "$new.report" "$tmp/clean.report"
  same "$cue: resumed, the tree of a clean run" "$(listing "$new")" "$(listing "$tmp/clean")"
done
same "no temporary folder left" "$(find "$TMPDIR" -mindepth 1 | wc -l)" 0

# ---- The coordinator killed while a worker waits to start: the keeper
# ends GNU parallel, ssh and the worker; a worker let go afterwards finds
# no one to start it.
export STUB_GATE=$tmp/gate
for way in KILL TERM TERM-TERM; do
  new=$tmp/killed-$way
  rm -f "$STUB_GATE" "$STUB_GATE.waiting"
  setsid env STUB_SSH=gate "$tree" --hosts "$tmp/hosts" -- "$old" "$new" 2>"$new.summary" &
  pid=$!
  sessions+=("$pid")
  for _ in $(seq 600); do
    [[ ! -e $STUB_GATE.waiting ]] || break
    sleep 0.05
  done
  check "killed $way: a worker waits" test -e "$STUB_GATE.waiting"
  for sig in ${way//-/ }; do
    kill -"$sig" "$pid"
    sleep 0.2
  done
  # One SIGTERM stops the run in order: the worker, let go, stops at once.
  [[ $way != TERM ]] || : >"$STUB_GATE"
  # The run's processes, found by its session: gone.
  for _ in $(seq 200); do
    [[ -n $(ps -o pid= -s "$pid") ]] || break
    sleep 0.05
  done
  same "killed $way: no process of the run left" "$(ps -o pid=,args= -s "$pid")" ""
  wait "$pid" 2>/dev/null || true
  before=$(listing "$new")
  # A worker that were left would start now.
  : >"$STUB_GATE"
  sleep 1
  same "killed $way: nothing written into NEW after" "$(listing "$new")" "$before"
  check "killed $way: no file in NEW" test -z "$(find "$new" -type f)"
  same "killed $way: no temporary folder left" "$(find "$TMPDIR" -mindepth 1)" ""
  same "killed $way: resumed" "$(run "$new" pass --resume)" 0
  check "killed $way: resumed, the report of a clean run" cmp "$new.report" "$tmp/clean.report"
  same "killed $way: resumed, the tree of a clean run" "$(listing "$new")" "$(listing "$tmp/clean")"
done

# ---- GNU parallel's folder on the other ways out: parallel missing (a
# refusal), a hosts file it refuses, a SIGINT.
status=0
PATH=/nonexistent "$tree" --hosts "$tmp/hosts" -- "$old" "$tmp/no-parallel" 2>"$tmp/no-parallel.summary" || status=$?
same "no GNU parallel: status" "$status" 2
check "no GNU parallel: said" grep -q "GNU parallel cannot be started" "$tmp/no-parallel.summary"
printf 'x/localhost\n' >"$tmp/bad-hosts"
status=0
"$tree" --hosts "$tmp/bad-hosts" -- "$old" "$tmp/bad-hosts.new" 2>/dev/null || status=$?
same "a hosts file parallel refuses: status" "$status" 1
rm -f "$STUB_GATE" "$STUB_GATE.waiting"
setsid env STUB_SSH=gate "$tree" --hosts "$tmp/hosts" -- "$old" "$tmp/int" 2>/dev/null &
pid=$!
sessions+=("$pid")
for _ in $(seq 600); do
  [[ ! -e $STUB_GATE.waiting ]] || break
  sleep 0.05
done
kill -INT "$pid"
: >"$STUB_GATE"
status=0
wait "$pid" || status=$?
same "SIGINT: status" "$status" 130
same "every way out: no temporary folder left" "$(find "$TMPDIR" -mindepth 1)" ""

echo "$passed passed, $failed failed"
((failed == 0))
