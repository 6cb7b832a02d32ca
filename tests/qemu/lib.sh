# Shell functions the qemu tests share: tools, the cached kernel, the initramfs,
# the boot. Source it after setting `work` (the test's own directory in the
# build tree) and `kernel_cache` (the build tree's kernel cache).
#   say MESSAGE...             one line, prefixed with the test's name ($qemu_test)
#   need_qemu_tools SOURCE_DIR installs what is missing; exit 77 without qemu
#   cached_kernel [ARCH]       sets kdir (vmlinuz, lib/modules) and kver, or exits
#   gpio_sim_module            gpio-sim built for that kernel: sets module, or exits
#   new_initramfs              an empty guest root in $root with busybox and the modules
#   copy_with_libraries BINARY NAME   into $root/kit/NAME with its shared libraries
#   install_init SCRIPT        the guest's /init, with guest_lib.sh beside it
#   pack_initramfs             $root into $initrd (gzip'd newc cpio)
#   qemu_boot SECONDS LOG ARGS...      boots the kernel and $initrd, its console on
#                              the serial line, qemu's output into LOG; sets status
#   new_arm_initramfs [ARCH]   the same for an ARM guest (guest_arm.sh; arm64 by
#                              default): busybox and the guest's programs from
#                              the kernel cache
#   arm_boot SECONDS LOG ARGS...   boots the ARM kernel that cached_kernel chose
#                              (qemu -M virt) with this machine's /usr shared
#                              in; sets status
#   boot_to_debug_exit SECONDS TAG ARGS...   boots with isa-debug-exit, prints
#                              the console, and exits 0 when the guest reported
#                              "TAG: PASSED", else 1
#   boot_keyboard_guest SECONDS   boots with a VGA console and a PS/2 keyboard
#                              that send_keys types on; the guest's console
#                              (serial) into $serial; sets qemu (its pid)
#   send_keys KEY...           qemu's sendkey names (f1, shift-f2, ret, ...)
#   type_text TEXT             the keys that type TEXT on a US keymap
#   serve_guest ANSWER         until qemu ends, calls ANSWER with the rest of
#                              each "WANT ..." line the guest writes
#   report KIND STEP           the rest of the guest's first "KIND STEP ..." line
#   row WHAT EXPECTED GOT      one row of a test's table; counts $failures
#   verdict DONE               the end of a table: failed when the guest never
#                              wrote its line DONE, or a row failed
#   compact                    a trace's data writes (hex, one line) with each
#                              pair repeated shown as (pair)xN

qemu_test=${qemu_test:-qemu-test}
lib_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
say() { echo "$qemu_test: $*"; }
export PATH="$PATH:/usr/sbin:/sbin"  # depmod and modinfo, for a user too

qemu_of() {  # ARCH: the qemu that boots that architecture's kernel
  case $1 in
    arm64) echo qemu-system-aarch64 ;;
    armhf) echo qemu-system-arm ;;
    *) echo qemu-system-x86_64 ;;
  esac
}

need_qemu_tools() {  # SOURCE_DIR [ARCH]: the guest's architecture, amd64 by default
  local source_dir=$1 arch=${2:-amd64} qemu
  qemu=$(qemu_of "$arch")
  if ! command -v $qemu >/dev/null || ! command -v cpio >/dev/null ||
    ! command -v depmod >/dev/null ||
    ! dpkg-query -W -f='${Status}' busybox-static 2>/dev/null | grep -q 'ok installed'; then
    say "installing what the kernel tests need"
    "$source_dir/tools/install-deps.sh" || true
  fi
  if ! command -v $qemu >/dev/null; then
    say "SKIPPED: $qemu is not installed and cannot be installed here"
    exit 77
  fi
  local tool
  for tool in cpio depmod modinfo; do
    command -v "$tool" >/dev/null || { say "missing tool: $tool"; exit 1; }
  done
  # An ARM guest's busybox comes with its kernel (kernel_cache.sh ... arm64).
  [ "$arch" = amd64 ] || return 0
  busybox=/bin/busybox
  if ! dpkg-query -W -f='${Status}' busybox-static 2>/dev/null | grep -q 'ok installed' ||
    ldd "$busybox" >/dev/null 2>&1; then
    say "a static busybox is needed (package busybox-static)"
    exit 1
  fi
}

# The kernel that kernel_cache.sh left in the cache (the qemu_kernel_cache test
# runs first, as a ctest fixture).
# The start of a test that boots the cached kernel, with $work and
# $source_dir set: its name in the log, its work directory, the tools and the
# kernel (or a skip).
start_guest_test() {  # NAME [ARCH]
  qemu_test=$1
  mkdir -p "$work"
  need_qemu_tools "$source_dir" "${2:-amd64}"
  cached_kernel "${2:-amd64}"
}

cached_kernel() {  # [ARCH]
  local stamp=$kernel_cache/current filler=qemu_kernel_cache
  if [ "${1:-amd64}" != amd64 ]; then
    stamp=$kernel_cache/current-$1 filler=qemu_$1_kernel_cache
  fi
  if [ ! -s "$stamp" ]; then
    say "SKIPPED: no cached ${1:-amd64} kernel (the $filler test could not fetch one)"
    exit 77
  fi
  kernel_package=$(cat "$stamp") kernel_arch=${1:-amd64}
  kdir=$kernel_cache/$kernel_package
  kver=$(ls "$kdir/lib/modules")
  say "kernel $(cat "$stamp") ($kver)"
}

# gpio-sim for the cached kernel (build_gpio_sim.sh: built once, then cached
# beside the kernel): sets module, or exits (77 when it cannot be built here).
gpio_sim_module() {
  local status
  set +e
  module=$("$lib_dir/build_gpio_sim.sh" "$kernel_cache/gpio-sim" "$kernel_package" "$kver" \
    "$kernel_arch" | tail -n 1)
  status=${PIPESTATUS[0]}
  set -e
  case $status in
    0) say "gpio-sim: $module" ;;
    77)
      say "SKIPPED: gpio-sim cannot be built for $kver (its headers or source cannot be downloaded)"
      exit 77
      ;;
    *)
      say "FAILED: gpio-sim did not build"
      exit 1
      ;;
  esac
}

new_initramfs() {
  root=$work/initramfs
  initrd=$work/initrd.cpio.gz
  rm -rf "$root"
  mkdir -p "$root"/{bin,sbin,etc,proc,sys,dev,tmp,kit,lib/modules}
  cp "$busybox" "$root/bin/busybox"
  cp -a "$kdir/lib/modules/$kver" "$root/lib/modules/"
  find "$root/lib/modules" -name '*.ko.xz' -exec xz -d {} + 2>/dev/null || true
  find "$root/lib/modules" -name '*.ko.zst' -exec zstd -q -d --rm {} + 2>/dev/null || true
  find "$root/lib/modules" -name '*.ko.gz' -exec gzip -d {} + 2>/dev/null || true
  depmod -b "$root" "$kver"
}

copy_with_libraries() {  # BINARY NAME: into /kit/NAME, with the shared libraries it loads
  cp "$1" "$root/kit/$2"
  local lib
  for lib in $(ldd "$1" 2>/dev/null | grep -oE '/[^ ]+' || true); do
    [ -e "$root$lib" ] && continue
    mkdir -p "$root$(dirname "$lib")"
    cp -L "$lib" "$root$lib"
  done
}

pack_initramfs() {
  (cd "$root" && find . -print0 | cpio --null -o -H newc --quiet | gzip -1) >"$initrd"
}

install_init() {
  cp "$lib_dir/guest_lib.sh" "$root/guest_lib.sh"
  cp "$1" "$root/init"
  chmod 755 "$root/init"
}

qemu_boot() {
  local seconds=$1 log=$2
  shift 2
  set +e
  timeout --kill-after=5 "$seconds" qemu-system-x86_64 -accel tcg -m 512 -smp 2 \
    -nodefaults -no-reboot -kernel "$kdir/vmlinuz" -initrd "$initrd" \
    -append "console=ttyS0 panic=-1 quiet loglevel=3" "$@" </dev/null >"$log" 2>&1
  status=$?
  set -e
}

# The guest writes 0 (passed) or 1 (failed) to isa-debug-exit: qemu exits 1 or 3.
boot_to_debug_exit() {
  local seconds=$1 tag=$2 log=$work/console.log
  shift 2
  qemu_boot "$seconds" "$log" -nographic -serial stdio \
    -device isa-debug-exit,iobase=0xf4,iosize=0x04 "$@"
  tr -d '\r' <"$log"
  case $status in
    1)
      if grep -q "^$tag: PASSED" "$log"; then
        say "passed"
        exit 0
      fi
      say "qemu exited as passed but the guest printed no result line"
      ;;
    3) say "FAILED: the guest reported failing cases" ;;
    124 | 137) say "FAILED: the guest did not finish within $seconds s" ;;
    *) say "FAILED: qemu exited with status $status (the guest ended without a result)" ;;
  esac
  exit 1
}

boot_keyboard_guest() {
  local seconds=$1
  serial=$work/serial.log
  local monitor=$work/monitor
  : >"$serial"
  rm -f "$monitor"
  mkfifo "$monitor"
  exec 5<>"$monitor"
  timeout --kill-after=5 "$seconds" qemu-system-x86_64 -accel tcg -m 512 -smp 2 \
    -nodefaults -vga std -display none -no-reboot \
    -serial file:"$serial" -monitor stdio \
    -kernel "$kdir/vmlinuz" -initrd "$initrd" \
    -append "console=ttyS0 panic=-1 quiet loglevel=3" \
    <&5 >"$work/monitor.log" 2>&1 &
  qemu=$!
}

send_keys() {
  local key
  for key in "$@"; do echo "sendkey $key 40" >&5; done
}

type_text() {
  local text=$1 i c key
  for ((i = 0; i < ${#text}; i++)); do
    c=${text:i:1}
    case $c in
      [a-z0-9]) key=$c ;;
      [A-Z]) key=shift-${c,,} ;;
      ' ') key=spc ;;
      '&') key=shift-7 ;;
      '>') key=shift-dot ;;
      '<') key=shift-comma ;;
      '|') key=shift-backslash ;;
      '$') key=shift-4 ;;
      '_') key=shift-minus ;;
      "'") key=apostrophe ;;
      '"') key=shift-apostrophe ;;
      '-') key=minus ;;
      '.') key='dot' ;;
      '/') key=slash ;;
      ';') key=semicolon ;;
      ':') key=shift-semicolon ;;
      '=') key=equal ;;
      *) say "cannot type '$c'"; return 1 ;;
    esac
    send_keys "$key"
  done
}

serve_guest() {
  local answer=$1 seen=0 line lines
  while kill -0 "$qemu" 2>/dev/null; do
    mapfile -t lines < <(tr -d '\r' <"$serial")
    while [ "$seen" -lt "${#lines[@]}" ]; do
      line=${lines[$seen]}
      seen=$((seen + 1))
      case $line in
        "WANT "*) "$answer" "${line#WANT }" ;;
      esac
    done
    sleep 0.1
  done
  wait "$qemu" || true
  exec 5>&-
}

report() { tr -d '\r' <"$serial" | sed -n "s/^$1 $2 //p" | head -n 1; }

row() {  # WHAT EXPECTED GOT
  local verdict=ok
  [ "$2" = "$3" ] || { verdict=FAILED; failures=$((failures + 1)); }
  printf '%-32s %-34s %-34s %s\n' "$1" "$2" "$3" "$verdict"
}

compact() {
  awk '{
    n = split($0, t, " "); i = 1; out = ""
    while (i <= n) {
      if (i < n && t[i] != "00" && t[i + 1] == "00") {
        k = 1
        while (t[i + 2 * k] == t[i] && t[i + 2 * k + 1] == "00") k++
        out = out " " (k > 1 ? "(" t[i] " 00)x" k : t[i] " 00"); i += 2 * k
      } else { out = out " " t[i]; i++ }
    }
    print substr(out, 2)
  }'
}

verdict() {
  if ! tr -d '\r' <"$serial" | grep -q "^$1"; then
    say "FAILED: the guest did not finish"
    exit 1
  fi
  if [ "$failures" -ne 0 ]; then
    say "FAILED: $failures checks"
    exit 1
  fi
  say "passed"
}

new_arm_initramfs() {
  local guest_root=$kernel_cache/$kernel_arch-root
  root=$work/initramfs
  initrd=$work/initrd.cpio.gz
  rm -rf "$root"
  mkdir -p "$root"/{bin,sbin,etc,proc,sys,dev,tmp,kit,host/usr,usr/bin,usr/sbin,usr/lib,lib/modules}
  cp "$guest_root/bin/busybox" "$root/bin/busybox"
  # What a Pi's shell commands run, before busybox's: the terminals the
  # end-to-end tests drive, dash as sh, bash, and coreutils' date and stty
  # (busybox's date has no %N). An armhf guest has busybox alone.
  if [ "$kernel_arch" = arm64 ]; then
    cp "$guest_root/usr/bin/tmux" "$guest_root/usr/bin/screen" "$guest_root/bin/dash" \
      "$guest_root/bin/bash" "$guest_root/bin/date" "$guest_root/bin/stty" "$root/usr/bin/"
    ln -s dash "$root/usr/bin/sh"
  fi
  # Their own libraries go where the loaders look after the multiarch
  # directories; those, the terminfo and /usr/share are this machine's
  # (shared in at /host/usr), never its programs.
  local d libs=()
  for d in "$guest_root/usr/lib" "$guest_root/lib"; do [ -d "$d" ] && libs+=("$d"); done
  [ ${#libs[@]} -eq 0 ] ||
    find "${libs[@]}" -name '*.so*' \( -type f -o -type l \) -exec cp -a {} "$root/lib/" \;
  for d in lib/aarch64-linux-gnu lib/arm-linux-gnueabihf lib/terminfo lib/locale share; do
    ln -s "/host/usr/$d" "$root/usr/$d"
  done
  ln -s /usr/lib/aarch64-linux-gnu/ld-linux-aarch64.so.1 "$root/lib/ld-linux-aarch64.so.1"
  ln -s /usr/lib/arm-linux-gnueabihf/ld-linux-armhf.so.3 "$root/lib/ld-linux-armhf.so.3"
  ln -s /usr/lib/terminfo "$root/lib/terminfo"
  cp -a "$kdir/lib/modules/$kver" "$root/lib/modules/"
  find "$root/lib/modules" -name '*.ko.xz' -exec xz -d {} + 2>/dev/null || true
  depmod -b "$root" "$kver"
  cp "$lib_dir/guest_arm.sh" "$root/guest_arm.sh"
}

arm_boot() {
  local seconds=$1 log=$2
  shift 2
  set +e
  local cpu=cortex-a72 memory=2048 machine=virt
  # A 32-bit kernel without LPAE sees at most about 1 GB of it well.
  [ "$kernel_arch" = armhf ] && cpu=cortex-a15 memory=1024 machine=virt,highmem=off
  timeout --kill-after=5 "$seconds" "$(qemu_of "$kernel_arch")" -M $machine -cpu $cpu -smp 4 -m $memory \
    -accel tcg,thread=multi -nodefaults -no-reboot -nographic -serial stdio \
    -kernel "$kdir/vmlinuz" -initrd "$initrd" \
    -append "console=ttyAMA0 panic=-1 quiet loglevel=3" \
    -virtfs local,path=/usr,mount_tag=hostusr,security_model=none,readonly=on \
    "$@" </dev/null >"$log" 2>&1
  status=$?
  set -e
}
