#!/usr/bin/env bash
# Installs the Debian packages the kit needs, when missing, one set at a time:
#   tools/install-deps.sh run    building and running the programs, their man pages
#   tools/install-deps.sh test   the above, plus the tests, benchmarks and kernel tests
#   tools/install-deps.sh deb    the above run set, plus making and checking the package
#   tools/install-deps.sh arm64  cross building for 64-bit ARM (cmake --preset arm64):
#                                the cross compilers and the run set's libraries as :arm64
#   tools/install-deps.sh armhf  the same for 32-bit ARM (cmake --preset armhf)
# The ARM sets add the architecture to dpkg first (dpkg --add-architecture).
# As root it runs apt-get; otherwise through sudo where there is one and it
# lets the user, else it names the missing packages and the command that
# installs them, and fails.
set -euo pipefail

# What building and running the programs needs (what `make run` and `make install` need).
run_packages=(
  build-essential cmake pkg-config
  libasound2-dev libncurses-dev
  libespeak-ng-dev espeak-ng-data
)
# What the tests, the benchmarks and the kernel tests add.
test_packages=(
  clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  libvterm-dev ncurses-term
  tmux screen man-db espeak-ng alsa-utils sudo
  sigrok-cli gtkwave
  clang libclang-rt-14-dev
  qemu-system-x86 busybox-static cpio kmod xz-utils libelf1 libssl3 python3
  kbd console-data bash-static dash console-setup
)
# What making the Debian package and checking it add.
deb_packages=(
  dpkg-dev lintian man-db
)
# The libraries the kit links, for a cross build (ARCH appended); the test
# libraries too where the tests are built.
cross_libraries=(libasound2-dev libncurses-dev libespeak-ng-dev)
cross_test_libraries=(libgtest-dev libgmock-dev libbenchmark-dev libvterm-dev)
cross_set() {  # ARCH [test]: the cross compilers and the libraries for ARCH
  local arch=$1 lib
  echo "crossbuild-essential-$arch"
  for lib in "${cross_libraries[@]}"; do echo "$lib:$arch"; done
  [ "${2:-}" = test ] || return 0
  for lib in "${cross_test_libraries[@]}"; do echo "$lib:$arch"; done
}
# What the tests of the ARM builds add (cross builds run in an ARM guest).
mapfile -t arm_test_packages < <(cross_set arm64 test; cross_set armhf test; echo qemu-system-arm)
# Packages a set may go without: their tests skip when these cannot be installed.
optional_packages=(qemu-system-x86 "${arm_test_packages[@]}")

set_name=${1:-test}
foreign=()  # the architectures the set needs dpkg to know
case "$set_name" in
  run) wanted=("${run_packages[@]}") ;;
  test)
    wanted=("${run_packages[@]}" "${test_packages[@]}")
    # The ARM builds' tests run on a PC; on ARM (a Pi) the suite runs natively.
    if [ "$(dpkg --print-architecture 2>/dev/null)" = amd64 ]; then
      wanted+=("${arm_test_packages[@]}")
      foreign=(arm64 armhf)
    fi
    ;;
  deb) wanted=("${run_packages[@]}" "${deb_packages[@]}") ;;
  arm64 | armhf)
    mapfile -t wanted < <(printf '%s\n' build-essential cmake pkg-config; cross_set "$set_name")
    foreign=("$set_name")
    ;;
  *)
    echo "usage: tools/install-deps.sh [run|test|deb|arm64|armhf]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

# The architectures dpkg does not know yet, and what adds them.
add_arch=()
for arch in "${foreign[@]}"; do
  { command -v dpkg >/dev/null && dpkg --print-foreign-architectures | grep -qx "$arch"; } ||
    add_arch+=("$arch")
done
add_commands=
for arch in "${add_arch[@]}"; do add_commands+="dpkg --add-architecture $arch && "; done
[ -z "$add_commands" ] || add_commands+="apt-get update && "

# What to run as root, where this script cannot: one line, and the end.
tell_root() {
  echo "Missing Debian packages: ${missing[*]}; as root run:" \
    "${add_commands}apt-get install --no-install-recommends ${missing[*]}" >&2
  exit 1
}
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null 2>&1 || tell_root
  # sudo asks for the password here, once; a user it refuses gets the line.
  sudo -v || tell_root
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
for arch in "${add_arch[@]}"; do
  echo "Adding the architecture $arch to dpkg"
  "${sudo[@]}" dpkg --add-architecture "$arch"
done
apt update -qq
if ! apt install -y -qq --no-install-recommends "${missing[@]}"; then
  rest=()
  for p in "${missing[@]}"; do
    [[ " ${optional_packages[*]} " == *" $p "* ]] || rest+=("$p")
  done
  echo "Installing without ${optional_packages[*]} (its tests skip)" >&2
  [ ${#rest[@]} -eq 0 ] || apt install -y -qq --no-install-recommends "${rest[@]}"
fi
