#!/usr/bin/env bash
# The check's duration estimate against measured runs: for each size, a fresh sample, the range
# tarpon-check prints (and its figures in milliseconds), then tarpon-update timed on it. A
# benchmark to read, not a test: the figures depend on the machine and on what else it does.
#
#   bench/estimate_vs_run.sh [BUILD] [WORKDIR]
#
# USERS (default "12 100000") the sizes, JOBS (default: one per processor) the workers of both.
set -euo pipefail
build=${1:-build}
work=${2:-/tmp/tarpon-estimate}
repo="$(cd "$(dirname "$0")/.." && pwd)"
case "$build" in /*) ;; *) build="$repo/$build" ;; esac
[ -x "$build/tarpon-update" ] || { echo "build first: make build" >&2; exit 2; }
jobs=()
[ -n "${JOBS:-}" ] && jobs=(--jobs "$JOBS")

for users in ${USERS:-12 100000}; do
  rm -rf "$work"
  "$build/tools/tarpon-sample" --users "$users" "$work" > /dev/null
  range=$("$build/tarpon-check" "${jobs[@]}" "$work" | grep 'a run should take' | sed 's/^ *//')
  figures=$("$build/tarpon-check" "${jobs[@]}" --json "$work" |
            python3 -c 'import json,sys; e=json.load(sys.stdin)["estimate"]; print("%d to %d ms, %d workers, %s" % (e["lowMilliseconds"], e["highMilliseconds"], e["workers"], e["engine"] or "-"))')
  start=$(date +%s%N)
  (cd "$work" && "$build/tarpon-update" "${jobs[@]}" > /dev/null)
  end=$(date +%s%N)
  echo "$users users: $range ($figures); the run took $(( (end - start) / 1000000 )) ms"
done
rm -rf "$work"
