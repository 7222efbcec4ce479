#!/bin/sh
# subproject.sh SRC WORK CC GENERATOR: a throwaway parent project in a fresh
# folder under WORK that takes this source tree in with add_subdirectory
# (no tests, no plug-ins) and links a C program against the target quv,
# then runs it.  quv's generated files must land in its own build folder,
# not in the parent's.  Exit status 77 (a skipped test for CTest) when the C
# compiler is missing.
set -u
src=$1 work=$2 cc=$3 generator=$4
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v "$cc" >/dev/null 2>&1 || { echo "subproject: no C compiler $cc; skipped"; exit 77; }

mkdir -p "$work"
tmp=$(mktemp -d "$work/subproject.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/parent"
cat > "$tmp/parent/CMakeLists.txt" <<PARENT
cmake_minimum_required(VERSION 3.18)
project(quv_parent C)
set(QUV_TESTS OFF)
set(QUV_PLUGINS OFF)
add_subdirectory("$src" quv)
add_executable(consumer "$src/tests/install/consumer.c")
target_link_libraries(consumer PRIVATE quv)
PARENT
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 8 ] && jobs=8
cmake -S "$tmp/parent" -B "$tmp/build" -G "$generator" -DCMAKE_C_COMPILER="$cc" \
    >"$tmp/configure.log" 2>&1 || { cat "$tmp/configure.log"; fail "the parent project does not configure"; }
cmake --build "$tmp/build" --target consumer -j "$jobs" >"$tmp/build.log" 2>&1 ||
  { tail -n 60 "$tmp/build.log"; fail "the consumer does not build"; }

[ -f "$tmp/build/quv/generated/quv.pc" ] || fail "no quv/generated/quv.pc in the parent's build folder"
[ ! -e "$tmp/build/generated" ] || fail "quv wrote generated/ into the parent's own build folder"

out=$("$tmp/build/consumer" "$tmp/round_trip.png" 2>"$tmp/consumer.err") ||
  { cat "$tmp/consumer.err" >&2; fail "the consumer failed"; }
[ "$out" = "quv consumer: ok" ] || fail "the consumer printed '$out'"
grep -q 'can not open file "/nonexistent/x.png" in mode "rb"' "$tmp/consumer.err" ||
  fail "no library message on stderr: $(cat "$tmp/consumer.err")"
echo "subproject: add_subdirectory, target quv and a C program: ok"
