#!/usr/bin/env bash
# Boots Debian's stock kernel under qemu with the kernel's GPIO simulator
# (gpio-sim, built here for that kernel: Debian leaves it out) and runs the
# kit's gpio backend, hello and mirror on a simulated chip inside it.
#
#   run_gpio_sim_test.sh WORK_DIR KERNEL_CACHE SOURCE_DIR GPIO_CASES HELLO MIRROR
#
# WORK_DIR holds the initramfs (a directory of the build tree); KERNEL_CACHE is
# what kernel_cache.sh filled; the module is cached beside the kernel.
# Exit status: 0 passed, 77 skipped (no qemu, no kernel, or the kernel's headers
# and source cannot be had), anything else failed.
set -euo pipefail

work=$1 kernel_cache=$2 source_dir=$3 cases_bin=$4 hello_bin=$5 mirror_bin=$6
here=$(cd "$(dirname "$0")" && pwd)
qemu_test=qemu-gpio-sim
mkdir -p "$work"
# shellcheck source=lib.sh
. "$here/lib.sh"
need_qemu_tools "$source_dir"
cached_kernel

set +e
module=$("$here/build_gpio_sim.sh" "$kernel_cache/gpio-sim" "$(cat "$kernel_cache/current")" "$kver" |
  tail -n 1)
status=${PIPESTATUS[0]}
set -e
case $status in
  0) say "gpio-sim: $module" ;;
  77)
    say "SKIPPED: gpio-sim cannot be built for $kver (its headers or source cannot be downloaded)"
    exit 77
    ;;
  *)
    say "FAILED: gpio-sim did not build"
    exit 1
    ;;
esac

new_initramfs
mkdir -p "$root/lib/modules/$kver/extra"
cp "$module" "$root/lib/modules/$kver/extra/gpio-sim.ko"
depmod -b "$root" "$kver"
copy_with_libraries "$cases_bin" gpio_cases
copy_with_libraries "$hello_bin" hello
copy_with_libraries "$mirror_bin" mirror
cp "$here/gpio_init.sh" "$root/init"
chmod 755 "$root/init"
pack_initramfs

# isa-debug-exit carries the result: the guest writes 0 (passed) or 1 (failed),
# qemu exits with 1 or 3.
log=$work/console.log
set +e
timeout --kill-after=5 150 qemu-system-x86_64 -accel tcg -m 512 -smp 2 \
  -nographic -nodefaults -serial stdio -no-reboot \
  -kernel "$kdir/vmlinuz" -initrd "$initrd" \
  -append "console=ttyS0 panic=-1 quiet loglevel=3" \
  -device isa-debug-exit,iobase=0xf4,iosize=0x04 \
  </dev/null >"$log" 2>&1
status=$?
set -e
tr -d '\r' <"$log"
case $status in
  1)
    if grep -q '^GPIO-CASES: PASSED' "$log"; then
      say "passed"
      exit 0
    fi
    say "qemu exited as passed but the guest printed no result line"
    ;;
  3) say "FAILED: the guest reported failing cases" ;;
  124 | 137) say "FAILED: the guest did not finish within 150 s" ;;
  *) say "FAILED: qemu exited with status $status (the guest ended without a result)" ;;
esac
exit 1
