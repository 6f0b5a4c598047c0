#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang and, for each, first replays its
# committed corpus, then fuzzes for a bounded time starting from a copy of that corpus,
# so that new inputs never land in the repository. Exits non-zero on any crash, hang,
# sanitizer finding or disagreement with the reference.
#
#   fuzz/run.sh [seconds]   seconds of fuzzing per target (default 20; 0 only replays)
#   TOLVANE_FUZZ_BUILD=dir  build directory (default build-fuzz); it also keeps the
#                           logs and the inputs that made a target fail
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/common.sh
source scripts/common.sh

seconds=${1:-20}
if ! [[ $seconds =~ ^[0-9]+$ ]]; then
  echo "usage: fuzz/run.sh [seconds per target]" >&2
  exit 2
fi
build=${TOLVANE_FUZZ_BUILD:-build-fuzz}
targets=(str_to_int str_to_time)

need_packages cmake ninja-build qt6-base-dev clang-14 libclang-rt-14-dev
CC=clang-14 CXX=clang++-14 cmake -S fuzz -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j 1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The kind of failure a libFuzzer log ends with.
failure_kind() {
  if grep -q '^Disagreement on' "$1"; then echo "disagreement with the reference"
  elif grep -q 'ERROR: libFuzzer: timeout' "$1"; then echo "hang (over 5 s on one input)"
  elif grep -q 'runtime error:' "$1"; then echo "undefined behaviour"
  elif grep -q 'ERROR: AddressSanitizer' "$1"; then echo "memory error"
  elif grep -q 'ERROR: libFuzzer: out-of-memory' "$1"; then echo "out of memory"
  else echo "crash"
  fi
}

# The telling part of a failed run's log: the disagreement or the report's end, and
# where the failing input was saved.
excerpt() {
  grep -A2 '^Disagreement on' "$1" || tail -n 40 "$1"
  grep -E '^(artifact_prefix|Base64)' "$1" || true
}

# The number of inputs a libFuzzer log says were run.
runs_in() {
  sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$1"
}

# fuzz NAME LOG [libFuzzer options]: runs the target on the working copy of its corpus.
fuzz() {
  local name=$1 log=$2
  "$build/fuzz_$name" -timeout=5 -rss_limit_mb=2048 -dict="fuzz/dict/$name.dict" \
    -artifact_prefix="$build/artifacts/$name-" "${@:3}" "$work/$name" >"$log" 2>&1
}

# run_target NAME: replay, then bounded fuzzing; prints one closing line.
run_target() {
  local name=$1 logs="$build/logs"
  mkdir -p "$work/$name" "$logs" "$build/artifacts"
  cp fuzz/corpus/"$name"/* "$work/$name/"
  local replay_log="$logs/$name-replay.log" fuzz_log="$logs/$name-fuzz.log" failed_log
  if ! fuzz "$name" "$replay_log" -runs=0; then
    failed_log=$replay_log
  elif [ "$seconds" -gt 0 ] && ! fuzz "$name" "$fuzz_log" -max_total_time="$seconds"; then
    failed_log=$fuzz_log
  fi
  if [ -n "${failed_log:-}" ]; then
    excerpt "$failed_log"
    echo "fuzz_$name: FAILED — $(failure_kind "$failed_log"); log $failed_log, input kept in $build/artifacts/"
    return 1
  fi
  local summary
  summary="replayed its $(find "fuzz/corpus/$name" -type f | wc -l) corpus files"
  [ "$seconds" -eq 0 ] || summary+=", then $(runs_in "$fuzz_log") runs in ${seconds} s"
  echo "fuzz_$name: PASSED — $summary, no crash, hang or disagreement"
}

status=0
for target in "${targets[@]}"; do
  run_target "$target" || status=1
done
exit $status
