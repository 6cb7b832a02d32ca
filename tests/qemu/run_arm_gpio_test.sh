#!/usr/bin/env bash
# Boots Debian's ARM kernel (qemu -M virt: linux-image-arm64 on a Cortex-A72,
# linux-image-armmp on a Cortex-A15) with the kernel's GPIO simulator, built
# here for that kernel (cross, out of tree: Debian leaves it out), and runs
# that architecture's gpio backend cases, hello, mirror and tolvane, then the
# line keeper's cases with Lumivex, on a simulated chip inside it, as
# qemu_gpio_sim and qemu_gpio_keep do on x86.
#
#   run_arm_gpio_test.sh ARCH WORK_DIR KERNEL_CACHE SOURCE_DIR BUILD_DIR
#
# ARCH is arm64 or armhf; BUILD_DIR is what build_arm_suite.sh built for it.
# Exit status: 0 passed, 77 skipped, anything else failed.
set -euo pipefail

arch=$1 work=$2 kernel_cache=$3 source_dir=$4 build=$5
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib.sh
. "$here/lib.sh"
start_guest_test "qemu-$arch-gpio" "$arch"
bin=$build/bin
[ -x "$bin/qemu_gpio_cases" ] || { say "SKIPPED: no $arch build (the ${arch}_suite_build test)"; exit 77; }

gpio_sim_module

new_arm_initramfs
mkdir -p "$root/lib/modules/$kver/extra"
cp "$module" "$root/lib/modules/$kver/extra/gpio-sim.ko"
depmod -b "$root" "$kver"
# The programs; their libraries come from this machine's /usr.
cp "$bin/qemu_gpio_cases" "$root/kit/gpio_cases"
for p in hello mirror tolvane tolvane-keeper Lumivex; do cp "$bin/$p" "$root/kit/$p"; done
echo "backend keep" >"$root/kit/sets"
install_init "$here/gpio_init.sh"
pack_initramfs

log=$work/console.log
started=$(date +%s)
arm_boot 240 "$log"
tr -d '\r' <"$log"
say "the guest ran $(($(date +%s) - started)) s"
if grep -q '^GPIO-CASES: PASSED' "$log"; then
  say "passed"
  exit 0
fi
case $status in
  124 | 137) say "FAILED: the guest did not finish within 240 s" ;;
  *) say "FAILED" ;;
esac
exit 1
