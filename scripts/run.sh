#!/usr/bin/env bash
# Installs what is missing, builds the optimised tavik and runs it with the given arguments.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh" >&2
cmake --preset release -S "$root" >/dev/null
cmake --build "$root/build/release" --target tavik >&2
exec "$root/build/release/src/cli/tavik" "$@"
