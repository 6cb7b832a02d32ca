#!/bin/busybox sh
# The guest's /init for the Linux console under real shells: an interactive
# bash (Debian's bash-static) and dash on /dev/tty1, their controlling
# terminal, with job control, typed on through the emulated PS/2 keyboard;
# console-setup's US keymap loaded, as an installed Debian has it. It asks
# the host to type with "WANT type TEXT" (TEXT and Enter) and "WANT keys
# KEY..." (qemu's key names) and reports "MODE", "RAN", "STATUS", "WRITES",
# "COLOURS" and "SYSRQ" lines; the host judges them.
. /guest_lib.sh
export TERM=linux PATH=/kit:/bin:/sbin HOME=/tmp
tty=/dev/tty1
ck=/kit/console_keys
mkdir -p /tmp/run && chmod 700 /tmp/run
export TOLVANE_BACKEND=sim TOLVANE_RUNTIME_DIR=/tmp/run TOLVANE_TRACE=/tmp/lumivex.vcd

# until COMMAND [TENTHS]: until COMMAND succeeds (default 30 s).
until_ok() {
  i=0
  while ! eval "$1" >/dev/null 2>&1; do
    i=$((i + 1))
    [ "$i" -gt "${2:-300}" ] && return 1
    sleep 0.1
  done
}
until_mode() { until_ok "[ \"\$($ck mode $tty)\" = $1 ]" 100; }
mode() { echo "MODE $1 $($ck mode $tty)"; }
# Lumivex's process id (not its watchdog's, whose parent is Lumivex).
lumivex() {
  for p in $(pidof Lumivex); do
    parent=$(awk '{ print $4 }' "/proc/$p/stat" 2>/dev/null)
    [ "$(cat "/proc/$parent/comm" 2>/dev/null)" = Lumivex ] || echo "$p"
  done
}
# ran STEP: types a line that leaves a file; whether the shell ran it.
ran() {
  echo "WANT type : >/tmp/$1"
  if until_ok "[ -e /tmp/$1 ]" 100; then echo "RAN $1 yes"; else echo "RAN $1 no"; fi
}
# lumivex_started: Lumivex runs and has read its keyboard's mode.
lumivex_started() {
  until_ok '[ -n "$(lumivex)" ]' || echo "STATUS $step never started"
  pid=$(lumivex)
  sleep 3  # its start-up pause
}
lumivex_ended() {
  if until_ok '[ -z "$(pidof Lumivex)" ]' 200; then echo "STATUS $step ended"; else echo "STATUS $step still running"; fi
}
writes() { echo "WRITES $step $($ck writes /tmp/lumivex.vcd)"; }
# shell PATH...: an interactive shell on tty1, in a session of its own, with
# the signals' defaults a login gives it (an `&` of this script would leave
# SIGINT ignored, for the shell's jobs too).
shell() {
  rm -f /tmp/shell.events
  $ck session $tty "$@" >/tmp/shell.events 2>&1 &
  until_ok 'grep -q "^started" /tmp/shell.events' || echo "STATUS shell never started"
}
# The shell's end, after the `exit` typed.
shell_exit() {
  echo "WANT type exit"
  until_ok 'grep -q "^exit" /tmp/shell.events' 100 || echo "STATUS shell never ended"
}

loadkmap </kit/us.bmap
chvt 1

# bash: `Lumivex &` then `fg`, which sends a running job no SIGCONT.
shell /kit/bash --norc --noprofile -i
ran bash-ready
step=job
rm -f /tmp/lumivex.vcd
echo "WANT type Lumivex &"
lumivex_started
mode background
echo "WANT type fg"
until_mode mediumraw
mode fg
echo "WANT keys f3"
sleep 1
echo "WANT keys esc"
lumivex_ended
writes
mode fg-ended
ran fg-ended

# A stop from outside (kill -STOP) while in front: the shell gets its
# keyboard; continued from outside, the job runs in the background and the
# shell keeps it; `fg` gives Lumivex its keys again.
step=stop
rm -f /tmp/lumivex.vcd
echo "WANT type Lumivex"
lumivex_started
until_mode mediumraw
kill -STOP "$pid"
until_mode unicode
mode stopped
ran stopped
kill -CONT "$pid"
sleep 1
mode continued
ran continued
echo "WANT type fg"
until_mode mediumraw
mode stop-fg
echo "WANT keys f1"
sleep 1
echo "WANT keys esc"
lumivex_ended
writes
ran stop-ended

# Alt-SysRq-R while it runs (the kernel sets the console's own mode): taken
# again; F1 still sets bit 7, Ctrl-C ends it.
step=sysrq
rm -f /tmp/lumivex.vcd
echo "WANT type Lumivex"
lumivex_started
until_mode mediumraw
echo "WANT keys alt-sysrq-r"
if until_ok 'dmesg | grep -q "Keyboard mode set"' 100; then
  echo "SYSRQ reset seen"
else
  echo "SYSRQ reset not-seen"
fi
sleep 1
mode after-sysrq
echo "WANT keys f1"
sleep 1
echo "WANT keys ctrl-c"
lumivex_ended
writes
ran sysrq-ended
shell_exit

# dash, Lumivex in a non-exec wrapper, killed with SIGKILL: the watchdog
# gives back the terminal's modes and the console's colours too.
shell /kit/dash -i
ran dash-ready
step=killed
modes=$(stty -F $tty -g)
rm -f /tmp/lumivex.vcd
echo "WANT type sh -c 'Lumivex; echo wrapper'"
lumivex_started
until_mode mediumraw
kill -KILL "$pid"
lumivex_ended
until_mode unicode
mode killed
if [ "$(stty -F $tty -g)" = "$modes" ]; then echo "TERMIOS killed as-before"; else echo "TERMIOS killed changed"; fi
ran killed
echo "COLOURS killed $($ck colours 1)"
shell_exit

# Where keycodes are refused (tty2 is not the user's controlling terminal)
# the console's own strings are read: Shift-F1...F8 give their PC codes, and
# in Lumivex Shift-F1 and Shift-F8 blink bits 7 and 0 (each blink of 20
# cycles takes a while under qemu, so not all eight).
step=refused
mkdir -p /tmp/run-user
chown 1001 /tmp/run-user /dev/tty2
chmod 700 /tmp/run-user
chvt 2
: >/tmp/refused.keys
setsid $ck user 1001 $ck keys 3>/tmp/refused.keys </dev/tty2 >/dev/tty2 2>/tmp/refused.err &
until_ok 'grep -q "^ready" /tmp/refused.keys' || echo "STATUS refused keys never ready"
echo "WANT keys shift-f1 shift-f2 shift-f3 shift-f4 shift-f5 shift-f6 shift-f7 shift-f8 esc"
until_ok 'grep -q "^27$" /tmp/refused.keys'
echo "KEYS refused $(grep -v '^ready' /tmp/refused.keys | tr '\n' ' ')"
echo "SAID refused $(cat /tmp/refused.err)"
step=refused-lumivex
TOLVANE_RUNTIME_DIR=/tmp/run-user TOLVANE_TRACE=/tmp/run-user/lumivex.vcd \
  setsid $ck user 1001 /kit/Lumivex </dev/tty2 >/dev/tty2 2>/dev/null &
lumivex_started
echo "WANT keys shift-f1 shift-f8"
# Until the trace holds both blinks (a look each second: reading it takes a
# while under qemu), at most 60 s.
i=0
while [ "$($ck writes /tmp/run-user/lumivex.vcd | wc -w)" -lt 81 ] && [ "$i" -lt 60 ]; do
  i=$((i + 1))
  sleep 1
done
echo "WANT keys esc"
lumivex_ended
echo "WRITES refused $($ck writes /tmp/run-user/lumivex.vcd)"
chvt 1

echo "CONSOLE-SHELL: DONE"
poweroff -f
