#!/usr/bin/env bash
# A new user's first steps, on a fresh Debian 12 root (debootstrap minbase plus
# build-essential, cmake, git and python3), from a clone of this repository's HEAD:
#   1. make run reaches the monitor (the time from the clone is printed);
#   2. a user without root and without sudo gets one line naming what is missing;
#   then build/bin/switchfind, run from the clone's top, speaks through the kit's
#   own speak.exe (into a WAV file);
#   3. make install DESTDIR=... PREFIX=/usr, then make uninstall, leaves an empty tree;
#      make install PREFIX=/usr/local into the root's own /usr/local, every
#      directory of the install made beforehand, puts the udev rule in
#      /etc/udev/rules.d; after make clean, make uninstall leaves /usr/local
#      and /etc as they were;
#   4. make deb, with lintian --pedantic -I naming no hardening tag and no
#      spare-manual-page; apt-get install ./build/PACKAGE.deb puts the udev rule
#      in /usr/lib/udev/rules.d; apt-get purge leaves nothing behind but the
#      group gpio;
#   5. with --test: make test installs the test set and passes, on a clone with
#      nothing beside it.
# Needs root, debootstrap, tmux and Debian's mirror; takes a few minutes.
#
#   [JOBS=N] tools/fresh-root-check.sh WORK_DIR [--test]
# WORK_DIR keeps the bootstrapped root as root.tar for the next run.
set -euo pipefail
[ "$(id -u)" -eq 0 ] || { echo "fresh-root-check: needs root (debootstrap, chroot)" >&2; exit 1; }
for tool in debootstrap tmux; do
  command -v "$tool" >/dev/null || { echo "fresh-root-check: $tool missing: apt-get install $tool" >&2; exit 1; }
done
repo=$(cd "$(dirname "$0")/.." && pwd)
work=$(mkdir -p "$1" && cd "$1" && pwd)
with_tests=${2:-}
root=$work/root
sock=$work/tmux.sock

if [ ! -f "$work/root.tar" ]; then
  rm -rf "$root.boot"
  debootstrap --variant=minbase --include=build-essential,cmake,git,python3 bookworm \
    "$root.boot" http://deb.debian.org/debian >"$work/debootstrap.log"
  tar -C "$root.boot" -cf "$work/root.tar" .
  rm -rf "$root.boot"
fi
cleanup() {
  tmux -S "$sock" kill-server 2>/dev/null || true
  rm -f "$sock"
  # What the run left going in the root (a test's line keeper): ended, so
  # that the root's mounts can go.
  local proc
  for proc in /proc/[0-9]*; do
    [ "$(readlink "$proc/root" 2>/dev/null)" = "$root" ] && kill "${proc#/proc/}" 2>/dev/null
  done
  sleep 0.2
  for m in sys dev/pts dev proc; do umount "$root/$m" 2>/dev/null || true; done
}
trap cleanup EXIT
cleanup
rm -rf "$root"
mkdir -p "$root"
tar -C "$root" -xf "$work/root.tar"
cp /etc/resolv.conf "$root/etc/resolv.conf"
git clone -q --bare "$repo" "$root/src.git"
git -C "$root/src.git" update-ref HEAD "$(git -C "$repo" rev-parse HEAD)"
chmod -R a+rX "$root/src.git"
mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
mount -t sysfs sys "$root/sys"
# make's jobs in the root (JOBS from the environment, else every core).
jobs=${JOBS:-$(nproc)}
in_root() { chroot "$root" env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin JOBS="$jobs" "$@"; }
in_root git config --system --add safe.directory /src.git
fail=0

echo "== a user without root and without sudo"
in_root useradd -m user
out=$(in_root su user -c 'cd && git clone -q /src.git kit && cd kit && make run' 2>&1 | head -n 1 || true)
echo "$out"
grep -q '^Missing Debian packages: .*apt-get install' <<<"$out" || { echo "FAIL: no one-line answer"; fail=1; }

echo "== make run, from the clone to the monitor"
cat >"$root/root/run.sh" <<'EOF'
#!/bin/bash
export TERM=xterm-256color HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin
cd /root
export JOBS=$(cat /root/jobs)
date +%s.%N >/root/cloned-at
git clone -q /src.git kit && cd kit && make run 2>&1 | tee /root/run.log
EOF
chmod +x "$root/root/run.sh"
echo "$jobs" >"$root/root/jobs"
before=$(in_root dpkg-query -W -f '${Package}\n' | sort)
tmux -S "$sock" -f /dev/null new-session -d -x 80 -y 25 "chroot '$root' /root/run.sh; sleep 600"
shown=""
for _ in $(seq 3000); do
  if tmux -S "$sock" capture-pane -p | grep -q 'O U T P U T'; then shown=$(date +%s.%N); break; fi
  sleep 0.2
done
tmux -S "$sock" send-keys Escape
if [ -n "$shown" ]; then
  echo "monitor after $(awk -v a="$(cat "$root/root/cloned-at")" -v b="$shown" 'BEGIN { printf "%.0f", b - a }') s"
else
  echo "FAIL: no monitor"; tail -n 20 "$root/root/run.log"; fail=1
fi
added=$(comm -13 <(echo "$before") <(in_root dpkg-query -W -f '${Package}\n' | sort) | wc -l)
echo "packages added: $added"
for p in libgtest-dev qemu-system-x86 tmux clang; do
  in_root dpkg-query -W "$p" >/dev/null 2>&1 && { echo "FAIL: make run installed $p"; fail=1; }
done
grep -q 'Entering directory\|Leaving directory' "$root/root/run.log" && { echo "FAIL: directory lines"; fail=1; }
sleep 1

echo "== build/bin/switchfind from the top speaks through the kit's own speak.exe"
# Input 7 on: switchfind lights its lamp and speaks (into a WAV, there being
# no sound card), then the key waiting on its input ends it.
in_root sh -c 'cd /root/kit && export TOLVANE_BACKEND=sim TOLVANE_SOUND=none &&
  build/bin/pinboard LPT2 ground 17 && printf k >/tmp/key &&
  SPEAK_WAV=/tmp/switchfind.wav timeout 60 build/bin/switchfind </tmp/key >/tmp/switchfind.log 2>&1' ||
  { echo "FAIL: switchfind"; cat "$root/tmp/switchfind.log"; fail=1; }
if [ "$(stat -c %s "$root/tmp/switchfind.wav" 2>/dev/null || echo 0)" -gt 10000 ]; then
  echo "spoken: $(stat -c %s "$root/tmp/switchfind.wav") bytes of WAV"
else
  echo "FAIL: switchfind said nothing"; cat "$root/tmp/switchfind.log"; fail=1
fi

echo "== make install DESTDIR=/tmp/stage PREFIX=/usr; make uninstall"
in_root sh -c 'cd /root/kit && make install DESTDIR=/tmp/stage PREFIX=/usr >/dev/null'
# The directories of an install, for the next step.
install_dirs=$(cd "$root/tmp/stage/usr" && find . -mindepth 1 -type d | sed 's|^\./||')
in_root sh -c 'cd /root/kit && make uninstall DESTDIR=/tmp/stage PREFIX=/usr >/dev/null'
left=$(cd "$root/tmp/stage" && find . -mindepth 1 | head)
[ -z "$left" ] && echo "empty tree" || { echo "FAIL: left: $left"; fail=1; }

echo "== make install PREFIX=/usr/local into existing directories; make clean; make uninstall"
while IFS= read -r d; do
  case "$d" in lib/udev | lib/udev/*) continue ;; esac
  mkdir -p "$root/usr/local/$d"
done <<<"$install_dirs"
local_tree() { (cd "$root" && find usr/local etc/udev 2>/dev/null | sort || true); }
tree_before=$(local_tree)
in_root sh -c 'cd /root/kit && make install PREFIX=/usr/local' >"$work/install-local.log" 2>&1 ||
  { echo "FAIL: make install"; tail "$work/install-local.log"; fail=1; }
tail -n 1 "$work/install-local.log"
if [ -f "$root/etc/udev/rules.d/60-tolvane-gpio.rules" ] && [ ! -e "$root/usr/local/lib/udev" ]; then
  echo "udev rule in /etc/udev/rules.d"
else
  echo "FAIL: the udev rule is not in /etc/udev/rules.d alone"; fail=1
fi
in_root sh -c 'cd /root/kit && make clean >/dev/null && make uninstall >/dev/null' ||
  { echo "FAIL: make uninstall after make clean"; fail=1; }
diff <(echo "$tree_before") <(local_tree) && echo "/usr/local and /etc/udev as before" ||
  { echo "FAIL: uninstall left the tree changed (above)"; fail=1; }

echo "== make deb; apt-get install; apt-get purge"
in_root sh -c 'cd /root/kit && make deb >/root/deb.log 2>&1' || { tail -n 20 "$root/root/deb.log"; exit 1; }
deb=$(cd "$root/root/kit/build" && ls tolvane_*.deb)
echo "$deb; lintian: $(grep -c '^E:' "$root/root/deb.log" || true) errors"
in_root lintian --pedantic -I "/root/kit/build/$deb" >"$work/lintian.log" 2>&1 || true
echo "lintian --pedantic -I: $(grep -c '^[EWIP]:' "$work/lintian.log" || true) tags:" \
  "$(grep -o '^[EWIP]: tolvane: [a-z0-9-]*' "$work/lintian.log" | sort | uniq -c | tr -s ' ' | tr '\n' ';')"
grep -E 'hardening-|spare-manual-page' "$work/lintian.log" && { echo "FAIL: lintian tags above"; fail=1; }
snapshot() {
  in_root find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /root -o -path /tmp \
    -o -path /var/cache -o -path /var/lib/apt/lists -o -path /var/log \) -prune -o -print | sort
}
files_before=$(snapshot)
in_root apt-get install -y -qq "/root/kit/build/$deb" >"$work/apt-install.log" 2>&1 || { tail "$work/apt-install.log"; exit 1; }
in_root getent group gpio >/dev/null || { echo "FAIL: no group gpio"; fail=1; }
in_root test -L /usr/bin/Lumivex || { echo "FAIL: no /usr/bin/Lumivex"; fail=1; }
in_root test ! -e /usr/bin/hello || { echo "FAIL: /usr/bin/hello"; fail=1; }
in_root test -f /usr/lib/udev/rules.d/60-tolvane-gpio.rules || { echo "FAIL: no udev rule in /usr/lib/udev/rules.d"; fail=1; }
in_root man 1tolvane hello 2>/dev/null | grep -q 'HELLO(1tolvane)' || { echo "FAIL: man 1tolvane hello"; fail=1; }
in_root apt-get purge -y -qq tolvane >"$work/apt-purge.log" 2>&1 || { tail "$work/apt-purge.log"; exit 1; }
# What groupadd leaves: the group itself, and the backups of the files it changed.
diff <(echo "$files_before") <(snapshot) | grep -v -E '^[0-9,]+[acd][0-9,]+$|^> /etc/(group|gshadow|passwd|shadow)-$' &&
  { echo "FAIL: the purge left the files above"; fail=1; }
in_root getent group gpio >/dev/null && echo "purged; group gpio stays" || { echo "FAIL: group gone"; fail=1; }

if [ "$with_tests" = --test ]; then
  echo "== make test"
  before=$(in_root dpkg-query -W -f '${Package}\n' | sort)
  start=$(date +%s)
  if in_root sh -c 'cd /root/kit && TERM=xterm-256color make test >/root/test.log 2>&1'; then
    echo "passed in $(($(date +%s) - start)) s: $(grep 'tests passed' "$root/root/test.log")"
  else
    echo "FAIL: make test"; grep -A20 'tests FAILED' "$root/root/test.log" || tail -n 20 "$root/root/test.log"; fail=1
  fi
  echo "test set: $(comm -13 <(echo "$before") <(in_root dpkg-query -W -f '${Package}\n' | sort) | wc -l) packages more"
fi
exit "$fail"
