#!/bin/busybox sh
# The guest's /init for the Linux console test: runs the kit's keyboard and
# Lumivex on /dev/tty1 (their controlling terminal, in a session of their
# own), while the host types on the emulated PS/2 keyboard. It asks the host
# for keys with "WANT <step>" on the serial console and reports what it saw
# as "KEYS", "MODE", "STATUS", "VT" and "WRITES" lines; the host judges them.
. /guest_lib.sh
export TERM=linux

tty=/dev/tty1
ck=/kit/console_keys

# wait_for FILE PATTERN [TENTHS]: until a line of FILE matches (default 30 s).
wait_for() {
  i=0
  while ! grep -q "$2" "$1" 2>/dev/null; do
    i=$((i + 1))
    [ "$i" -gt "${3:-300}" ] && return 1
    sleep 0.1
  done
}
# until_mode MODE: until the console's keyboard is in MODE (at most 10 s).
until_mode() {
  i=0
  while [ "$($ck mode $tty)" != "$1" ] && [ "$i" -lt 100 ]; do
    i=$((i + 1))
    sleep 0.1
  done
}
# start STEP CMD...: CMD on tty1; its keys in /tmp/STEP.keys, the session's
# events in /tmp/STEP.events; waits until the keyboard is ready.
start() {
  step=$1
  shift
  : >"/tmp/$step.keys"
  $ck "${how:-session}" $tty "$@" 3>"/tmp/$step.keys" >"/tmp/$step.events" 2>&1 &
  launcher=$!
  wait_for "/tmp/$step.events" '^started' || echo "STATUS $step never started"
  pid=$(sed -n 's/^started //p' "/tmp/$step.events")
}
ready() { wait_for "/tmp/$step.keys" '^ready' || echo "STATUS $step keyboard never ready"; }
ended() {
  wait_for "/tmp/$step.events" '^exit\|^signal' 300
  echo "STATUS $step $(tail -n 1 "/tmp/$step.events")"
}
keys() { echo "KEYS $step $(grep -v '^ready' "/tmp/$step.keys" | tr '\n' ' ')"; }
mode() { echo "MODE $1 $($ck mode "${2:-$tty}")"; }
# termios STEP: whether tty1's terminal modes are those it had at the start.
termios() {
  if [ "$(stty -F $tty -g)" = "$modes_at_start" ]; then
    echo "TERMIOS $1 as-before"
  else
    echo "TERMIOS $1 changed"
  fi
}

chvt 1
mode before
modes_at_start=$(stty -F $tty -g)

# Every key of the table, then ESC.
start table $ck keys
ready
mode running
echo "WANT table"
ended
keys
mode esc

# Alt-F2 is a key; Ctrl-Alt-F2 switches; back on tty1 the keys held then are forgotten.
start switch $ck keys
ready
echo "WANT alt-f2"
wait_for /tmp/switch.keys '^120$'
echo "VT alt-f2 $($ck active)"
echo "WANT ctrl-alt-f2"
i=0
while [ "$($ck active)" != 2 ] && [ "$i" -lt 100 ]; do
  i=$((i + 1))
  sleep 0.1
done
echo "VT ctrl-alt-f2 $($ck active)"
chvt 1
echo "WANT back"
ended
keys

start ctrl-c $ck keys
ready
echo "WANT ctrl-c"
ended
mode ctrl-c

start sigterm $ck keys
ready
kill -TERM "$pid"
ended
mode sigterm

# A crash (the ASan build reports it and exits with 1).
start crash $ck keys
ready
kill -SEGV "$pid"
ended
mode crash

# Stopped, the console is the user's; continued in the foreground, ours again.
start ctrl-z $ck keys
ready
echo "WANT ctrl-z"
wait_for /tmp/ctrl-z.events '^stopped' 100
mode stopped
kill -CONT "$pid"
until_mode mediumraw
mode continued
echo "WANT after-fg"
ended
keys
mode ctrl-z

# Started in the background, the console stays the shell's; brought
# forward, it is read as keycodes.
how=job
start background $ck keys
how=
ready
mode background
kill -USR1 "$launcher"
until_mode mediumraw
mode forward
echo "WANT forward"
ended
keys

# Stopped from outside (SIGSTOP, which no handler sees): the watchdog gives
# the console back, keyboard mode and terminal modes; continued in the
# foreground, the program takes it again; killed (SIGKILL), the watchdog
# gives it back once more, and no keycode is left for the shell (the kernel
# drops the input on KDSKBMODE; the watchdog flushes it too).
start sigkill $ck keys
ready
mode before-kill
kill -STOP "$pid"
wait_for /tmp/sigkill.events '^stopped' 100
until_mode unicode
mode outside-stop
termios outside-stop
kill -CONT "$pid"
until_mode mediumraw
mode outside-cont
echo "WANT stranded"
sleep 1
kill -KILL "$pid"
ended
until_mode unicode
mode sigkill
termios sigkill
echo "PENDING sigkill $($ck pending $tty)"

# A console that is not the program's controlling terminal, for a user: the
# kernel refuses keycodes; one line says so and the key sequences are read
# (those of TERM=linux, whatever TERM says).
chown 1001 /dev/tty2
chvt 2
step=refused
: >/tmp/refused.keys
TERM=xterm setsid $ck user 1001 $ck keys 3>/tmp/refused.keys </dev/tty2 >/dev/tty2 2>/tmp/refused.err &
pid=$!
ready
mode refused-running /dev/tty2
echo "WANT refused"
wait "$pid"
echo "STATUS refused exit $?"
keys
echo "SAID refused $(cat /tmp/refused.err)"
chvt 1

# A German keymap, from console-data.
loadkmap </kit/de.bmap
start keymap $ck keys
ready
echo "WANT keymap"
ended
keys
mode keymap

# Lumivex on the simulated port, traced.
mkdir -p /tmp/run
export TOLVANE_BACKEND=sim TOLVANE_RUNTIME_DIR=/tmp/run TOLVANE_TRACE=/tmp/lumivex.vcd
# Every write, repeats too: the test compares them one by one.
export TOLVANE_TRACE_ACCESSES=all
start lumivex /kit/Lumivex
until_mode mediumraw
echo "WANT lumivex"
ended
echo "VT lumivex $($ck active)"
echo "WRITES $($ck writes /tmp/lumivex.vcd)"
mode lumivex

echo "CONSOLE-KEYS: DONE"
poweroff -f
