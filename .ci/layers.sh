#!/usr/bin/env bash
# Folders are layers, each including only those below it:
#   platform <- support <- crypto, files <- journal <- installation <- convert, theme <- preflight
#   <- driver, check, tools
# Fails, naming the line, when a file of a lower folder includes a header of a higher one.
set -euo pipefail
cd "$(dirname "$0")/.."
status=0
check() {
  local folder=$1 higher=$2
  [ -d "$folder" ] || return 0
  if hits=$(grep -rnE "#include \"($higher)/" "$folder" --include='*.h' --include='*.cpp'); then
    echo "$folder includes a folder above it:"
    echo "$hits"
    status=1
  fi
}
above_journal="installation|convert|theme|preflight|driver|check|tools"
check platform "support|crypto|files|journal|$above_journal"
check support "crypto|files|journal|$above_journal"
check crypto "files|journal|$above_journal"
check files "crypto|journal|$above_journal"
check journal "$above_journal"
check installation "convert|theme|preflight|driver|check|tools"
check convert "theme|preflight|driver|check|tools"
check theme "preflight|driver|check|tools"
check preflight "driver|check|tools"
check check "driver|tools"
check tools "driver|check"
exit $status
