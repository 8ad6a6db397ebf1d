#!/usr/bin/env bash
# The bundles as the LV2 tools see them: each library exports lv2_descriptor
# alone, lv2_validate accepts every bundle's files, and lv2ls and lv2info
# (LV2_PATH at the build's lv2 folder) find the five plug-ins with their
# ports, ranges, scale points, presets, author and version.
set -euo pipefail
lv2dir=$(realpath "$1")/lv2
export LV2_PATH=$lv2dir
status=0
fail() {
  echo "$*"
  status=1
}

for bundle in Loopcatch Sifter; do
  exports=$(nm -D --defined-only "$lv2dir/$bundle.lv2/$bundle.so" | awk '{print $3}')
  [ "$exports" = lv2_descriptor ] || fail "$bundle.so exports: ${exports:-nothing} (expected only lv2_descriptor)"
  lv2_validate "$lv2dir/$bundle.lv2/manifest.ttl" "$lv2dir/$bundle.lv2/$bundle.ttl" "$lv2dir/$bundle.lv2/presets.ttl" >/dev/null 2>&1 ||
    fail "lv2_validate rejects $bundle.lv2: $(lv2_validate "$lv2dir/$bundle.lv2"/*.ttl 2>&1 | grep -A3 error | head -20)"
done

listed=$(lv2ls | sort | tr '\n' ' ')
[ "$listed" = "urn:kestrow:loopcatch urn:kestrow:loopcatch-mono urn:kestrow:sifter-1 urn:kestrow:sifter-2 urn:kestrow:sifter-4 " ] ||
  fail "lv2ls lists: $listed"

# port PLUGIN SYMBOL TEXT...: lv2info lists the port SYMBOL, and every TEXT
# is in its entry (folded onto one line, runs of blanks one space).
port() {
  local plugin=$1 symbol=$2
  shift 2
  local entry
  entry=$(lv2info "$plugin" | awk '/^\tPort [0-9]+:/{if (p) print p; p=""; next} {p=p" "$0} END{print p}' |
    tr -s '\t ' '  ' | grep -F " Symbol: $symbol " || true)
  [ -n "$entry" ] || { fail "$plugin has no port $symbol"; return; }
  for text in "$@"; do
    grep -Fq -- "$text" <<<"$entry" || fail "$plugin port $symbol lacks '$text'"
  done
}
audio=http://lv2plug.in/ns/lv2core#AudioPort
control=http://lv2plug.in/ns/lv2core#ControlPort
in=http://lv2plug.in/ns/lv2core#InputPort
out=http://lv2plug.in/ns/lv2core#OutputPort
enumeration=http://lv2plug.in/ns/lv2core#enumeration
toggled=http://lv2plug.in/ns/lv2core#toggled
trigger=http://lv2plug.in/ns/ext/port-props#trigger

for plugin in urn:kestrow:sifter-1 urn:kestrow:sifter-2 urn:kestrow:sifter-4; do
  port $plugin input $audio $in
  port $plugin pitch $control "Minimum: -60.000000" "Maximum: 60.000000" "Default: 0.000000"
  port $plugin grain_size_ms "Name: Grain Size (ms)" "Minimum: 0.000000" "Maximum: 200.000000" "Default: 20.000000"
  port $plugin off_on $toggled "Maximum: 1.000000" "Default: 1.000000" "Designation: http://lv2plug.in/ns/lv2core#enabled"
  port $plugin pitch_var "Maximum: 100.000000"
  port $plugin phase_shift "Maximum: 180.000000"
  port $plugin envelope_type $enumeration "Maximum: 3.000000" "Default: 1.000000" '0.0 = "None"' '1.0 = "Sine"' \
    '2.0 = "Rectified Sine"' '3.0 = "Triangle"'
  port $plugin grain_pitch $enumeration '0.0 = "Fixed"' '1.0 = "Variable"'
  port $plugin latency_factor "Maximum: 8.000000"
  port $plugin latency_ms $control $out "Maximum: 10000.000000"
  port $plugin output $audio $out
  port $plugin latency $control $out http://lv2plug.in/ns/lv2core#reportsLatency
  info=$(lv2info $plugin)
  grep -q 'Has latency: *yes' <<<"$info" || fail "$plugin reports no latency"
  grep -q 'Author: *Kestrow team' <<<"$info" || fail "$plugin names no maintainer"
  [ "$(grep -A8 '^	Presets:' <<<"$info" | grep -c 'Cloud\|Stutter\|Plain grain delay')" = 3 ] || fail "$plugin lacks its presets"
done
port urn:kestrow:sifter-2 output_2 $audio $out "Name: Output 2"
port urn:kestrow:sifter-4 output_4 $audio $out "Name: Output 4"

lc=urn:kestrow:loopcatch
port $lc l_input_mono $audio $in
port $lc r_input $audio $in
port $lc l_output_mono $audio $out
port $lc r_output $audio $out
port $lc pitch_speed $control "Minimum: -48.000000" "Maximum: 48.000000" "Default: 0.000000"
port $lc reverse $toggled "Default: 0.000000"
port $lc gate $toggled "Maximum: 1.000000"
port $lc record $toggled
port $lc loop_point "Maximum: 100.000000" "Default: 20.000000"
port $lc end_point "Maximum: 100.000000" "Default: 100.000000"
port $lc loop $enumeration '0.0 = "Off"' '1.0 = "On"' '2.0 = "Alternating"' "Default: 1.000000"
port $lc find_zero_x $toggled
port $lc save $toggled $trigger
port $lc reload $toggled $trigger
port $lc rec_mode $enumeration '0.0 = "Replace"' '1.0 = "Overdub"'
port $lc autorec_sensitivity "Minimum: 0.000000" "Maximum: 7.000000" "Default: 4.000000" $enumeration '4.0 = "-54 dBFS"'

port $lc autorec_delay_beats $enumeration "Maximum: 16.000000" '1.0 = "1/4"' '4.0 = "1"' '16.0 = "4"'
port $lc max_sample_ms "Default: 15000.000000"
port $lc release_ms "Default: 5000.000000"
port urn:kestrow:sifter-1 max_buffer_ms "Default: 500.000000" "Maximum: 10000.000000"
port $lc crossfade_mode $enumeration '1.0 = "Absolute"'
port $lc sync $control $out
port $lc read_pos_1000s $control $out "Maximum: 60.000000" "Name: Read Pos (s)"
port $lc samples_1000s $control $out "Maximum: 60.000000" "Name: Take Length (s)"
port $lc control http://lv2plug.in/ns/ext/atom#AtomPort $in
port $lc notify http://lv2plug.in/ns/ext/atom#AtomPort $out
grep -q 'patch:writable <urn:kestrow:loopcatch#file_name>' "$lv2dir/Loopcatch.lv2/Loopcatch.ttl" ||
  fail "Loopcatch names no writable file parameter"
mono=urn:kestrow:loopcatch-mono
port $mono l_input_mono $audio $in
port $mono l_output_mono $audio $out
port $mono r_output $audio $out
lv2info $mono | grep -q 'Symbol: *r_input' && fail "$mono has an R Input"
for plugin in $lc $mono urn:kestrow:sifter-1; do
  grep -q 'Author: *Kestrow team' <<<"$(lv2info $plugin)" || fail "$plugin names no maintainer"
done
# The versions are in the manifest, as hosts read them before the description.
for bundle in Loopcatch Sifter; do
  grep -q 'lv2:minorVersion [1-9]' "$lv2dir/$bundle.lv2/manifest.ttl" || fail "$bundle.lv2 has no stable minor version"
  grep -q 'rdfs:seeAlso <presets.ttl>' "$lv2dir/$bundle.lv2/manifest.ttl" || fail "$bundle.lv2 lists no presets"
done
exit $status
