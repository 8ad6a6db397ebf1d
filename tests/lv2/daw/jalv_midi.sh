#!/usr/bin/env bash
# Loopcatch in jalv (console) on JACK's dummy driver: a take restored from a
# saved state (jalv -l DIR, the state naming a sample file), MIDI notes from
# jack_midiseq into its atom input, the output captured with jack_rec. With
# no note the output is silent; while notes play it is the take, and
# between two notes silent again.
#   jalv_midi.sh BUILD_DIR
set -euo pipefail
build=$(realpath "${1:?usage: jalv_midi.sh BUILD_DIR}")

for tool in jackd jalv jack_midiseq jack_rec jack_lsp jack_connect sox; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/bootstrap installs it)"; exit 1; }
done
[ -d "$build/lv2/Loopcatch.lv2" ] || { echo "FAIL: $build/lv2/Loopcatch.lv2 is missing (build the native preset)"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrow-daw-jalv.XXXXXX")
pids=()
stop_all() {
  # The clients first, each gone before the next, then the server: a server
  # that must be killed outright leaves its entry in JACK's registry.
  local p
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    p=${pids[i]}
    kill "$p" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$p" 2>/dev/null || true
  done
  exec 3>&- 2>/dev/null || true
  rm -rf "$work"
}
trap stop_all EXIT
trap 'exit 1' INT TERM

fail() {
  echo "FAIL: $*"
  for log in "$work"/*.log; do [ -s "$log" ] && { echo "--- $(basename "$log")"; tail -15 "$log"; }; done
  exit 1
}

# Polls a command every 0.1 s for up to SECONDS.
wait_for() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
}

# JACK's registry in /dev/shm holds a few servers; a server killed outright
# (a run cut short) keeps its place there. With no JACK server running at
# all, every entry is stale: start from an empty registry.
if ! pgrep -x 'jackd|jackdbus' >/dev/null; then
  rm -rf /dev/shm/jack-shm-registry /dev/shm/jack-[0-9]* /dev/shm/jack_sem.* /dev/shm/jack_db-* 2>/dev/null || true
fi

# A JACK server of this run alone.
export JACK_DEFAULT_SERVER=kestrow-daw-$$-$RANDOM
export JACK_NO_AUDIO_RESERVATION=1
export HOME=$work/home
mkdir -p "$HOME"
export LV2_PATH=$build/lv2
jackd --no-realtime -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 </dev/null &
pids+=($!)
wait_for 20 jack_lsp || fail "jackd (dummy driver, server $JACK_DEFAULT_SERVER) did not come up"

# The take: a saved state (as jalv or any lilv host writes it) naming a
# 0.5 s tone at half scale as Loopcatch's file.
sox -n -r 48000 -c 2 -b 16 "$work/tone.wav" synth 0.5 sine 440 vol 0.5
mkdir "$work/state"
cat >"$work/state/manifest.ttl" <<EOF
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .
<state.ttl> a pset:Preset ; lv2:appliesTo <urn:kestrow:loopcatch> ; rdfs:seeAlso <state.ttl> .
EOF
cat >"$work/state/state.ttl" <<EOF
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix state: <http://lv2plug.in/ns/ext/state#> .
<> a pset:Preset ; lv2:appliesTo <urn:kestrow:loopcatch> ;
  state:state [ <urn:kestrow:loopcatch#file_name> <file://$work/tone.wav> ] .
EOF

# jalv reads control lines on its standard input: a FIFO held open here.
mkfifo "$work/jalv.in"
exec 3<>"$work/jalv.in"
jalv -x -n loopcatch -l "$work/state" -c release_ms=1 urn:kestrow:loopcatch <"$work/jalv.in" >"$work/jalv.log" 2>&1 &
pids+=($!)
wait_for 30 sh -c 'jack_lsp | grep -qx "loopcatch:control"' || fail "jalv did not show Loopcatch's ports"
jack_lsp | grep '^loopcatch:' | tr '\n' ' '
echo

out="loopcatch:l_output_mono loopcatch:r_output"
# peak of a captured file (0 to 1)
peak() { sox "$1" -n stat 2>&1 | awk '/^Maximum amplitude/ {print $3}'; }
# capture SECONDS of the outputs into FILE; jack_rec ends by itself
capture() {
  jack_rec -f "$1" -d "$2" $out >"$work/rec.log" 2>&1 </dev/null &
  local rec=$!
  pids+=($rec)
  local deadline=$((SECONDS + 30))
  while kill -0 $rec 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || fail "jack_rec did not end within 30 s"
    sleep 0.1
  done
  wait $rec || fail "jack_rec failed"
  [ -s "$1" ] || fail "jack_rec wrote nothing"
}

capture "$work/quiet.wav" 1
quiet=$(peak "$work/quiet.wav")
echo "without notes: peak $quiet"
awk -v p="$quiet" 'BEGIN { exit !(p < 0.001) }' || fail "the output is not silent without notes (peak $quiet)"

# Middle C (plays the take at its recorded speed) held for 0.25 s of every
# 0.5 s.
jack_midiseq seq 24000 0 60 12000 >"$work/midiseq.log" 2>&1 </dev/null &
pids+=($!)
wait_for 20 sh -c 'jack_lsp | grep -qx "seq:out"' || fail "jack_midiseq did not come up"
jack_connect seq:out loopcatch:control || fail "could not connect seq:out to loopcatch:control"
capture "$work/notes.wav" 2
loud=$(peak "$work/notes.wav")
echo "with notes: peak $loud"
# The tone is at half scale; with the release and crossfade it stays near it.
awk -v p="$loud" 'BEGIN { exit !(p > 0.1) }' || fail "the notes are not heard (peak $loud, the take's is 0.5)"
# With a 1 ms release the output follows the notes: of the 50 ms stretches,
# those inside a note are loud, those between two notes silent.
read -r on off < <(sox "$work/notes.wav" -t dat - | awk '
  /^;/ { next }
  { a = ($2 < 0 ? -$2 : $2); if (a > m) m = a; if (++k == 2400) { if (m > 0.1) on++; else if (m < 0.001) off++; k = 0; m = 0 } }
  END { print on + 0, off + 0 }')
echo "50 ms stretches: $on loud, $off silent"
[ "$on" -ge 8 ] && [ "$off" -ge 8 ] || fail "the output does not follow the notes ($on loud and $off silent stretches of 40)"
echo "PASS: jalv plays the take under MIDI notes"
