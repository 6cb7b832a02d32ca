#!/usr/bin/env bash
# Boots Debian's arm64 kernel (qemu -M virt) with the kernel's GPIO simulator,
# built here for that kernel (cross, out of tree: Debian leaves it out), and
# runs the arm64 build's gpio backend cases, hello, mirror and Lumivex on a
# simulated chip inside it, as qemu_gpio_sim does on x86.
#
#   run_arm64_gpio_test.sh WORK_DIR KERNEL_CACHE SOURCE_DIR ARM64_BUILD
#
# ARM64_BUILD is what build_arm_suite.sh built for arm64. Exit status: 0
# passed, 77 skipped, anything else failed.
set -euo pipefail

work=$1 kernel_cache=$2 source_dir=$3 build=$4
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib.sh
. "$here/lib.sh"
start_guest_test qemu-arm64-gpio arm64
cases_bin=$build/bin/qemu_gpio_cases
[ -x "$cases_bin" ] || { say "SKIPPED: no arm64 build (the arm64_suite_build test)"; exit 77; }

gpio_sim_module

new_arm_initramfs
mkdir -p "$root/lib/modules/$kver/extra"
cp "$module" "$root/lib/modules/$kver/extra/gpio-sim.ko"
depmod -b "$root" "$kver"
# The programs; their libraries come from this machine's /usr.
cp "$cases_bin" "$root/kit/gpio_cases"
for p in hello mirror tolvane tolvane-keeper Lumivex; do cp "$build/bin/$p" "$root/kit/$p"; done
install_init "$here/gpio_init.sh"
pack_initramfs

log=$work/console.log
arm_boot 240 "$log"
tr -d '\r' <"$log"
if grep -q '^GPIO-CASES: PASSED' "$log"; then
  say "passed"
  exit 0
fi
case $status in
  124 | 137) say "FAILED: the guest did not finish within 240 s" ;;
  *) say "FAILED" ;;
esac
exit 1
