#!/usr/bin/env bash
# make install's layout, and make uninstall removing exactly what it added.
#   install_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src=$1 build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KIT_INSTALL_RECORD=$work/record
fail=0
check() { "$@" || { echo "FAIL: $*"; fail=1; }; }
listing() { (cd "$1" && find . | sort); }

mapfile -t commands < <(awk '/^[A-Za-z]/ { print $1 }' "$src/packaging/commands.txt")
mapfile -t linked < <(awk '/^[A-Za-z]/ && $2 == "yes" { print $1 }' "$src/packaging/commands.txt")
check test "${#commands[@]}" -eq 11

# A tree of its own: everything in place, then nothing left.
dest=$work/fresh
DESTDIR=$dest bash "$src/tools/install.sh" install "$build" /usr >/dev/null || { echo "FAIL: install"; exit 1; }
for c in "${commands[@]}"; do
  check test -x "$dest/usr/lib/tolvane/bin/$c"
  check test -f "$dest/usr/share/man/man1/$c.1tolvane.gz"
done
check test -f "$dest/usr/share/man/man7/tolvane.7.gz"
check test -f "$dest/usr/lib/udev/rules.d/60-tolvane-gpio.rules"
for c in "${linked[@]}"; do
  check test "$(readlink "$dest/usr/bin/$c")" = "../lib/tolvane/bin/$c"
  check test -x "$dest/usr/bin/$c"
done
for c in hello mirror counter orange; do
  check test ! -e "$dest/usr/bin/$c"
done
check test "$(ls "$dest/usr/bin" | wc -l)" -eq "${#linked[@]}"
# The suffix keeps the kit's page apart from Debian's hello(1).
page=$(MANPATH=$dest/usr/share/man MANWIDTH=80 man 1tolvane hello 2>/dev/null | head -n 1)
check grep -q 'HELLO(1tolvane)' <<<"$page"
bash "$src/tools/install.sh" uninstall "$build" >/dev/null || { echo "FAIL: uninstall"; fail=1; }
check test "$(listing "$dest")" = "."

# A tree that already holds other files and the directories: they stay, as they were.
dest=$work/used
mkdir -p "$dest/usr/bin" "$dest/usr/share/man/man1" "$dest/usr/lib"
echo other >"$dest/usr/bin/hello"
echo other >"$dest/usr/share/man/man1/hello.1.gz"
before=$(listing "$dest")
DESTDIR=$dest bash "$src/tools/install.sh" install "$build" /usr >/dev/null || { echo "FAIL: install"; exit 1; }
check test "$(cat "$dest/usr/bin/hello")" = other
bash "$src/tools/install.sh" uninstall "$build" >/dev/null || { echo "FAIL: uninstall"; fail=1; }
check test "$(listing "$dest")" = "$before"
check test "$(cat "$dest/usr/share/man/man1/hello.1.gz")" = other
exit "$fail"
