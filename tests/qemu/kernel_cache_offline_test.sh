#!/usr/bin/env bash
# Without a network the kernel cache answers in one line: a skip (77) saying
# why when it holds no kernel, the kernel it holds when it has one; it never
# fails. apt is replaced by stand-ins that reach no mirror.
#   kernel_cache_offline_test.sh SOURCE_DIR
set -uo pipefail
src=$1
for tool in qemu-system-x86_64 cpio depmod modinfo dpkg-deb; do
  command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is not installed"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"
# apt-get: every download and every update fails, as offline. sudo runs the
# stand-ins, never the real apt-get.
printf '#!/bin/sh\necho "E: Temporary failure resolving deb.debian.org" >&2\nexit 100\n' >"$work/bin/apt-get"
printf '#!/bin/sh\nexec "$@"\n' >"$work/bin/sudo"
stale_lists='#!/bin/sh\necho "linux-image-amd64"\necho "  Depends: linux-image-6.1.0-99-amd64"\n'
no_lists='#!/bin/sh\nexit 100\n'
modules_key=$(sed -e 's/#.*//' -e 's/[[:space:]]//g' -e '/^$/d' "$src/tests/qemu/modules.list" |
  sort -u | tr '\n' ' ')

fail=0
# case | what apt-cache knows | cache holds a kernel | status | the line says
cases=(
  "stale lists|$stale_lists|no|77|SKIPPED: cannot download linux-image-6.1.0-99-amd64"
  "no lists|$no_lists|no|77|SKIPPED: apt knows no linux-image-amd64"
  "no lists, kernel cached|$no_lists|yes|0|kernel linux-image-6.1.0-98-amd64 (cached"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name apt_cache cached want_status want_line <<<"$row"
  cache=$work/cache
  rm -rf "$cache"
  mkdir -p "$cache"
  printf "$apt_cache" >"$work/bin/apt-cache"
  chmod +x "$work/bin/"*
  if [ "$cached" = yes ]; then
    mkdir -p "$cache/linux-image-6.1.0-98-amd64/lib/modules/6.1.0-98-amd64"
    echo "$modules_key" >"$cache/linux-image-6.1.0-98-amd64/modules"
    echo linux-image-6.1.0-98-amd64 >"$cache/current"
  fi
  out=$(PATH="$work/bin:$PATH" bash "$src/tests/qemu/kernel_cache.sh" "$cache" "$src" 2>&1)
  status=$?
  [ "$status" -eq "$want_status" ] || { echo "FAIL ($name): status $status, not $want_status: $out"; fail=1; }
  [ "$(wc -l <<<"$out")" -eq 1 ] || { echo "FAIL ($name): not one line: $out"; fail=1; }
  grep -qF "$want_line" <<<"$out" || { echo "FAIL ($name): no \"$want_line\": $out"; fail=1; }
done
exit "$fail"
