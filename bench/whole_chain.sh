#!/usr/bin/env bash
# The whole chain on a sample installation: builds it, copies it with cp -a and sync (the
# durable I/O floor), then times tarpon-update from 1.10 A11 on fresh installations. The
# password pass is timed from the program's own output (its progress text appears when it
# starts and "Success" when it ends) and left out of the compared figures. A counting run
# under strace reports the file opens and the fsync calls with their total time.
#
#   bench/whole_chain.sh [BUILD] [WORKDIR]
#
# Sizes: SIZE=large (the default: 100,000 users, 1,000 message bases, 1,000 file areas of
# 1,000 files, 20 themes) or SIZE=mid (3,000 users, 100 message bases, 100 file areas of 200
# files, 3 themes); USERS, BASES, AREAS, FILES, THEMES override single sizes.
# OLD_BUILD=DIR times that build's tarpon-update as well, alternating with this one, so that
# both see the same disk; ROUNDS (default 3) runs of each, the median reported.
# COUNT_OPENS=0 skips the counting run.
set -euo pipefail
build=${1:-build}
work=${2:-/tmp/tarpon-bench}
case "${SIZE:-large}" in
  mid) d_users=3000 d_bases=100 d_areas=100 d_files=200 d_themes=3 ;;
  large) d_users=100000 d_bases=1000 d_areas=1000 d_files=1000 d_themes=20 ;;
  *) echo "SIZE is mid or large" >&2; exit 2 ;;
esac
users=${USERS:-$d_users}
bases=${BASES:-$d_bases}
areas=${AREAS:-$d_areas}
files=${FILES:-$d_files}
themes=${THEMES:-$d_themes}
rounds=${ROUNDS:-3}

repo="$(cd "$(dirname "$0")/.." && pwd)"
absolute() { case "$1" in /*) echo "$1" ;; *) echo "$repo/$1" ;; esac; }
updater="$(absolute "$build")/tarpon-update"
sample="$(absolute "$build")/tools/tarpon-sample"
[ -x "$updater" ] && [ -x "$sample" ] || { echo "build first: make build" >&2; exit 2; }
old_updater=
if [ -n "${OLD_BUILD:-}" ]; then
  old_updater="$(absolute "$OLD_BUILD")/tarpon-update"
  [ -x "$old_updater" ] || { echo "no tarpon-update in $OLD_BUILD" >&2; exit 2; }
fi

rm -rf "$work"
mkdir -p "$work"
bbs="$work/bbs"
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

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

# The password pass of a stamped output: from the second "Updating User records" progress
# text to the next chunk.
password_time() {
  awk '
    t0 && !t1 { t1 = $1 }
    { if (seen < 2 && (seen += gsub(/Updating User records to 1.12 : /, "&")) >= 2) t0 = $1 }
    END { if (t0 && t1) printf "%.3f", t1 - t0; else print "0" }' "$1"
}

# Runs an updater on a fresh installation; prints "total password peak_kb".
time_run() {
  local binary=$1 dir="$work/run"
  rm -rf "$dir"
  write_sample "$dir" >/dev/null
  sync
  local t0 t1
  t0=$(now)
  (cd "$dir" && /usr/bin/time -v -o "$work/time.txt" "$binary") | stamp > "$work/output.txt"
  t1=$(now)
  grep -q 'Complete!' "$work/output.txt" || { echo "run of $binary did not complete" >&2; exit 1; }
  # Every run's stamped output stays, for a look at the time of each step.
  cp "$work/output.txt" "$work/output-$(basename "$(dirname "$binary")")-$(date +%s%N).txt"
  echo "$(elapsed "$t0" "$t1") $(password_time "$work/output.txt") \
$(awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' "$work/time.txt")"
  rm -rf "$dir"
  sync
}

# Each round: the durable copy, the updater, the old updater; the figures are medians.
copies=() news=() olds=() passwords=() peak_kb=0
for _ in $(seq "$rounds"); do
  start=$(now)
  cp -a "$bbs" "$work/copy"
  sync
  copies+=("$(elapsed "$start" "$(now)")")
  rm -rf "$work/copy"
  sync
  read -r total password peak < <(time_run "$updater")
  news+=("$(awk -v t="$total" -v p="$password" 'BEGIN { printf "%.3f", t - p }')")
  passwords+=("$password")
  [ "$peak" -gt "$peak_kb" ] && peak_kb=$peak
  if [ -n "$old_updater" ]; then
    read -r total password peak < <(time_run "$old_updater")
    olds+=("$(awk -v t="$total" -v p="$password" 'BEGIN { printf "%.3f", t - p }')")
  fi
done
copy_time=$(median "${copies[@]}")
new_time=$(median "${news[@]}")

opens="(strace not available)" syncs="(strace not available)"
if [ "${COUNT_OPENS:-1}" = 1 ] && command -v strace >/dev/null; then
  write_sample "$work/counted" >/dev/null && sync
  (cd "$work/counted" && strace -f -c -w -e trace=open,openat,fsync,fdatasync,syncfs,sync -o "$work/strace.txt" \
    "$updater" >/dev/null)
  opens=$(awk '$NF ~ /^open/ { n += $4 } END { print n }' "$work/strace.txt")
  syncs=$(awk '$NF ~ /sync$/ { n += $4; s += $2 } END { printf "%d calls, %.3f s", n, s }' "$work/strace.txt")
  rm -rf "$work/counted"
fi

echo
echo "---- whole chain: $users users, $bases message bases, $areas file areas of $files files, $themes themes ----"
echo "cp -a and sync of the tree:     $copy_time s (median of ${copies[*]})"
echo "tarpon-update without passwords: $new_time s (median of ${news[*]})"
echo "  the password pass:            $(median "${passwords[@]}") s"
awk -v t="$new_time" -v c="$copy_time" 'BEGIN { printf "upgrade without passwords / copy: %.2f (target: at most 3)\n", t / c }'
if [ -n "$old_updater" ]; then
  old_time=$(median "${olds[@]}")
  echo "old tarpon-update ($OLD_BUILD):  $old_time s (median of ${olds[*]})"
  awk -v t="$new_time" -v o="$old_time" 'BEGIN { printf "new / old:                      %.2f (target: at most 1.1)\n", t / o }'
fi
awk -v k="$peak_kb" 'BEGIN { printf "peak memory:                    %.1f MiB (target: under 64)\n", k / 1024 }'
echo "file opens:                     $opens"
echo "fsync calls and their time:     $syncs"
