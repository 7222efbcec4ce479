#!/bin/bash
# test_install.sh BUILD_DIR: `cmake --install` of the build into a temporary
# prefix, then a C program built against the installed copy through
# find_package (the shared and the static target) and through pkg-config
# (shared, and static with --static), each run.  The shared library must
# export exactly the functions that quv.h and quv_host.h declare.
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cc=${CC:-cc}
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" > "$tmp/install.log" 2>&1 ||
  { cat "$tmp/install.log"; fail "cmake --install"; }
pc=$(find "$prefix" -name quv.pc)
[ -n "$pc" ] || fail "quv.pc not installed"
libdir=$(dirname "$(dirname "$pc")")
for f in "$prefix/include/quv.h" "$prefix/include/quv_host.h" "$prefix/bin/quv" "$libdir/libquv.a" "$libdir/libquv.so" \
         "$libdir/cmake/quv/quvConfig.cmake" "$libdir/cmake/quv/quvConfigVersion.cmake"; do
  [ -e "$f" ] || fail "not installed: ${f#$prefix/}"
done

declared=$(grep -h '^QUV_API' "$prefix/include/quv.h" "$prefix/include/quv_host.h" | grep -o 'quv_[a-z0-9_]*(' | tr -d '(' | sort -u)
exported=$(nm -D --defined-only "$libdir/libquv.so" | awk '{print $3}' | sort -u)
if [ "$declared" != "$exported" ]; then
  diff <(echo "$declared") <(echo "$exported") >&2 || true
  fail "libquv.so exports other symbols than quv.h and quv_host.h declare (< declared, > exported)"
fi

# each program writes and reads a PNG, reads a synthetic name, and fails on
# a missing file with the library's message on stderr
run() {
  local what=$1 exe=$2
  shift 2
  local out err
  out=$("$@" "$exe" "$tmp/$what.png" 2> "$tmp/$what.err") ||
    { cat "$tmp/$what.err" >&2; fail "$what: the program failed"; }
  [ "$out" = "quv consumer: ok" ] || fail "$what: printed '$out'"
  grep -q 'can not open file "/nonexistent/x.png" in mode "rb"' "$tmp/$what.err" ||
    fail "$what: no library message on stderr: $(cat "$tmp/$what.err")"
}
# (grep reads all of ldd's output: a grep -q that stops at the first match
# can leave ldd to die of SIGPIPE, which pipefail counts as a failure)
uses_shared() { ldd "$1" | grep 'libquv\.so' > /dev/null; }

# find_package(quv), as a C project
cmake -S "$here/consumer_cmake" -B "$tmp/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" > "$tmp/consumer.log" 2>&1 &&
  cmake --build "$tmp/consumer" >> "$tmp/consumer.log" 2>&1 ||
  { cat "$tmp/consumer.log"; fail "find_package(quv) consumer did not build"; }
run find_package_shared "$tmp/consumer/with_shared"
run find_package_static "$tmp/consumer/with_static"
ldd "$tmp/consumer/with_shared" | grep "$libdir/libquv\.so" > /dev/null ||
  fail "quv::quv does not load the installed libquv.so: $(ldd "$tmp/consumer/with_shared")"
! uses_shared "$tmp/consumer/with_static" || fail "quv::quv_static loads libquv.so"

# pkg-config
export PKG_CONFIG_PATH="$libdir/pkgconfig"
[ "$(pkg-config --modversion quv)" = "$("$prefix/bin/quv" --version | cut -d' ' -f2)" ] ||
  fail "quv.pc version $(pkg-config --modversion quv) is not the tool's"
# shellcheck disable=SC2046
"$cc" -o "$tmp/pc_shared" "$here/consumer.c" $(pkg-config --cflags --libs quv) ||
  fail "pkg-config --libs quv does not link"
run pkg_config_shared "$tmp/pc_shared" env LD_LIBRARY_PATH="$libdir"
# the static archive, named so that the linker cannot pick libquv.so
static_libs=$(pkg-config --static --libs quv | sed 's/-lquv\b/-l:libquv.a/')
# shellcheck disable=SC2086
"$cc" -o "$tmp/pc_static" "$here/consumer.c" $(pkg-config --cflags quv) $static_libs ||
  fail "pkg-config --static --libs quv does not link"
run pkg_config_static "$tmp/pc_static"
! uses_shared "$tmp/pc_static" || fail "the --static link loads libquv.so"

[ "$("$prefix/bin/quv" info zero:4x3,2)" = "zero:4x3,2: format synthetic, width 4, height 3, channels 2, type uint8" ] ||
  fail "the installed quv tool"
echo "install, find_package and pkg-config: ok"
