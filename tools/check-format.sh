#!/usr/bin/env bash
# Fails when a tracked C++ file differs from what clang-format makes of it.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "clang-format missing: run tools/install-deps.sh"; exit 1; }
files=$(git ls-files '*.cpp' '*.h')
[ -z "$files" ] && exit 0
bad=$(clang-format --dry-run $files 2>&1 | grep -oE '^[^:]+\.(cpp|h)' | sort -u || true)
if [ -n "$bad" ]; then
  echo "Not formatted (run 'make format'):"; echo "$bad"; exit 1
fi
