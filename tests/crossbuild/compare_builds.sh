#!/usr/bin/env bash
# Runs one scenario program of every configuration that has been built
# (native, linux32, win32 under wine) and checks that all of them write the
# same bytes. Exits 77 (skipped) when only this configuration is built.
set -euo pipefail
builds=$1   # the folder that holds build/<preset>
program=$2
out=$3      # scratch folder
mkdir -p "$out"
export WINEDEBUG=-all

ran=()
for preset in native linux32 win32; do
  dir="$builds/$preset/scenarios"
  if [ "$preset" = win32 ]; then
    exe="$dir/$program.exe"
    [ -f "$exe" ] || continue
    command -v wine >/dev/null || continue
    wine "$exe" "Z:$out/$program.$preset.raw" >/dev/null
  else
    exe="$dir/$program"
    [ -x "$exe" ] || continue
    "$exe" "$out/$program.$preset.raw" >/dev/null
  fi
  ran+=("$preset")
done

if [ ${#ran[@]} -lt 2 ]; then
  echo "only ${ran[*]:-no configuration} built: nothing to compare"
  exit 77
fi
reference="$out/$program.${ran[0]}.raw"
size=$(stat -c %s "$reference")
if [ "$size" -eq 0 ]; then
  echo "$program wrote no samples"
  exit 1
fi
status=0
for preset in "${ran[@]:1}"; do
  if cmp -s "$reference" "$out/$program.$preset.raw"; then
    echo "$preset: identical to ${ran[0]} ($size bytes)"
  else
    echo "$preset differs from ${ran[0]}: $(cmp "$reference" "$out/$program.$preset.raw" | head -1)"
    status=1
  fi
done
exit $status
