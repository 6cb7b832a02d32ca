#!/bin/busybox sh
# The guest's /init for the gpio test: loads the GPIO simulator, makes one chip
# of 16 named lines, runs the cases and ends the machine through isa-debug-exit
# with the result.
. /guest_lib.sh

if ! modprobe gpio-sim; then
  echo "GPIO-CASES: FAILED (gpio-sim did not load)"
  finish 1
fi
grep -q ' /sys/kernel/config ' /proc/mounts || mount -t configfs configfs /sys/kernel/config
# kit-port: D0-D7 (offsets 0-7) carry the outputs, S0-S7 (8-15) the inputs.
sim=/sys/kernel/config/gpio-sim/kit
bank=$sim/gpio-bank0
mkdir "$sim" "$bank"
echo 16 >"$bank/num_lines"
echo kit-port >"$bank/label"
for n in 0 1 2 3 4 5 6 7; do
  mkdir "$bank/line$n" "$bank/line$((n + 8))"
  echo "D$n" >"$bank/line$n/name"
  echo "S$n" >"$bank/line$((n + 8))/name"
done
# kit-hogs: a second chip of 16 lines whose line 0 the kernel hogs as kit-hog.
hogs=$sim/gpio-bank1
mkdir "$hogs" "$hogs/line0" "$hogs/line0/hog"
echo 16 >"$hogs/num_lines"
echo kit-hogs >"$hogs/label"
echo kit-hog >"$hogs/line0/hog/name"
echo output-high >"$hogs/line0/hog/direction"
if ! echo 1 >"$sim/live"; then
  echo "GPIO-CASES: FAILED (the chip did not go live)"
  finish 1
fi
# No udev here: /dev/gpiochipN stays root's alone, as without the kit's rule.
ls -l /dev/gpiochip*

cat >/etc/passwd <<'PASSWD'
root:x:0:0:root:/root:/bin/sh
plain:x:1001:1001:not in gpio:/tmp:/bin/sh
PASSWD
cat >/etc/group <<'GROUP'
root:x:0:
plain:x:1001:
GROUP

# The run script names the set of cases: the backend's, or the keeper's.
if /kit/gpio_cases /kit $(cat /kit/mode 2>/dev/null); then
  echo "GPIO-CASES: PASSED"
  finish 0
fi
echo "GPIO-CASES: FAILED"
finish 1
