#!/usr/bin/env bash
# Runs a command several times while every core of the machine spins in a busy loop beside it,
# to show that the suite does not depend on the machine's speed. Prints the result of each run
# and ends with the number of failed runs as its status.
#
#   scripts/ci-under-load.sh [-n RUNS] [-j LOOPS] [COMMAND ...]
#
# RUNS: how many times the command runs (3). LOOPS: how many busy loops (one per core).
# COMMAND: what runs (`bash .ci/run`), e.g. `bash scripts/run-tests.sh build`.
set -uo pipefail
cd "$(dirname "$0")/.."

runs=3
loops=$(nproc)
while getopts "n:j:h" option; do
  case $option in
    n) runs=$OPTARG ;;
    j) loops=$OPTARG ;;
    *) sed -n '2,8p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if [ $# -eq 0 ]; then
  set -- bash .ci/run
fi

busy=()
stop_loops() {
  if [ ${#busy[@]} -gt 0 ]; then
    kill "${busy[@]}" 2>/dev/null
    wait "${busy[@]}" 2>/dev/null
  fi
  busy=()
}
trap stop_loops EXIT
trap 'exit 130' INT TERM

for ((i = 0; i < loops; ++i)); do
  sh -c 'while :; do :; done' &
  busy+=($!)
done
echo "ci-under-load: ${#busy[@]} busy loops; $runs run(s) of: $*"

failed=0
for ((run = 1; run <= runs; ++run)); do
  started=$(date +%s)
  "$@"
  status=$?
  seconds=$(($(date +%s) - started))
  if [ $status -eq 0 ]; then
    echo "ci-under-load: run $run of $runs passed (${seconds} s)"
  else
    echo "ci-under-load: run $run of $runs FAILED with status $status (${seconds} s)"
    failed=$((failed + 1))
  fi
done

stop_loops
echo "ci-under-load: $((runs - failed)) of $runs runs passed"
exit $failed
