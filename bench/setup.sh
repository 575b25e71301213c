#!/usr/bin/env bash
# Set-up of the benchmarks (not a dependency of the libraries): the playback benchmark plays its
# clip side by side with FFmpeg's own player, ffplay, which Debian ships in its ffmpeg package.
set -euo pipefail
if command -v ffplay >/dev/null 2>&1; then
  echo "bench setup: ffplay present"
  exit 0
fi
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends ffmpeg
