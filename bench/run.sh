#!/usr/bin/env bash
# Runs the benchmarks against the bench preset's release build
# (build/benchmarks/bin: the programs and the benchmarks) and prints one
# table: each figure beside its reference, measured in the same run unless it
# says "(constant)", and their ratio.
# The table also goes to build/bench/results.json. Nothing here fails on a
# figure; a row whose piece is not built says "n/a (not built)".
#
#   bench/run.sh [BINDIR]     (BINDIR defaults to build/benchmarks/bin)
set -uo pipefail

cd "$(dirname "$0")/.."
bin=${1:-build/benchmarks/bin}
out=build/bench
mkdir -p "$out"
records="$out/records.tsv"
: >"$records"

cores=$(nproc)
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
started=$(date +%s)

missing() { # section measure why
  printf 'R\t%s\t%s\t\t\t\t\t\t%s\n' "$1" "$2" "$3" >>"$records"
}

# run SECTION... -- PROGRAM ARGS: runs one benchmark program (bounded in time);
# when it is not built, its sections get one "not built" row each.
run() {
  local sections=()
  while [ "$1" != "--" ]; do sections+=("$1"); shift; done
  shift
  local prog=$1
  shift
  if [ ! -x "$bin/$prog" ]; then
    local why
    why=$(awk -F'\t' -v p="$prog" '$1 == p { print $2 }' "$bin/../bench/not_built.tsv" 2>/dev/null)
    for s in "${sections[@]}"; do missing "$s" "(all rows)" "n/a (not built: ${why:-$prog})"; done
    return
  fi
  echo "bench: $prog $*" >&2
  timeout --kill-after=10 300 "$bin/$prog" "$@" </dev/null | grep $'^R\t' >>"$records"
  local status=${PIPESTATUS[0]}
  if [ "$status" -ne 0 ]; then
    for s in "${sections[@]}"; do missing "$s" "($prog)" "ended with status $status"; done
  fi
}

run "1 terminal bytes" -- bench_term
run "2 idle processor time" -- bench_procs "$bin" idle
run "3 latency pin to screen" -- bench_latency "$bin"
run "4 timing from the trace" -- bench_procs "$bin" timing
run "5 port access" -- bench_port "$bin"
run "6 start-up and memory" -- bench_procs "$bin" startup
run "7 speech" -- bench_procs "$bin" speech
run "9 the port from the shell" -- bench_shell "$bin"

# newest_figures NAME: the newer of a qemu test's figures, build/asan/NAME or
# build/NAME, or nothing when neither holds any.
newest_figures() {
  local f file=""
  for f in "build/asan/$1" "build/$1"; do
    [ -s "$f" ] && { [ -z "$file" ] || [ "$f" -nt "$file" ]; } && file=$f
  done
  echo "$file"
}

# 8: the audio backend on a real driver, from the last run of the qemu_sound
# test (a minute under qemu, so not run here): the kernel's HDA driver through
# dmix, in a guest that emulates its processor (TCG), the host's load and all.
audio_rows() {
  local section="8 audio backend in the qemu guest" file
  file=$(newest_figures qemu-sound-figures.txt)
  if [ -z "$file" ]; then
    missing "$section" "(all rows)" "n/a (no run yet: ctest --preset asan -R qemu_sound)"
    return
  fi
  local when buffer delay underruns cut device measured spread
  when=$(date -r "$file" '+%Y-%m-%d %H:%M')
  get() { sed -n "s/^$1=//p" "$file"; }
  buffer=$(get buffer) delay=$(get delay) underruns=$(get underruns) cut=$(get cut)
  device=$(get device_delay) measured=$(get measured_ms) spread=$(get spread_ms)
  local ms promised
  ms() { [ -n "$1" ] && awk -v f="$1" 'BEGIN { printf "%.1f", f * 1000 / 48000 }'; }
  promised=$(ms "$delay")
  row() { printf 'R\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$section" "$@" >>"$records"; }
  row "underruns (device ran dry)" "$underruns" "count" "tones cut by them" "$cut" "0" "run of $when"
  row "delay promised (buffer less a period)" "$promised" "ms" "device buffer" "$(ms "$buffer")" "" ""
  row "delay measured: card after PC speaker" "$measured" "ms" "delay promised" "$promised" "" \
    "adds qemu's own audio buffering"
  row "delay measured: spread over the tones" "$spread" "ms" "tolerance of the test" "15" "" \
    "each tone against its trace, past a run's first"
  row "device's delay report, least" "$(ms "${device%%..*}")" "ms" "delay promised" "$promised" "" \
    "snd_pcm_delay after each write"
  row "device's delay report, most" "$(ms "${device##*..}")" "ms" "delay promised" "$promised" "" ""
}
audio_rows

# 10: the gpio backend's start on a gpio-sim chip in the qemu guest, from the
# last run of the qemu_gpio_keep test: the lines free (requested, the keeper
# started for them) beside the lines kept (taken over from the keeper), ten
# starts of each in the same run, medians.
gpio_rows() {
  local section="10 gpio hand-over in the qemu guest" file
  file=$(newest_figures qemu-gpio-figures.txt)
  if [ -z "$file" ]; then
    missing "$section" "(all rows)" "n/a (no run yet: ctest --preset asan -R qemu_gpio_keep)"
    return
  fi
  local when free kept
  when=$(date -r "$file" '+%Y-%m-%d %H:%M')
  free=$(sed -n 's/^start_free_ms=//p' "$file") kept=$(sed -n 's/^start_kept_ms=//p' "$file")
  printf 'R\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$section" \
    "start on kept lines (taken over)" "$kept" "ms" "start on free lines" "$free" "" \
    "run of $when; ASan build under TCG" >>"$records"
}
gpio_rows

load_after=$(cut -d' ' -f1-3 /proc/loadavg)
seconds=$(($(date +%s) - started))

awk -F'\t' -v cores="$cores" -v load_before="$load_before" -v load_after="$load_after" \
  -v seconds="$seconds" -v json="$out/results.json" -v host="$(uname -srm)" '
function num(v) {
  if (v == "") return ""
  if (v + 0 == int(v + 0) && (v + 0 >= 10 || v + 0 <= -10 || v == int(v))) return sprintf("%d", v)
  a = (v < 0) ? -v : v
  if (a >= 100) return sprintf("%.0f", v)
  if (a >= 10) return sprintf("%.1f", v)
  return sprintf("%.3g", v)
}
function ratio(v, r) {
  if (v == "" || r == "" || r + 0 == 0) return ""
  return sprintf("%.3g", v / r)
}
function js(s) {
  gsub(/\\/, "\\\\", s)
  gsub(/"/, "\\\"", s)
  return "\"" s "\""
}
function jn(v) { return v == "" ? "null" : v + 0 }
BEGIN {
  printf "Benchmarks: %s, %d cores, load %s before, %s after, %d s\n", host, cores, load_before, load_after, seconds
  printf "Each figure beside its reference, measured in the same run unless marked (constant); ratio = figure / reference.\n"
  fmt = "  %-44s %9s %-7s  %-30s %9s %7s  %-10s %s\n"
  n = 0
}
{
  sec = $2; meas = $3; val = $4; unit = $5; ref = $6; refv = $7; goal = $8; note = $9
  if (sec != last_sec) {
    printf "\n%s\n", sec
    printf fmt, "measure", "figure", "unit", "reference", "ref", "ratio", "goal", "note"
    last_sec = sec; last_meas = ""
  }
  shown_meas = meas; shown_val = (val == "" ? "n/a" : num(val)); shown_unit = unit
  if (meas == last_meas && val == last_val) { shown_meas = ""; shown_val = ""; shown_unit = "" }
  last_meas = meas; last_val = val
  printf fmt, shown_meas, shown_val, shown_unit, ref, num(refv), ratio(val, refv), goal, note
  row[n++] = sprintf("    {\"section\": %s, \"measure\": %s, \"value\": %s, \"unit\": %s, \"reference\": %s, \"reference_value\": %s, \"ratio\": %s, \"goal\": %s, \"note\": %s}",
    js(sec), js(meas), jn(val), js(unit), js(ref), jn(refv), jn(ratio(val, refv)), js(goal), js(note))
}
END {
  printf "{\n  \"machine\": {\"system\": %s, \"cores\": %d, \"load_before\": %s, \"load_after\": %s},\n  \"seconds\": %d,\n  \"rows\": [\n", js(host), cores, js(load_before), js(load_after), seconds > json
  for (i = 0; i < n; i++) printf "%s%s\n", row[i], (i + 1 < n ? "," : "") > json
  printf "  ]\n}\n" > json
}' "$records"
echo
echo "(also in $out/results.json)"
