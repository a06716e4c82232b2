# shellcheck shell=bash
# SPDX-License-Identifier: MIT
# What the end-to-end scripts share: check and same count what passed and
# what failed (the script sets passed=0 and failed=0, and ends by them),
# and say each failure on standard error.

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
