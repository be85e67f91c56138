#!/usr/bin/env bash
# Prints where a test run's time went, as Markdown tables: each stage's build and test time
# (build/stage-times.txt, written by scripts/test.sh and scripts/test-arm64.sh), then the slowest
# ctest tests and the slowest gtest cases of each stage (from the stage's last ctest log,
# build/<preset>/Testing/Temporary/LastTest.log, so a ctest run by hand counts too).
#
# Usage: scripts/stage-times.sh [--slowest N] [preset...]   (default: 15; the recorded stages)
set -euo pipefail
cd "$(dirname "$0")/.."

slowest=15
if [ "${1:-}" = "--slowest" ]; then
    slowest=$2
    shift 2
fi
record=build/stage-times.txt
presets=("$@")
if [ ${#presets[@]} -eq 0 ] && [ -s "$record" ]; then
    mapfile -t presets < <(cut -d' ' -f1 "$record")
fi
if [ ${#presets[@]} -eq 0 ]; then
    presets=(default asan tsan arm64)
fi

minutes() {
    printf '%d:%02d' $(($1 / 60)) $(($1 % 60))
}

if [ -s "$record" ]; then
    echo "| Stage | Build | Tests | Both | Status |"
    echo "|---|---:|---:|---:|---|"
    total=0
    while read -r preset build tests status; do
        total=$((total + build + tests))
        printf '| %s | %s | %s | %s | %s |\n' "$preset" "$(minutes "$build")" \
            "$(minutes "$tests")" "$(minutes $((build + tests)))" \
            "$([ "$status" = 0 ] && echo passed || echo "failed ($status)")"
    done <"$record"
    printf '| all stages | | | %s | |\n\n' "$(minutes "$total")"
fi

# Lines "kind<TAB>preset<TAB>name<TAB>seconds": a ctest test's time, or a gtest case's with the
# ctest test that ran it.
times() {
    local preset log
    for preset in "${presets[@]}"; do
        log=build/$preset/Testing/Temporary/LastTest.log
        [ -f "$log" ] || continue
        awk -v preset="$preset" '
            /^[0-9]+\/[0-9]+ Test: / { test = $3 }
            /^Test time = / { printf "ctest\t%s\t%s\t%.1f\n", preset, test, $4 }
            /^\[ +(OK|FAILED) +\] [^ ]+ \([0-9]+ ms\)$/ {
                name = $0
                sub(/^\[ +(OK|FAILED) +\] /, "", name)
                ms = name
                sub(/ \(.*$/, "", name)
                sub(/^.* \(/, "", ms)
                printf "gtest\t%s\t%s (%s)\t%.1f\n", preset, name, test, ms / 1000
            }' "$log"
    done
}

# The kind's slowest names by their longest time in any stage, a column per stage.
table() {
    local kind=$1 heading=$2
    times | awk -F'\t' -v kind="$kind" -v heading="$heading" -v slowest="$slowest" \
        -v presets="${presets[*]}" '
        $1 == kind {
            seconds[$3, $2] = $4
            if (!($3 in longest) || $4 > longest[$3]) longest[$3] = $4
        }
        END {
            n = split(presets, stage, " ")
            line = "| " heading " |"
            rule = "|---|"
            for (i = 1; i <= n; i++) { line = line " " stage[i] " |"; rule = rule "---:|" }
            print line
            print rule
            for (shown = 0; shown < slowest; shown++) {
                best = ""
                for (name in longest) if (best == "" || longest[name] > longest[best]) best = name
                if (best == "") break
                line = "| " best " |"
                for (i = 1; i <= n; i++) {
                    cell = ((best, stage[i]) in seconds) ? seconds[best, stage[i]] " s" : ""
                    line = line " " cell " |"
                }
                print line
                delete longest[best]
            }
        }'
}

table ctest "Slowest tests (ctest)"
echo
table gtest "Slowest gtest cases (ctest test)"
