#!/usr/bin/env bash
# Installs a build and records what it put where, so that uninstalling removes
# exactly that: the files, and the directories the install made (when empty).
#   tools/install.sh install BUILD_DIR PREFIX      (DESTDIR from the environment)
#   tools/install.sh uninstall BUILD_DIR PREFIX
# The record stays with the install, in DESTDIR/PREFIX/lib/tolvane/installed.txt
# (or KIT_INSTALL_RECORD), so that removing the build loses nothing: one
# absolute path a line, DESTDIR included, directories as "dir PATH", files as
# "file PATH". An install of an earlier kit recorded itself in
# BUILD_DIR/installed.txt; uninstall reads that one where the other is missing.
#
# The gpio udev rule goes where udev reads it: PREFIX/lib/udev/rules.d for
# PREFIX /usr, else /etc/udev/rules.d (under DESTDIR).
set -euo pipefail
action=${1:-} build=${2:-} prefix=${3:-}
usage() {
  echo "usage: tools/install.sh install BUILD_DIR PREFIX | uninstall BUILD_DIR PREFIX" >&2
  exit 2
}
[ -n "$build" ] && [ -n "$prefix" ] || usage
dest=${DESTDIR:-}
record=${KIT_INSTALL_RECORD:-$dest$prefix/lib/tolvane/installed.txt}
rule=$(cd "$(dirname "$0")/.." && pwd)/docs/60-tolvane-gpio.rules
if [ "$prefix" = /usr ]; then rule_dir=/usr/lib/udev/rules.d; else rule_dir=/etc/udev/rules.d; fi

# The rule under ROOT; false when its directory cannot be written.
put_rule() {
  mkdir -p -- "$1$rule_dir" 2>/dev/null && install -m 644 -- "$rule" "$1$rule_dir/" 2>/dev/null
}

case "$action" in
  install)
    # A trial install into a scratch tree says which directories the real one
    # will need; those missing now are the ones it may make.
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
    DESTDIR=$scratch/tree cmake --install "$build" --prefix "$prefix" --component Unspecified >/dev/null
    put_rule "$scratch/tree"
    wanted=()
    while IFS= read -r dir; do
      [ -e "$dest$dir" ] || wanted+=("$dest$dir")
    done < <(cd "$scratch/tree" && find . -mindepth 1 -type d | sed 's/^\.//' | sort)
    DESTDIR=$dest cmake --install "$build" --prefix "$prefix" --component Unspecified >"$scratch/log"
    grep -v '^-- Up-to-date' "$scratch/log" || true
    mapfile -t files < <(sed "s|^|$dest|" "$build/install_manifest_Unspecified.txt")
    installed_rule=$dest$rule_dir/$(basename "$rule")
    if put_rule "$dest"; then
      files+=("$installed_rule")
      echo "-- Installing: $installed_rule"
      if [ "$rule_dir" = /etc/udev/rules.d ]; then
        echo "The gpio udev rule went to /etc/udev/rules.d, where udev reads it; to apply it now:" \
          "sudo udevadm control --reload && sudo udevadm trigger --subsystem-match=gpio"
      fi
    else
      echo "The gpio udev rule is not installed ($dest$rule_dir cannot be written):" \
        "sudo cp $rule /etc/udev/rules.d/"
    fi
    mkdir -p -- "$(dirname "$record")"
    {
      if [ -f "$record" ]; then cat "$record"; fi
      for d in "${wanted[@]}"; do
        if [ -d "$d" ]; then echo "dir $d"; fi
      done
      for f in "${files[@]}"; do echo "file $f"; done
    } | sort -u >"$record.new"
    mv -- "$record.new" "$record"
    ;;
  uninstall)
    if [ ! -f "$record" ] && [ -z "${KIT_INSTALL_RECORD:-}" ] && [ -f "$build/installed.txt" ]; then
      record=$build/installed.txt
    fi
    [ -f "$record" ] || { echo "nothing recorded as installed in $dest$prefix ($record missing)" >&2; exit 1; }
    mapfile -t dirs < <(sed -n 's/^dir //p' "$record" | sort -r)
    sed -n 's/^file //p' "$record" | while IFS= read -r f; do
      if [ -e "$f" ] || [ -L "$f" ]; then rm -f -- "$f" && echo "-- Removed: $f"; fi
    done
    rm -f -- "$record"
    # Deepest first, and only when the install left them empty.
    for d in "${dirs[@]}"; do
      if [ -d "$d" ]; then rmdir -- "$d" 2>/dev/null || true; fi
    done
    ;;
  *)
    usage
    ;;
esac
