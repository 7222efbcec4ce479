#!/bin/bash
# readme_examples.sh BUILD_DIR: runs every ```octave and ```matlab block of
# README.md, each in a fresh `octave-cli --path BUILD_DIR` started in a
# private temporary folder; fails when a block ends in an error.
#
# Each block gets its own empty folder as working folder, HOME and TMPDIR (so
# tempname () is inside it), and Octave's package prefix and both package
# lists are files there: nothing is read from or left in the user's or the
# machine's Octave setup.  Two blocks need what the README says they need:
# a ```matlab block runs "from the top of the repository", so its folder
# holds copies of lib/ and plugins/; a block that installs
# build/quv-VERSION.tar.gz finds that archive there, made as `make dist`
# makes it.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
build=$(cd "$1" && pwd)
top=$(cd "$(dirname "$0")/../.." && pwd)
readme=$top/README.md
[ -f "$build/quv_read.oct" ] || [ -f "$build/quv_read.mex" ] || { echo "FAIL: no quv_read plug-in in $build" >&2; exit 1; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# one file per block: NN_LANG_LINE.m, LINE the block's first line in README.md
mkdir "$tmp/blocks"
awk -v dir="$tmp/blocks" '
  !f && /^[[:space:]]*```(octave|matlab)[[:space:]]*$/ {
    lang = $0; sub (/^[[:space:]]*```/, "", lang); sub (/[[:space:]]*$/, "", lang)
    f = sprintf ("%s/%02d_%s_%d.m", dir, ++n, lang, NR + 1); printf "" > f; next }
  f && /^[[:space:]]*```/ { close (f); f = ""; next }
  f { print > f }' "$readme"
blocks=("$tmp"/blocks/*.m)
[ -f "${blocks[0]}" ] || { echo "FAIL: no octave or matlab block in $readme" >&2; exit 1; }

passed=0 failed=0
for block in "${blocks[@]}"; do
  IFS=_ read -r n lang line <<< "$(basename "$block" .m)"
  run=$tmp/run_$n
  mkdir -p "$run/tmp"
  if [ "$lang" = matlab ]; then
    cp -r "$top/lib" "$top/plugins" "$run/"
  fi
  if grep -q 'build/quv-[0-9.]*\.tar\.gz' "$block"; then
    cmake -DQUV_SOURCE_DIR="$top" -DQUV_OUT_DIR="$run/build" -DQUV_VERSION="$version" \
      -P "$top/cmake/make_dist.cmake" > "$run/dist.log" 2>&1 || { cat "$run/dist.log" >&2; exit 1; }
  fi
  setup="pkg ('prefix', '$run/pkg', '$run/pkg'); pkg ('local_list', '$run/local_packages'); pkg ('global_list', '$run/global_packages');"
  if (cd "$run" && env -u QUV_RAW -u QUV_PDS_OBJECT HOME="$run" TMPDIR="$run/tmp" \
        timeout 600 octave-cli --norc --no-history --no-gui --no-window-system --path "$build" \
        --eval "$setup source ('$block');" < /dev/null > "$run/log" 2>&1); then
    passed=$((passed + 1))
    echo "ok: README.md:$line ($lang)"
  else
    failed=$((failed + 1))
    echo "FAIL: README.md:$line ($lang):"
    sed 's/^/    /' "$block"
    echo "  output:"
    sed 's/^/    /' "$run/log"
  fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
