#!/usr/bin/env bash
# Installs everything the build and the tests need on a fresh Debian 12 machine.
# Idempotent: packages already present are skipped without touching the network.
set -euo pipefail

packages=(
  clang-16 lld-16 libclang-rt-16-dev g++ cmake ninja-build pkg-config ccache
  libboost1.81-dev libssl-dev libcurl4-openssl-dev libzstd-dev nlohmann-json3-dev
  libcli11-dev libspdlog-dev libre2-dev libmd4c-dev libutf8proc-dev libpng-dev
  libgtest-dev libgmock-dev libbenchmark-dev git ripgrep tmux python3 procps zlib1g-dev poppler-utils
  libmozjs-102-dev  # SpiderMonkey: the workflow script host (tavik-workflow) runs scripts with it
  tzdata  # the scheduled prompts' tests read the clock changes of named zones
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "install-deps: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Node.js 20 comes with the machine image; Debian's nodejs would be older and fight it.
if ! command -v node >/dev/null 2>&1; then
  echo "install-deps: node is missing; install Node.js 20 or newer (the end-to-end tests need it)" >&2
  exit 1
fi
node_major=$(node -p 'process.versions.node.split(".")[0]')
if [ "$node_major" -lt 18 ]; then
  echo "install-deps: node $(node --version) is too old; install Node.js 20 or newer" >&2
  exit 1
fi
