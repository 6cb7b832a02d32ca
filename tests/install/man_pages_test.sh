#!/usr/bin/env bash
# Every man page renders without a warning from man and holds the sections a
# user looks for.
#   man_pages_test.sh PAGE...
set -uo pipefail
fail=0
for page in "$@"; do
  name=$(basename "$page")
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then
    echo "FAIL $name: warnings:"
    echo "$warnings"
    fail=1
  fi
  text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null)
  case "$name" in
    *.7) wanted=(NAME DESCRIPTION COMMANDS "SEE ALSO") ;;
    *) wanted=(NAME SYNOPSIS DESCRIPTION ENVIRONMENT FILES "EXIT STATUS" EXAMPLES "SEE ALSO") ;;
  esac
  case "$name" in Lumivex.* | pinboard.*) wanted+=(KEYS) ;; esac
  for section in "${wanted[@]}"; do
    grep -qx "$section" <<<"$text" || { echo "FAIL $name: no section $section"; fail=1; }
  done
  # The pages' shared parts are filled in at build time: none may be left over.
  if grep -q '@[A-Z_]*@' "$page"; then
    echo "FAIL $name: unfilled $(grep -o '@[A-Z_]*@' "$page" | head -n 1)"
    fail=1
  fi
done
[ "$#" -gt 0 ] || { echo "FAIL: no pages given"; fail=1; }
exit "$fail"
