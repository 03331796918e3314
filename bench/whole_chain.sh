#!/usr/bin/env bash
# The whole chain on a sample installation: builds it, copies it with cp -a and sync (the
# durable I/O floor), then times tarpon-update from 1.10 A11 on fresh installations. The
# password pass is timed from the program's own output (its progress text appears when it
# starts and "Success" when it ends) and left out of the compared figures. A counting run
# under strace reports the opens, stats and syncs of each step, and the size of the undo data
# the run kept against the size of the installation.
#
#   bench/whole_chain.sh [BUILD] [WORKDIR]
#
# Sizes: SIZE=large (the default: 100,000 users, 1,000 message bases, 1,000 file areas of
# 1,000 files, 20 themes), SIZE=mid (3,000 users, 100 message bases, 100 file areas of 200
# files, 3 themes), SIZE=small (the sample's defaults: 12 users, 3 + 3 bases of 5 files, 2
# themes) or SIZE=bases (1,000 users, 9,000 message bases, 9,000 file areas of 5 files, 3
# themes); USERS, BASES, AREAS, FILES, THEMES override single sizes.
# OLD_BUILD=DIR times that build's tarpon-update as well, alternating with this one, so that
# both see the same disk; ROUNDS (default 5) runs of each, min/median/max reported.
# COUNT_OPENS=0 skips the counting run.
set -euo pipefail
build=${1:-build}
work=${2:-/tmp/tarpon-bench}
case "${SIZE:-large}" in
  mid) d_users=3000 d_bases=100 d_areas=100 d_files=200 d_themes=3 ;;
  large) d_users=100000 d_bases=1000 d_areas=1000 d_files=1000 d_themes=20 ;;
  small) d_users=12 d_bases=3 d_areas=3 d_files=5 d_themes=2 ;;
  bases) d_users=1000 d_bases=9000 d_areas=9000 d_files=5 d_themes=3 ;;
  *) echo "SIZE is small, mid, large or bases" >&2; exit 2 ;;
esac
users=${USERS:-$d_users}
bases=${BASES:-$d_bases}
areas=${AREAS:-$d_areas}
files=${FILES:-$d_files}
themes=${THEMES:-$d_themes}
rounds=${ROUNDS:-5}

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
# "min/median/max" of the figures.
spread() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { printf "%s/%s/%s", v[1], v[int((NR + 1) / 2)], v[NR] }'; }
# The quotients of two lists, figure by figure.
ratios() {
  local -n a=$1 b=$2
  local i
  for i in "${!a[@]}"; do awk -v x="${a[$i]}" -v y="${b[$i]}" 'BEGIN { printf "%.2f\n", x / y }'; done
}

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

# Stamps every chunk written into the FIFO $1 with the time it arrived. The reader opens the
# FIFO only once it has started, and a writer's open waits for that: no output waits in the pipe
# for a reader still starting, which would stamp it all with one time.
stamp() {
  python3 -u -c '
import os, sys, time
fd = os.open(sys.argv[1], os.O_RDONLY)
while True:
    chunk = os.read(fd, 65536)
    if not chunk:
        break
    sys.stdout.write("%.6f %s\n" % (time.time(), chunk.decode("latin-1").replace("\n", "\\n")))
' "$1"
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
  # The run's own time, from before it starts to after it ends: the stamping reader's start-up
  # and end are no part of it.
  rm -f "$work/fifo"
  mkfifo "$work/fifo"
  stamp "$work/fifo" > "$work/output.txt" &
  local reader=$!
  (cd "$dir" && exec > "$work/fifo" && now > "$work/t0" && /usr/bin/time -v -o "$work/time.txt" "$binary"; now > "$work/t1")
  wait "$reader"
  t0=$(cat "$work/t0")
  t1=$(cat "$work/t1")
  grep -q 'Complete!' "$work/output.txt" || { echo "run of $binary did not complete" >&2; exit 1; }
  # Every run's stamped output stays, for a look at the time of each step.
  cp "$work/output.txt" "$work/output-$(basename "$(dirname "$binary")")-$(date +%s%N).txt"
  echo "$(elapsed "$t0" "$t1") $(password_time "$work/output.txt") \
$(awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' "$work/time.txt")"
  rm -rf "$dir"
  sync
}

# Each round: the durable copy, then the updater and the old updater, in turns first (whichever
# runs first after the copy's removal pays for its write-back); the figures are medians.
copies=() news=() olds=() passwords=() peak_kb=0
run_new() {
  read -r total password peak < <(time_run "$updater")
  news+=("$(awk -v t="$total" -v p="$password" 'BEGIN { printf "%.3f", t - p }')")
  passwords+=("$password")
  [ "$peak" -gt "$peak_kb" ] && peak_kb=$peak
  return 0
}
run_old() {
  [ -n "$old_updater" ] || return 0
  read -r total password peak < <(time_run "$old_updater")
  olds+=("$(awk -v t="$total" -v p="$password" 'BEGIN { printf "%.3f", t - p }')")
}
for round in $(seq "$rounds"); do
  start=$(now)
  cp -a "$bbs" "$work/copy"
  sync
  copies+=("$(elapsed "$start" "$(now)")")
  rm -rf "$work/copy"
  sync
  if [ $((round % 2)) = 1 ]; then
    run_new
    run_old
  else
    run_old
    run_new
  fi
done

counts="(strace not available)" undo_ratio="(not measured)"
if [ "${COUNT_OPENS:-1}" = 1 ] && command -v strace >/dev/null; then
  write_sample "$work/counted" >/dev/null && sync
  installation_bytes=$(du -sb "$work/counted" | cut -f1)
  # A step's calls are those from the creation of its journal directory to the next one's; it
  # is named by the first "Updating ..." line it prints.
  (cd "$work/counted" && strace -f -qq -s 256 -e trace=open,openat,openat2,fsync,fdatasync,syncfs,sync,stat,lstat,newfstatat,statx,fstat,fadvise64,write,mkdir,mkdirat \
    -e signal=none -o "$work/strace.txt" "$updater" >/dev/null)
  undo_bytes=$(du -sb "$work/counted/tarpon-update.undo" 2>/dev/null | cut -f1 || echo 0)
  undo_ratio=$(awk -v u="${undo_bytes:-0}" -v i="$installation_bytes" 'BEGIN { printf "%.1f MB, %.2f x the installation (%.1f MB)", u / 1e6, u / i, i / 1e6 }')
  counts=$(python3 - "$work/strace.txt" <<'PY'
import re, sys
kinds = {"open": "opens", "openat": "opens", "openat2": "opens",
         "fsync": "syncs", "fdatasync": "syncs", "syncfs": "syncs", "sync": "syncs",
         "stat": "stats", "lstat": "stats", "newfstatat": "stats", "statx": "stats", "fstat": "stats",
         "fadvise64": "fadvise"}
steps = [["start", dict.fromkeys(kinds.values(), 0)]]
call = re.compile(r'^\d+\s+(\w+)\((.*)')
named = True
for line in open(sys.argv[1], errors="replace"):
    m = call.match(line)
    if not m:
        continue
    name, args = m.groups()
    if name in ("mkdir", "mkdirat") and '"tarpon-update.journal/"' in args:
        steps.append(["step %d" % len(steps), dict.fromkeys(kinds.values(), 0)])
        named = False
        continue
    if name == "write":
        title = re.match(r'1, "(?:- )?Updating (.*?)( : |\\n|")', args)
        if title and not named:
            steps[-1][0] = "%s: %s" % (steps[-1][0], title.group(1))
            named = True
        continue
    if name in kinds:
        steps[-1][1][kinds[name]] += 1
total = dict.fromkeys(kinds.values(), 0)
row = "%-58s %6s %6s %6s %7s"
print(row % ("step", "syncs", "stats", "opens", "fadvise"))
for title, c in steps:
    print(row % (title[:58], c["syncs"], c["stats"], c["opens"], c["fadvise"]))
    for k in total:
        total[k] += c[k]
print(row % ("whole run", total["syncs"], total["stats"], total["opens"], total["fadvise"]))
PY
)
  rm -rf "$work/counted"
fi

echo
echo "---- whole chain: $users users, $bases message bases, $areas file areas of $files files, $themes themes ----"
echo "cp -a and sync of the tree, s:     $(spread "${copies[@]}") (min/median/max)"
echo "tarpon-update without passwords, s: $(spread "${news[@]}")"
echo "  the password pass, s:             $(spread "${passwords[@]}")"
mapfile -t quotients < <(ratios news copies)
echo "upgrade without passwords / copy:   $(spread "${quotients[@]}")"
if [ -n "$old_updater" ]; then
  echo "old tarpon-update ($OLD_BUILD), s: $(spread "${olds[@]}")"
  mapfile -t quotients < <(ratios news olds)
  echo "new / old, round by round:          $(spread "${quotients[@]}")"
fi
awk -v k="$peak_kb" 'BEGIN { printf "peak memory:                        %.1f MiB\n", k / 1024 }'
echo "undo data kept:                     $undo_ratio"
echo
echo "$counts"
