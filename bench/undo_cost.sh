#!/usr/bin/env bash
# What keeping undo data costs on a large sample installation: the whole chain run with undo
# data kept and with --no-undo, on two identical installations, alternately, three times each;
# the size on disk of the installation before the run and of the undo data after it; and the
# time of an undo.
#
#   bench/undo_cost.sh [BUILD] [WORKDIR]   (sizes: USERS, BASES, AREAS, FILES, THEMES)
set -euo pipefail
build=${1:-build}
work=${2:-/tmp/tarpon-undo-bench}
users=${USERS:-100000}
bases=${BASES:-1000}
areas=${AREAS:-1000}
files=${FILES:-1000}
themes=${THEMES:-20}

repo="$(cd "$(dirname "$0")/.." && pwd)"
updater="$repo/$build/tarpon-update"
sample="$repo/$build/tools/tarpon-sample"
[ -x "$updater" ] && [ -x "$sample" ] || { echo "build first: make build" >&2; exit 2; }

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
write_sample() {
  rm -rf "$1"
  "$sample" "$1" --users "$users" --message-bases "$bases" --file-areas "$areas" \
    --files-per-area "$files" --themes "$themes" --seed 1 >/dev/null
  sync
}
# Runs the updater in dir with the given options and prints the seconds it took, the final sync
# included (what the run leaves must be on the disk).
timed_run() {
  local dir=$1; shift
  local start; start=$(now)
  (cd "$dir" && "$updater" "$@" >/dev/null)
  sync
  elapsed "$start" "$(now)"
}

mkdir -p "$work"
kept=() dropped=()
for round in 1 2 3; do
  write_sample "$work/kept"
  write_sample "$work/dropped"
  [ "$round" = 1 ] && installation=$(du -sB1 "$work/kept" | cut -f1)
  if [ $((round % 2)) = 1 ]; then
    kept+=("$(timed_run "$work/kept")"); dropped+=("$(timed_run "$work/dropped" --no-undo)")
  else
    dropped+=("$(timed_run "$work/dropped" --no-undo)"); kept+=("$(timed_run "$work/kept")")
  fi
done
median() { printf '%s\n' "$@" | sort -n | sed -n 2p; }
undo_bytes=$(du -sB1 "$work/kept/tarpon-update.undo" | cut -f1)
after=$(du -sB1 "$work/kept" | cut -f1)
start=$(now)
(cd "$work/kept" && "$updater" --undo >/dev/null)
sync
undo_time=$(elapsed "$start" "$(now)")

echo "installation before the run: $installation bytes on disk; after it: $after"
echo "undo data: $undo_bytes bytes on disk ($(awk -v u="$undo_bytes" -v i="$installation" 'BEGIN { printf "%.2f", u / i }') of the installation)"
echo "run with undo data kept: ${kept[*]} s (median $(median "${kept[@]}"))"
echo "run with --no-undo:      ${dropped[*]} s (median $(median "${dropped[@]}"))"
echo "undo of the run: $undo_time s"
rm -rf "$work"
