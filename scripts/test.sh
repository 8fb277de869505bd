#!/usr/bin/env bash
# Installs what is missing, builds everything with the sanitizers on and runs every test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
scripts/install-deps.sh
if [ -x scripts/install-test-peers.sh ]; then scripts/install-test-peers.sh; fi
cmake --preset dev
cmake --build --preset dev
# Two tests per core keep the machine busy (most of them wait on child processes); more than
# that on a small machine starves the interface tests of the time their keys and screens need.
jobs=$(( $(nproc) * 2 ))
if [ "$jobs" -gt 8 ]; then jobs=8; fi
ctest --preset dev -j "$jobs" "$@"
