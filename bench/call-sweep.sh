#!/usr/bin/env bash
# Runs `velmarinth-bench call` once per link: clean, 100 ms, 100 ± 20 ms, 3 % loss, 10 % loss,
# 300 ms with 5 % loss, each for SECONDS (45) of measured call, and prints each run's line.
# Usage: bench/call-sweep.sh [build dir] [seconds] [seed]
set -uo pipefail
build="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build}"
seconds="${2:-45}"
seed="${3:-1}"
links=(
  ""
  "--delay 100"
  "--delay 100 --jitter 20"
  "--loss 3"
  "--loss 10"
  "--delay 300 --loss 5"
)
for link in "${links[@]}"; do
  home="$(mktemp -d)"
  # shellcheck disable=SC2086
  line="$(XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
    QT_QPA_PLATFORM=offscreen timeout $((seconds * 2 + 240)) \
    "$build/bin/velmarinth-bench" call --seconds "$seconds" --seed "$seed" $link 2>/dev/null | grep '^call: ')"
  echo "[${link:-clean}] ${line:-call: failed}"
  rm -rf "$home"
done
