#!/bin/bash
# test_pkg.sh SOURCE_DIR VERSION: builds the Octave package archive as
# `make dist` does, checks its layout, and runs pkg_round_trip.m, which
# installs it with `pkg install` into a temporary prefix, loads it, reads its
# help, round-trips images and uninstalls it.  What it makes, and every
# package list Octave reads, is in one temporary folder: the archive, the
# prefix, the local and the global package lists, HOME.
set -euo pipefail
src=$1
version=$2
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake -DQUV_SOURCE_DIR="$src" -DQUV_OUT_DIR="$tmp" -DQUV_VERSION="$version" \
  -P "$src/cmake/make_dist.cmake" > "$tmp/dist.log" 2>&1 || { cat "$tmp/dist.log"; fail "make_dist.cmake"; }
archive=$tmp/quv-$version.tar.gz
[ -f "$archive" ] || fail "no $archive"
listing=$(tar tzf "$archive")
for f in DESCRIPTION COPYING INDEX NEWS src/Makefile inst/quv_read.m inst/quv_write.m inst/quv_info.m \
         src/lib/quv.h src/plugins/quv_read_oct.cpp src/plugins/quv_read_help.h; do
  grep -qx "quv-$version/$f" <<< "$listing" || fail "the archive lacks quv-$version/$f"
done
tar xzf "$archive" -C "$tmp" "quv-$version/DESCRIPTION"
grep -qx "Version: $version" "$tmp/quv-$version/DESCRIPTION" || fail "DESCRIPTION: $(cat "$tmp/quv-$version/DESCRIPTION")"
grep -q '@' "$tmp/quv-$version/DESCRIPTION" && fail "DESCRIPTION keeps a placeholder"

# HOME too: nothing of this run may reach the user's own Octave files
HOME=$tmp QUV_PKG_ARCHIVE=$archive QUV_PKG_TMP=$tmp QUV_PKG_VERSION=$version \
  octave-cli --norc --no-history --no-gui --no-window-system "$here/pkg_round_trip.m"
