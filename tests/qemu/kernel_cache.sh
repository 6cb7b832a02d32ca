#!/usr/bin/env bash
# Fills the build tree's kernel cache for every qemu test: Debian's stock kernel
# (the package linux-image-ARCH depends on), downloaded once with apt-get
# download, of which only vmlinuz and the modules in modules.list (with what
# they depend on) are unpacked. Nothing is installed, nothing goes into /boot.
#
#   kernel_cache.sh CACHE_DIR SOURCE_DIR [ARCH]
#
# ARCH is amd64 (the default), arm64 or armhf (linux-image-armmp). For an ARM
# kernel the modules are those of modules-ARCH.list, and the guest's own
# programs (guest_packages below) are unpacked into CACHE_DIR/ARCH-root, since
# the machine has none of that architecture: busybox, and for arm64 the
# terminals the end-to-end tests drive.
# Exit status: 0 ready, 77 skipped (no qemu, or no kernel package to be had:
# offline, say), anything else failed. CACHE_DIR/current (current-ARCH)
# names the kernel.
set -euo pipefail

kernel_cache=$1 source_dir=$2 arch=${3:-amd64}
here=$(cd "$(dirname "$0")" && pwd)
qemu_test=qemu-kernel-cache
work=$kernel_cache
mkdir -p "$kernel_cache"
# shellcheck source=lib.sh
. "$here/lib.sh"
need_qemu_tools "$source_dir" "$arch"
modules_list=$here/modules.list stamp=$kernel_cache/current meta=linux-image-$arch qualifier=
if [ "$arch" != amd64 ]; then
  modules_list=$here/modules-$arch.list stamp=$kernel_cache/current-$arch qualifier=:$arch
fi
guest_packages=()
case $arch in
  arm64)
    guest_packages=(busybox-static coreutils dash bash tmux libevent-core-2.1-7 libutempter0
      screen libpam0g libaudit1 libcap-ng0)
    ;;
  armhf) meta=linux-image-armmp guest_packages=(busybox-static) ;;
esac
for tool in dpkg-deb apt-get; do
  command -v "$tool" >/dev/null || { say "missing tool: $tool"; exit 1; }
done
sudo_cmd() { if [ "$(id -u)" -eq 0 ]; then "$@"; elif command -v sudo >/dev/null; then sudo "$@"; else return 1; fi; }

mapfile -t wanted_modules < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' -e '/^$/d' "$modules_list")
wanted_key=$(printf '%s\n' "${wanted_modules[@]}" | sort -u | tr '\n' ' ')

kernel_package() {  # empty when apt knows no such package (its lists missing, say)
  { apt-cache depends "$meta$qualifier" 2>/dev/null || true; } |
    awk '$1 == "Depends:" && $2 ~ /^linux-image-[0-9]/ && !found { sub(/:.*/, "", $2); print $2; found = 1 }'
}

deb_of() {  # PACKAGE: its .deb of $arch (or all) in $kernel_cache/debs, which holds every arch's
  ls "$kernel_cache/debs/${1}_"*"_$arch.deb" "$kernel_cache/debs/${1}_"*_all.deb 2>/dev/null |
    head -n 1
}

download() {  # PACKAGE: the .deb into $kernel_cache/debs (kept, so a new module list needs no download)
  local pkg=$1 debs=$kernel_cache/debs
  mkdir -p "$debs"
  [ -n "$(deb_of "$pkg")" ] && return 0
  (cd "$debs" && apt-get download -q "$pkg$qualifier" >"$kernel_cache/download.log" 2>&1 || true)
  [ -n "$(deb_of "$pkg")" ]
}

extract_kernel() {  # PACKAGE: unpacks what we need into $kernel_cache/PACKAGE
  local pkg=$1 dest=$kernel_cache/$1
  local deb
  deb=$(deb_of "$pkg")
  rm -rf "$dest.tmp"
  mkdir -p "$dest.tmp"
  local listing=$dest.tmp/.listing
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
      path=$(grep -m1 -E "/kernel/.*/${name//[_-]/[_-]}\.ko(\.xz|\.zst|\.gz)?$" "$listing" || true)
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
  rm -rf "$dest.tmp/boot" "$listing" "$dest"
  echo "$wanted_key" >"$dest.tmp/modules"
  mv "$dest.tmp" "$dest"
}

# One fill at a time, should two builds share a cache.
exec 9>"$kernel_cache/.lock"
flock 9

pkg=$(kernel_package)
if [ -z "$pkg" ]; then
  # No package lists yet: use what the cache has, else update them once.
  last=$(cat "$stamp" 2>/dev/null || true)
  if [ -n "$last" ] && [ "$(cat "$kernel_cache/$last/modules" 2>/dev/null)" = "$wanted_key" ]; then
    say "kernel $last (cached; apt knows no $meta now)"
    exit 0
  fi
  sudo_cmd apt-get update -qq >/dev/null 2>&1 || true
  pkg=$(kernel_package)
  if [ -z "$pkg" ]; then
    say "SKIPPED: apt knows no $meta (no package lists, and apt-get update failed: offline?)"
    exit 77
  fi
fi
if [ "$(cat "$kernel_cache/$pkg/modules" 2>/dev/null)" != "$wanted_key" ]; then
  if ! download "$pkg"; then
    # Stale package lists name a kernel the mirror has no more: update them once.
    sudo_cmd apt-get update -qq >/dev/null 2>&1 || true
    pkg=$(kernel_package)
    if [ -z "$pkg" ] || ! download "$pkg"; then
      say "SKIPPED: cannot download ${pkg:-the kernel package} (offline, or the mirror has it no more)"
      exit 77
    fi
  fi
  extract_kernel "$pkg" || { say "cannot unpack $pkg"; exit 1; }
fi
# The guest's programs, of the kernel's architecture, unpacked (not installed).
if [ "$arch" != amd64 ]; then
  guest_root=$kernel_cache/$arch-root
  guest_key="${guest_packages[*]}"
  if [ "$(cat "$guest_root/packages" 2>/dev/null)" != "$guest_key" ]; then
    rm -rf "$guest_root.tmp"
    mkdir -p "$guest_root.tmp"
    for p in "${guest_packages[@]}"; do
      if ! download "$p"; then
        say "SKIPPED: cannot download $p$qualifier for the guest (offline, or dpkg lacks $arch)"
        exit 77
      fi
      dpkg-deb -x "$(deb_of "$p")" "$guest_root.tmp"
    done
    echo "$guest_key" >"$guest_root.tmp/packages"
    rm -rf "$guest_root"
    mv "$guest_root.tmp" "$guest_root"
  fi
fi
echo "$pkg" >"$stamp"
say "kernel $pkg ready ($(ls "$kernel_cache/$pkg/lib/modules"))"
