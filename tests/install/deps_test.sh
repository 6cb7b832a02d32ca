#!/usr/bin/env bash
# Without root and without sudo, tools/install-deps.sh names what is missing and
# how to install it, in one line, and fails; it never runs a command that is
# not there.
#   deps_test.sh SOURCE_DIR
set -uo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"  # the user below must reach it
# A PATH without sudo, where dpkg-query knows no package as installed.
mkdir -p "$work/bin"
for tool in bash env id grep sed cat; do ln -s "$(command -v "$tool")" "$work/bin/$tool"; done
printf '#!/bin/sh\nexit 1\n' >"$work/bin/dpkg-query"
chmod +x "$work/bin/dpkg-query"
# The user below may not reach the checkout (a clone in a private folder).
cp "$src/tools/install-deps.sh" "$work/install-deps.sh"
chmod 644 "$work/install-deps.sh"
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  command -v setpriv >/dev/null || { echo "setpriv missing: cannot drop root"; exit 77; }
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
fail=0
for set in run test deb arm64 armhf; do
  out=$("${as_user[@]}" env -i PATH="$work/bin" bash "$work/install-deps.sh" "$set" 2>&1)
  rc=$?
  [ "$rc" -ne 0 ] || { echo "FAIL ($set): status 0"; fail=1; }
  [ "$(wc -l <<<"$out")" -eq 1 ] || { echo "FAIL ($set): not one line: $out"; fail=1; }
  grep -q 'not found' <<<"$out" && { echo "FAIL ($set): $out"; fail=1; }
  grep -q 'apt-get install .*cmake' <<<"$out" || { echo "FAIL ($set): no command: $out"; fail=1; }
done
# Only the test set asks for the test tools.
out=$("${as_user[@]}" env -i PATH="$work/bin" bash "$work/install-deps.sh" run 2>&1)
grep -q 'libgtest-dev\|qemu' <<<"$out" && { echo "FAIL (run): asks for test packages: $out"; fail=1; }
out=$("${as_user[@]}" env -i PATH="$work/bin" bash "$work/install-deps.sh" test 2>&1)
grep -q 'libgtest-dev' <<<"$out" || { echo "FAIL (test): no libgtest-dev: $out"; fail=1; }
# An ARM set asks for the cross compilers and that architecture's libraries,
# after adding the architecture.
out=$("${as_user[@]}" env -i PATH="$work/bin" bash "$work/install-deps.sh" armhf 2>&1)
grep -q 'dpkg --add-architecture armhf && apt-get update && apt-get install' <<<"$out" ||
  { echo "FAIL (armhf): does not add the architecture: $out"; fail=1; }
grep -q 'crossbuild-essential-armhf .*libasound2-dev:armhf' <<<"$out" ||
  { echo "FAIL (armhf): no cross compilers or :armhf libraries: $out"; fail=1; }
grep -q 'arm64' <<<"$out" && { echo "FAIL (armhf): asks for arm64: $out"; fail=1; }

# With the real sudo on PATH, for a user it refuses (not in the sudoers file,
# or no terminal for the password): the same line after sudo's own, the
# packages and the command as root.
sudo_path=$(command -v sudo)
if [ -z "${as_user[*]}" ] || [ -z "$sudo_path" ] || [ ! -u "$sudo_path" ]; then
  echo "SKIPPED: the refusal of sudo needs root (to drop it) and sudo installed"
else
  ln -s "$sudo_path" "$work/bin/sudo"
  out=$("${as_user[@]}" env -i PATH="$work/bin" bash "$work/install-deps.sh" run 2>&1 </dev/null)
  rc=$?
  [ "$rc" -ne 0 ] || { echo "FAIL (sudo refused): status 0"; fail=1; }
  last=$(tail -n 1 <<<"$out")
  grep -q '^Missing Debian packages: .*cmake.*; as root run: apt-get install --no-install-recommends .*cmake' <<<"$last" ||
    { echo "FAIL (sudo refused): no packages or command as root: $out"; fail=1; }
  grep -q 'Installing' <<<"$out" && { echo "FAIL (sudo refused): went on: $out"; fail=1; }
fi
exit "$fail"
