#!/usr/bin/env bash
# Runs `velmarinth-bench call` once per link: clean, 100 ms, 100 ± 20 ms, 3 % loss, 100 ± 20 ms
# with 3 % loss, 10 % loss, 150 ms (a 300 ms round trip), 300 ms with 5 % loss, each for SECONDS
# (45) of measured call, and prints each run's line. Each run holds the three calls (our host
# with a Chromium guest, with our app as guest, and Chromium with Chromium) on the same link, each
# followed by a 5 s outage.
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
  "--delay 100 --jitter 20 --loss 3"
  "--loss 10"
  "--delay 150"
  "--delay 300 --loss 5"
)
for link in "${links[@]}"; do
  home="$(mktemp -d)"
  # shellcheck disable=SC2086
  # The result line, and the bench's own warnings (a connection set up again, a failure).
  lines="$(XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
    QT_QPA_PLATFORM=offscreen timeout $((seconds * 3 + 420)) \
    "$build/bin/velmarinth-bench" call --seconds "$seconds" --seed "$seed" $link 2>&1 | grep '^call: ')"
  echo "[${link:-clean}] ${lines:-call: failed}"
  rm -rf "$home"
done
