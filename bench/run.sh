#!/usr/bin/env bash
# Builds the default preset and runs every benchmark; prints one Markdown table on stdout
# (build output and progress go to stderr). About five minutes.
#
#   bench/run.sh
#     BENCH_PROBE_RUNS=7   least runs per test-double case (each case also runs for >= 1 s)
#     BENCH_STARTS=21      starts of the program and of the bare window each, and of each
#                          report-mode pair (hyperfine)
#     BENCH_REAL_RUNS=7    runs per probe on the real library (each also runs its bare loop)
#     BENCH_STREAMS=1      also TestStreams on the real library (about 4 s a device a run)
#
# The real-library rows need the real-audio bed: a JACK server with the dummy driver is started
# here unless one runs already (and then stopped at the end), and alsa-lib reads
# tests/real/alsa-test.conf. Do not run it beside ctest's real_tests: they share the server.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bin=$root/build/default/bench
export LC_ALL=C.UTF-8 QT_QPA_PLATFORM=offscreen

{
    cmake --preset default >/dev/null
    cmake --build --preset default --target portaudio-diagnostics bench_probes bench_real \
        bench_startup bench_bare_window bench_startup_hook bench_memo bench_minimal_report
} >&2

# The overhead figures hold only if the bare loops make exactly the probes' calls.
"$bin/bench_probes" --check >&2

jackd_pid=
stop_jackd() {
    if [[ -n $jackd_pid ]]; then
        kill "$jackd_pid" 2>/dev/null || true
        wait "$jackd_pid" 2>/dev/null || true
    fi
}
trap stop_jackd EXIT
# jack_wait can hang on a server that is shutting down; past the timeout it counts as not running.
jack_running() { [[ $(timeout 10 jack_wait -c 2>/dev/null || true) == running ]]; }
if ! jack_running; then
    jackd --no-realtime -d dummy -r 48000 -p 1024 -C 2 -P 2 >/dev/null 2>&1 &
    jackd_pid=$!
    for _ in $(seq 100); do
        jack_running && break
        sleep 0.1
    done
fi
export ALSA_CONFIG_PATH=$root/tests/real/alsa-test.conf

echo "bench: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)" >&2
"$bin/bench_probes" --header
echo "bench: probes on the test double, one process per case..." >&2
"$bin/bench_probes" "${BENCH_PROBE_RUNS:-7}"
echo "bench: start-up..." >&2
"$bin/bench_startup" "$bin/libbench_startup_hook.so" "$root/build/default/portaudio-diagnostics" \
    "$bin/bench_bare_window" "${BENCH_STARTS:-21}" "$root/app/icon/mainicon.ico"
echo "bench: probes on the real library..." >&2
"$bin/bench_real" "${BENCH_REAL_RUNS:-7}" ${BENCH_STREAMS:+--streams}
echo "bench: the report mode against a minimal C program..." >&2
"$root/bench/report_bench.py" "$root/build/default/portaudio-diagnostics" \
    "$bin/bench_minimal_report" "$bin" "${BENCH_STARTS:-21}"
echo "bench: ways of appending to the text box..." >&2
"$bin/bench_memo" 3
echo "bench: load average after the run $(cut -d' ' -f1-3 /proc/loadavg)" >&2
