#!/usr/bin/env bash
# Installs the Debian packages the kit builds, tests and benchmarks with, when missing.
# Runs apt-get through sudo when not root; does nothing when all are present.
set -euo pipefail
packages=(
  build-essential cmake pkg-config g++ clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  libasound2-dev alsa-utils libgpiod-dev
  libespeak-ng-dev espeak-ng-data espeak-ng
  libvterm-dev libncurses-dev ncurses-term
  tmux sigrok-cli gtkwave
  clang libclang-rt-14-dev
  qemu-system-x86 busybox-static cpio kmod xz-utils
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
if ! $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"; then
  # qemu is needed only by the kernel test, which skips without it; the rest is required.
  rest=()
  for p in "${missing[@]}"; do case "$p" in qemu-system-x86) ;; *) rest+=("$p") ;; esac; done
  $sudo apt-get install -y -qq --no-install-recommends "${rest[@]}"
fi
