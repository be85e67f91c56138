# shellcheck shell=bash
# Sourced by scripts/test.sh and scripts/test-arm64.sh: builds and tests one preset as a stage,
# and records how long each half took in build/stage-times.txt (scripts/stage-times.sh prints it).

stage_record=build/stage-times.txt

# Forgets the times of an earlier run.
clear_stage_times() {
    mkdir -p build
    : >"$stage_record"
}

# Configures, builds and tests the preset (its test preset runs them side by side). Returns the
# first failure's status, after recording the times of what ran.
run_stage() {
    local preset=$1 started built ended status=0
    echo "=== $preset ==="
    started=$(date +%s)
    cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" || status=$?
    built=$(date +%s)
    if [ "$status" -eq 0 ]; then
        ctest --preset "$preset" || status=$?
    fi
    ended=$(date +%s)
    mkdir -p build
    touch "$stage_record"
    # One line per preset: the last run's.
    sed -i "/^$preset /d" "$stage_record"
    echo "$preset $((built - started)) $((ended - built)) $status" >>"$stage_record"
    echo "=== $preset: build $((built - started)) s, tests $((ended - built)) s ==="
    return "$status"
}
