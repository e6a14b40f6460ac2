# Sourced by the benchmark scripts. bench_build DIR TARGET... configures a
# Release build without the tests in DIR (below the source tree) and builds
# the targets, BENCH_BUILD_JOBS (default 3) jobs at a time; bench_run PROGRAM
# ARG... builds one benchmark program in build-bench/ and runs it in place of
# the script.
bench_src="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

bench_build() {
  local dir="$bench_src/$1"
  shift
  cmake -S "$bench_src" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQOR_TESTS=OFF >/dev/null
  cmake --build "$dir" --target "$@" -- -j"${BENCH_BUILD_JOBS:-3}" >/dev/null
}

bench_run() {
  local program="$1"
  shift
  bench_build build-bench "$program"
  exec "$bench_src/build-bench/bench/$program" "$@"
}
