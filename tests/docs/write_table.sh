#!/bin/bash
# write_table.sh BUILD_DIR: checks every cell of the README's table "What a
# write keeps" against the plug-ins and the quv tool in BUILD_DIR
# (write_table.m), in a private temporary folder.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
env -u QUV_RAW -u QUV_PDS_OBJECT HOME="$tmp" TMPDIR="$tmp" QUV_README="$here/../../README.md" QUV_TABLE_TMP="$tmp" \
  octave-cli --norc --no-history --no-gui --no-window-system --path "$build" "$here/write_table.m" < /dev/null 2>"$tmp/stderr" \
  || { echo "standard error:"; sed 's/^/  /' "$tmp/stderr"; exit 1; }
