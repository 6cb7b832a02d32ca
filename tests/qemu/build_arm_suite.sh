#!/usr/bin/env bash
# Cross-builds the kit and its tests for an ARM architecture, once: the build
# tree stays, so a later run only builds what changed (Debug, no sanitizers,
# warnings as errors, as `cmake --preset ARCH` but with the tests).
#
#   build_arm_suite.sh ARCH BUILD_DIR SOURCE_DIR
#
# ARCH is arm64 or armhf. Exit status: 0 built, 77 skipped (the cross
# compilers or that architecture's libraries are not installed and cannot be
# installed here), anything else failed.
set -euo pipefail

arch=$1 build=$2 source_dir=$3
say() { echo "${arch}_suite_build: $*"; }
case $arch in
  arm64) triplet=aarch64-linux-gnu ;;
  armhf) triplet=arm-linux-gnueabihf ;;
  *) say "no such architecture: $arch"; exit 2 ;;
esac
have() {  # the cross compiler and the test libraries of that architecture
  command -v "$triplet-g++" >/dev/null &&
    [ -e "/usr/lib/$triplet/libgtest.a" ] && [ -e "/usr/lib/$triplet/pkgconfig/vterm.pc" ]
}
if ! have; then
  say "installing the cross compilers and the $arch libraries"
  "$source_dir/tools/install-deps.sh" || true
fi
if ! have; then
  say "SKIPPED: no $triplet-g++ or no $arch test libraries (packages crossbuild-essential-$arch, libgtest-dev:$arch, libvterm-dev:$arch ...), and they cannot be installed here"
  exit 77
fi

started=$(date +%s)
log=$build.log
mkdir -p "$build"
if ! { [ -f "$build/CMakeCache.txt" ] ||
  cmake -S "$source_dir" -B "$build" --toolchain "$source_dir/cmake/toolchain-$arch.cmake" \
    -DCMAKE_BUILD_TYPE=Debug -DKIT_TESTS=ON -DKIT_BENCH=OFF -DKIT_WERROR=ON; } >"$log" 2>&1 ||
  ! cmake --build "$build" -j "${KIT_ARM_JOBS:-4}" >>"$log" 2>&1; then
  grep -E 'error|Error' "$log" | head -n 40
  say "FAILED: the $arch build (its log: $log)"
  exit 1
fi
say "built $build ($(ls "$build/tests/bin" | wc -l) test programs) in $(($(date +%s) - started)) s"
