#!/usr/bin/env bash
# Boots Debian's stock kernel under qemu with a VGA console and a PS/2
# keyboard, runs the kit's keyboard and Lumivex on the guest's /dev/tty1 and
# types on that keyboard through qemu's monitor (`sendkey`, scancodes as a real
# keyboard sends them). Prints what each key gave and every check, in a table.
#
#   run_console_test.sh WORK_DIR KERNEL_CACHE SOURCE_DIR CONSOLE_KEYS LUMIVEX
#
# Exit status: 0 passed, 77 skipped (no qemu, or no kernel to be had), else failed.
set -euo pipefail

work=$1 kernel_cache=$2 source_dir=$3 keys_bin=$4 lumivex_bin=$5
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib.sh
. "$here/lib.sh"
start_guest_test qemu-console-keys

# A German keymap (Y and Z swapped, umlauts, AltGr-Q is @), in the binary
# form busybox's loadkmap takes.
keymap=/usr/share/keymaps/i386/qwertz/de-latin1.kmap.gz
if [ ! -e "$keymap" ] || ! command -v loadkeys >/dev/null; then
  "$source_dir/tools/install-deps.sh" test || true
fi
[ -e "$keymap" ] || { say "missing $keymap (package console-data)"; exit 1; }
command -v loadkeys >/dev/null || { say "missing loadkeys (package kbd)"; exit 1; }

new_initramfs
copy_with_libraries "$keys_bin" console_keys
copy_with_libraries "$lumivex_bin" Lumivex
loadkeys -q -b "$keymap" >"$root/kit/de.bmap"
install_init "$here/console_init.sh"
pack_initramfs

boot_keyboard_guest 150

# Keys for each step the guest asks for; each table key is followed by
# Space, so that a lost or extra key shows in its own row.
table=(
  f1 f2 f3 f4 f5 f6 f7 f8 f10
  shift-f1 shift-f2 shift-f3 shift-f4 shift-f5 shift-f6 shift-f7 shift-f8 shift-f10
  ctrl-f1 ctrl-f2 ctrl-f3 ctrl-f4 ctrl-f5 ctrl-f6 ctrl-f7 ctrl-f8 ctrl-f10
  alt-f1 alt-f2 alt-f3 alt-f4 alt-f5 alt-f6 alt-f7 alt-f8 alt-f10
  r shift-s p shift-h shift-slash ctrl-a up ret tab backspace
)
expected=(
  0,59 0,60 0,61 0,62 0,63 0,64 0,65 0,66 0,68
  0,84 0,85 0,86 0,87 0,88 0,89 0,90 0,91 0,93
  0,94 0,95 0,96 0,97 0,98 0,99 0,100 0,101 0,103
  0,104 0,105 0,106 0,107 0,108 0,109 0,110 0,111 0,113
  114 83 112 72 63 1 0,72 13 9 8
)
de_table=(y apostrophe alt_r-q shift-7 shift-y)
de_expected=(122 132 64 47 90)

send() { send_keys "$@"; }
with_spaces() {
  local key
  for key in "$@"; do send "$key" spc; done
}
answer() {
  case $1 in
    table) with_spaces "${table[@]}" && send esc ;;
    alt-f2) send alt-f2 x ;;
    ctrl-alt-f2) send ctrl-alt-f2 ;;
    back) send f1 esc ;;
    ctrl-c) send ctrl-c ;;
    ctrl-z) send ctrl-z ;;
    after-fg) send f2 esc ;;
    forward) send ctrl-f1 esc ;;
    stranded) send a b ;;
    refused) send f1 esc ;;
    keymap) with_spaces "${de_table[@]}" && send esc ;;
    lumivex) send f1 alt-f1 alt-f2 shift-f2 ctrl-f3 esc ;;
  esac
}

# Answers the guest's requests as they come, until it is done or qemu ends.
serve_guest answer
tr -d '\r' <"$serial" | grep -v '^ *$' || true

# The codes between the Space markers, one group for each key sent.
groups() {
  local got=$1
  got=${got% }
  got=${got% 27}
  # shellcheck disable=SC2001
  echo "$got" | sed 's/ 32$//; s/ 32 /\n/g; s/^32$//'
}

echo
printf '%-32s %-34s %-34s %s\n' "key or check" "expected" "got" ""
failures=0
mapfile -t got < <(groups "$(report KEYS table)")
for i in "${!table[@]}"; do row "${table[$i]}" "${expected[$i]}" "${got[$i]:-(none)}"; done
row "(keys after the table)" "" "$(printf '%s ' "${got[@]:${#table[@]}}" | sed 's/ $//')"
mapfile -t got < <(groups "$(report KEYS keymap)")
for i in "${!de_table[@]}"; do row "de: ${de_table[$i]}" "${de_expected[$i]}" "${got[$i]:-(none)}"; done
row "alt-f2 x, ctrl-alt-f2, back: f1" "0,105 120 0,59 27" "$(report KEYS switch | sed 's/ $//')"
row "console after alt-f2" 1 "$(report VT alt-f2)"
row "console after ctrl-alt-f2" 2 "$(report VT ctrl-alt-f2)"
row "console after Lumivex" 1 "$(report VT lumivex)"
row "mode at the start" unicode "$(report MODE before)"
row "mode while running" mediumraw "$(report MODE running)"
for m in esc ctrl-c sigterm crash stopped ctrl-z sigkill keymap lumivex; do
  row "mode after $m" unicode "$(report MODE "$m")"
done
row "mode after an outside SIGSTOP" unicode "$(report MODE outside-stop)"
row "termios after an outside SIGSTOP" as-before "$(report TERMIOS outside-stop)"
row "mode after an outside SIGCONT" mediumraw "$(report MODE outside-cont)"
row "termios after SIGKILL" as-before "$(report TERMIOS sigkill)"
row "keycodes left after SIGKILL" 0 "$(report PENDING sigkill)"
row "mode on fg after ctrl-z" mediumraw "$(report MODE continued)"
row "keys after fg" "0,60 27" "$(report KEYS ctrl-z | sed 's/ $//')"
row "mode before SIGKILL" mediumraw "$(report MODE before-kill)"
row "started in the background: mode" unicode "$(report MODE background)"
row "brought forward: mode" mediumraw "$(report MODE forward)"
row "brought forward: ctrl-f1 esc" "0,94 27" "$(report KEYS background | sed 's/ $//')"
row "refused: mode while running" unicode "$(report MODE refused-running)"
row "refused: keys (TERM=linux's)" "0,59 27" "$(report KEYS refused | sed 's/ $//')"
row "refused: ends with ESC" "exit 0" "$(report STATUS refused)"
said=$(report SAID refused)
case $said in
  *"cannot be read as keycodes (Operation not permitted: it is not this program's controlling terminal)"*) said="says why" ;;
esac
row "refused: its one line" "says why" "$said"
row "end after ESC" "exit 0" "$(report STATUS table)"
row "end after Ctrl-C" "exit 130" "$(report STATUS ctrl-c)"
row "end after SIGTERM" "exit 143" "$(report STATUS sigterm)"
row "end after SIGKILL" "signal 9" "$(report STATUS sigkill)"
# A crash: signal 11, or under AddressSanitizer its report and exit 1.
crash=$(report STATUS crash)
case $crash in "signal 11" | "exit 1") crash=ended ;; esac
row "end after SIGSEGV" ended "$crash"
row "Lumivex ends with ESC" "exit 0" "$(report STATUS lumivex)"
# After the start-up's 00: F1 turns bit 7 on; Alt-F1 and Alt-F2 turn bits 7
# and 6 off; Shift-F2 blinks bit 6 20 times, Ctrl-F3 bit 5 5 times. A pair
# repeated shows as (pair)xN.
writes=$(tr -d '\r' <"$serial" | sed -n 's/^WRITES //p' | head -n 1 | compact)
row "Lumivex's data writes" "00 80 00 00 (40 00)x20 (20 00)x5" "$writes"

verdict 'CONSOLE-KEYS: DONE'
