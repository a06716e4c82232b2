#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails when an #include "..." in src/ crosses the layers' arrows:
#   program  -> cli, driver, platform
#   cli      -> driver, platform
#   tree     -> driver, platform, tree
#   platform -> driver/streams.h only
#   driver   -> core (not its instruction-set headers: paths/, encode_paths/)
#   capi     -> core (not its instruction-set headers), cp949/cp949.h
#   core     -> core (its paths and tables)
# Every include is written with its folder; nothing includes program/ or the
# tree migrator's main.
# Usage: tools/check_layers.sh [SRC_DIR]   (default: src beside this script)
set -euo pipefail

src=${1:-"$(dirname "$0")/../src"}
bad=0

allowed() {
  local layer=$1 target=$2
  case "$target" in
    program/* | tree/main.*) return 1 ;;
  esac
  case "$layer" in
    core) [[ $target == core/* ]] ;;
    capi) [[ $target == cp949/cp949.h || ($target == core/* && $target != core/paths/* && $target != core/encode_paths/*) ]] ;;
    driver) [[ $target == driver/* || ($target == core/* && $target != core/paths/* && $target != core/encode_paths/*) ]] ;;
    platform) [[ $target == platform/* || $target == driver/streams.h ]] ;;
    program) [[ $target == cli/* || $target == driver/* || $target == platform/* ]] ;;
    cli) [[ $target == cli/* || $target == driver/* || $target == platform/* ]] ;;
    tree) [[ $target == tree/* || $target == driver/* || $target == platform/* ]] ;;
    *) return 1 ;;
  esac
}

while IFS= read -r -d '' file; do
  rel=${file#"$src"/}
  layer=${rel%%/*}
  while IFS= read -r line; do
    number=${line%%:*}
    target=$(sed -E 's/^[^"]*"([^"]*)".*$/\1/' <<<"${line#*:}")
    if ! allowed "$layer" "$target"; then
      echo "src/$rel:$number: the $layer layer may not include \"$target\""
      bad=1
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
done < <(find "$src" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) -print0 | sort -z)

if [ "$bad" -ne 0 ]; then
  echo "includes cross the layers (see the arrows at the head of tools/check_layers.sh)"
  exit 1
fi
echo "every include in $src keeps to the layers"
