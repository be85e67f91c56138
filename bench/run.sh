#!/usr/bin/env bash
# Builds and runs every benchmark; prints their figures on stdout as Markdown tables and Google
# Benchmark's own tables (build output and progress go to stderr). About eight minutes.
#
#   bench/run.sh
#     BENCH_BUILD_DIR=build/default  the build folder; another than the default preset's is
#                          configured here (RelWithDebInfo, no tests) unless it is already
#     CMAKE_BUILD_PARALLEL_LEVEL     jobs of the build (CMake's own variable)
#     BENCH_PROBE_REPS=5   repetitions of each test-double case (Google Benchmark)
#     BENCH_STARTS=21      starts of each program in the start-up run and in each report-mode
#                          pair (hyperfine)
#     BENCH_CALLGRIND_RUNS=3  counts of each program's start-up in instructions (callgrind)
#     BENCH_REAL_RUNS=7    runs per probe on the real library (each also runs its bare loop)
#     BENCH_STREAMS=1      also TestStreams on the real library (about 4 s a device a run)
#     BENCH_MEMO_REPS=3    repetitions of each way of appending to the text box
#     BENCH_LOOPBACK_REPS=5  repetitions of the loopback analysis (Google Benchmark)
#     BENCH_LOOPBACK_RUNS=10 runs of the loopback test and of the scan on the PulseAudio bed
#     BENCH_PROMISES_RUNS=3  runs of --promises pulse pulse on the PulseAudio bed
#
# The real-library rows need the real-audio bed: a JACK server with the dummy driver is started
# here unless one runs already (and then stopped at the end), and alsa-lib reads
# tests/real/alsa-test.conf. The server has a name of its own, JACK_DEFAULT_SERVER (padiag-bench
# unless set), so that it is never the one ctest's real_tests use.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$(realpath -m "${BENCH_BUILD_DIR:-build/default}")
bin=$build/bench
export LC_ALL=C.UTF-8 QT_QPA_PLATFORM=offscreen

{
    if [[ $build == "$root/build/default" ]]; then
        cmake --preset default >/dev/null
    elif [[ ! -f $build/CMakeCache.txt ]]; then
        cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DBUILD_TESTING=OFF >/dev/null
    fi
    cmake --build "$build" --target portaudio-diagnostics bench_probes bench_real \
        bench_bare_window bench_startup_hook bench_memo bench_minimal_report bench_loopback
} >&2

# The overhead figures hold only if the bare loops make exactly the probes' calls.
"$bin/bench_probes" --check >&2

export JACK_DEFAULT_SERVER=${JACK_DEFAULT_SERVER:-padiag-bench}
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
echo "bench: probes on the test double..." >&2
"$bin/bench_probes" --benchmark_repetitions="${BENCH_PROBE_REPS:-5}" \
    --benchmark_out="$bin/probes.json" --benchmark_out_format=json
echo
echo "bench: start-up..." >&2
"$root/bench/startup_bench.py" "$bin/libbench_startup_hook.so" "$build/portaudio-diagnostics" \
    "$bin/bench_bare_window" "$bin" "${BENCH_STARTS:-21}"
echo
echo "bench: start-up in instructions (callgrind)..." >&2
"$root/bench/startup_instructions.py" "$bin/libbench_startup_hook.so" \
    "$build/portaudio-diagnostics" "$bin/bench_bare_window" "$bin/callgrind" \
    "${BENCH_CALLGRIND_RUNS:-3}"
echo
echo "bench: probes on the real library..." >&2
"$bin/bench_real" "${BENCH_REAL_RUNS:-7}" ${BENCH_STREAMS:+--streams}
echo
echo "bench: the report mode against a minimal C program..." >&2
"$root/bench/report_bench.py" "$build/portaudio-diagnostics" "$bin/bench_minimal_report" "$bin" \
    "${BENCH_STARTS:-21}"
echo
echo "bench: ways of appending to the text box..." >&2
"$bin/bench_memo" --benchmark_repetitions="${BENCH_MEMO_REPS:-3}" \
    --benchmark_out="$bin/memo.json" --benchmark_out_format=json
echo
echo "bench: the loopback analysis of 3 s of stereo at 48 kHz..." >&2
"$bin/bench_loopback" --benchmark_repetitions="${BENCH_LOOPBACK_REPS:-5}"
echo
echo "bench: the loopback test on a PulseAudio bed..." >&2
"$root/bench/loopback_bed.sh" "$build/portaudio-diagnostics" "${BENCH_LOOPBACK_RUNS:-10}"
echo
echo "bench: the stream's promises on a PulseAudio bed..." >&2
"$root/bench/promises_bed.sh" "$build/portaudio-diagnostics" "${BENCH_PROMISES_RUNS:-3}"
echo "bench: load average after the run $(cut -d' ' -f1-3 /proc/loadavg)" >&2
