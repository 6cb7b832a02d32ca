#!/usr/bin/env bash
# Makes docs/lumivex.svg: runs the real Lumivex in a private tmux server on the
# simulated port, lights some outputs, grounds some inputs, shows the pins,
# captures the pane with its colours and turns the cells into an SVG.
#
#   docs/make-picture.sh [BIN_DIR]     (default: build/bin, else build/asan/bin)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/bin}
[ -x "$bin/Lumivex" ] || bin=build/asan/bin
for tool in Lumivex pinboard; do
  [ -x "$bin/$tool" ] || { echo "make-picture: $bin/$tool is not built (make build)" >&2; exit 1; }
done
bin=$(cd "$bin" && pwd)
command -v tmux >/dev/null || { echo "make-picture: tmux is missing (tools/install-deps.sh)" >&2; exit 1; }

dir=$(mktemp -d)
sock="lumivex-picture-$$"
cleanup() {
  tmux -L "$sock" kill-server 2>/dev/null || true
  rm -f "${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/$sock"
  rm -rf "$dir"
}
trap cleanup EXIT
export TOLVANE_RUNTIME_DIR="$dir" TOLVANE_BACKEND=sim LC_ALL=C.UTF-8 LANG=C.UTF-8
unset TOLVANE
printf 'set -g status off\nset -g default-size 80x25\n' >"$dir/tmux.conf"

tmux -L "$sock" -f "$dir/tmux.conf" new-session -d -x 80 -y 25 \
  "env TOLVANE_RUNTIME_DIR='$dir' TOLVANE_BACKEND=sim LC_ALL=C.UTF-8 $bin/Lumivex; sleep 60"

# Waits up to 10 s until the pane shows $1 (a fixed string).
wait_for() {
  for _ in $(seq 500); do
    tmux -L "$sock" capture-pane -p | grep -qF -- "$1" && return 0
    sleep 0.02
  done
  echo "make-picture: the pane never showed: $1" >&2
  tmux -L "$sock" capture-pane -p >&2
  exit 1
}

wait_for "Brindlecove Gearlab"
for key in F1 F3 F4 F8; do tmux -L "$sock" send-keys "$key"; sleep 0.1; done
wait_for "Turned ON  Bit 0"
tmux -L "$sock" send-keys P
wait_for "Pin 17"
"$bin/pinboard" ground 17 14 10 >/dev/null
sleep 0.3
tmux -L "$sock" capture-pane -e -p -N >"$dir/capture.txt"
python3 docs/make-picture.py "$dir/capture.txt" docs/lumivex.svg
tmux -L "$sock" send-keys Escape
echo "docs/lumivex.svg made from $bin/Lumivex"
