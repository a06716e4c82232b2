#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# cp949-to-utf8-tree end to end, on one fixture tree of every kind of entry:
# what NEW holds, byte for byte, with modes, times, links and names; the
# report beside it; the summary; the exit status; a second run refused; name
# collisions; --all, --keep-names and a failing file.
#
#   tree_test.sh TREE_SCRIPT CONVERTER_DIR
#
# With --hosts: the same tree through a real sshd on 127.0.0.1, started with
# keys made in a temporary folder and stopped by its process id (exit 77,
# skipped, where sshd or root is missing).
set -euo pipefail
export LC_ALL=C

tree=$1
PATH=$2:$PATH
hosts_mode=false
if [[ ${3:-} == --hosts ]]; then
  hosts_mode=true
fi
passed=0
failed=0
tmp=$(mktemp -d)
sshd_pid=
cleanup() {
  if [[ -n $sshd_pid ]]; then
    kill "$sshd_pid" 2>/dev/null || true
    wait "$sshd_pid" 2>/dev/null || true
  fi
  rm -rf -- "$tmp"
}
trap cleanup EXIT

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

cp949_hangul=$'\xc7\xd1\xb1\xdb'  # 한글 in CP949
utf8_folder=$'\xeb\xac\xb8\xec\x84\x9c'  # 문서 in UTF-8
utf8_hangul=$'\xed\x95\x9c\xea\xb8\x80'  # 한글 in UTF-8
ga_cp949=$'\xb0\xa1'  # 가
ga_utf8=$'\xea\xb0\x80'

# The fixture: text, bad bytes, UTF-8, binary, empty, an executable, an old
# file and an old folder, an empty folder, links (one to a CP949 name), a
# FIFO, names in CP949, in UTF-8, in neither, with quotes, $, a newline and a
# leading dash.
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
  touch -d '2001-02-03 04:05:06' "$old/text.txt"
  printf '%s' "$ga_cp949" >"$old/$cp949_hangul/$ga_cp949.txt"
  printf 'u' >"$old/$utf8_folder/u.txt"
  printf 'q' >"$old/quote's \$x"
  printf 'n' >"$old/new"$'\n'"line"
  printf 'd' >"$old/-dash"
  printf 'f' >"$old/"$'\xff\xfe'".txt"
  ln -s text.txt "$old/link"
  ln -s "$cp949_hangul/$ga_cp949.txt" "$old/klink"
  mkfifo "$old/fifo"
  touch -d '2002-03-04 05:06:07' "$old/sub"
}

# NEW as lines: type, mode, path (shown with %q), and a file's bytes or a
# link's target.
listing() {
  local root=$1 entry type path
  while IFS= read -r -d '' entry; do
    type=${entry%% *}
    path=${entry#* }
    case $type in
      f) printf '%s %s %q %s\n' "$type" "$(stat -c %a "$root/$path")" "$path" "$(od -An -tx1 "$root/$path" | tr -d ' \n')" ;;
      l) printf '%s %q -> %q\n' "$type" "$path" "$(readlink "$root/$path")" ;;
      *) printf '%s %s %q\n' "$type" "$(stat -c %a "$root/$path")" "$path" ;;
    esac
  done < <(find "$root" -mindepth 1 -printf '%y %P\0' | sort -z)
}

run_tree() {  # OLD NEW [options]: status, with stderr in $tmp/summary
  local status=0
  "$tree" "${@:3}" -- "$1" "$2" 2>"$tmp/summary" || status=$?
  echo "$status"
}

if ! $hosts_mode; then
  old=$tmp/old new=$tmp/new
  make_fixture "$old"

  same "status with bad bytes" "$(run_tree "$old" "$new")" 0
  summary=$(cat "$tmp/summary")

  # Every class as it must land.
  same "converted text" "$(od -An -tx1 "$new/text.txt")" "$(printf '%s\n' "$ga_utf8" | od -An -tx1)"
  same "bad bytes: the rest converted" "$(cat "$new/sub/bad.txt")" $'A\nB'
  check "UTF-8 copied unchanged" cmp -s "$old/utf8.txt" "$new/utf8.txt"
  check "binary copied unchanged" cmp -s "$old/bin.dat" "$new/bin.dat"
  check "empty file" test -f "$new/empty.txt" -a ! -s "$new/empty.txt"
  check "empty folder" test -d "$new/sub/empty"
  same "executable mode" "$(stat -c %a "$new/run.sh")" 755
  same "mode 640" "$(stat -c %a "$new/text.txt")" 640
  same "file time" "$(stat -c %Y "$new/text.txt")" "$(stat -c %Y "$old/text.txt")"
  same "folder time" "$(stat -c %Y "$new/sub")" "$(stat -c %Y "$old/sub")"
  same "link" "$(readlink "$new/link")" text.txt
  same "link to a CP949 name, converted" "$(readlink "$new/klink")" "$utf8_hangul/$ga_utf8.txt"
  check "link still resolves" cmp -s "$new/klink" "$new/$utf8_hangul/$ga_utf8.txt"
  same "link time" "$(stat -c %Y "$new/link")" "$(stat -c %Y "$old/link")"
  check "CP949 folder and file names converted" test -f "$new/$utf8_hangul/$ga_utf8.txt"
  check "UTF-8 names kept" test -f "$new/$utf8_folder/u.txt"
  check "a name in neither kept" test -f "$new/"$'\xff\xfe'".txt"
  check "quotes and \$" test -f "$new/quote's \$x"
  check "a newline" test -f "$new/new"$'\n'"line"
  check "a leading dash" test -f "$new/-dash"
  check "no FIFO" test ! -e "$new/fifo"
  same "NEW holds the copy and nothing else" "$(cd "$new" && find . -print0 | sort -z | tr '\0' '|')" \
    "$(printf '%s\0' . ./-dash ./bin.dat ./empty.txt ./klink ./link ./new$'\n'line "./quote's \$x" ./run.sh \
      ./sub ./sub/bad.txt ./sub/empty ./text.txt ./utf8.txt ./$'\xff\xfe'.txt "./$utf8_hangul" \
      "./$utf8_hangul/$ga_utf8.txt" "./$utf8_folder" "./$utf8_folder/u.txt" | sort -z | tr '\0' '|')"
  same "the report" "$(cat "$new.report/sub/bad.txt.errors")" \
    "ERROR: 128 is not defined in CP949."$'\n'"error: character a2 e8 at        5(00000005) in $old/sub/bad.txt is not defined in cp949."
  same "only the file with bad bytes has a report" "$(cd "$new.report" && find . -type f)" ./sub/bad.txt.errors
  same "the summary" "$summary" "$(printf '%s\n' \
    "cp949-to-utf8-tree: 12 files: 10 converted, 2 copied unchanged (1 binary, 1 already UTF-8), 1 with bad bytes, 0 failed; 4 folders, 2 symbolic links" \
    "with bad bytes (their lines are in $new.report):" \
    "  sub/bad.txt: 2 diagnostics" \
    "left out, not a file, folder or symbolic link:" \
    "  fifo" \
    "names kept as they are, neither UTF-8 nor CP949:" \
    "  "$'\xff\xfe'".txt")"

  # A second run into the same NEW is refused and changes nothing.
  before=$(listing "$new")
  same "second run refused" "$(run_tree "$old" "$new")" 2
  same "refusal says why" "$(cat "$tmp/summary")" "cp949-to-utf8-tree: '$new' is not empty: nothing was written"
  same "second run changed nothing" "$(listing "$new")" "$before"

  # --all converts binary and UTF-8 files too; --keep-names keeps CP949 names.
  same "--all --keep-names" "$(run_tree "$old" "$tmp/all" --all --keep-names)" 0
  check "--all converted the UTF-8 file" test -s "$tmp/all.report/utf8.txt.errors"
  check "--all converted the binary file" test -s "$tmp/all.report/bin.dat.errors"
  check "--keep-names kept the CP949 name" test -f "$tmp/all/$cp949_hangul/$ga_cp949.txt"

  # Two names that are one after conversion: a failure, never an overwrite.
  mkdir -p "$tmp/clash"
  printf 'cp949' >"$tmp/clash/$ga_cp949"
  printf 'utf8' >"$tmp/clash/$ga_utf8"
  same "collision fails" "$(run_tree "$tmp/clash" "$tmp/clash.new")" 1
  check "collision is named" grep -q "would both be $ga_utf8" "$tmp/summary"
  kept=$(cat "$tmp/clash.new/$ga_utf8")
  check "one file kept whole" test "$kept" = cp949 -o "$kept" = utf8

  # The manual's first example, as it stands, in a folder with an old tree.
  mkdir -p "$tmp/example"
  make_fixture "$tmp/example/old"
  example=$(sed -n '/^\.EX$/,/^\.EE$/{/^\.E[XE]$/d;p}' "$(dirname "$0")/../doc/cp949-to-utf8-tree.1" |
    sed -n '1,/^find/p' | sed 's/\\-/-/g')
  same "the manual's example" "$(cd "$tmp/example" && PATH=$(dirname "$tree"):$PATH bash -c "$example" 2>/dev/null)" \
    "new.report/sub/bad.txt.errors"

  # A file the converter fails on is listed with its status.
  mkdir -p "$tmp/bin" "$tmp/failing"
  printf 'x' >"$tmp/failing/ok.txt"
  printf 'x' >"$tmp/failing/fail.txt"
  cat >"$tmp/bin/cp949-to-utf8" <<EOF
#!/usr/bin/env bash
[[ \${*: -2:1} != *fail.txt ]] || exit 252
exec "$2/cp949-to-utf8" "\$@"
EOF
  chmod +x "$tmp/bin/cp949-to-utf8"
  status=$(PATH=$tmp/bin:$PATH run_tree "$tmp/failing" "$tmp/failing.new")
  same "failure status" "$status" 1
  check "failure listed with the converter's status" grep -qx '  fail.txt: status 252' "$tmp/summary"
else
  # Many hosts: a real sshd on 127.0.0.1 with keys of its own.
  if [[ $(id -u) != 0 || ! -x /usr/sbin/sshd ]]; then
    echo "skipped: needs root and sshd (Debian's openssh-server)"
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
SetEnv PATH=$2:/usr/local/bin:/usr/bin:/bin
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
  printf '# two logins to this machine through sshd\n2/ssh -F %s cp949-test-host\n' "$tmp/ssh_config" >"$tmp/hosts"

  make_fixture "$tmp/old"
  same "local run" "$(run_tree "$tmp/old" "$tmp/local")" 0
  logins_before=$(grep -c "Accepted publickey" "$tmp/sshd.log" || true)
  same "run over sshd" "$(run_tree "$tmp/old" "$tmp/remote" --hosts "$tmp/hosts")" 0
  cat "$tmp/summary"
  same "the same tree" "$(listing "$tmp/remote")" "$(listing "$tmp/local")"
  same "the same report" "$(cat "$tmp/remote.report/sub/bad.txt.errors")" "$(cat "$tmp/local.report/sub/bad.txt.errors")"
  logins=$(($(grep -c "Accepted publickey" "$tmp/sshd.log") - logins_before))
  check "the jobs went through sshd ($logins logins)" test "$logins" -ge 12
fi

echo "$passed passed, $failed failed"
((failed == 0))
