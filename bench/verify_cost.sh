#!/usr/bin/env bash
# What verifying an upgraded installation costs against reading its files: a large sample is
# written and upgraded, then tarpon-check (which verifies every record file, index, scan file
# and theme) and cat over the same files are timed alternately from a warm cache, ROUNDS times
# each (default 5), the medians compared. The verifier is held to at most 1.5 times cat.
#
#   bench/verify_cost.sh [BUILD] [WORKDIR]   (sizes: USERS, BASES, AREAS, FILES, THEMES;
#                                             JOBS: the password upgrade's threads; KEEP=1 keeps
#                                             WORKDIR)
set -euo pipefail
build=${1:-build}
work=${2:-/tmp/tarpon-verify-bench}
users=${USERS:-100000}
bases=${BASES:-1000}
areas=${AREAS:-1000}
files=${FILES:-1000}
themes=${THEMES:-20}
rounds=${ROUNDS:-5}

repo="$(cd "$(dirname "$0")/.." && pwd)"
absolute() { case "$1" in /*) echo "$1" ;; *) echo "$repo/$1" ;; esac; }
check="$(absolute "$build")/tarpon-check"
updater="$(absolute "$build")/tarpon-update"
sample="$(absolute "$build")/tools/tarpon-sample"
[ -x "$check" ] && [ -x "$updater" ] && [ -x "$sample" ] || { echo "build first: make build" >&2; exit 2; }

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

rm -rf "$work"
mkdir -p "$work"
bbs="$work/bbs"
"$sample" "$bbs" --users "$users" --message-bases "$bases" --file-areas "$areas" \
  --files-per-area "$files" --themes "$themes" --seed 1 >/dev/null
start=$(now)
(cd "$bbs" && "$updater" --no-undo --jobs "${JOBS:-4}" >/dev/null)
echo "sample of $users users, $bases message bases, $areas file areas of $files files, $themes themes" \
  "written and upgraded in $(elapsed "$start" "$(now)") s"

# The files the verifier reads: every record file, index and scan file, and each theme.ini.
list="$work/files"
(cd "$bbs" && find . -type f \( -name tarpon.dat -o -name '*.dat' -o -name '*.dir' -o -name '*.dfx' \
  -o -name '*.scn' -o -name '*.jlr' -o -name theme.ini \) -print0) > "$list"
echo "$(tr -cd '\0' < "$list" | wc -c) files, $(cd "$bbs" && xargs -0 cat < "$list" | wc -c) bytes"

"$check" "$bbs" > "$work/report" || { tail -5 "$work/report"; echo "the upgraded sample does not verify" >&2; exit 1; }
tail -1 "$work/report"

verify_times=() cat_times=()
for ((round = 0; round < rounds; ++round)); do
  start=$(now)
  "$check" "$bbs" > /dev/null
  verify_times+=("$(elapsed "$start" "$(now)")")
  start=$(now)
  (cd "$bbs" && xargs -0 cat < "$list" > /dev/null)
  cat_times+=("$(elapsed "$start" "$(now)")")
done
verify=$(median "${verify_times[@]}")
reading=$(median "${cat_times[@]}")
ratio=$(awk -v v="$verify" -v c="$reading" 'BEGIN { printf "%.2f", v / c }')
echo "tarpon-check: ${verify} s (rounds: ${verify_times[*]})"
echo "cat:          ${reading} s (rounds: ${cat_times[*]})"
echo "ratio: ${ratio} (target: at most 1.5)"
[ -n "${KEEP:-}" ] || rm -rf "$work"
