#!/usr/bin/env bash
# Installs what is missing, builds everything with the sanitizers on and runs every test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
scripts/install-deps.sh
if [ -x scripts/install-test-peers.sh ]; then scripts/install-test-peers.sh; fi
# Under CI the tree is built once and thrown away: line tables are all the sanitizers' reports
# need, each suite's cases share one process (cmake/TavikComponent.cmake says why), and the
# undefined-behaviour checks stay in our own code (CMakeLists.txt says why). A developer's tree
# keeps full debug information, a process per case and every check.
if [ -n "${CI:-}" ]; then
  cmake --preset dev -DTAVIK_DEBUG_INFO=lines -DTAVIK_TEST_PROCESSES=suite -DTAVIK_UBSAN_SYSTEM_HEADERS=OFF
else
  cmake --preset dev
fi
cmake --build --preset dev
# Two tests per core keep the machine busy (most of them wait on child processes); more than
# that on a small machine starves the interface tests of the time their keys and screens need.
jobs=$(( $(nproc) * 2 ))
if [ "$jobs" -gt 8 ]; then jobs=8; fi
ctest --preset dev -j "$jobs" "$@"
