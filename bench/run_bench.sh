#!/bin/bash
# make bench, after the build: the corpus (made once, cached), the kernel
# benchmarks, then every Octave measurement in one octave-cli, which prints
# the tables.  BENCH_ROUNDS sets the rounds of interleaved runs (default 10);
# BENCH_BASELINE, a build folder of an earlier version, adds its times.
# usage: bench/run_bench.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
bench=$build/bench
rounds=${BENCH_ROUNDS:-10}
case $rounds in
  ''|*[!0-9]*|0) echo "run_bench: BENCH_ROUNDS must be a positive integer, not '$rounds'" >&2; exit 2 ;;
esac

"$bench/bench_corpus" "$bench/corpus"

echo "run_bench: kernel benchmarks (Google Benchmark)" >&2
"$bench/bench_kernels" --benchmark_min_time=0.2 --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true \
  --benchmark_out="$bench/kernels.json" --benchmark_out_format=json > "$bench/kernels.txt"

echo "run_bench: Octave measurements, $rounds rounds" >&2
octave-cli --norc --no-gui --no-window-system --no-history \
  --path "$here" --path "$bench/plugins" --path "$build" \
  --eval "bench_main ('$build', $rounds, '$bench/kernels.json')"
