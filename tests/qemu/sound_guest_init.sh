#!/bin/busybox sh
# The sound guest's /init: the PC speaker (pcspkr, evdev) and an HDA card,
# which qemu records into one WAV. Checks what auto picks, then plays the
# cues with each backend in turn: the kit's small cue program, then Vornix
# on a virtual console ended by SIGTERM in the middle of a cue. Two seconds
# of silence lie between runs. Every line for the host starts with "SOUND";
# the traces follow between "SOUND-TRACE NAME" and "SOUND-TRACE-END".
# Ends with poweroff -f, so that qemu finishes the WAV file.
. /guest_lib.sh

failed=0
fail() { echo "SOUND-FAIL $*"; failed=1; }
# Powers off without isa-debug-exit: qemu's status is no result here.
finish() {
  echo "SOUND-DONE failed=$failed"
  poweroff -f
}

cat >/etc/passwd <<'EOF'
root:x:0:0:root:/root:/bin/sh
player:x:1000:1000:member of input:/tmp:/bin/sh
EOF
cat >/etc/group <<'EOF'
root:x:0:
audio:x:29:
input:x:105:player
player:x:1000:
EOF

# The HDA driver asks for its codec's module as it probes: the codec first.
echo /bin/modprobe >/proc/sys/kernel/modprobe
if ! modprobe pcspkr || ! modprobe evdev || ! modprobe snd-hda-codec-generic ||
  ! modprobe snd-hda-intel; then
  fail "the sound modules did not load"
  finish
fi
for i in $(seq 1 100); do
  [ -e /dev/snd/pcmC0D0p ] && break
  usleep 100000
done
if [ ! -e /dev/snd/pcmC0D0p ]; then
  fail "no sound card"
  cat /proc/asound/cards
  ls -l /dev/snd
  dmesg | grep -i -E 'snd|hda|sound'
fi
/kit/amixer -q sset Master 100% unmute 2>/dev/null
/kit/amixer -q sset PCM 100% unmute 2>/dev/null
# Silence on the card for the whole run, so that the recording keeps real time.
/kit/aplay -q -t raw -f S16_LE -r 48000 -c 2 --buffer-time=200000 /dev/zero 2>/dev/null &
silence=$!
sleep 1

# auto: console as root (here on the serial line, so through /dev/tty0); for
# a user of group input, the PC speaker's event device, which without udev
# only /proc/bus/input/devices names.
[ -e /dev/input/by-path ] && fail "/dev/input/by-path exists; the check needs it missing"
grep -A6 'PC Speaker' /proc/bus/input/devices | sed 's/^/SOUND-INPUT /'
chgrp 105 /dev/input/event*
chmod 0660 /dev/input/event*
which=$(/kit/sound_cues --which 2>&1)
echo "SOUND-AUTO root on the serial line: $which"
[ "$which" = "auto: console" ] || fail "auto as root picked '$which', not console"
which=$(/kit/sound_cues --as 1000:1000 --which 2>&1)
echo "SOUND-AUTO user without the input group: $which"
[ "$which" = "auto: audio" ] || [ "$which" = "auto: none" ] ||
  fail "auto for a user outside group input picked '$which'"
which=$(/kit/sound_cues --as 1000:105 --which 2>&1)
echo "SOUND-AUTO user of group input: $which"
[ "$which" = "auto: evdev" ] || fail "auto for a user of group input picked '$which', not evdev"

# The number of tones started in a trace.
started() {
  n=$(grep -c '^1Z$' "$1" 2>/dev/null)
  echo "${n:-0}"
}

export TOLVANE_BACKEND=sim TOLVANE_RUNTIME_DIR=/tmp/run TERM=linux HOME=/tmp
mkdir -p /tmp/run && chmod 700 /tmp/run
# The programs go before the silence player and the kernel's own threads, so
# that the guest's clock and the sound agree as closely as the machine can.
renice -n -20 -p $$ >/dev/null
vt=2
for backend in console evdev audio; do
  echo "SOUND-RUN cues-$backend"
  TOLVANE_SOUND=$backend TOLVANE_TRACE=/tmp/cues-$backend.vcd /kit/sound_cues >/tmp/out 2>&1
  status=$?
  sed 's/^/SOUND-OUT /' /tmp/out
  [ $status -eq 0 ] || fail "cues-$backend ended with $status"
  sleep 2

  # Vornix with its inputs open sounds the alarm and the chirp, pass after
  # pass; SIGTERM comes 120 ms into the third cue (the second pass's alarm).
  echo "SOUND-RUN vornix-$backend"
  trace=/tmp/vornix-$backend.vcd
  TOLVANE_SOUND=$backend TOLVANE_TRACE=$trace \
    setsid -c /kit/Vornix </dev/tty$vt >/dev/tty$vt 2>/tmp/err &
  pid=$!
  for i in $(seq 1 1000); do
    [ "$(started "$trace")" -ge 3 ] && break
    kill -0 $pid 2>/dev/null || break
    usleep 10000
  done
  usleep 120000
  kill -TERM $pid
  wait $pid
  status=$?
  sed 's/^/SOUND-OUT /' /tmp/err
  [ $status -eq 143 ] || fail "vornix-$backend ended with $status, not 143 (SIGTERM)"
  vt=$((vt + 1))
  sleep 2
done
kill $silence 2>/dev/null

for trace in /tmp/cues-*.vcd /tmp/vornix-*.vcd; do
  echo "SOUND-TRACE $(basename "$trace" .vcd)"
  cat "$trace"
  echo "SOUND-TRACE-END"
done
finish
