#!/usr/bin/env bash
# Builds the kernel's GPIO simulator (gpio-sim) as a module for a Debian kernel
# package whose stock build leaves it out, from that kernel's own headers and
# source, downloaded with apt-get download and unpacked with dpkg-deb -x
# (nothing is installed). The module is cached: a second run only prints its path.
#
#   build_gpio_sim.sh CACHE_DIR IMAGE_PACKAGE [RELEASE [ARCH]]
#
# IMAGE_PACKAGE is the kernel image package (linux-image-6.1.0-59-amd64);
# RELEASE its module directory's name (6.1.0-59-amd64), by default the package
# name without linux-image-. ARCH (amd64 by default) is the kernel's Debian
# architecture: for arm64 and armhf the module is cross-built (aarch64-linux-gnu-,
# arm-linux-gnueabihf-) against that kernel's headers, with this machine's own
# kbuild tools.
# Prints the module's path on its last line.
# Exit status: 0 built or cached, 77 the packages cannot be had, 1 the build failed.
set -euo pipefail

cache=$1 image=$2 release=${3:-${2#linux-image-}} arch=${4:-amd64}
say() { echo "gpio-sim: $*" >&2; }
qualifier= cross=() compiler=gcc
case $arch in
  amd64) ;;
  arm64) cross=(ARCH=arm64 CROSS_COMPILE=aarch64-linux-gnu-) ;;
  armhf) cross=(ARCH=arm CROSS_COMPILE=arm-linux-gnueabihf-) ;;
  *) say "no such architecture: $arch"; exit 1 ;;
esac
if [ ${#cross[@]} -gt 0 ]; then
  qualifier=:$arch compiler=${cross[1]#CROSS_COMPILE=}gcc
fi

out=$cache/$release/gpio-sim.ko
if [ -s "$out" ]; then
  echo "$out"
  exit 0
fi
for tool in apt-get apt-cache dpkg-deb make gcc "$compiler" xz tar; do
  command -v "$tool" >/dev/null || { say "missing tool: $tool"; exit 1; }
done

# The version of the image that apt would download; the headers, kbuild and
# source packages are taken at exactly that version.
version=$(apt-cache policy "$image$qualifier" 2>/dev/null | awk '$1 == "Candidate:" { print $2 }')
if [ -z "$version" ] || [ "$version" = "(none)" ]; then
  say "apt knows no package $image: cannot build gpio-sim"
  exit 77
fi
flavour=${release##*-}                  # amd64
abi=${release%-"$flavour"}              # 6.1.0-59
series=$(echo "$release" | cut -d. -f1-2) # 6.1

work=$cache/$release.build
rm -rf "$work"
mkdir -p "$work/debs" "$work/root" "$work/module"
# The headers of the kernel's architecture; kbuild's tools of this machine's.
packages=("linux-headers-$release$qualifier=$version" "linux-headers-$abi-common=$version"
  "linux-kbuild-$series=$version" "linux-source-$series=$version")
if ! (cd "$work/debs" && apt-get download -q "${packages[@]}" >/dev/null 2>&1); then
  say "cannot download ${packages[*]}"
  exit 77
fi
for deb in "$work"/debs/linux-headers-*.deb "$work"/debs/linux-kbuild-*.deb; do
  dpkg-deb -x "$deb" "$work/root"
done
headers=$work/root/usr/src/linux-headers-$release
[ -d "$headers" ] || { say "the headers package holds no $headers"; exit 1; }
# The flavour's Makefile includes the common tree by absolute path.
sed -i "s|/usr/src/linux-headers-$abi-common|$work/root/usr/src/linux-headers-$abi-common|g" \
  "$headers/Makefile"

# Three files out of the source tarball, streamed: the tarball is large.
dpkg-deb -x "$work"/debs/linux-source-*.deb "$work/source-deb"
tarball=$(ls "$work"/source-deb/usr/src/linux-source-*.tar.xz | head -n 1)
top=linux-source-$series
# tar stops once it has them, so xz ends on a broken pipe: the files tell success.
xz -T4 -dc "$tarball" 2>/dev/null | tar -x -C "$work/module" --strip-components=3 --occurrence=1 \
  "$top/drivers/gpio/gpio-sim.c" "$top/drivers/gpio/gpiolib.h" "$top/kernel/irq/irq_sim.c" || true
for f in gpio-sim.c gpiolib.h irq_sim.c; do
  [ -s "$work/module/$f" ] || { say "$f is not in $tarball"; exit 1; }
done
rm -rf "$work/source-deb"

cd "$work/module"
mv gpio-sim.c gpio-sim-main.c
# The kernel does not export irq_to_desc to modules; generic_handle_irq does the same.
sed -i 's/handle_simple_irq(irq_to_desc(irqnum))/generic_handle_irq(irqnum)/' irq_sim.c
grep -q 'generic_handle_irq(irqnum)' irq_sim.c || { say "irq_sim.c changed: cannot patch"; exit 1; }
# This machine's modpost sizes device tables for a 64-bit kernel and rejects a
# 32-bit one's; the tables only name the aliases that autoload the module, and
# the tests load it by name.
[ "$arch" = armhf ] && sed -i '/^MODULE_DEVICE_TABLE(/d' gpio-sim-main.c
cat >Makefile <<'EOF'
obj-m := gpio-sim.o
gpio-sim-y := gpio-sim-main.o irq_sim.o
EOF
if ! make -s -C "$headers" M="$PWD" "${cross[@]}" modules >build.log 2>&1; then
  cat build.log >&2
  say "the module build failed"
  exit 1
fi
mkdir -p "$(dirname "$out")"
cp gpio-sim.ko "$out.tmp"
mv "$out.tmp" "$out"
cd /
rm -rf "$work"
echo "$out"
