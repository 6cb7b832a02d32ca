# What every guest's /init does first: busybox's commands, the kernel's file
# systems, a /tmp for everyone. Sourced as /guest_lib.sh, beside /init.
#   finish STATUS   writes STATUS (0 passed, 1 failed) to qemu's isa-debug-exit
#                   port (0xf4), which ends qemu with 1 or 3 (x86); then powers off
/bin/busybox --install -s /bin
export PATH=/bin:/sbin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /tmp && chmod 1777 /tmp
# An arm64 guest's own part (new_arm_initramfs puts it there).
[ -f /guest_arm.sh ] && . /guest_arm.sh

finish() {
  # Only x86 has the port: an armhf kernel has a /dev/port whose writes oops.
  # An ARM guest's host reads the result line alone.
  [ "$(uname -m)" = x86_64 ] &&
    printf "\\$(printf '%03o' "$1")" | dd of=/dev/port bs=1 seek=244 count=1 2>/dev/null
  poweroff -f
}
