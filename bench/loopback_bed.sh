#!/usr/bin/env bash
# The loopback test's whole time on the PulseAudio bed: a server of its own on a private
# XDG_RUNTIME_DIR with a null sink whose monitor is the default source, as the real tests have
# it. hyperfine times `--loopback pulse pulse` and `--loopback scan`; the scan's time is also
# given per pair. Prints a Markdown table.
#
#   bench/loopback_bed.sh PROGRAM [RUNS]
set -euo pipefail
program=$1
runs=${2:-10}

runtime=$(mktemp -d "${TMPDIR:-/tmp}/bench-pulse-XXXXXX")
export XDG_RUNTIME_DIR=$runtime
unset ALSA_CONFIG_PATH PULSE_SERVER JACK_DEFAULT_SERVER
pulseaudio -n --daemonize=no --exit-idle-time=-1 --load="module-null-sink sink_name=bench" \
    --load=module-native-protocol-unix >"$runtime/pulseaudio.log" 2>&1 &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null; rm -rf "$runtime"' EXIT
for _ in $(seq 100); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.1
done
pactl set-default-sink bench
pactl set-default-source bench.monitor

pairs=$("$program" --loopback scan 2>/dev/null | grep -c -- ' -> ' || true)
json=$runtime/hyperfine.json
hyperfine -N --warmup 1 --runs "$runs" --export-json "$json" \
    -n "loopback pulse pulse" "$program --loopback pulse pulse" \
    -n "loopback scan" "$program --loopback scan" >&2
python3 - "$json" "$pairs" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
pairs = int(sys.argv[2])
print("| run | mean | min | max | per pair |")
print("|---|---|---|---|---|")
for r in results:
    per = f"{r['mean'] / pairs:.2f} s ({pairs} pairs)" if "scan" in r["command"] and pairs else ""
    print(f"| {r['command']} | {r['mean']:.2f} s | {r['min']:.2f} s | {r['max']:.2f} s | {per} |")
PY
