#!/usr/bin/env bash
# The README's two scripts of "From the shell", run as written on the
# simulated port: pump.sh's pulse in the trace, and doorbell.sh ringing once
# for each closing of the switch, which pinboard plays.
#   readme_scripts_test.sh SOURCE_DIR BIN_DIR
set -uo pipefail
src=$1 bin=$2
work=$(mktemp -d)
pgid=
trap '[ -n "$pgid" ] && kill -TERM -- "-$pgid" 2>/dev/null; rm -rf "$work"' EXIT
fail=0
check() { "$@" || { echo "FAIL: $*"; fail=1; }; }

# The ```sh blocks of the section, each written to the file its first comment names.
awk -v dir="$work" '
  /^## / { inside = ($0 ~ /^## From the shell/) }
  inside && /^```sh$/ { block = 1; text = ""; next }
  block && /^```$/ { block = 0; split(name, parts, " "); print text > (dir "/" parts[1]); next }
  block { text = text $0 "\n"; if ($0 ~ /^# [a-z]+\.sh/) name = substr($0, 3) }
' "$src/README.md"
for script in pump.sh doorbell.sh; do
  [ -s "$work/$script" ] || { echo "FAIL: the README has no $script"; exit 1; }
done

export PATH="$bin:$PATH" TOLVANE_BACKEND=sim TOLVANE_RUNTIME_DIR="$work/run"
unset TOLVANE
json() { pinboard show --json | sed -n "s/.*\"$1\":\([0-9]*\).*/\1/p"; }
wait_for() {
  for _ in $(seq 200); do eval "$1" && return 0; sleep 0.05; done
  return 1
}

# pump.sh 1: pin 2 high for a second, then low again.
TOLVANE_TRACE="$work/pump.vcd" sh "$work/pump.sh" 1
check test $? -eq 0
check test "$(json data)" = 0
# data0 is the trace's variable A: its rise and its fall, in microseconds.
read -r up down < <(awk '/^#/ { t = substr($0, 2) } /^1A$/ && t > 0 { u = t } /^0A$/ && u { d = t }
                         END { print u + 0, d + 0 }' "$work/pump.vcd")
held=$((down - up))
check test "$up" -gt 0
check test "$held" -ge 1000000 -a "$held" -lt 1100000

# doorbell.sh: a line in the file per closing of the switch on pin 15, none
# for its opening or for another pin.
: >"$work/rang"
setsid sh "$work/doorbell.sh" sh -c 'echo rang >>"$1"' sh "$work/rang" >"$work/bell.out" 2>&1 &
pgid=$!
rings() { wc -l <"$work/rang"; }
check wait_for '[ "$(json control_writes)" != "" ] && [ "$(json control_writes)" -gt 0 ]'
pinboard ground 15
check wait_for '[ "$(rings)" -eq 1 ]'
pinboard open 15
pinboard ground 12
sleep 0.3
check test "$(rings)" -eq 1
pinboard ground 15
check wait_for '[ "$(rings)" -eq 2 ]'
kill -TERM -- "-$pgid"
pgid=
# Nothing but a late look's notice, which a busy machine may cause.
if grep -v "no look at the pins" "$work/bell.out"; then
  echo "FAIL: doorbell.sh wrote the lines above"
  fail=1
fi
exit "$fail"
