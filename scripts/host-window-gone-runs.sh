#!/usr/bin/env bash
# Repeats "the host destroys its window while the player draws" for each SDL renderer and counts
# the runs that pass, fail and crash. A run is one process of the player's X11 test of it (several
# destroy cycles with another player drawing beside), and, where the demo is built, one process
# of the demo's test of it (a Qt host) with SDL_RENDER_DRIVER set. Each renderer runs in its own
# Xvfb, the renderers side by side.
#
#   scripts/host-window-gone-runs.sh [build dir] [runs per renderer]    (defaults: build 50)
set -uo pipefail
build=${1:-build}
runs=${2:-50}
renderers=(sdl_default opengl opengles2 software)
player_tests="$build/tests/player_x11_tests"
demo_tests="$build/tests/demo_x11_tests"
[ -x "$player_tests" ] || { echo "no $player_tests: build first" >&2; exit 2; }

results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT

# run_one <display number> <renderer> <program> [gtest filter]: one process; prints pass, fail
# or crash.
run_one() {
  local server=$1 renderer=$2 program=$3 filter=$4 driver=$2
  [ "$renderer" = sdl_default ] && driver=
  local rc attempt
  # A server that could not start (its display number still held by one that is ending, or
  # taken by another program's) is started again; the run is not counted until it ran.
  for attempt in 1 2 3 4 5; do
    SDL_RENDER_DRIVER=$driver xvfb-run -n "$server" -s "-screen 0 1280x1024x24 -noreset" \
      "$program" --gtest_filter="$filter" >"$results/last-$renderer.log" 2>&1
    rc=$?
    grep -q 'Xvfb failed to start' "$results/last-$renderer.log" || break
    sleep 1
  done
  if [ $rc -eq 0 ]; then
    echo pass
  elif [ $rc -ge 128 ]; then
    echo crash
    cp "$results/last-$renderer.log" "$results/crash-$renderer-$RANDOM.log"
  else
    echo fail
    cp "$results/last-$renderer.log" "$results/fail-$renderer-$RANDOM.log"
  fi
}

# loop <display number> <renderer>: every run of one renderer, one after another.
loop() {
  local server=$1 renderer=$2
  for ((i = 0; i < runs; ++i)); do
    echo "player $(run_one "$server" "$renderer" "$player_tests" "Renderers/HostWindowGoneX11Test.*/$renderer")"
    if [ -x "$demo_tests" ]; then
      echo "demo $(run_one "$server" "$renderer" "$demo_tests" "PellixX11Test.*WindowGo*")"
    fi
  done >"$results/$renderer.txt"
}

server=140
for renderer in "${renderers[@]}"; do
  loop $server "$renderer" &
  server=$((server + 1))
done
wait

status=0
printf '%-12s %-7s %5s %5s %5s\n' renderer test pass fail crash
for renderer in "${renderers[@]}"; do
  for kind in player demo; do
    total=$(grep -c "^$kind " "$results/$renderer.txt")
    [ "$total" -eq 0 ] && continue
    pass=$(grep -c "^$kind pass" "$results/$renderer.txt")
    fail=$(grep -c "^$kind fail" "$results/$renderer.txt")
    crash=$(grep -c "^$kind crash" "$results/$renderer.txt")
    printf '%-12s %-7s %5d %5d %5d\n' "$renderer" "$kind" "$pass" "$fail" "$crash"
    [ $((fail + crash)) -ne 0 ] && status=1
  done
done
for log in "$results"/fail-* "$results"/crash-*; do
  [ -e "$log" ] || continue
  echo "--- $(basename "$log")"
  grep -E 'Failure|FAILED|Segmentation|gone' "$log" | head -20
  echo "(last lines)"
  tail -5 "$log"
done
exit $status
