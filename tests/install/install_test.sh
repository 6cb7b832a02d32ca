#!/usr/bin/env bash
# make install's layout, and make uninstall removing exactly what it added:
# into a tree of its own, into one that has every directory already (a user's
# /usr/local), and once the build is gone.
#   install_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src=$1 build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset KIT_INSTALL_RECORD DESTDIR
fail=0
check() { "$@" || { echo "FAIL: $*"; fail=1; }; }
listing() { (cd "$1" && find . | sort); }

mapfile -t commands < <(awk '/^[A-Za-z]/ { print $1 }' "$src/packaging/commands.txt")
mapfile -t linked < <(awk '/^[A-Za-z]/ && $2 == "yes" { print $1 }' "$src/packaging/commands.txt")
check test "${#commands[@]}" -eq 13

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
# The record stays with the install.
check test -f "$dest/usr/lib/tolvane/installed.txt"
mapfile -t every_dir < <(cd "$dest" && find . -mindepth 1 -type d | sed 's|^\./||')
DESTDIR=$dest bash "$src/tools/install.sh" uninstall "$build" /usr >/dev/null || { echo "FAIL: uninstall"; fail=1; }
check test "$(listing "$dest")" = "."

# Trees that hold every directory the install uses (nothing for it to make)
# and other files: each install is undone to the tree as it was, with the
# build there, with the build gone, and with an earlier kit's record in the
# build. The udev rule of a /usr/local install is where udev reads it.
n=0
for how in build-there build-gone record-in-build; do
  n=$((n + 1))
  dest=$work/used$n
  for d in "${every_dir[@]}"; do mkdir -p "$dest/${d/#usr\//usr/local/}"; done
  mkdir -p "$dest/etc/udev/rules.d"
  echo other >"$dest/usr/local/bin/hello"
  echo other >"$dest/usr/local/share/man/man1/hello.1.gz"
  echo other >"$dest/etc/udev/rules.d/50-other.rules"
  before=$(listing "$dest")
  DESTDIR=$dest bash "$src/tools/install.sh" install "$build" /usr/local >"$work/out" ||
    { echo "FAIL: install ($how)"; exit 1; }
  check test -f "$dest/etc/udev/rules.d/60-tolvane-gpio.rules"
  check test ! -e "$dest/usr/local/lib/udev/rules.d/60-tolvane-gpio.rules"
  check grep -q 'udev rule went to /etc/udev/rules.d' "$work/out"
  check test "$(cat "$dest/usr/local/bin/hello")" = other
  uninstall_build=$build
  case "$how" in
    build-gone) uninstall_build=$work/no-build ;;
    record-in-build)
      uninstall_build=$work/old-build
      mkdir -p "$uninstall_build"
      mv "$dest/usr/local/lib/tolvane/installed.txt" "$uninstall_build/installed.txt"
      ;;
  esac
  DESTDIR=$dest bash "$src/tools/install.sh" uninstall "$uninstall_build" /usr/local >/dev/null ||
    { echo "FAIL: uninstall ($how)"; fail=1; }
  check test "$(listing "$dest")" = "$before"
  check test "$(cat "$dest/usr/local/share/man/man1/hello.1.gz")" = other
done

# Nothing recorded: one line, status 1, nothing touched.
DESTDIR=$dest bash "$src/tools/install.sh" uninstall "$build" /usr/local >/dev/null 2>"$work/err"
check test "$?" -eq 1
check grep -q 'nothing recorded as installed' "$work/err"
check test "$(listing "$dest")" = "$before"
exit "$fail"
