#!/usr/bin/env bash
# The terminal end to end, in a real terminal (a private tmux server): the
# modes after Ctrl-C, SIGTERM and a stop, output to a pipe and to a full disk,
# a full-screen program's keys, screen and end.
#   e2e_terminal.sh BIN_DIR CASE
set -euo pipefail
unset TMUX
bin=$1
case=$2
work=$(mktemp -d)
sock="kit-term-$$-$case"
tm() { tmux -L "$sock" -f /dev/null "$@"; }
cleanup() {
  tm kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export TOLVANE_BACKEND=sim TOLVANE_RUNTIME_DIR="$work/run"

fail() {
  echo "FAIL ($case): $*"
  echo "--- screen:"
  tm capture-pane -p 2>/dev/null || true
  exit 1
}
# Waits up to 10 s for a text on the screen.
wait_screen() {
  for _ in $(seq 100); do
    tm capture-pane -p | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  fail "no '$1' on the screen"
}
# Waits up to 10 s for a row of the screen to read exactly this.
wait_row() {
  for _ in $(seq 100); do
    [ "$(tm capture-pane -p | sed -n "$1p" | sed 's/ *$//')" = "$2" ] && return 0
    sleep 0.1
  done
  fail "row $1 never read '$2'"
}
wait_file() {
  for _ in $(seq 100); do
    [ -s "$1" ] && return 0
    sleep 0.1
  done
  fail "$1 never written"
}
start_shell() {
  tm new-session -d -x 80 -y 25 \
    "env TERM=xterm-256color LANG=C.UTF-8 PS1='$ ' bash --norc --noprofile -i"
  wait_screen '$'
}
# Runs a command line in the pane, with the modes before and after and its status.
run() {
  tm send-keys -l "stty -g >$work/before; $1; echo \$? >$work/rc; stty -g >$work/after"
  tm send-keys Enter
}
expect_end() {
  wait_file "$work/rc"
  wait_file "$work/after"
  [ "$(cat "$work/rc")" = "$1" ] || fail "status $(cat "$work/rc"), want $1"
  cmp -s "$work/before" "$work/after" || fail "terminal modes changed: $(cat "$work/before") -> $(cat "$work/after")"
}

case $case in
  mirror-ctrl-c)
    start_shell
    run "$bin/mirror"
    wait_screen "Hello World."
    tm send-keys C-c
    expect_end 130
    ;;
  mirror-sigterm)
    start_shell
    run "sh -c 'echo \$\$ >$work/pid; exec $bin/mirror'"
    wait_screen "Hello World."
    kill -TERM "$(cat "$work/pid")"
    expect_end 143
    ;;
  mirror-key-stays)
    # The key that ends mirror is never read: the shell gets it.
    start_shell
    run "$bin/mirror"
    wait_screen "Hello World."
    tm send-keys x
    expect_end 0
    wait_screen '$ x'
    ;;
  hello-pipe)
    "$bin/hello" </dev/null | od -An -c >"$work/out"
    grep -q 'H   e   l   l   o' "$work/out" || fail "no text: $(cat "$work/out")"
    if grep -q '033' "$work/out"; then fail "escape sequence in piped output: $(cat "$work/out")"; fi
    ;;
  hello-full)
    status=0
    "$bin/hello" </dev/null >/dev/full 2>"$work/err" || status=$?
    [ "$status" = 101 ] || fail "status $status, want 101"
    [ "$(wc -l <"$work/err")" = 1 ] || fail "stderr: $(cat "$work/err")"
    grep -q 'Runtime error 101' "$work/err" || fail "stderr: $(cat "$work/err")"
    ;;
  full-screen)
    start_shell
    run "$bin/terminal_demo"
    wait_screen "Ready"
    [ "$(tm display -p '#{alternate_on}')" = 0 ] || fail "alternate screen in use"
    tm capture-pane -p -e | head -1 | grep -qF $'\e[93m\e[44mTerminal demo' ||
      tm capture-pane -p -e | head -1 | grep -qF $'\e[44m\e[93mTerminal demo' ||
      fail "title not yellow on blue: $(tm capture-pane -p -e | head -1 | cat -v)"
    tm capture-pane -p | sed -n 3p | grep -qF '████ ████' || fail "no blocks on row 3"
    for key in F1:0,59 S-F3:0,86 C-F1:0,94 M-F1:0,104 F10:0,68 Up:0,72 Home:0,71 PageDown:0,81 \
               DC:0,83 Enter:13 BSpace:8 a:97; do
      tm send-keys "${key%%:*}"
      wait_row 22 "Key ${key#*:}"
    done
    tm send-keys Escape
    expect_end 0
    [ "$(tm display -p '#{cursor_flag}')" = 1 ] || fail "cursor hidden after the end"
    # The screen stays (one row up: the prompt came below it).
    wait_row 21 "Key 27"
    tm capture-pane -p | sed -n 2p | grep -qF '████ ████' || fail "screen gone"
    [ "$(tm capture-pane -p | grep -n '^\$ *$' | tail -1 | cut -d: -f1)" -ge 24 ] || fail "prompt not below the screen"
    ;;
  full-screen-ctrl-c)
    start_shell
    run "$bin/terminal_demo"
    wait_screen "Ready"
    tm send-keys C-c
    expect_end 130
    [ "$(tm display -p '#{cursor_flag}')" = 1 ] || fail "cursor hidden after Ctrl-C"
    ;;
  full-screen-sighup)
    start_shell
    run "sh -c 'echo \$\$ >$work/pid; exec $bin/terminal_demo'"
    wait_screen "Ready"
    kill -HUP "$(cat "$work/pid")"
    expect_end 129
    ;;
  crash)
    start_shell
    run "$bin/terminal_demo crash 2>/dev/null"
    wait_file "$work/rc"
    wait_file "$work/after"
    [ "$(cat "$work/rc")" != 0 ] || fail "a crash ended with 0"
    cmp -s "$work/before" "$work/after" || fail "terminal modes changed by a crash"
    [ "$(tm display -p '#{cursor_flag}')" = 1 ] || fail "cursor hidden after a crash"
    ;;
  full-screen-restore)
    start_shell
    run "$bin/terminal_demo restore"
    wait_screen "Ready"
    tm send-keys Escape
    expect_end 0
    if tm capture-pane -p | grep -qF "Terminal demo"; then fail "screen not cleared"; fi
    ;;
  resize)
    start_shell
    tm set -g window-size manual
    run "$bin/terminal_demo"
    wait_screen "Ready"
    tm resize-window -x 60 -y 20
    wait_screen "Terminal too small: 80x25 needed"
    [ "$(tm capture-pane -p | sed -n 20p)" = "Terminal too small: 80x25 needed" ] ||
      fail "notice not on the last row"
    tm resize-window -x 80 -y 25
    wait_screen "Terminal demo"
    tm send-keys F2
    wait_screen "Key 0,60"
    if tm capture-pane -p | grep -qF "too small"; then fail "notice left after growing"; fi
    tm send-keys Escape
    expect_end 0
    ;;
  stop-continue)
    start_shell
    tm send-keys -l "stty -g >$work/before"
    tm send-keys Enter
    wait_file "$work/before"
    tm send-keys -l "$bin/terminal_demo"
    tm send-keys Enter
    wait_screen "Ready"
    tm send-keys C-z
    wait_screen "Stopped"
    tm send-keys -l "stty -g >$work/stopped"
    tm send-keys Enter
    wait_file "$work/stopped"
    cmp -s "$work/before" "$work/stopped" || fail "modes not given back on a stop"
    tm send-keys -l "fg; echo \$? >$work/rc; stty -g >$work/after"
    tm send-keys Enter
    wait_row 1 "Terminal demo: keys show on row 22, ESC ends"
    tm send-keys F3
    wait_row 22 "Key 0,61"
    tm send-keys Escape
    expect_end 0
    ;;
  *)
    fail "unknown case"
    ;;
esac
echo "ok ($case)"
