#!/usr/bin/env bash
# Installs the npm packages the end-to-end tests talk to (never committed) into .cache/npm-peers.
# Quick and quiet when they are already there. The tests find them through TAVIK_NPM_PEERS or
# this default place and skip with a message when they are missing.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="${TAVIK_NPM_PEERS:-$root/.cache/npm-peers}"

# name@version, one per line: bump a version here to update it everywhere.
peers=(
  "@agentclientprotocol/sdk@2.12.1"
  "@modelcontextprotocol/server-everything@2026.8.31"
  "@modelcontextprotocol/sdk@1.32.2"
)

if ! command -v npm >/dev/null 2>&1; then
  echo "install-test-peers: npm is missing; install Node.js 20 or newer to run the end-to-end tests" >&2
  exit 0
fi

mkdir -p "$dir"
stamp="$dir/.installed"
wanted="$(printf '%s\n' "${peers[@]}")"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$wanted" ] && [ -d "$dir/node_modules" ]; then
  exit 0
fi

if [ ! -f "$dir/package.json" ]; then
  printf '{\n  "name": "tavik-test-peers",\n  "private": true\n}\n' >"$dir/package.json"
fi
echo "install-test-peers: installing ${peers[*]} into $dir" >&2
npm install --prefix "$dir" --no-audit --no-fund --silent "${peers[@]}"
printf '%s\n' "$wanted" >"$stamp"
