# What an ARM guest's /init does after guest_lib.sh: this machine's /usr
# shared in over 9p, read-only, at /host/usr, for the ARM libraries that dpkg
# multiarch installed there (/usr/lib/aarch64-linux-gnu and
# /usr/lib/arm-linux-gnueabihf point there, and the loaders with them), the
# terminfo and /usr/share; the guest's own programs in /usr/bin, busybox's
# beside them, dash as /bin/sh. Sourced as /guest_arm.sh.
#   arm_share TAG DIR [OPTIONS]   mounts a 9p share
export PATH=/usr/bin:/bin:/usr/sbin:/sbin HOME=/root
/bin/busybox --install -s  # into /usr/bin and /usr/sbin too; what is there stays
if [ -x /usr/bin/dash ]; then  # an arm64 guest's
  ln -sf /usr/bin/dash /bin/sh
  ln -sf /usr/bin/bash /bin/bash
fi
mkdir -p /dev/pts /dev/shm /root
mount -t devpts devpts /dev/pts
mount -t tmpfs tmpfs /dev/shm
arm_share() {
  mkdir -p "$2"
  mount -t 9p -o "trans=virtio,version=9p2000.L,msize=524288${3:+,$3}" "$1" "$2"
}
for m in virtio_pci 9pnet_virtio 9p; do modprobe "$m" || echo "guest: module $m did not load"; done
arm_share hostusr /host/usr ro || echo "guest: cannot mount this machine's /usr"
