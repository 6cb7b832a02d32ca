#!/bin/busybox sh
# The guest's /init: brings up the kernel's parallel ports, runs the cases and
# ends the machine through isa-debug-exit with the result.
. /guest_lib.sh

# Two ports, at 0x378 and 0x278; no interrupts (the kit polls).
if ! modprobe parport_pc io=0x378,0x278 irq=none,none || ! modprobe ppdev; then
  echo "KERNEL-CASES: FAILED (the parport modules did not load)"
  finish 1
fi
# Without udev, the device nodes get what Debian's rules give them.
for i in 0 1 2 3 4 5 6 7 8 9; do
  [ -e /dev/parport$i ] || continue
  chgrp 7 /dev/parport$i
  chmod 0660 /dev/parport$i
done

cat >/etc/passwd <<'EOF'
root:x:0:0:root:/root:/bin/sh
printer:x:1000:1000:member of lp:/tmp:/bin/sh
plain:x:1001:1001:not in lp:/tmp:/bin/sh
EOF
cat >/etc/group <<'EOF'
root:x:0:
lp:x:7:printer
printer:x:1000:
plain:x:1001:
EOF

if /kit/guest_cases /kit; then
  echo "KERNEL-CASES: PASSED"
  finish 0
fi
echo "KERNEL-CASES: FAILED"
finish 1
