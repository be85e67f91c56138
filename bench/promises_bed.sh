#!/usr/bin/env bash
# The stream's promises' whole time on the PulseAudio bed (bench/pulse_bed.sh), the sink's
# monitor as the loop: `--promises pulse pulse` run RUNS times, each promise timed from the
# previous line to its own. Prints a Markdown table: each promise's mean and longest time, then
# the whole run's.
#
#   bench/promises_bed.sh PROGRAM [RUNS]
set -euo pipefail
program=$1
runs=${2:-3}
source "$(dirname "$0")/pulse_bed.sh" bench

for _ in $(seq "$runs"); do
    "$program" --promises pulse pulse 2>/dev/null || true
done | python3 -c '
import sys, time
times = {}
order = []
last = time.monotonic()
for line in sys.stdin:
    now = time.monotonic()
    key = line.split("\t")[0].rstrip(":")
    if key not in times:
        times[key] = []
        order.append(key)
    times[key].append(now - last)
    last = now
print("| promise | mean | longest |")
print("|---|---:|---:|")
for key in (k for k in order if k != "Promises"):
    values = times[key]
    print(f"| {key} | {sum(values) / len(values):.2f} s | {max(values):.2f} s |")
runs = len(times.get("Promises", [])) or 1
total = sum(sum(v) for v in times.values())
print(f"| the whole run | {total / runs:.1f} s | |")
'
