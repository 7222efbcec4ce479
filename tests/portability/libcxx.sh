#!/bin/sh
# libcxx.sh SRC BUILD GTEST_SRC [-DVAR=VALUE...]: the library's GoogleTest
# suite (tests/lib and the plug-ins' kernels, as quv_tests of the main build)
# built with clang++ and LLVM's libc++ into BUILD, and run.  GoogleTest is
# compiled from GTEST_SRC with the same flags: the installed one is built
# against libstdc++.  The nested build is of this same tree, without the
# plug-ins and with the library suite alone among the tests; the -D settings
# are the main build's.  Exit status 77 (a skipped test for CTest) when
# clang, libc++ or the GoogleTest sources are missing.
set -u
src=$1 out=$2 gtest=$3
shift 3
skip() { echo "libcxx: $*; skipped"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }

command -v clang >/dev/null 2>&1 && command -v clang++ >/dev/null 2>&1 || skip "clang is not installed"
[ -f "$gtest/CMakeLists.txt" ] || skip "no GoogleTest sources in $gtest"
mkdir -p "$out"
cat > "$out/probe.cpp" <<'PROBE'
#include <iostream>
#include <string>
int main() { std::string s = "libc++"; std::cout << s << '\n'; }
PROBE
clang++ -stdlib=libc++ -o "$out/probe" "$out/probe.cpp" >"$out/probe.log" 2>&1 && "$out/probe" >/dev/null ||
  skip "clang++ -stdlib=libc++ does not build a program (libc++ and libc++abi development files missing?)"

jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 8 ] && jobs=8
cmake -S "$src" -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS=-stdlib=libc++ \
    -DQUV_PLUGINS=OFF -DQUV_LIBRARY_TESTS_ONLY=ON -DQUV_GTEST_SOURCE="$gtest" "$@" \
    >"$out/configure.log" 2>&1 || { cat "$out/configure.log"; fail "configure"; }
cmake --build "$out" --target quv_tests -j "$jobs" >"$out/build.log" 2>&1 ||
  { tail -n 60 "$out/build.log"; fail "build"; }

# the suite runs on libc++ alone (its image libraries may bring libstdc++
# along; its own code does not ask for it), and the build's quv.pc names
# libc++ for a C program's static link
bin=$out/tests/quv_tests
needed=$(readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
echo "$needed" | grep -q '^libc++\.so' || fail "quv_tests does not load libc++: $needed"
! echo "$needed" | grep -q '^libstdc++' || fail "quv_tests loads libstdc++ itself: $needed"
grep -q '^Libs\.private:.* -lc++\( \|$\)' "$out/generated/quv.pc" ||
  fail "quv.pc of the libc++ build: $(grep '^Libs.private' "$out/generated/quv.pc")"

QUV_TEST_DATA=$src/tests "$bin" --gtest_brief=1 || fail "the library suite under libc++"
echo "libcxx: the library suite passes with clang++ and libc++"
