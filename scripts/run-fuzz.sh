#!/usr/bin/env bash
# Runs every fuzz target of a libFuzzer build (make fuzz) for a number of seconds each.
#   scripts/run-fuzz.sh <build dir> <seconds>
# Each target starts from its seed folder in the tree; inputs it finds go to a working corpus in
# the build directory, so the tree only changes by hand. A crash leaves its input in
# <build dir>/fuzz-artifacts/ (add it to the seeds once fixed) and fails the run.
set -euo pipefail
build=${1:?build directory}
seconds=${2:-60}
manifest="$build/tests/fuzz/fuzz_targets.txt"
[ -f "$manifest" ] || { echo "run-fuzz: no $manifest (build the fuzz_targets target first)" >&2; exit 2; }

artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"
failed=()
while read -r program seeds; do
  [ -n "$program" ] || continue
  name=$(basename "$program")
  work="$build/fuzz-corpus/$name"
  mkdir -p "$work"
  echo "run-fuzz: $name for ${seconds}s"
  # -timeout: an input that takes longer than this is a hang; -rss_limit_mb: a leak or a bomb.
  if ! "$program" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 -print_final_stats=1 \
      -artifact_prefix="$artifacts/$name-" "$work" "$seeds" > "$build/fuzz-$name.log" 2>&1; then
    tail -n 40 "$build/fuzz-$name.log" >&2
    failed+=("$name")
  else
    grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$build/fuzz-$name.log" | tr '\n' ' ' || true
    echo
  fi
done < "$manifest"

if [ ${#failed[@]} -gt 0 ]; then
  echo "run-fuzz: findings in ${failed[*]} (inputs in $artifacts)" >&2
  exit 1
fi
echo "run-fuzz: every target ran ${seconds}s without a finding"
