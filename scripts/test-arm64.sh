#!/usr/bin/env bash
# Installs what is missing, cross-builds for arm64 (preset arm64) and runs the unit tests and
# the shipped program's own test under qemu-aarch64. The real-audio and desk tests are the build
# machine's only.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
source scripts/stages.sh
run_stage arm64
