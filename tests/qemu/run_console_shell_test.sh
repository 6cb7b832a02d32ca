#!/usr/bin/env bash
# Boots Debian's stock kernel under qemu with a VGA console and a PS/2
# keyboard, and runs Lumivex as a user would on the guest's /dev/tty1: from
# an interactive bash (Debian's bash-static) and dash with job control,
# console-setup's keymap loaded; keys and command lines typed through qemu's
# monitor (`sendkey`). Prints every check, in a table.
#
#   run_console_shell_test.sh WORK_DIR KERNEL_CACHE SOURCE_DIR CONSOLE_KEYS LUMIVEX
#
# Exit status: 0 passed, 77 skipped (no qemu, or no kernel to be had), else failed.
set -euo pipefail

work=$1 kernel_cache=$2 source_dir=$3 keys_bin=$4 lumivex_bin=$5
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib.sh
. "$here/lib.sh"
start_guest_test qemu-console-shell

if [ ! -x /bin/bash-static ] || ! command -v ckbcomp >/dev/null || ! command -v dash >/dev/null ||
  ! command -v loadkeys >/dev/null; then
  "$source_dir/tools/install-deps.sh" test || true
fi
for tool in /bin/bash-static "$(command -v dash || echo dash)" "$(command -v ckbcomp || echo ckbcomp)" \
  "$(command -v loadkeys || echo loadkeys)"; do
  [ -x "$tool" ] || { say "missing $tool (packages bash-static, dash, console-setup, kbd)"; exit 1; }
done

new_initramfs
copy_with_libraries "$keys_bin" console_keys
copy_with_libraries "$lumivex_bin" Lumivex
cp /bin/bash-static "$root/kit/bash"
copy_with_libraries "$(command -v dash)" dash
# console-setup's US keymap, as Debian's installer sets it up (its Shift-F1
# sends F13's string, its Ctrl-F keys none), in busybox loadkmap's form.
ckbcomp us 2>/dev/null | loadkeys -q -b - >"$root/kit/us.bmap"
install_init "$here/console_shell_init.sh"
pack_initramfs

boot_keyboard_guest 270
answer() {
  local keys
  case $1 in
    "type "*) type_text "${1#type }" && send_keys ret ;;
    "keys "*)
      read -r -a keys <<<"${1#keys }"
      send_keys "${keys[@]}"
      ;;
  esac
}
serve_guest answer
tr -d '\r' <"$serial" | grep -v '^ *$' || true

echo
printf '%-32s %-34s %-34s %s\n' "check" "expected" "got" ""
failures=0
# A step's data writes, pairs repeated as (pair)xN, without the start's 00
# (which the trace may hold or not, as the start and its first write fall).
writes() { report WRITES "$1" | sed 's/^00 //; s/^00$//' | compact; }
row "bash runs typed lines" yes "$(report RAN bash-ready)"
row "Lumivex &: mode" unicode "$(report MODE background)"
row "fg: mode" mediumraw "$(report MODE fg)"
row "fg, F3, ESC: data writes" "20" "$(writes job)"
row "fg, ESC: ends" ended "$(report STATUS job)"
row "fg, ESC: mode after" unicode "$(report MODE fg-ended)"
row "fg, ESC: the shell runs a line" yes "$(report RAN fg-ended)"
row "kill -STOP: mode" unicode "$(report MODE stopped)"
row "kill -STOP: the shell runs a line" yes "$(report RAN stopped)"
row "kill -CONT: mode (background)" unicode "$(report MODE continued)"
row "kill -CONT: the shell runs a line" yes "$(report RAN continued)"
row "then fg: mode" mediumraw "$(report MODE stop-fg)"
row "then F1, ESC: data writes" "80" "$(writes stop)"
row "then ESC: ends" ended "$(report STATUS stop)"
row "then the shell runs a line" yes "$(report RAN stop-ended)"
row "Alt-SysRq-R: the kernel's reset" seen "$(report SYSRQ reset)"
row "Alt-SysRq-R: mode after" mediumraw "$(report MODE after-sysrq)"
row "then F1, Ctrl-C: data writes" "80" "$(writes sysrq)"
row "then Ctrl-C: ends" ended "$(report STATUS sysrq)"
row "then the shell runs a line" yes "$(report RAN sysrq-ended)"
row "dash runs typed lines" yes "$(report RAN dash-ready)"
row "kill -9 in sh -c: ends" ended "$(report STATUS killed)"
row "kill -9: mode" unicode "$(report MODE killed)"
row "kill -9: termios" as-before "$(report TERMIOS killed)"
row "kill -9: dash runs a line" yes "$(report RAN killed)"
row "kill -9: the prompt's colours" 07 "$(report COLOURS killed)"
row "refused: Shift-F1...F8" "0,84 0,85 0,86 0,87 0,88 0,89 0,90 0,91 27" "$(report KEYS refused | sed 's/ $//')"
said=$(report SAID refused)
case $said in *"where 16 of the 32"*"log in on this console or run as root"*) said="says how" ;; esac
row "refused: its one line" "says how" "$said"
row "refused: Shift-F1, F8 in Lumivex" "(80 00)x20 (01 00)x20" "$(writes refused)"
row "refused: Lumivex ends with ESC" ended "$(report STATUS refused-lumivex)"

verdict 'CONSOLE-SHELL: DONE'
