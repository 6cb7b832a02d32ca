#!/usr/bin/env bash
# Boots Debian's stock kernel under qemu with two emulated ISA parallel ports and
# runs the kit's port backends against the kernel's parport_pc and ppdev inside it.
#
#   run_kernel_test.sh WORK_DIR SOURCE_DIR GUEST_CASES HELLO MIRROR
#
# WORK_DIR holds the kernel cache and the initramfs (a directory of the build tree).
# Exit status: 0 passed, 77 skipped (qemu cannot be installed), anything else failed.
set -euo pipefail

work=$1 source_dir=$2 cases_bin=$3 hello_bin=$4 mirror_bin=$5
here=$(cd "$(dirname "$0")" && pwd)
kernel_cache=$work/kernel-cache
mkdir -p "$work" "$kernel_cache"
export PATH="$PATH:/usr/sbin:/sbin"  # depmod and modinfo, for a user too

say() { echo "qemu-test: $*"; }
sudo_cmd() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

# 1. Tools: qemu, a static busybox, cpio and kmod (depmod, modinfo).
tools_present() {
  command -v qemu-system-x86_64 >/dev/null && command -v cpio >/dev/null &&
    command -v depmod >/dev/null && command -v modinfo >/dev/null &&
    dpkg-query -W -f='${Status}' busybox-static 2>/dev/null | grep -q 'ok installed'
}
if ! tools_present; then
  say "installing what the kernel test needs"
  "$source_dir/tools/install-deps.sh" || true
fi
if ! command -v qemu-system-x86_64 >/dev/null; then
  say "SKIPPED: qemu-system-x86_64 is not installed and cannot be installed here"
  exit 77
fi
for tool in cpio depmod modinfo dpkg-deb apt-get; do
  command -v "$tool" >/dev/null || { say "missing tool: $tool"; exit 1; }
done
busybox=/bin/busybox
if ! dpkg-query -W -f='${Status}' busybox-static 2>/dev/null | grep -q 'ok installed' ||
  ldd "$busybox" >/dev/null 2>&1; then
  say "a static busybox is needed (package busybox-static)"
  exit 1
fi

# 2. The kernel: the package that linux-image-amd64 depends on, cached in the build tree.
# Only vmlinuz and the parport modules are taken out of it; nothing goes into /boot.
kernel_package() {  # empty when apt knows no such package (its lists missing, say)
  { apt-cache depends linux-image-amd64 2>/dev/null || true; } |
    awk '$1 == "Depends:" && $2 ~ /^linux-image-[0-9]/ && !found { print $2; found = 1 }'
}
wanted_modules=(parport parport_pc ppdev)

extract_kernel() {  # PACKAGE: downloads it and unpacks what we need into $kernel_cache/PACKAGE
  local pkg=$1 dest=$kernel_cache/$1 dl=$kernel_cache/download
  rm -rf "$dl" "$dest.tmp"
  mkdir -p "$dl" "$dest.tmp"
  (cd "$dl" && apt-get download -q "$pkg" 2>&1 | grep -v 'unsandboxed' || true)
  local deb
  deb=$(ls "$dl"/*.deb 2>/dev/null | head -n 1)
  [ -n "$deb" ] || return 1
  local listing=$dl/listing
  dpkg-deb --fsys-tarfile "$deb" | tar -t >"$listing"
  local vmlinuz
  vmlinuz=$(grep -m1 -E '^\./boot/vmlinuz-' "$listing")
  dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$dest.tmp" "$vmlinuz" \
    $(grep -E '^\./lib/modules/[^/]+/modules\.(order|builtin|builtin\.modinfo)$' "$listing")
  # The modules by name; their dependencies are added as modinfo names them.
  local todo=("${wanted_modules[@]}") taken=" "
  while [ ${#todo[@]} -gt 0 ]; do
    local batch=() name path
    for name in "${todo[@]}"; do
      case "$taken" in *" $name "*) continue ;; esac
      taken+="$name "
      path=$(grep -m1 -E "/kernel/.*/${name//_/[_-]}\.ko(\.xz|\.zst|\.gz)?$" "$listing" || true)
      [ -n "$path" ] || { say "module $name is not in $pkg"; return 1; }
      batch+=("$path")
    done
    [ ${#batch[@]} -gt 0 ] || break
    dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$dest.tmp" "${batch[@]}"
    todo=()
    for path in "${batch[@]}"; do
      local deps more=()
      deps=$(modinfo -F depends "$dest.tmp/$path" 2>/dev/null || true)
      [ -n "$deps" ] && IFS=, read -r -a more <<<"$deps"
      todo+=("${more[@]}")
    done
  done
  mv "$dest.tmp/${vmlinuz#./}" "$dest.tmp/vmlinuz"
  rm -rf "$dest.tmp/boot" "$dl" "$dest"
  mv "$dest.tmp" "$dest"
  touch "$dest/complete"
}

pkg=$(kernel_package)
if [ -n "$pkg" ] && [ -e "$kernel_cache/$pkg/complete" ]; then
  :
elif [ -z "$pkg" ] && ls "$kernel_cache"/*/complete >/dev/null 2>&1; then
  pkg=$(basename "$(dirname "$(ls -t "$kernel_cache"/*/complete | head -n 1)")")
else
  if [ -z "$pkg" ] || ! extract_kernel "$pkg"; then
    say "the kernel download failed; running apt-get update once"
    sudo_cmd apt-get update -qq
    pkg=$(kernel_package)
    [ -n "$pkg" ] || { say "linux-image-amd64 names no kernel package"; exit 1; }
    extract_kernel "$pkg" || { say "cannot download $pkg"; exit 1; }
  fi
fi
kdir=$kernel_cache/$pkg
kver=$(ls "$kdir/lib/modules")
say "kernel $pkg ($kver)"

# 3. The initramfs: busybox, the modules, our programs with their libraries, /init.
root=$work/initramfs
rm -rf "$root"
mkdir -p "$root"/{bin,sbin,etc,proc,sys,dev,tmp,kit,lib/modules}
cp "$busybox" "$root/bin/busybox"
cp -a "$kdir/lib/modules/$kver" "$root/lib/modules/"
find "$root/lib/modules" -name '*.ko.xz' -exec xz -d {} + 2>/dev/null || true
find "$root/lib/modules" -name '*.ko.zst' -exec zstd -q -d --rm {} + 2>/dev/null || true
find "$root/lib/modules" -name '*.ko.gz' -exec gzip -d {} + 2>/dev/null || true
depmod -b "$root" "$kver"

copy_with_libraries() {  # BINARY NAME: into /kit/NAME, with the shared libraries it loads
  cp "$1" "$root/kit/$2"
  local lib
  for lib in $(ldd "$1" 2>/dev/null | grep -oE '/[^ ]+' || true); do
    [ -e "$root$lib" ] && continue
    mkdir -p "$root$(dirname "$lib")"
    cp -L "$lib" "$root$lib"
  done
}
copy_with_libraries "$cases_bin" guest_cases
copy_with_libraries "$hello_bin" hello
copy_with_libraries "$mirror_bin" mirror
cp "$here/guest_init.sh" "$root/init"
chmod 755 "$root/init"
initrd=$work/initrd.cpio.gz
(cd "$root" && find . -print0 | cpio --null -o -H newc --quiet | gzip -1) >"$initrd"

# 4. Boot. Port 0x378 and 0x278 have file chardevs; isa-debug-exit carries the
# result: the guest writes 0 (passed) or 1 (failed), qemu exits with 1 or 3.
log=$work/console.log
set +e
timeout --kill-after=5 120 qemu-system-x86_64 -accel tcg -m 512 -smp 2 \
  -nographic -nodefaults -serial stdio -no-reboot \
  -kernel "$kdir/vmlinuz" -initrd "$initrd" \
  -append "console=ttyS0 panic=-1 quiet loglevel=3" \
  -chardev file,id=p0,path="$work/lpt-0378.out" -device isa-parallel,chardev=p0,iobase=0x378,irq=7 \
  -chardev file,id=p1,path="$work/lpt-0278.out" -device isa-parallel,chardev=p1,iobase=0x278,irq=5 \
  -device isa-debug-exit,iobase=0xf4,iosize=0x04 \
  </dev/null >"$log" 2>&1
status=$?
set -e
tr -d '\r' <"$log"
case $status in
  1)
    if grep -q '^KERNEL-CASES: PASSED' "$log"; then
      say "passed"
      exit 0
    fi
    say "qemu exited as passed but the guest printed no result line"
    ;;
  3) say "FAILED: the guest reported failing cases" ;;
  124 | 137) say "FAILED: the guest did not finish within 120 s" ;;
  *) say "FAILED: qemu exited with status $status (the guest ended without a result)" ;;
esac
exit 1
