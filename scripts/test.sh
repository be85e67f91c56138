#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: once as shipped, once under
# AddressSanitizer + UndefinedBehaviorSanitizer, once under ThreadSanitizer, and the arm64 cross
# build's tests under emulation.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

run_preset() {
    local preset=$1
    shift
    echo "=== $preset ==="
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    ctest --preset "$preset" "$@"
}

run_preset default
run_preset asan
run_preset tsan
scripts/test-arm64.sh
