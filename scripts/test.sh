#!/usr/bin/env bash
# Installs what is missing, builds everything with the sanitizers on and runs every test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
scripts/install-deps.sh
if [ -x scripts/install-test-peers.sh ]; then scripts/install-test-peers.sh; fi
cmake --preset dev
cmake --build --preset dev
ctest --preset dev "$@"
