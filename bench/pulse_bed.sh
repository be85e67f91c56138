# shellcheck shell=bash
# Sourced by the benchmarks that run on the PulseAudio bed: a server of its own on a private
# XDG_RUNTIME_DIR with a null sink (named $1) whose monitor is the default source, as the real
# tests have it; stopped, and its folder removed, when the sourcing script exits.
runtime=$(mktemp -d "${TMPDIR:-/tmp}/bench-pulse-XXXXXX")
export XDG_RUNTIME_DIR=$runtime
unset ALSA_CONFIG_PATH PULSE_SERVER JACK_DEFAULT_SERVER
pulseaudio -n --daemonize=no --exit-idle-time=-1 --load="module-null-sink sink_name=$1" \
    --load=module-native-protocol-unix >"$runtime/pulseaudio.log" 2>&1 &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null; rm -rf "$runtime"' EXIT
for _ in $(seq 100); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.1
done
pactl set-default-sink "$1"
pactl set-default-source "$1.monitor"
