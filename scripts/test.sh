#!/usr/bin/env bash
# Installs what is missing, builds and runs the tests in four stages: the shipped build runs
# every test; the AddressSanitizer + UndefinedBehaviorSanitizer build and the ThreadSanitizer
# build run the unit suite and those real-audio and end-to-end tests that reach code of ours
# nothing else runs under them (label sanitizers; the README's Tests say which and why); then
# the arm64 cross build's tests under emulation. Each stage's tests run side by side, and the
# stages' times are printed at the end (scripts/stage-times.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
started=$(date +%s)
scripts/setup.sh
echo "set-up: $(($(date +%s) - started)) s"
source scripts/stages.sh
clear_stage_times
trap 'scripts/stage-times.sh; echo "whole run: $(($(date +%s) - started)) s"' EXIT

run_stage default
run_stage asan
run_stage tsan
scripts/test-arm64.sh
