#!/usr/bin/env bash
# The LV2 plug-ins in Ardour, headless: ardour7-lua on the "None (Dummy)"
# backend runs the Lua scripts beside this file, one case per call:
#   ardour.sh CASE BUILD_DIR
# CASE: take_reopen, file_parameter, save_stopped, save_port_reopen,
#       sifter_defaults, sifter_latency.
# Every run of ardour7-lua gets its own folder, configuration and a
# deadline; the Lua side prints "daw: FAIL ..." for a failed check and
# "daw: DONE N" at its end.
set -euo pipefail
case=${1:?usage: ardour.sh CASE BUILD_DIR}
build=$(realpath "${2:?usage: ardour.sh CASE BUILD_DIR}")
here=$(cd "$(dirname "$0")" && pwd)

for tool in ardour7-lua sox; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/bootstrap installs it)"; exit 1; }
done
for b in Loopcatch Sifter; do
  [ -d "$build/lv2/$b.lv2" ] || { echo "FAIL: $build/lv2/$b.lv2 is missing (build the native preset)"; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrow-daw-$case.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Ardour's configuration and caches stay in the case's folder, apart from
# the user's and from the other cases running at the same time.
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache XDG_DATA_HOME=$work/data
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$work/lv2"
export LV2_PATH=$build/lv2:$work/lv2
export DAW_LUA=$here

fail() { echo "FAIL: $*"; exit 1; }

# ardour7-lua SCRIPT ARGS..., no standard input, at most 90 s; fails unless
# the script ran to its end with no failed check.
run=0
lua() {
  run=$((run + 1))
  local log=$work/run$run.log
  local status=0
  timeout -k 5 90 ardour7-lua "$here/$1" "${@:2}" </dev/null >"$log" 2>&1 || status=$?
  grep '^daw: \|^Error' "$log" || true
  [ $status -ne 124 ] || fail "ardour7-lua $1 ${*:2} did not finish within 90 s"
  grep -q '^daw: DONE' "$log" || { tail -20 "$log"; fail "ardour7-lua $1 ${*:2} stopped early (status $status)"; }
  if grep -q '^daw: FAIL' "$log"; then fail "ardour7-lua $1 ${*:2}: $(grep -c '^daw: FAIL' "$log") failed check(s)"; fi
}

# The frames of a sound file.
frames() { sox --i -s "$1"; }

# The take Loopcatch stored in the session's plug-in state (the newest state).
state_take() {
  find "$1/plugins" -name take.wav -printf '%T@ %p\n' 2>/dev/null | sort -n | tail -1 | cut -d' ' -f2-
}

# A user's sample file: FRAMES of a 440 Hz tone at half scale, stereo,
# 16-bit, 48 kHz.
tone() { sox -n -r 48000 -c 2 -b 16 "$1" synth "$2"s sine 440 vol 0.5; }

# An LV2 preset for Loopcatch that chooses FILE (a state property, as a
# host saves "File Name"), labelled "daw file".
file_preset() {
  local bundle=$work/lv2/kestrow-daw.lv2
  mkdir -p "$bundle"
  cat >"$bundle/manifest.ttl" <<EOF
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .
<file.ttl> a pset:Preset ; lv2:appliesTo <urn:kestrow:loopcatch> ; rdfs:seeAlso <file.ttl> .
EOF
  cat >"$bundle/file.ttl" <<EOF
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .
@prefix state: <http://lv2plug.in/ns/ext/state#> .
<> a pset:Preset ; lv2:appliesTo <urn:kestrow:loopcatch> ; rdfs:label "daw file" ;
  state:state [ <urn:kestrow:loopcatch#file_name> <file://$1> ] .
EOF
}

case $case in
take_reopen)
  # Record from "Sine Wave", save, close; reopen on "Silence" and hear it.
  lua take_reopen.lua record "$work/s"
  take=$(state_take "$work/s")
  [ -n "$take" ] || fail "the saved session holds no take in plugins/*/state*/"
  n=$(frames "$take")
  [ "$n" -ge 4800 ] || fail "the saved take has $n frames, not the ~12000 recorded"
  # The Dummy backend's sine comes in at -18 dBFS (Ardour's input meter).
  p=$(sox "$take" -n stat 2>&1 | awk '/^Maximum amplitude/ {print $3}')
  awk -v p="$p" 'BEGIN { exit !(p > 0.10 && p < 0.16) }' || fail "the saved take's peak is $p, not the input's 0.126"
  echo "the session's state holds the take: $take, $n frames, peak $p"
  lua take_reopen.lua play "$work/s" "$n"
  ;;
file_parameter)
  tone "$work/user.wav" 7000
  file_preset "$work/user.wav"
  lua file_parameter.lua choose "$work/s" 7000
  grep -rq "file_name" "$work/s/plugins" || fail "the session's plug-in state does not keep the file"
  echo "the session's state keeps the file: $(grep -rh -A1 file_name "$work/s/plugins" | tr -s ' \t\n' ' ')"
  lua file_parameter.lua reopen "$work/s" 7000
  ;;
save_stopped)
  # A take, the engine stopped, the session saved: the state holds the take.
  lua save_stopped.lua record "$work/s"
  take=$(state_take "$work/s")
  [ -n "$take" ] || fail "the session saved with the engine stopped holds no take in plugins/*/state*/ \
(it holds: $(find "$work/s/plugins" -type f -printf '%P ' 2>/dev/null))"
  n=$(frames "$take")
  [ "$n" -ge 4800 ] || fail "the saved take has $n frames, not the ~12000 recorded"
  echo "the session's state holds the take: $take, $n frames"
  lua save_stopped.lua play "$work/s" "$n"
  ;;
save_port_reopen)
  # The user's file, old and with known content. Saving the session puts a
  # copy of it in the plug-in's state (lilv copies files from outside the
  # session); reopening may write neither.
  mkdir "$work/user"
  tone "$work/user/loop.wav" 7000
  touch -d '2001-02-03 04:05:06' "$work/user/loop.wav"
  file_preset "$work/user/loop.wav"
  sum=$(md5sum <"$work/user/loop.wav")
  lua save_port_reopen.lua prepare "$work/s" 7000
  grep -q '<Port symbol="save" value="1"/>' "$work/s/saveport.ardour" ||
    fail "Ardour did not keep Save at 1 in the session: $(grep -o '<Port symbol="save"[^>]*>' "$work/s/saveport.ardour")"
  echo "the session keeps Save at 1: $(grep -o '<Port symbol="save"[^>]*>' "$work/s/saveport.ardour")"
  [ "$(md5sum <"$work/user/loop.wav")" = "$sum" ] && [ "$(stat -c %Y "$work/user/loop.wav")" = 981173106 ] ||
    fail "choosing the file with Save at 1 rewrote the user's file"
  # Every sound file (or link to one) of the user and of the session: name,
  # kind and target, size, mtime, content.
  sound_files() {
    find "$work/user" "$work/s" -name '*.wav' \( -type f -o -type l \) -printf '%p %y%l %s %T@ ' -exec md5sum {} \; |
      sed "s|$work/||g" | sort
  }
  before=$(sound_files)
  echo "before reopening:"; echo "$before"
  lua save_port_reopen.lua reopen "$work/s" 7000
  after=$(sound_files)
  [ "$after" = "$before" ] || fail "reopening with Save at 1 wrote a file; after reopening: $after"
  echo "no sound file was written: the user's file and the session's copy kept their content and mtime"
  ;;
sifter_defaults)
  lua sifter_defaults.lua "$work/s"
  ;;
sifter_latency)
  lua sifter_latency.lua "$work/s"
  ;;
*)
  fail "unknown case $case"
  ;;
esac
echo "PASS: $case"
