#!/usr/bin/env bash
# Runs every fuzz target of a build for a set time, each in a fresh corpus copied from its
# seeds, some at a time in parallel. Fails when any target reports a crash, a leak, a timeout
# or a broken property; the report and the input are kept in BUILD/fuzz-out/.
#
#   fuzz/run.sh BUILD SECONDS PARALLEL
set -euo pipefail

# Absolute paths: the logs then name files that can be found from anywhere.
build=$(cd "$1" && pwd) seconds=$2 parallel=$3
out=$build/fuzz-out

if [ "${FUZZ_ONE:-}" != "" ]; then
  target=$FUZZ_ONE
  corpus=$out/corpus/$target
  rm -rf "$corpus" && mkdir -p "$corpus" "$out/artifacts"
  if [ -d "$out/seeds/$target" ]; then cp "$out/seeds/$target"/* "$corpus"/; fi
  if "$build/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 \
      -artifact_prefix="$out/artifacts/$target-" "$corpus" > "$out/logs/$target.log" 2>&1; then
    echo "$target: ok, $(grep -o 'Done [0-9]* runs' "$out/logs/$target.log" | tr -dc '0-9') runs"
  else
    echo "$target: FAILED, see $out/logs/$target.log"
    grep -E '^(==[0-9]+==ERROR|SUMMARY|fuzz property broken|escape:)' "$out/logs/$target.log" | head -5 || true
    exit 1
  fi
  exit 0
fi

rm -rf "$out" && mkdir -p "$out/logs"
# The harnesses' scratch directories, in memory when possible; a crashed harness leaves its
# own behind, so they all live in one directory that goes at the end.
export TMPDIR
TMPDIR=$(mktemp -d /dev/shm/tarpon-fuzz-run.XXXXXX 2>/dev/null || mktemp -d)
trap 'rm -rf "$TMPDIR"' EXIT
"$build/fuzz/write_seeds" "$out/seeds" > "$out/logs/write_seeds.log" 2>&1 ||
  { cat "$out/logs/write_seeds.log"; exit 1; }
echo "Fuzzing each target for ${seconds}s, $parallel at a time"
status=0
xargs -P "$parallel" -I{} env FUZZ_ONE={} "$0" "$build" "$seconds" "$parallel" \
  < "$build/fuzz/targets.txt" || status=1
exit $status
