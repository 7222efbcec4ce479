#!/bin/sh
# The libFuzzer side of the tests and of `make fuzz`.
#   fuzz.sh build SRC BUILD [-DVAR=VALUE...] configure and build the fuzz targets (clang),
#                                            with the main build's settings given
#   fuzz.sh run BUILD TARGET SECONDS [JOBS]  fuzz one target; JOBS > 1 forks that many
#   fuzz.sh all SRC BUILD SECONDS [JOBS]     build, then run every target in turn
#   fuzz.sh coverage SRC BUILD               line coverage of lib/ reached by the
#                                            seeds and the corpus grown in BUILD
# Exit status 77 (a skipped test for CTest) when clang is missing.  A run
# keeps its growing corpus in BUILD/corpus/TARGET (the committed seeds are
# only read), writes what it finds to BUILD/artifacts/, and ends with one
# line: the target, executions, coverage (cov: edges, ft: features) and the
# outcome.
set -u
here=$(cd "$(dirname "$0")" && pwd)
targets="read_stream read_name write"

need_clang() {
    if ! command -v clang++ >/dev/null 2>&1 || ! command -v clang >/dev/null 2>&1; then
        echo "fuzz: clang is not installed; the libFuzzer targets are skipped"
        exit 77
    fi
}

# Runs a command with a /tmp of its own where the system allows it (root),
# so that the library's temporaries made while fuzzing never mix with other
# programs' (and a crash leaves none behind).
# (Not when the build or the sources lie in /tmp: they would vanish.)
isolated() {
    case "$(cd "$out" && pwd)/ $here/" in
    /tmp/* | *" /tmp/"*) "$@"; return ;;
    esac
    if unshare --mount --propagation private true 2>/dev/null; then
        unshare --mount --propagation private sh -c 'mount -t tmpfs tmpfs /tmp && exec "$@"' sh "$@"
    else
        "$@"
    fi
}

# parallel compile jobs: the processors, at most 8
build_jobs() {
    n=$(nproc 2>/dev/null || echo 2)
    [ "$n" -gt 8 ] && n=8
    echo "$n"
}

build() {
    need_clang
    src=$1 out=$2
    shift 2
    mkdir -p "$out"
    cmake -S "$src" -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DQUV_FUZZ=ON -DQUV_PLUGINS=OFF -DQUV_TESTS=OFF "$@" >"$out/configure.log" 2>&1 ||
        { cat "$out/configure.log"; exit 1; }
    cmake --build "$out" --target quv_fuzzers -j "$(build_jobs)"
}

run() {
    need_clang
    out=$1 target=$2 seconds=$3 jobs=${4:-1}
    bin=$out/quv_fuzz_$target
    [ -x "$bin" ] || { echo "fuzz: $bin is not built (fuzz.sh build first)"; exit 1; }
    mkdir -p "$out/corpus/$target" "$out/artifacts"
    # the inputs that readers need by name are written there: memory, where
    # the system has it
    work=$(mktemp -d "$( [ -d /dev/shm ] && echo /dev/shm || echo "$out")/quv_fuzz_work.XXXXXX")
    log=$out/fuzz_$target.log
    dict=
    [ -f "$here/$target.dict" ] && dict=-dict=$here/$target.dict
    fork=
    [ "$jobs" -gt 1 ] && fork=-fork=$jobs
    # the targets' own stderr (every refused input prints its message) is
    # closed; libFuzzer's and the sanitizers' reports still come through
    isolated env QUV_FUZZ_WORKDIR="$work" \
        ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1 \
        UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=3 \
            -print_final_stats=1 -artifact_prefix="$out/artifacts/$target-" $fork $dict \
            "$out/corpus/$target" "$here/corpus/$target" >"$log" 2>&1
    status=$?
    rm -rf "$work"
    # executions: the final stats of a single process, the last "#N" line
    # of the forking parent; coverage from the last status line
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    [ -n "$execs" ] || execs=$(sed -n 's/^#\([0-9][0-9]*\).*cov:.*/\1/p' "$log" | tail -n 1)
    cov=$(sed -n 's/.*cov: \([0-9][0-9]*\).*/\1/p' "$log" | tail -n 1)
    ft=$(sed -n 's/.* ft: \([0-9][0-9]*\).*/\1/p' "$log" | tail -n 1)
    if [ $status -eq 0 ]; then outcome=clean; else outcome="FAULT (status $status)"; fi
    echo "fuzz: $target: ${execs:-?} executions in ${seconds} s, cov: ${cov:-?} ft: ${ft:-?}, $outcome"
    if [ $status -ne 0 ]; then
        grep -E 'ERROR|SUMMARY|runtime error|Test unit written|==[0-9]+==' "$log" | head -n 40
        echo "fuzz: full log in $log"
        return 1
    fi
    return 0
}

coverage() {
    need_clang
    src=$1 out=$2
    cmake --build "$out" --target quv_fuzz_cover -j "$(build_jobs)" >/dev/null || exit 1
    rm -rf "$out/cover"
    mkdir -p "$out/cover"
    objects=
    for t in $targets; do
        mkdir -p "$out/corpus/$t"
        QUV_FUZZ_WORKDIR=$out/cover LLVM_PROFILE_FILE=$out/cover/$t.profraw \
            "$out/quv_cover_$t" "$here/corpus/$t" "$out/corpus/$t" >/dev/null 2>&1 ||
            { echo "fuzz: the replay of $t failed"; exit 1; }
        # the first binary is named alone, the others after -object
        objects="${objects:+$objects -object }$out/quv_cover_$t"
    done
    llvm-profdata merge -sparse "$out"/cover/*.profraw -o "$out/cover/all.profdata"
    # shellcheck disable=SC2086
    llvm-cov report $objects -instr-profile="$out/cover/all.profdata" "$src/lib" |
        sed "s|$src/||"
}

case ${1:-} in
build) shift; build "$@" ;;
run) shift; run "$@" ;;
coverage) shift; coverage "$@" ;;
all)
    shift
    src=$1 out=$2 seconds=$3 jobs=${4:-1}
    build "$src" "$out" || exit 1
    failed=0
    for t in $targets; do run "$out" "$t" "$seconds" "$jobs" || failed=1; done
    exit $failed
    ;;
*) sed -n '2,13p' "$0"; exit 2 ;;
esac
