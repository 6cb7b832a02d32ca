#!/usr/bin/env bash
# Boots Debian's stock kernel under qemu with two emulated ISA parallel ports and
# runs the kit's port backends against the kernel's parport_pc and ppdev inside it.
#
#   run_kernel_test.sh WORK_DIR KERNEL_CACHE SOURCE_DIR GUEST_CASES HELLO MIRROR TOLVANE
#
# WORK_DIR holds the initramfs (a directory of the build tree); KERNEL_CACHE is
# what kernel_cache.sh filled. Exit status: 0 passed, 77 skipped (no qemu, or
# no kernel to be had), anything else failed.
set -euo pipefail

work=$1 kernel_cache=$2 source_dir=$3 cases_bin=$4 hello_bin=$5 mirror_bin=$6 tolvane_bin=$7
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib.sh
. "$here/lib.sh"
start_guest_test qemu-test

# The initramfs: busybox, the modules, our programs with their libraries, /init.
new_initramfs
copy_with_libraries "$cases_bin" guest_cases
copy_with_libraries "$hello_bin" hello
copy_with_libraries "$mirror_bin" mirror
copy_with_libraries "$tolvane_bin" tolvane
install_init "$here/guest_init.sh"
pack_initramfs

# Port 0x378 and 0x278 have file chardevs.
boot_to_debug_exit 120 KERNEL-CASES \
  -chardev file,id=p0,path="$work/lpt-0378.out" -device isa-parallel,chardev=p0,iobase=0x378,irq=7 \
  -chardev file,id=p1,path="$work/lpt-0278.out" -device isa-parallel,chardev=p1,iobase=0x278,irq=5
