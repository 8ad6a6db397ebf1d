#!/usr/bin/env bash
# lv2apply renders noise through urn:kestrow:sifter-1 with flat grains that
# read exactly one grain back: the output is the input 882 frames (20 ms at
# 44100 Hz) later, silence before, and the same bits as modhost render of
# Sifter.sep with the same settings.
set -euo pipefail
build=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sox -R -n -r 44100 -c 1 -e floating-point -b 32 "$work/in.wav" synth 0.5 whitenoise vol 0.5
LV2_PATH=$build/lv2 lv2apply -i "$work/in.wav" -o "$work/lv2.wav" -c off_on 1 -c envelope_type 0 -c pitch 0 \
  -c grain_size_ms 20 -c grain_rate_ms 20 urn:kestrow:sifter-1
"$build/modhost" render "$build/Sifter.sep" --in "$work/in.wav" --out "$work/modhost.wav" --format float \
  --set "Off/On=on" --set "Envelope Type=None" --set "Pitch=5V" --set "Grain Size (ms)=20ms" \
  --set "Grain Rate (ms)=20ms" --no-pictures --no-progress >/dev/null
for f in in lv2 modhost; do sox "$work/$f.wav" -t f32 "$work/$f.raw"; done
delay=$((882 * 4))  # bytes
size=$(stat -c %s "$work/in.raw")
[ "$(stat -c %s "$work/lv2.raw")" = "$size" ] || { echo "lv2apply wrote $(stat -c %s "$work/lv2.raw") bytes, not $size"; exit 1; }
cmp -s -n $delay "$work/lv2.raw" /dev/zero || { echo "the first 882 frames are not silent"; exit 1; }
cmp -s <(tail -c +$((delay + 1)) "$work/lv2.raw") <(head -c $((size - delay)) "$work/in.raw") ||
  { echo "the output is not the input 882 frames later"; exit 1; }
cmp -s "$work/lv2.raw" "$work/modhost.raw" || { echo "lv2apply and modhost render differ"; exit 1; }
echo "lv2apply: the input 882 frames later, as modhost renders it"
