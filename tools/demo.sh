#!/usr/bin/env bash
# Writes a fresh sample installation into BUILD/demo, runs tarpon-update in it and shows what
# changed. Every run starts again from a fresh sample.
set -euo pipefail
build=${1:-build}
root="$(cd "$(dirname "$0")/.." && pwd)"
demo="$root/$build/demo"
updater="$root/$build/tarpon-update"
sample="$root/$build/tools/tarpon-sample"

rm -rf "$demo" "$demo.before" "$demo.after"
"$sample" "$demo" --seed 1 --users 12 --message-bases 3 --file-areas 3 --files-per-area 5 --themes 2

# The installation's files; the undo data the run keeps is shown apart.
sizes() {
  (cd "$demo" && find . -path ./tarpon-update.undo -prune -o -type f -printf '%p %s\n' | sort)
}
# The data version: the short string at the start of tarpon.dat (a length byte, then the text).
version() {
  local length
  length=$(od -An -tu1 -N1 "$demo/tarpon.dat" | tr -d ' ')
  dd if="$demo/tarpon.dat" bs=1 skip=1 count="$length" status=none
}

before_version=$(version)
sizes > "$demo.before"
"$root/$build/tarpon-check" "$demo" || echo "tarpon-check exit code: $?"
echo
status=0
(cd "$demo" && "$updater") || status=$?
sizes > "$demo.after"

echo
echo "---- summary ----"
echo "exit code: $status"
echo "data version: $before_version -> $(version)"
echo "files (size before -> after):"
join -a1 -a2 -e '-' -o 0,1.2,2.2 "$demo.before" "$demo.after" | awk '{ printf "  %-40s %10s -> %s\n", $1, $2, $3 }'
if [ -d "$demo/tarpon-update.undo" ]; then
  echo "undo data (tarpon-update --undo takes the run back): $(du -sb "$demo/tarpon-update.undo" | cut -f1) bytes in tarpon-update.undo/"
fi
rm -f "$demo.before" "$demo.after"
