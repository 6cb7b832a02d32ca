#!/bin/busybox sh
# The arm64 guest's /init for the ARM suites: mounts this machine's /usr and
# the source and build trees (9p), runs every test program of the build with
# the cases /skips.txt leaves out, prints a line for each program and the
# result, and powers off.
. /guest_lib.sh
. /suite.conf
export TERM=xterm
cat >/etc/passwd <<'PASSWD'
root:x:0:0:root:/root:/bin/sh
nobody:x:65534:65534:nobody:/nonexistent:/bin/sh
PASSWD
printf 'root:x:0:\nnogroup:x:65534:\n' >/etc/group

fail() {
  echo "ARM-SUITE: FAILED ($*)"
  poweroff -f
}
[ -d /usr/lib/aarch64-linux-gnu/ ] || fail "no /usr from the host"
arm_share source "$source_dir" ro || fail "9p share source"
arm_share build "$build" ro || fail "9p share build"
arm_share out /out || fail "9p share out"
# 32-bit programs that Debian builds without 64-bit file offsets cannot list a
# directory of this 9p share (EOVERFLOW: its inode numbers are 64 bits), so
# espeak-ng's armhf voices are copied to a tmpfs.
voices=/usr/lib/arm-linux-gnueabihf/espeak-ng-data
if [ "$arch" = armhf ] && [ -d "$voices" ]; then
  mkdir -p /tmp/voices
  cp -a "$voices/." /tmp/voices/
  mount --bind /tmp/voices "$voices"
fi
# Each line also goes to /out/summary.txt, and each program's output to
# /out/PROGRAM.log: the host reads them from there.
note() {
  echo "ARM-SUITE: $*"
  echo "$*" >>/out/summary.txt
}
note "$arch on $(uname -m), $(nproc) cores, $(awk '/MemTotal/ { print int($2 / 1024) " MB" }' /proc/meminfo)"

failed=
for p in $programs; do
  filter=$(awk -v p="$p" '$2 == p { printf "%s%s", sep, $3; sep = ":" }' /skips.txt)
  [ -n "$filter" ] && note "$p: left out for the emulator: $filter"
  mkdir -p "/tmp/run/$p"
  start=$(cut -d' ' -f1 /proc/uptime)
  out=/out/$p.log
  # In a session of its own, away from the console: a test's terminal modes
  # or signals reach only what it started.
  (cd "/tmp/run/$p" &&
    setsid timeout 900 "$build/tests/bin/$p" --gtest_brief=1 ${filter:+--gtest_filter=-$filter}) \
    </dev/null >"$out" 2>&1
  rc=$?
  end=$(cut -d' ' -f1 /proc/uptime)
  summary=$(grep -E '^\[  PASSED  \]|^\[  SKIPPED \]|^\[  FAILED  \] [0-9]+ test' "$out" | tr '\n' ' ')
  seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.0f", b - a }')
  # ctest runs each case in a process of its own: a case that failed in the
  # program's one process is run again so, and that run counts.
  alone=
  if [ "$rc" -ne 0 ]; then
    cases=$(sed -n 's/^\[  FAILED  \] \([A-Za-z0-9_/.]*\)\( (\|,\).*/\1/p' "$out" | sort -u)
    rc=1
    if [ -n "$cases" ]; then
      rc=0
      for c in $cases; do
        (cd "/tmp/run/$p" && setsid timeout 300 "$build/tests/bin/$p" --gtest_filter="$c") \
          </dev/null >>"/out/$p.alone.log" 2>&1 || rc=1
      done
      alone=" ($(echo $cases | wc -w) of them passed in processes of their own, as ctest runs them: $(echo $cases))"
    fi
  fi
  if [ "$rc" -eq 0 ]; then
    note "$p: passed in ${seconds} s: $summary$alone"
  else
    note "$p: FAILED in ${seconds} s"
    failed="$failed $p"
  fi
done
if [ -n "$failed" ]; then
  note "FAILED:$failed"
else
  note "PASSED"
fi
sync
umount /out
poweroff -f
