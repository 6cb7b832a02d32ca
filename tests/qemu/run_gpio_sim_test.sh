#!/usr/bin/env bash
# Boots Debian's stock kernel under qemu with the kernel's GPIO simulator
# (gpio-sim, built here for that kernel: Debian leaves it out) and runs the
# kit's gpio backend, hello and mirror on a simulated chip inside it.
#
#   run_gpio_sim_test.sh WORK_DIR KERNEL_CACHE SOURCE_DIR GPIO_CASES HELLO MIRROR TOLVANE [keep LUMIVEX FIGURES]
#
# With "keep", the line keeper's cases run (Lumivex among the programs), and
# their hand-over figures go to FIGURES for the benchmarks' table.
# WORK_DIR holds the initramfs (a directory of the build tree); KERNEL_CACHE is
# what kernel_cache.sh filled; the module is cached beside the kernel.
# Exit status: 0 passed, 77 skipped (no qemu, no kernel, or the kernel's headers
# and source cannot be had), anything else failed.
set -euo pipefail

work=$1 kernel_cache=$2 source_dir=$3 cases_bin=$4 hello_bin=$5 mirror_bin=$6 tolvane_bin=$7
mode=${8:-} lumivex_bin=${9:-} figures=${10:-}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib.sh
. "$here/lib.sh"
start_guest_test "qemu-gpio-${mode:-sim}"

gpio_sim_module

new_initramfs
mkdir -p "$root/lib/modules/$kver/extra"
cp "$module" "$root/lib/modules/$kver/extra/gpio-sim.ko"
depmod -b "$root" "$kver"
copy_with_libraries "$cases_bin" gpio_cases
copy_with_libraries "$hello_bin" hello
copy_with_libraries "$mirror_bin" mirror
copy_with_libraries "$(dirname "$hello_bin")/tolvane-keeper" tolvane-keeper
copy_with_libraries "$tolvane_bin" tolvane
if [ "$mode" = keep ]; then
  copy_with_libraries "$lumivex_bin" Lumivex
  echo keep >"$root/kit/sets"
fi
install_init "$here/gpio_init.sh"
pack_initramfs
if [ -n "$figures" ]; then
  # The figures line is kept whatever the verdict; boot_to_debug_exit exits.
  trap 'sed -n "s/^GPIO-FIGURES //p" "$work/console.log" | tr -d "\r" | tr " " "\n" >"$figures.new" &&
    [ -s "$figures.new" ] && mv "$figures.new" "$figures"' EXIT
fi
boot_to_debug_exit 200 GPIO-CASES
