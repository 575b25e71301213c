#!/usr/bin/env bash
# Runs every test of a configured build: headless tests first, then the X11 tests under Xvfb.
set -euo pipefail
build=${1:-build}
jobs=${JOBS:-$(nproc)}

ctest --test-dir "$build" -j "$jobs" --output-on-failure --no-tests=ignore -LE x11

# The listing is taken whole first: grep -q stopping early would kill ctest with SIGPIPE, which
# pipefail would read as "no X11 tests".
x11_tests=$(ctest --test-dir "$build" -N -L x11)
if grep -q 'Test *#' <<<"$x11_tests"; then
  # -noreset: the server otherwise resets whenever its last client leaves, and a test that
  # connects during the reset finds no display.
  xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
    ctest --test-dir "$build" -j 4 --output-on-failure -L x11
fi
