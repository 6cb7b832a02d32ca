#!/usr/bin/env bash
# Installs the Debian packages the kit needs, when missing, one set at a time:
#   tools/install-deps.sh run    building and running the programs, their man pages
#   tools/install-deps.sh test   the above, plus the tests, benchmarks and kernel tests
#   tools/install-deps.sh deb    the above run set, plus making and checking the package
# As root it runs apt-get; otherwise through sudo where there is one, else it
# names the missing packages and the command that installs them, and fails.
set -euo pipefail

# What building and running the programs needs (what `make run` and `make install` need).
run_packages=(
  build-essential cmake pkg-config
  libasound2-dev libgpiod-dev libncurses-dev
  libespeak-ng-dev espeak-ng-data
)
# What the tests, the benchmarks and the kernel tests add.
test_packages=(
  clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  libvterm-dev ncurses-term
  tmux screen man-db espeak-ng alsa-utils
  sigrok-cli gtkwave
  clang libclang-rt-14-dev
  qemu-system-x86 busybox-static cpio kmod xz-utils libelf1 libssl3 python3
  kbd console-data
)
# What making the Debian package and checking it add.
deb_packages=(
  dpkg-dev lintian man-db
)
# Packages a set may go without: their tests skip when these cannot be installed.
optional_packages=(qemu-system-x86)

set_name=${1:-test}
case "$set_name" in
  run) wanted=("${run_packages[@]}") ;;
  test) wanted=("${run_packages[@]}" "${test_packages[@]}") ;;
  deb) wanted=("${run_packages[@]}" "${deb_packages[@]}") ;;
  *)
    echo "usage: tools/install-deps.sh [run|test|deb]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "Missing Debian packages: ${missing[*]}; as root run: apt-get install ${missing[*]}" >&2
    exit 1
  fi
  sudo=(sudo)
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# apt's own progress goes to a log, shown only when something fails.
apt() {
  "${sudo[@]}" apt-get "$@" >>"$log" 2>&1 || { cat "$log" >&2; : >"$log"; return 1; }
}
apt update -qq
if ! apt install -y -qq --no-install-recommends "${missing[@]}"; then
  rest=()
  for p in "${missing[@]}"; do
    [[ " ${optional_packages[*]} " == *" $p "* ]] || rest+=("$p")
  done
  echo "Installing without ${optional_packages[*]} (its tests skip)" >&2
  [ ${#rest[@]} -eq 0 ] || apt install -y -qq --no-install-recommends "${rest[@]}"
fi
