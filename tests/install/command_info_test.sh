#!/usr/bin/env bash
# Every command answers --help and --version, alone as its first parameter,
# with its name, the kit's version and its man page's name, status 0, and
# touches nothing on the way (no runtime directory, no port).
#   command_info_test.sh SOURCE_DIR BIN_DIR VERSION
set -uo pipefail
src=$1 bin=$2 version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
mapfile -t commands < <(awk '/^[A-Za-z]/ { print $1 }' "$src/packaging/commands.txt")
[ "${#commands[@]}" -gt 0 ] || { echo "FAIL: no commands"; exit 1; }
for c in "${commands[@]}"; do
  for word in --help --version; do
    out=$(TOLVANE_RUNTIME_DIR=$work/run TOLVANE_BACKEND=bogus "$bin/$c" "$word" </dev/null 2>"$work/err")
    status=$?
    lines=$(head -n 3 <<<"$out")
    expected_head="$c (tolvane) $version: "
    if [ "$status" -ne 0 ] ||
      [[ "$(sed -n 1p <<<"$lines")" != "$expected_head"?* ]] ||
      [[ "$(sed -n 2p <<<"$lines")" != "usage: $c"* ]] ||
      [ "$(sed -n 3p <<<"$lines")" != "manual: man 1tolvane $c" ] ||
      [ -s "$work/err" ]; then
      echo "FAIL: $c $word: status $status"
      echo "$out"
      cat "$work/err"
      fail=1
    fi
    [ ! -e "$work/run" ] || { echo "FAIL: $c $word made the runtime directory"; fail=1; rm -rf "$work/run"; }
  done
done
# Not alone, or not first: the command's own parameters as before. A setting
# not allowed ends the programs with status 2 before they touch anything.
for c in hello Lumivex; do
  TOLVANE_BACKEND=bogus "$bin/$c" --help LPT1 </dev/null >/dev/null 2>&1
  status=$?
  [ "$status" -eq 2 ] || { echo "FAIL: $c --help LPT1: status $status, not the setting's 2"; fail=1; }
done
"$bin/pinboard" --version show >/dev/null 2>&1
status=$?
[ "$status" -eq 2 ] || { echo "FAIL: pinboard --version show: status $status, not usage's 2"; fail=1; }
exit "$fail"
