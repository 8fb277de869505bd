#!/usr/bin/env bash
# Installs what is missing, builds everything with the sanitizers on and runs every test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
scripts/install-deps.sh
if [ -x scripts/install-test-peers.sh ]; then scripts/install-test-peers.sh; fi
# Under CI the tree is built once and thrown away: line tables are all the sanitizers' reports
# need, and each suite's cases share one process (cmake/TavikComponent.cmake says why). A
# developer's tree keeps full debug information and a process per case.
if [ -n "${CI:-}" ]; then
  cmake --preset dev -DTAVIK_DEBUG_INFO=lines -DTAVIK_TEST_PROCESSES=suite
else
  cmake --preset dev
fi
cmake --build --preset dev
# Two tests per core keep the machine busy (most of them wait on child processes); more than
# that on a small machine starves the interface tests of the time their keys and screens need.
jobs=$(( $(nproc) * 2 ))
if [ "$jobs" -gt 8 ]; then jobs=8; fi
ctest --preset dev -j "$jobs" "$@"
