#!/usr/bin/env bash
# The loopback test's whole time on the PulseAudio bed: a server of its own on a private
# XDG_RUNTIME_DIR with a null sink whose monitor is the default source, as the real tests have
# it. hyperfine times `--loopback pulse pulse`, `--loopback scan` (also per output: the scan plays
# each output once while every input records) and the matrix (also per setting). Prints a
# Markdown table.
#
#   bench/loopback_bed.sh PROGRAM [RUNS]
set -euo pipefail
program=$1
runs=${2:-10}

source "$(dirname "$0")/pulse_bed.sh" bench

scan=$("$program" --loopback scan 2>/dev/null || true)
outputs=$(printf '%s\n' "$scan" | grep -E -- ' -> |heard by no input' | sed 's/ -> .*//; s/:.*//' | sort -u | wc -l)
settings=$("$program" --loopback pulse pulse --matrix 2>/dev/null | grep -v '^Summary' | grep -c -- ' frames, ' || true)
json=$runtime/hyperfine.json
matrix_json=$runtime/matrix.json
hyperfine -N -i --warmup 1 --runs "$runs" --export-json "$json" \
    -n "loopback pulse pulse" "$program --loopback pulse pulse" \
    -n "loopback scan" "$program --loopback scan" >&2
hyperfine -N --runs 2 --export-json "$matrix_json" -i \
    -n "loopback pulse pulse --matrix" "$program --loopback pulse pulse --matrix" >&2
python3 - "$json" "$matrix_json" "$outputs" "$settings" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"] + json.load(open(sys.argv[2]))["results"]
outputs, settings = int(sys.argv[3]), int(sys.argv[4])
print("| run | mean | min | max | per unit |")
print("|---|---|---|---|---|")
for r in results:
    per = ""
    if "scan" in r["command"] and outputs:
        per = f"{r['mean'] / outputs:.2f} s an output ({outputs} outputs)"
    elif "matrix" in r["command"] and settings:
        per = f"{r['mean'] / settings:.2f} s a setting ({settings} settings)"
    print(f"| {r['command']} | {r['mean']:.2f} s | {r['min']:.2f} s | {r['max']:.2f} s | {per} |")
PY
