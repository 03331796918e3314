#!/usr/bin/env bash
# Writes a fresh installation into BUILD/demo, runs tarpon-update in it and shows what changed.
set -euo pipefail
build=${1:-build}
root="$(cd "$(dirname "$0")/.." && pwd)"
demo="$root/$build/demo"
updater="$root/$build/tarpon-update"
sample="$root/$build/tools/tarpon-sample"

rm -rf "$demo"
mkdir -p "$demo"

if [ -x "$sample" ]; then
  "$sample" "$demo" --seed 1 --users 12 --message-bases 3 --file-areas 3 --files-per-area 5 --themes 2
else
  # Until the sample installation builder exists: a minimal tarpon.dat at the oldest data
  # version, with an empty data directory.
  echo "(no sample installation builder yet: running on a minimal tarpon.dat)"
  mkdir -p "$demo/data"
  python3 - "$demo" <<'PY'
import sys
root = sys.argv[1] + "/"
rec = bytearray(5282)
def put(offset, text):
    b = text.encode()
    rec[offset] = len(b)
    rec[offset + 1:offset + 1 + len(b)] = b
put(0, "1.10 A11")
put(17, root)
put(98, root + "data/")
open(root + "tarpon.dat", "wb").write(rec)
open(root + "data/prompts.dat", "w").write("")
PY
fi

sizes() {
  (cd "$demo" && find . -type f -printf '%p %s\n' | sort)
}
version() {
  python3 -c 'import sys; b=open(sys.argv[1],"rb").read(9); print(b[1:1+b[0]].decode())' "$demo/tarpon.dat"
}

before_version=$(version)
sizes > "$demo.before"
status=0
(cd "$demo" && "$updater") || status=$?
sizes > "$demo.after"

echo
echo "---- summary ----"
echo "exit code: $status"
echo "data version: $before_version -> $(version)"
echo "files (size before -> after):"
join -a1 -a2 -e '-' -o 0,1.2,2.2 "$demo.before" "$demo.after" | awk '{ printf "  %-40s %10s -> %s\n", $1, $2, $3 }'
rm -f "$demo.before" "$demo.after"
