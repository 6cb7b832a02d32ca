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

# Lumivex on the chip, where the guest has it and tmux (the arm64 guest): its
# monitor screen comes up, F2 sets output bit 6 (line D6 drives high) and ESC
# ends it with 0. Prints what it saw; fails on the first miss.
lumivex_on_chip() {
  value=/sys/devices/platform/$(cat "$sim/dev_name")/$(cat "$bank/chip_name")/sim_gpio6/value
  export TERM=xterm LC_ALL=C.UTF-8
  tmux new-session -d -s lumivex -x 80 -y 25 \
    "TOLVANE_LPT1=gpio:kit-port:D0,D1,D2,D3,D4,D5,D6,D7:S0,S1,S2,S3,S4,S5,S6,S7 /kit/Lumivex; echo \$? >/tmp/lumivex.status; sleep 60"
  until_seen() {  # WHAT COMMAND...: waits up to 30 s for COMMAND to succeed
    what=$1
    shift
    n=0
    until "$@"; do
      n=$((n + 1))
      [ "$n" -lt 150 ] || { echo "Lumivex on the chip: $what: not within 30 s"; return 1; }
      sleep 0.2
    done
    echo "Lumivex on the chip: $what"
  }
  until_seen "the monitor screen" sh -c 'tmux capture-pane -p -t lumivex | grep -q Brindlecove' &&
    [ "$(cat "$value")" = 0 ] &&
    tmux send-keys -t lumivex F2 &&
    until_seen "F2 drove line D6 high" sh -c "[ \"\$(cat $value)\" = 1 ]" &&
    tmux send-keys -t lumivex Escape &&
    until_seen "ESC ended it with 0" sh -c '[ "$(cat /tmp/lumivex.status 2>/dev/null)" = 0 ]'
  ok=$?
  if [ "$ok" != 0 ]; then
    echo "Lumivex on the chip: the pane shows:"
    tmux capture-pane -p -t lumivex
  fi
  tmux kill-server 2>/dev/null
  return $ok
}

# The run script names the sets of cases in /kit/sets: the backend's, the
# keeper's (keep), or both in turn. Lumivex at the keyboard follows the
# backend's, where the guest has tmux (the arm64 guest); what the keeper then
# holds is let go for the keeper's own cases.
result=0
for set in $(cat /kit/sets 2>/dev/null || echo backend); do
  /kit/gpio_cases /kit "$set" || result=1
  if [ "$set" = backend ] && [ -x /kit/Lumivex ] && command -v tmux >/dev/null; then
    lumivex_on_chip || result=1
    /kit/tolvane release || result=1
  fi
done
if [ "$result" = 0 ]; then
  echo "GPIO-CASES: PASSED"
  finish 0
fi
echo "GPIO-CASES: FAILED"
finish 1
