#!/usr/bin/env bash
# Installs a build and records what it put where, so that uninstalling removes
# exactly that: the files, and the directories the install made (when empty).
#   tools/install.sh install BUILD_DIR PREFIX    (DESTDIR from the environment)
#   tools/install.sh uninstall BUILD_DIR
# The record is BUILD_DIR/installed.txt (or KIT_INSTALL_RECORD): one absolute
# path a line, directories as "dir PATH", files as "file PATH".
set -euo pipefail
action=$1 build=$2
record=${KIT_INSTALL_RECORD:-$build/installed.txt}

case "$action" in
  install)
    prefix=$3
    dest=${DESTDIR:-}
    # A trial install into a scratch tree says which directories the real one
    # will need; those missing now are the ones it makes.
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
    DESTDIR=$scratch cmake --install "$build" --prefix "$prefix" >/dev/null
    new_dirs=()
    while IFS= read -r dir; do
      [ -e "$dest$dir" ] || new_dirs+=("$dest$dir")
    done < <(cd "$scratch" && find . -mindepth 1 -type d | sed 's/^\.//' | sort)
    DESTDIR=$dest cmake --install "$build" --prefix "$prefix" | grep -v '^-- Up-to-date' || true
    {
      [ -f "$record" ] && cat "$record"
      for d in "${new_dirs[@]}"; do echo "dir $d"; done
      sed "s|^|file $dest|" "$build/install_manifest.txt"
    } | sort -u >"$record.new"
    mv "$record.new" "$record"
    ;;
  uninstall)
    [ -f "$record" ] || { echo "nothing recorded as installed from $build ($record missing)" >&2; exit 1; }
    grep '^file ' "$record" | cut -c6- | while IFS= read -r f; do
      if [ -e "$f" ] || [ -L "$f" ]; then rm -f -- "$f" && echo "-- Removed: $f"; fi
    done
    # Deepest first, and only when the install left them empty.
    grep '^dir ' "$record" | cut -c5- | sort -r | while IFS= read -r d; do
      [ -d "$d" ] && rmdir -- "$d" 2>/dev/null || true
    done
    rm -f "$record"
    ;;
  *)
    echo "usage: tools/install.sh install BUILD_DIR PREFIX | uninstall BUILD_DIR" >&2
    exit 2
    ;;
esac
