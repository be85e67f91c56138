#!/usr/bin/env bash
# Installs what is missing, cross-builds for arm64 (preset arm64) and runs the unit tests and
# the shipped program's own test under qemu-aarch64. The real-audio and desk tests are the build
# machine's only.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
started=$(date +%s)
echo "=== arm64 ==="
cmake --preset arm64 >/dev/null
cmake --build --preset arm64
ctest --preset arm64
echo "arm64 stage: $(($(date +%s) - started)) s"
