#!/usr/bin/env bash
# Runs an ARM build's test programs (units and end-to-end tests) in an arm64
# guest: Debian's arm64 kernel on qemu-system-aarch64 -M virt (which runs
# armhf programs too), the source and build trees shared in over 9p at their
# own paths, and this machine's /usr for the ARM libraries that dpkg
# multiarch installed (/usr/lib/aarch64-linux-gnu, /usr/lib/arm-linux-gnueabihf).
#
#   run_arm_suite.sh ARCH WORK_DIR KERNEL_CACHE SOURCE_DIR BUILD_DIR
#
# BUILD_DIR is what build_arm_suite.sh built (shared in on its own, so it may
# lie anywhere). Cases that fail for the
# emulator's sake are left out as arm_suite_skips.txt says, each with its
# reason. KIT_ARM_SUITE_PROGRAMS, when set, names the programs to run (all of
# tests/bin by default). Exit status: 0 passed, 77 skipped, anything else failed.
set -euo pipefail

arch=$1 work=$2 kernel_cache=$3 source_dir=$4 build=$5
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib.sh
. "$here/lib.sh"
start_guest_test "${arch}_suite" arm64
[ -d "$build/tests/bin" ] || { say "SKIPPED: no $arch build (the ${arch}_suite_build test)"; exit 77; }

new_arm_initramfs
# What the guest runs: every test program of the build, less the cases left
# out for the emulator (ARCH PROGRAM PATTERN  reason).
{
  echo "arch=$arch source_dir=$source_dir build=$build"
  echo "programs='${KIT_ARM_SUITE_PROGRAMS:-$(cd "$build/tests/bin" && ls | tr '\n' ' ')}'"
} >"$root/suite.conf"
sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$here/arm_suite_skips.txt" |
  awk -v a="$arch" '$1 == a || $1 == "any"' >"$root/skips.txt" || true
while read -r _ program pattern reason; do
  say "left out for the emulator: $program $pattern: $reason"
done <"$root/skips.txt"
install_init "$here/arm_suite_init.sh"
pack_initramfs

log=$work/console.log
rm -rf "$work/out"
mkdir -p "$work/out"
# The armhf suite has taken 1050 to more than 1500 s under TCG here (the
# arm64 one 920 to 1130): the limit leaves room for a slow day.
seconds=${KIT_ARM_SUITE_SECONDS:-2400}
started=$(date +%s)
arm_boot "$seconds" "$log" \
  -virtfs local,path="$source_dir",mount_tag=source,security_model=none,readonly=on \
  -virtfs local,path="$build",mount_tag=build,security_model=none,readonly=on \
  -virtfs local,path="$work/out",mount_tag=out,security_model=none
# What each program did, then the output of those that failed (and of the
# cases that skipped); the console only when the guest wrote no summary.
summary=$work/out/summary.txt
if [ -s "$summary" ]; then
  sed "s/^/$qemu_test: /" "$summary"
  for p in $(awk '$2 == "FAILED" { sub(":", "", $1); print $1 }' "$summary"); do
    say "--- $p"
    tail -n 80 "$work/out/$p.log"
  done
  grep -h -A1 '^\[  SKIPPED \] [A-Za-z]' "$work"/out/*.log | grep -v '^--' | sed "s/^/$qemu_test: /" || true
else
  tr -d '\r' <"$log"
fi
say "the guest ran $(($(date +%s) - started)) s"
if [ "$(tail -n 1 "$summary" 2>/dev/null)" = PASSED ]; then
  say "passed"
  exit 0
fi
case $status in
  124 | 137) say "FAILED: the guest did not finish within $seconds s" ;;
  *) say "FAILED" ;;
esac
exit 1
