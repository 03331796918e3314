#!/usr/bin/env bash
# The whole chain on a large sample installation: builds it, copies it with cp -a (the I/O
# floor), then times tarpon-update from 1.10 A11 on the original. The password pass is timed
# from the program's own output (its progress text appears when it starts and "Success" when
# it ends). A second run on a fresh copy counts the file opens with strace when available.
#
#   bench/whole_chain.sh [BUILD] [WORKDIR]   (sizes: USERS, BASES, AREAS, FILES, THEMES;
#                                            COUNT_OPENS=0 skips the counting run)
set -euo pipefail
build=${1:-build}
work=${2:-/tmp/tarpon-bench}
users=${USERS:-100000}
bases=${BASES:-1000}
areas=${AREAS:-1000}
files=${FILES:-1000}
themes=${THEMES:-20}

repo="$(cd "$(dirname "$0")/.." && pwd)"
updater="$repo/$build/tarpon-update"
sample="$repo/$build/tools/tarpon-sample"
[ -x "$updater" ] && [ -x "$sample" ] || { echo "build first: make build" >&2; exit 2; }

rm -rf "$work"
mkdir -p "$work"
bbs="$work/bbs"
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }

# The sample's stored paths are absolute, so a copy of it would still convert the original's
# files: every installation a run converts is written by the builder itself.
write_sample() {
  "$sample" "$1" --users "$users" --message-bases "$bases" --file-areas "$areas" \
    --files-per-area "$files" --themes "$themes" --seed 1
}

start=$(now)
write_sample "$bbs"
sync
echo "sample written in $(elapsed "$start" "$(now)") s, $(du -sh "$bbs" | cut -f1)"

# The copy's time varies from run to run with the state of the disk: the median of three.
copy_times=()
for _ in 1 2 3; do
  start=$(now)
  cp -a "$bbs" "$work/copy"
  sync
  copy_times+=("$(elapsed "$start" "$(now)")")
  rm -rf "$work/copy"
  sync
done
copy_time=$(printf '%s\n' "${copy_times[@]}" | sort -n | sed -n 2p)
# The installation of the counting run, written now so that both runs start alike.
[ "${COUNT_OPENS:-1}" = 1 ] && command -v strace >/dev/null && write_sample "$work/counted" >/dev/null && sync

# Stamps every chunk of the updater's output with the time it arrived.
stamp() {
  python3 -u -c '
import os, sys, time
while True:
    chunk = os.read(0, 65536)
    if not chunk:
        break
    sys.stdout.write("%.6f %s\n" % (time.time(), chunk.decode("latin-1").replace("\n", "\\n")))
'
}

start=$(now)
(cd "$bbs" && /usr/bin/time -v -o "$work/time.txt" "$updater") | stamp > "$work/output.txt"
total_time=$(elapsed "$start" "$(now)")
peak_kb=$(awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' "$work/time.txt")

# The password pass: from the second "Updating User records" progress text to the next chunk.
password_time=$(awk '
  /Updating User records to 1.12 : / { seen++; if (seen == 2) { t0 = $1; next } }
  seen == 2 && t0 && !t1 { t1 = $1 }
  END { if (t0 && t1) printf "%.2f", t1 - t0; else print "?" }' "$work/output.txt")

opens="(strace not available)"
if [ -d "$work/counted" ]; then
  (cd "$work/counted" && strace -f -c -e trace=open,openat -o "$work/strace.txt" "$updater" >/dev/null)
  opens=$(awk '$NF ~ /^open/ { n += $4 } END { print n }' "$work/strace.txt")
  rm -rf "$work/counted"
fi

echo
echo "---- whole chain: $users users, $bases message bases, $areas file areas of $files files, $themes themes ----"
echo "cp -a of the tree:              $copy_time s (median of ${copy_times[*]})"
echo "tarpon-update, whole chain:     $total_time s"
echo "  of which the password pass:   $password_time s"
awk -v t="$total_time" -v p="$password_time" -v c="$copy_time" 'BEGIN {
  if (p == "?") p = 0
  printf "upgrade without passwords / copy: %.2f (target: at most 3)\n", (t - p) / c }'
awk -v k="$peak_kb" 'BEGIN { printf "peak memory:                    %.1f MiB (target: under 64)\n", k / 1024 }'
echo "file opens:                     $opens"
echo "final version line:             $(grep -o 'Complete!' "$work/output.txt" | head -1 || echo 'not complete')"
